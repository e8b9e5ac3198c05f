// Reference, its five kinds, the five-slot data block and ReferenceInterface.
#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace {

namespace k {
const Name Item("Item");
const Name ReferenceType("ReferenceType");
const Name ReferenceData("ReferenceData");
const Name Point("Point"), Vector("Vector"), Axis("Axis"), Plane("Plane"), Beta("Beta");
const Name P("P"), P1("P1"), P2("P2"), P3("P3");
}  // namespace k

py::object not_implemented(pyrt::Call&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    pyrt::throw_python_error();
}

// Every kind: super().__init__(id_), then its arguments under their own names.
template <const Name&... Attrs>
py::object kind_init(pyrt::Call& call) {
    static const Name init("__init__");
    pyrt::call_method(call.super(), init, {call[1]});
    std::size_t i = 2;
    (set_attr(call.self(), Attrs, call[i++]), ...);
    return py::none();
}

// _ReferenceData(<slot>=self).serialize()
template <const Name& Slot>
py::object kind_serialize(pyrt::Call& call) {
    py::object data = pyrt::call(global(call, name::ReferenceData), {}, {{Slot, call.self()}});
    return pyrt::call_method(data, name::serialize, {});
}

// Binding order: point, vector, axis, plane, angle.
py::object data_init(pyrt::Call& call) {
    py::handle self = call.self();
    py::object zero = float_zero();
    py::object p = zero_point();
    py::object izero = int_zero();
    auto slot = [&](std::size_t i, const Name& attr, const Name& cls,
                    std::initializer_list<py::handle> placeholder) {
        if (truthy(call[i])) {
            set_attr(self, attr, call[i]);
        } else {
            set_attr(self, attr, pyrt::call(global(call, cls), placeholder));
        }
    };
    slot(1, name::point, name::ReferencePoint, {izero, zero, zero, zero});
    slot(2, name::vector, name::ReferenceVector, {izero, p, p});
    slot(3, name::axis, name::ReferenceAxis, {izero, p, p});
    slot(4, name::plane, name::ReferencePlane, {izero, p, p, p});
    slot(5, name::angle, name::ReferenceAngle, {izero, zero});
    return py::none();
}

py::object points_block(const pyrt::Call& call, py::handle ref,
                        std::initializer_list<std::pair<const Name*, const Name*>> points) {
    py::dict block;
    for (auto [key, attr] : points)
        block[*key] = point_mapping_from(call, pyrt::getattr(ref, *attr));
    return block;
}

py::object data_serialize(pyrt::Call& call) {
    py::handle self = call.self();
    py::dict d;
    {
        py::object point = pyrt::getattr(self, name::point);
        py::object x = pyrt::getattr(point, name::x);
        py::object y = pyrt::getattr(point, name::y);
        py::object z = pyrt::getattr(point, name::z);
        py::dict block;
        block[k::P] = point_mapping(call, x, y, z);
        d[k::Point] = block;
    }
    d[k::Vector] = points_block(call, pyrt::getattr(self, name::vector),
                                {{&k::P1, &name::point_1}, {&k::P2, &name::point_2}});
    d[k::Axis] = points_block(call, pyrt::getattr(self, name::axis),
                              {{&k::P1, &name::point_1}, {&k::P2, &name::point_2}});
    d[k::Plane] = points_block(
        call, pyrt::getattr(self, name::plane),
        {{&k::P1, &name::point_1}, {&k::P2, &name::point_2}, {&k::P3, &name::point_3}});
    py::dict beta;
    beta[k::Beta] = pyrt::getattr(pyrt::getattr(self, name::angle), name::angle);
    d[k::Beta] = beta;
    return d;
}

// --- ReferenceInterface ---

template <const Name& Kind>
py::object create_reference(pyrt::Call& call) {
    py::handle self = call.self();
    py::object id = next_id(self);
    py::object cls = global(call, Kind);
    py::object ref;
    switch (call.size()) {
        case 2:
            ref = pyrt::call(cls, {id, call[1]});
            break;
        case 3:
            ref = pyrt::call(cls, {id, call[1], call[2]});
            break;
        default:
            ref = pyrt::call(cls, {id, call[1], call[2], call[3]});
            break;
    }
    pyrt::call_method(self, name::add_reference, {ref});
    return ref;
}

