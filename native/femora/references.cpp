// Reference, its five kinds, the five-slot data block and ReferenceInterface.
#include <algorithm>
#include <span>

#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace key {
static const Name Item("Item");
static const Name ReferenceType("ReferenceType");
static const Name ReferenceData("ReferenceData");
static const Name Point("Point");
static const Name Vector("Vector");
static const Name Plane("Plane");
static const Name Beta("Beta");
}  // namespace key

namespace {

// The Python error is set first and then carried out as a C++ exception, which is why no value is
// returned. It serves both abstract members of Reference.
py::object not_implemented(pyrt::Call&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    pyrt::throw_python_error();
}

// Every kind: super().__init__(id_), then its arguments under their own names.
py::object init_kind(const pyrt::Call& call, py::handle id,
                     std::initializer_list<std::pair<const Name*, py::handle>> attrs) {
    static const Name init("__init__");
    pyrt::call_method(call.super(), init, {id});
    // Runs after the base initialiser and in list order, so an attribute that fails to set leaves
    // the ones before it in place.
    for (auto [attr, value] : attrs) set_attr(call.self(), *attr, value);
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(x);
    PYRT_PARAM(y);
    PYRT_PARAM(z);
} point_init_p;

py::object point_init(pyrt::Call& call) {
    const auto& p = point_init_p;
    // The list holds borrowed handles and pointers to static names. It lasts just for this call,
    // which is long enough because init_kind uses it up before returning.
    return init_kind(call, call[p.id_],
                     {{&name::x, call[p.x]}, {&name::y, call[p.y]}, {&name::z, call[p.z]}});
}

// The vector's and the axis's.
static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(point_1);
    PYRT_PARAM(point_2);
} two_points_init_p;

py::object two_points_init(pyrt::Call& call) {
    const auto& p = two_points_init_p;
    return init_kind(call, call[p.id_],
                     {{&name::point_1, call[p.point_1]}, {&name::point_2, call[p.point_2]}});
}

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(point_1);
    PYRT_PARAM(point_2);
    PYRT_PARAM(point_3);
} plane_init_p;

py::object plane_init(pyrt::Call& call) {
    const auto& p = plane_init_p;
    return init_kind(call, call[p.id_],
                     {{&name::point_1, call[p.point_1]},
                      {&name::point_2, call[p.point_2]},
                      {&name::point_3, call[p.point_3]}});
}

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(angle);
} angle_init_p;

py::object angle_init(pyrt::Call& call) {
    return init_kind(call, call[angle_init_p.id_], {{&name::angle, call[angle_init_p.angle]}});
}

// _ReferenceData(<slot>=self).serialize()
template <const Name& Slot>
py::object kind_serialize(pyrt::Call& call) {
    // The slot name doubles as the keyword, so it must spell a parameter of
    // _ReferenceData.__init__. The four slots not given are filled with zero placeholders by
    // data_init, so a serialised angle still carries Point, Vector, Axis and Plane blocks beside
    // its own Beta.
    py::object data = pyrt::call(call.global(name::ReferenceData), {}, {{Slot, call.self()}});
    return pyrt::call_method(data, name::serialize, {});
}

static struct : pyrt::Params {
    PYRT_PARAM(point);
    PYRT_PARAM(vector);
    PYRT_PARAM(axis);
    PYRT_PARAM(plane);
    PYRT_PARAM(angle);
} data_init_p;

py::object data_init(pyrt::Call& call) {
    const auto& a = data_init_p;
    py::handle self = call.self();
    // One zero float, one zero point and one zero int are made up front and shared by whichever
    // placeholders turn out to be needed.
    py::object zero = float_zero();
    py::object p = zero_point();
    py::object izero = int_zero();
    auto slot = [&](py::handle given, const Name& attr, const Name& cls,
                    std::initializer_list<py::handle> placeholder) {
        // The test is truthiness and not a comparison with None, so a falsy argument of another
        // kind is replaced by a placeholder as well.
        if (truthy(given)) {
            set_attr(self, attr, given);
        } else {
            // A placeholder comes straight from the class and bypasses create_reference, so it
            // takes no new id and is neither recorded nor appended to a collection.
            set_attr(self, attr, pyrt::call(call.global(cls), placeholder));
        }
    };
    // Each placeholder list follows the constructor of its kind: the id 0 first, then the
    // arguments. A point therefore gets 0 and three zero coordinates, a plane 0 and three zero
    // points, an angle 0 and a zero angle.
    slot(call[a.point], name::point, name::ReferencePoint, {izero, zero, zero, zero});
    slot(call[a.vector], name::vector, name::ReferenceVector, {izero, p, p});
    slot(call[a.axis], name::axis, name::ReferenceAxis, {izero, p, p});
    slot(call[a.plane], name::plane, name::ReferencePlane, {izero, p, p, p});
    slot(call[a.angle], name::angle, name::ReferenceAngle, {izero, zero});
    return py::none();
}

