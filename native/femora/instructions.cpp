// _Point3D, CircleArc, _InstructionList, Object and _Interface: what every collection stands on.
#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace {

py::object none() {
    return py::none();
}

// --- _Point3D ---

static struct : pyrt::Params {
    PYRT_PARAM(x);
    PYRT_PARAM(y);
    PYRT_PARAM(z);
} point_init_p;

py::object point_init(pyrt::Call& call) {
    set_attr(call.self(), name::x, call[point_init_p.x]);
    set_attr(call.self(), name::y, call[point_init_p.y]);
    set_attr(call.self(), name::z, call[point_init_p.z]);
    return none();
}

static struct : pyrt::Params {
    PYRT_PARAM(cls);
    PYRT_PARAM(xyz);
} from_tuple_p;

py::object point_from_tuple(pyrt::Call& call) {
    static PyObject* index[3] = {PyLong_FromLong(0), PyLong_FromLong(1), PyLong_FromLong(2)};
    py::handle xyz = call[from_tuple_p.xyz];
    py::object a = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[0]));
    py::object b = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[1]));
    py::object c = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[2]));
    return pyrt::call(call[from_tuple_p.cls], {a, b, c});
}

py::object point_serialize(pyrt::Call& call) {
    py::handle self = call.self();
    py::object x = pyrt::getattr(self, name::x);
    py::object y = pyrt::getattr(self, name::y);
    py::object z = pyrt::getattr(self, name::z);
    return xyz_dict(x, y, z);
}

// --- CircleArc ---

static struct : pyrt::Params {
    PYRT_PARAM(center);
    PYRT_PARAM(normal_vector);
    PYRT_PARAM(alpha);
} arc_init_p;

py::object arc_init(pyrt::Call& call) {
    set_attr(call.self(), name::center, call[arc_init_p.center]);
    set_attr(call.self(), name::normal_vector, call[arc_init_p.normal_vector]);
    set_attr(call.self(), name::alpha, call[arc_init_p.alpha]);
    return none();
}

py::object arc_serialize(pyrt::Call& call) {
    py::handle self = call.self();
    py::object center = point_mapping_from(call, pyrt::getattr(self, name::center));
    py::object normal = point_mapping_from(call, pyrt::getattr(self, name::normal_vector));
    py::object alpha = pyrt::getattr(self, name::alpha);
    py::dict d;
    d[key::Center] = center;
    d[key::NormalVector] = normal;
    d[key::Alfa] = alpha;
    return d;
}

// --- _InstructionList ---

py::object list_init(pyrt::Call& call) {
    set_attr(call.self(), name::functions, py::list());
    set_attr(call.self(), name::properties, py::list());
    return none();
}

void append_pair(py::handle self, const Name& attr, py::handle first, py::handle second) {
    py::object list = pyrt::getattr(self, attr);
    pyrt::append(list, py::make_tuple(first, second));
}

static struct : pyrt::Params {
    PYRT_PARAM(name);
    PYRT_PARAM(parameters);
} add_function_p;

py::object list_add_function(pyrt::Call& call) {
    append_pair(call.self(), name::functions, call[add_function_p.name],
                call[add_function_p.parameters]);
    return none();
}

static struct : pyrt::Params {
    PYRT_PARAM(name);
    PYRT_PARAM(value);
} add_property_p;

py::object list_add_property(pyrt::Call& call) {
    append_pair(call.self(), name::properties, call[add_property_p.name],
                call[add_property_p.value]);
    return none();
}

py::object list_serialize(pyrt::Call& call) {
    py::object functions = pyrt::getattr(call.self(), name::functions);
    py::object properties = pyrt::getattr(call.self(), name::properties);
    py::dict d;
    d[key::Functions] = functions;
    d[key::Properties] = properties;
    return d;
}

// --- Object ---

static struct : pyrt::Params {
    PYRT_PARAM(id_);
} object_init_p;

py::object object_init(pyrt::Call& call) {
    set_attr(call.self(), name::id_, call[object_init_p.id_]);
    return none();
}

py::object object_id_property(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::id_);
}

// --- _Interface ---

py::object interface_init(pyrt::Call& call) {
    py::object list = pyrt::call(call.global(name::InstructionList));
    set_attr(call.self(), name::instructions, list);
    set_attr(call.self(), name::objects, py::list());
    return none();
}

py::object not_implemented(pyrt::Call&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    pyrt::throw_python_error();
}

py::object interface_serialize(pyrt::Call& call) {
    py::object list = pyrt::getattr(call.self(), name::instructions);
    return pyrt::call_method(list, name::serialize, {});
}

}  // namespace

void define_points_and_bases(pyrt::Module& m) {
    py::object point =
        m.cls("_Point3D", {})
            .method("__init__", "(self, x: float, y: float, z: float)", point_init, point_init_p)
            .method("from_tuple", "(cls, xyz: Tuple[float, float, float]) -> '_Point3D'",
                    point_from_tuple, from_tuple_p, nullptr, pyrt::kClassMethod)
            .method("serialize", "(self) -> dict", point_serialize)
            .create();
    classes().point3d.bind(point);

    py::object arc = m.cls("CircleArc", {})
                         .method("__init__",
                                 "(self, center: Tuple[float, float, float], normal_vector: "
                                 "Tuple[float, float, float], alpha: float)",
                                 arc_init, arc_init_p, doc::circle_arc_init)
                         .method("_serialize", "(self) -> dict", arc_serialize)
                         .create();
    classes().circle_arc.bind(arc);

    py::object list = m.cls("_InstructionList", {})
                          .method("__init__", "(self)", list_init)
                          .method("add_function", "(self, name: str, parameters: dict) -> None",
                                  list_add_function, add_function_p)
                          .method("add_property", "(self, name: str, value: Any) -> None",
                                  list_add_property, add_property_p)
                          .method("serialize", "(self) -> dict", list_serialize)
                          .create();
    classes().instruction_list.bind(list);
    bind_instruction_list(list);

    m.cls("Object", {"ABC"}, doc::object)
        .method("__init__", "(self, id_: int)", object_init, object_init_p)
        .property("id", "(self) -> int", object_id_property, doc::object_id)
        .create();
}

void define_interface(pyrt::Module& m) {
    m.cls("_Interface", {"ABC"})
        .method("__init__", "(self)", interface_init)
        .method("__contains__", "(self, o: object) -> bool", not_implemented, nullptr,
                pyrt::kAbstract)
        .method("__getitem__", "(self, i: int)", not_implemented, nullptr, pyrt::kAbstract)
        .method("__iter__", "(self)", not_implemented, nullptr, pyrt::kAbstract)
        .method("__len__", "(self) -> int", not_implemented, nullptr, pyrt::kAbstract)
        .method("_serialize", "(self) -> dict", interface_serialize)
        .create();
}

}  // namespace femora