py::object add_reference(pyrt::Call& call) {
    py::handle self = call.self();
    py::handle ref = call[1];
    py::object type = enum_value(pyrt::getattr(ref, name::type));
    py::object data = pyrt::call_method(ref, name::userialize, {});
    py::dict item;
    item[k::ReferenceType] = type;
    item[k::ReferenceData] = data;
    py::dict p;
    p[k::Item] = item;
    record_function(self, key::Add, p);
    append_object(self, ref);
    return py::none();
}

void define_kind(pyrt::Module& m, const char* cls_name, const char* type, const char* init_sig,
                 pyrt::Impl init, pyrt::Impl serialize) {
    auto cls = m.cls(cls_name, {"Reference"});
    cls.attr("_type", cls.lookup(type))
        .method("__init__", init_sig, init)
        .method("_serialize", "(self) -> dict", serialize);
    cls.create();
}

}  // namespace

void define_references(pyrt::Module& m) {
    {
        auto cls = m.cls("Reference", {"Object", "ABC"}, doc::from_model);
        add_nested_enum(cls, "_Type", nullptr,
                        {{"POINT", 1}, {"VECTOR", 2}, {"AXIS", 3}, {"PLANE", 4}, {"ANGLE", 5}});
        cls.property("_type", "(self) -> _Type", not_implemented, nullptr, pyrt::kAbstract)
            .method("_serialize", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract);
        cls.create();
    }
    const char* tuple = "Tuple[float, float, float]";
    auto sig = [&](const char* params) {
        std::string s = "(self, id_: int, ";
        for (const char* c = params; *c; ++c) {
            if (*c == '#')
                s += tuple;
            else
                s += *c;
        }
        return s + ")";
    };
    define_kind(m, "_ReferencePoint", "Reference._Type.POINT",
                "(self, id_: int, x: float, y: float, z: float)",
                kind_init<name::x, name::y, name::z>, kind_serialize<name::point>);
    define_kind(m, "_ReferenceVector", "Reference._Type.VECTOR",
                sig("point_1: #, point_2: #").c_str(), kind_init<name::point_1, name::point_2>,
                kind_serialize<name::vector>);
    define_kind(m, "_ReferenceAxis", "Reference._Type.AXIS", sig("point_1: #, point_2: #").c_str(),
                kind_init<name::point_1, name::point_2>, kind_serialize<name::axis>);
    define_kind(m, "_ReferencePlane", "Reference._Type.PLANE",
                sig("point_1: #, point_2: #, point_3: #").c_str(),
                kind_init<name::point_1, name::point_2, name::point_3>,
                kind_serialize<name::plane>);
    define_kind(m, "_ReferenceAngle", "Reference._Type.ANGLE", "(self, id_: int, angle: float)",
                kind_init<name::angle>, kind_serialize<name::angle>);

    m.cls("_ReferenceData", {})
        .method("__init__",
                "(self, point: _ReferencePoint = None, vector: _ReferenceVector = None, "
                "axis: _ReferenceAxis = None, plane: _ReferencePlane = None, "
                "angle: _ReferenceAngle = None)",
                data_init)
        .method("serialize", "(self) -> dict", data_serialize)
        .create();
}

void define_reference_interface(pyrt::Module& m) {
    auto cls = m.cls("ReferenceInterface", {"_Interface"}, doc::reference_interface);
    add_collection_protocol(cls, "Reference");
    const char* tuple_sig2 =
        "(self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float]) -> "
        "Reference";
    cls.method("create_point", "(self, x: float, y: float, z: float) -> Reference",
               create_reference<name::ReferencePoint>, doc::create_point)
        .method("create_vector", tuple_sig2, create_reference<name::ReferenceVector>,
                doc::create_vector)
        .method("create_axis", tuple_sig2, create_reference<name::ReferenceAxis>, doc::create_axis)
        .method("create_plane",
                "(self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
                "point_3: Tuple[float, float, float]) -> Reference",
                create_reference<name::ReferencePlane>, doc::create_plane)
        .method("create_angle", "(self, angle: float) -> Reference",
                create_reference<name::ReferenceAngle>, doc::create_angle)
        .method("_add_reference", "(self, reference: Reference) -> None", add_reference);
    cls.create();
}

}  // namespace femora
