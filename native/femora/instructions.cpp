// _Point3D, CircleArc, _InstructionList, Object and _Interface: what every collection stands on.
#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace {

// Defines the Python base classes that the model's collections stand on, and the short routes by
// which C++ code records into an instruction list or turns it into a dict. The Python methods work
// on plain instance attributes: a list object is two Python lists of pairs, and a collection keeps
// one such object as its instructions. Beside them, an InstancePin remembers attribute values and
// lets callers skip lookups while the object's captured state still holds; otherwise the method is
// found and called. The define functions fill the own_functions() record that these routes compare
// against, so they must run first.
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
    // Made once and kept for the life of the process. Items are fetched by index, not unpacked, so
    // the input may be longer than three: (1.0, 2.0, 3.0, 4.0) gives the point 1.0, 2.0, 3.0.
    static PyObject* index[3] = {PyLong_FromLong(0), PyLong_FromLong(1), PyLong_FromLong(2)};
    py::handle xyz = call[from_tuple_p.xyz];
    py::object a = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[0]));
    py::object b = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[1]));
    py::object c = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[2]));
    // Calling the class that was passed in lets from_tuple on a subclass produce that subclass.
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
    // The constructor stores both vectors as given; they become point mappings only here, so an
    // attribute reassigned after construction is what gets written.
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

// Looks the list up by attribute on each call, so a list assigned over the first one is the one
// that grows. Pairs stay in call order, and a repeated name adds a second pair instead of
// replacing the first.
void append_pair(py::handle self, const Name& attr, py::handle first, py::handle second) {
    py::object list = pyrt::getattr(self, attr);
    pyrt::append(list, pair(first, second));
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

py::object list_mapping(py::handle functions, py::handle properties) {
    // Built on first use and shared by later calls. The values passed to make() must follow the
    // order of these keys, functions before properties, or each would land under the other's key.
    static const DictShape shape({&key::Functions, &key::Properties}, 2);
    return shape.make({functions.ptr(), properties.ptr()});
}

py::object list_serialize(pyrt::Call& call) {
    py::object functions = pyrt::getattr(call.self(), name::functions);
    py::object properties = pyrt::getattr(call.self(), name::properties);
    return list_mapping(functions, properties);
}

// --- Object ---

static struct : pyrt::Params {
    PYRT_PARAM(id_);
} object_init_p;

py::object object_init(pyrt::Call& call) {
    set_attr(call.self(), name::id_, call[object_init_p.id_]);
    return none();
}

// Reads the stored attribute each time, so a later write to it shows through the property.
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

// Shared body of the four abstract container methods. It leaves by throwing, so no value is
// returned; an override that calls up to it gets NotImplementedError.
py::object not_implemented(pyrt::Call&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    pyrt::throw_python_error();
}

py::object interface_serialize(pyrt::Call& call) {
    return instruction_mapping(pyrt::getattr(call.self(), name::instructions));
}

// What the recording and serialising steps read of an _InstructionList, and of a collection.
const Name* const kListAttrs[] = {&name::functions, &name::properties};
// Positions in these arrays are the indexes that value() takes: for a list, 0 is functions and 1
// is properties; for a collection, 0 is its instructions. Reordering an array means changing its
// readers too.
const Name* const kCollectionAttrs[] = {&name::instructions};

// Recording and serialising share the one PinUse::list slot, so both methods are checked even
// though a caller needs just one. A pin first taken by add_function may later serve
// instruction_mapping, which does not check again.
const InstancePin* list_pin(py::handle list, InstancePin* seen = nullptr) {
    const OwnFunctions& own = own_functions();
    return pin_of(
        list, PinUse::list, kListAttrs,
        {{name::serialize, own.list_serialize}, {name::add_function, own.list_add_function}}, seen);
}

}  // namespace

// All or nothing: if a method is not the expected function, or an attribute cannot be supplied,
// state_ is reset, so a partly filled values_ is not taken for a good pin.
bool InstancePin::capture(py::handle handle, std::span<const Name* const> attrs,
                          std::initializer_list<Method> methods) {
    PyObject* obj = handle.ptr();
    if (attrs.size() > kMaxValues || !state_.capture(obj)) return false;
    for (const Method& m : methods) {
        if (!state_.method_is(m.name.ptr(), m.own)) {
            state_ = {};
            return false;
        }
    }
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (!(values_[i] = state_.own(attrs[i]->ptr()))) {
            state_ = {};
            return false;
        }
    }
    return true;
}

// Tries the caller's copy, then the pin kept for this object and use, and captures anew only when
// neither holds. Null is no error; it sends the caller to the ordinary lookup. Calls with the same
// use must pass the same attrs and methods, since a pin that still holds is returned without
// looking at them.
const InstancePin* pin_of(py::handle obj, PinUse use, std::span<const Name* const> attrs,
                          std::initializer_list<InstancePin::Method> methods, InstancePin* seen) {
    if (seen) {
        if (seen->holds(obj)) return seen;
        *seen = InstancePin{};
    }
    // One slot per use, indexed by the enum value, so pins for different uses of one object do not
    // overwrite each other. PinUse::count must stay the last enumerator.
    struct Kept {
        InstancePin pins[static_cast<std::size_t>(PinUse::count)];
    };
    // What capture() would refuse first, before any state is made for obj.
    if (!pyrt::interp::fast_paths() || Py_TYPE(obj.ptr())->tp_getattro != PyObject_GenericGetAttr)
        return nullptr;
    Kept* kept = side_state<Kept>(obj);
    if (!kept) return nullptr;
    InstancePin& pin = kept->pins[static_cast<std::size_t>(use)];
    if (!pin.holds(obj) && !pin.capture(obj, attrs, methods)) return nullptr;
    // Without a caller's copy, the pointer leads into the object's side state, where a later
    // capture for the same use overwrites it.
    if (!seen) return &pin;
    *seen = pin;
    return seen;
}