// Each pair gives the output key and the attribute of ref to read for it. A vector with point_1 =
// (0, 0, 0) and point_2 = (1, 0, 0) gives P1 from the first and P2 from the second, in the order
// listed.
py::object points_block(const pyrt::Call& call, py::handle ref,
                        std::initializer_list<std::pair<const Name*, const Name*>> points) {
    py::dict block;
    for (auto [key, attr] : points)
        block[*key] = point_mapping_from(call, pyrt::getattr(ref, *attr));
    return block;
}

py::object data_serialize(pyrt::Call& call) {
    py::handle self = call.self();
    // Blocks are inserted as Point, Vector, Axis, Plane, Beta, and a dict keeps that order. The
    // slots are read without a None check because data_init puts an object in each of them.
    py::dict d;
    {
        // The point kind stores three separate coordinates and not a tuple, so it cannot go
        // through points_block; its mapping is built from x, y and z and nested under P.
        py::object point = pyrt::getattr(self, name::point);
        py::object x = pyrt::getattr(point, name::x);
        py::object y = pyrt::getattr(point, name::y);
        py::object z = pyrt::getattr(point, name::z);
        py::dict block;
        block[key::P] = point_mapping(call, x, y, z);
        d[key::Point] = block;
    }
    d[key::Vector] = points_block(call, pyrt::getattr(self, name::vector),
                                  {{&key::P1, &name::point_1}, {&key::P2, &name::point_2}});
    d[name::Axis] = points_block(call, pyrt::getattr(self, name::axis),
                                 {{&key::P1, &name::point_1}, {&key::P2, &name::point_2}});
    d[key::Plane] = points_block(
        call, pyrt::getattr(self, name::plane),
        {{&key::P1, &name::point_1}, {&key::P2, &name::point_2}, {&key::P3, &name::point_3}});
    py::dict beta;
    // The inner read fetches the angle reference from its slot, the outer one the number stored on
    // that reference; both attributes share one name. An angle of 30 ends up as {Beta: {Beta:
    // 30}}.
    beta[key::Beta] = pyrt::getattr(pyrt::getattr(self, name::angle), name::angle);
    d[key::Beta] = beta;
    return d;
}

// --- ReferenceInterface ---

// <kind>(<next id>, *args), handed to self._add_reference.
py::object create_reference(const pyrt::Call& call, const Name& kind,
                            std::initializer_list<py::handle> args) {
    py::handle self = call.self();
    py::object id = next_id(self);
    py::object cls = call.global(kind);
    // Room for the id and three arguments, the largest number passed by the callers below. The
    // copy does no bounds check, so a kind with four arguments needs a longer array.
    py::handle all[4] = {id};
    std::copy(args.begin(), args.end(), all + 1);
    // The span covers just the filled part: an angle passes two handles, a vector three, a point
    // or a plane four.
    py::object ref = pyrt::call(cls, std::span<const py::handle>(all, args.size() + 1));
    // Looked up on self by name instead of calling the function below directly, so an override of
    // the method in a Python subclass takes part.
    pyrt::call_method(self, name::add_reference, {ref});
    return ref;
}

static struct : pyrt::Params {
    PYRT_PARAM(x);
    PYRT_PARAM(y);
    PYRT_PARAM(z);
} create_point_p;

py::object create_point(pyrt::Call& call) {
    const auto& p = create_point_p;
    return create_reference(call, name::ReferencePoint, {call[p.x], call[p.y], call[p.z]});
}

// create_vector's and create_axis's.
static struct : pyrt::Params {
    PYRT_PARAM(point_1);
    PYRT_PARAM(point_2);
} create_two_points_p;

// One body serves vectors and axes, which take the same two points and differ only in the class
// that is called.
template <const Name& Kind>
py::object create_two_points(pyrt::Call& call) {
    const auto& p = create_two_points_p;
    return create_reference(call, Kind, {call[p.point_1], call[p.point_2]});
}

static struct : pyrt::Params {
    PYRT_PARAM(point_1);
    PYRT_PARAM(point_2);
    PYRT_PARAM(point_3);
} create_plane_p;

py::object create_plane(pyrt::Call& call) {
    const auto& p = create_plane_p;
    return create_reference(call, name::ReferencePlane,
                            {call[p.point_1], call[p.point_2], call[p.point_3]});
}

static struct : pyrt::Params {
    PYRT_PARAM(angle);
} create_angle_p;

py::object create_angle(pyrt::Call& call) {
    return create_reference(call, name::ReferenceAngle, {call[create_angle_p.angle]});
}

static struct : pyrt::Params {
    PYRT_PARAM(reference);
} add_reference_p;