// The lists are found borrowed: held first, as making the mapping may run a collection whose code
// drops them.
py::object found_lists_mapping(PyObject* functions, PyObject* properties) {
    py::object f = pyrt::borrow(functions), p = pyrt::borrow(properties);
    return list_mapping(f, p);
}

// A replaced serialize makes the pin fail, and call_own then runs the replacement.
py::object instruction_mapping(py::handle list, InstancePin* seen) {
    if (const InstancePin* pin = list_pin(list, seen))
        return found_lists_mapping(pin->value(0).ptr(), pin->value(1).ptr());
    return call_own(list, name::serialize, own_functions().list_serialize);
}

namespace {

// collection._serialize() past the remembered reads: pinned, else the method found.
py::object unviewed_collection_mapping(py::handle collection) {
    // Two pins in a row: the collection's yields its instruction list, then instruction_mapping
    // tries the list's own. An overridden _serialize fails the first, so the override is called.
    PyObject* own = own_functions().interface_serialize;
    if (const InstancePin* pin =
            pin_of(collection, PinUse::collection, kCollectionAttrs, {{name::userialize, own}}))
        return instruction_mapping(pyrt::borrow(pin->value(0).ptr()));
    return call_own(collection, name::userialize, own);
}

}  // namespace

// Unlike collection_mapping, leaves what it found in the caller's record, whose pointers are read
// here only if the search succeeded.
py::object collection_mapping_found_anew(py::handle collection, SerializedLists& seen) {
    if (find_serialized_lists(collection, seen))
        return found_lists_mapping(seen.functions, seen.properties);
    return unviewed_collection_mapping(collection);
}

py::object collection_mapping(py::handle collection) {
    PyObject *functions, *properties;
    if (serialized_lists(collection, functions, properties))
        return found_lists_mapping(functions, properties);
    return unviewed_collection_mapping(collection);
}

// A function-local static exists from its first use, whatever order the source files are
// initialised in.
OwnFunctions& own_functions() {
    static OwnFunctions own;
    return own;
}

// The three cases differ in who supplies the object: the module's own function and an unbound one
// need it as first argument, while any other callable is called without it.
py::object call_own(py::handle obj, const Name& name, PyObject* own) {
    MethodFound m = find_method(obj, name, own);
    if (m.own) return pyrt::run_bound(m.func, {obj.ptr()});
    if (m.unbound) return pyrt::call(m.func, {obj});
    return pyrt::call(m.func);
}

void add_function(py::handle list, py::handle name, py::handle parameters) {
    if (const InstancePin* pin = list_pin(list)) {
        // Held before anything is allocated: a collection on the way may run code that drops it.
        py::object functions = pyrt::borrow(pin->value(0).ptr());
        // A subclass of list may define its own append, so only an exact list is written to
        // directly; anything else goes through the method lookup below.
        if (PyList_CheckExact(functions.ptr()))
            return record_pair(functions.ptr(), name, parameters);
    }
    MethodFound m = find_method(list, name::add_function, own_functions().list_add_function);
    if (m.own)
        append_pair(list, name::functions, name, parameters);
    else if (m.unbound)
        pyrt::call(m.func, {list, name, parameters});
    else
        pyrt::call(m.func, {name, parameters});
}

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
    // Taken from the finished class. If Python code later replaces either method, the comparison
    // in list_pin fails and the replacement is called.
    own_functions().list_add_function = own_function(list, name::add_function);
    own_functions().list_serialize = own_function(list, name::serialize);

    m.cls("Object", {"ABC"}, doc::object)
        .method("__init__", "(self, id_: int)", object_init, object_init_p)
        .property("id", "(self) -> int", object_id_property, doc::object_id)
        .create();
}

void define_interface(pyrt::Module& m) {
    py::object cls =
        m.cls("_Interface", {"ABC"})
            .method("__init__", "(self)", interface_init)
            .method("__contains__", "(self, o: object) -> bool", not_implemented, nullptr,
                    pyrt::kAbstract)
            .method("__getitem__", "(self, i: int)", not_implemented, nullptr, pyrt::kAbstract)
            .method("__iter__", "(self)", not_implemented, nullptr, pyrt::kAbstract)
            .method("__len__", "(self) -> int", not_implemented, nullptr, pyrt::kAbstract)
            .method("_serialize", "(self) -> dict", interface_serialize)
            .create();
    // The reference for a collection's pin: a subclass that overrides _serialize no longer matches
    // it.
    own_functions().interface_serialize = own_function(cls, name::userialize);
}

}  // namespace femora