// The type and the data are both obtained before anything is recorded, so a reference that fails
// to serialise leaves neither a record nor an entry in the collection. The append comes last, once
// the record has been made.
py::object add_reference(pyrt::Call& call) {
    py::handle self = call.self();
    py::handle ref = call[add_reference_p.reference];
    // The kind's class attribute is an enum member, and its plain number is what gets recorded: 1
    // for a point, 5 for an angle.
    py::object type = enum_value(pyrt::getattr(ref, name::type));
    py::object data = pyrt::call_method(ref, name::userialize, {});
    py::dict item;
    item[key::ReferenceType] = type;
    item[key::ReferenceData] = data;
    py::dict p;
    // The recorded parameters are nested one level deep, as {Item: {ReferenceType: 4,
    // ReferenceData: {...}}} for a plane.
    p[key::Item] = item;
    record_function(self, key::Add, p);
    append_object(self, ref);
    return py::none();
}

void define_kind(pyrt::Module& m, const char* cls_name, const char* type, const char* init_sig,
                 pyrt::Impl init, pyrt::Params& init_p, pyrt::Impl serialize) {
    auto cls = m.cls(cls_name, {"Reference"});
    // The dotted path is resolved while the class is being built, so Reference and its nested enum
    // have to exist by then. The attribute and the method set here override the two abstract
    // members of Reference, which is what makes the kind instantiable.
    cls.attr("_type", cls.lookup(type))
        .method("__init__", init_sig, init, init_p)
        .method("_serialize", "(self) -> dict", serialize);
    cls.create();
}

}  // namespace

void define_references(pyrt::Module& m) {
    {
        auto cls = m.cls("Reference", {"Object", "ABC"}, doc::from_model);
        add_nested_enum(cls, "_Type", nullptr,
                        {{"POINT", 1}, {"VECTOR", 2}, {"AXIS", 3}, {"PLANE", 4}, {"ANGLE", 5}});
        // With ABC as a base, these two abstract members keep Reference itself from being
        // instantiated; a subclass has to supply both.
        cls.property("_type", "(self) -> _Type", not_implemented, nullptr, pyrt::kAbstract)
            .method("_serialize", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract);
        cls.create();
    }
    const char* tuple = "Tuple[float, float, float]";
    // Puts the id parameter in front and writes the tuple type for each '#', so "point_1: #"
    // becomes "(self, id_: int, point_1: Tuple[float, float, float])".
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
                "(self, id_: int, x: float, y: float, z: float)", point_init, point_init_p,
                kind_serialize<name::point>);
    // The string made by sig is a temporary that lasts to the end of this statement, and
    // define_kind has already called create() on the class by then.
    define_kind(m, "_ReferenceVector", "Reference._Type.VECTOR",
                sig("point_1: #, point_2: #").c_str(), two_points_init, two_points_init_p,
                kind_serialize<name::vector>);
    define_kind(m, "_ReferenceAxis", "Reference._Type.AXIS", sig("point_1: #, point_2: #").c_str(),
                two_points_init, two_points_init_p, kind_serialize<name::axis>);
    define_kind(m, "_ReferencePlane", "Reference._Type.PLANE",
                sig("point_1: #, point_2: #, point_3: #").c_str(), plane_init, plane_init_p,
                kind_serialize<name::plane>);
    define_kind(m, "_ReferenceAngle", "Reference._Type.ANGLE", "(self, id_: int, angle: float)",
                angle_init, angle_init_p, kind_serialize<name::angle>);

    // The parameter names are part of the contract with kind_serialize, which passes its object by
    // keyword. Each one defaults to None, which data_init turns into a placeholder.
    m.cls("_ReferenceData", {})
        .method("__init__",
                "(self, point: _ReferencePoint = None, vector: _ReferenceVector = None, "
                "axis: _ReferenceAxis = None, plane: _ReferencePlane = None, "
                "angle: _ReferenceAngle = None)",
                data_init, data_init_p)
        .method("serialize", "(self) -> dict", data_serialize)
        .create();
}

void define_reference_interface(pyrt::Module& m) {
    auto cls = m.cls("ReferenceInterface", {"_Interface"}, doc::reference_interface);
    add_collection_protocol(cls, "Reference");
    const char* tuple_sig2 =
        "(self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float]) -> "
        "Reference";
    cls.method("create_point", "(self, x: float, y: float, z: float) -> Reference", create_point,
               create_point_p, doc::create_point)
        .method("create_vector", tuple_sig2, create_two_points<name::ReferenceVector>,
                create_two_points_p, doc::create_vector)
        .method("create_axis", tuple_sig2, create_two_points<name::ReferenceAxis>,
                create_two_points_p, doc::create_axis)
        .method("create_plane",
                "(self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
                "point_3: Tuple[float, float, float]) -> Reference",
                create_plane, create_plane_p, doc::create_plane)
        .method("create_angle", "(self, angle: float) -> Reference", create_angle, create_angle_p,
                doc::create_angle)
        .method("_add_reference", "(self, reference: Reference) -> None", add_reference,
                add_reference_p);
    cls.create();
}

}  // namespace femora
