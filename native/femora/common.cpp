// The steps shared by every collection, and the fast paths behind them.
#include <map>
#include <utility>
#include <vector>

#include "femora/femora.hpp"

namespace femora {

Classes& classes() {
    static Classes c;
    return c;
}

// --- FastType ---

void FastType::bind(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!state_.capture(type)) return;
    // Held for good, so that the pointer can never name another object.
    Py_INCREF(type);
}

bool FastType::matches(py::handle obj) const {
    PyTypeObject* type = state_.type();
    return type && obj.ptr() == reinterpret_cast<PyObject*>(type) && state_.holds(type) &&
           Py_TYPE(type)->tp_call == PyType_Type.tp_call;
}

py::object FastType::make() const {
    static PyObject* empty = PyTuple_New(0);
    PyTypeObject* type = state_.type();
    return pyrt::steal(type->tp_new(type, empty, nullptr));
}

// The top `bits` bits of an address, mixed: objects made one after another sit at regular
// distances, which plain low bits would map onto few places of a table.
namespace {
template <unsigned bits>
std::size_t mixed_bits(std::uintptr_t address) {
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// A table of remembered answers with `Ways` places for each set, so that the few keys one
// operation uses, whose addresses may share the bits that choose the set, do not push each other
// out.
template <class Entry, unsigned SetBits, std::size_t Ways>
class WayTable {
  public:
    // In the set that `where` chooses: the entry of the key (`same`) that still `holds`, or
    // nullptr; `place` is then where the key's entry is to go: its stale entry, else an empty
    // one (`empty`), else the set's next one to give up.
    template <class Same, class Holds, class Empty>
    Entry* find(std::uintptr_t where, Same same, Holds holds, Empty empty, Entry*& place) {
        const std::size_t set = mixed_bits<SetBits>(where);
        Entry* ways = entries_[set];
        place = nullptr;
        for (std::size_t i = 0; i < Ways; ++i) {
            Entry& e = ways[i];
            if (same(e)) {
                if (holds(e)) return &e;
                place = &e;
            } else if (!place && empty(e)) {
                place = &e;
            }
        }
        if (!place) place = &ways[victims_[set]++ % Ways];
        return nullptr;
    }

  private:
    Entry entries_[std::size_t{1} << SetBits][Ways];
    unsigned char victims_[std::size_t{1} << SetBits] = {};
};
}  // namespace

// --- identifiers ---

namespace {

// The class of ours that `type` is, among those whose id is Object's property; nullptr if none.
const FastType* identified(PyTypeObject* type) {
    const Classes& c = classes();
    for (const FastType* t : {&c.node, &c.line, &c.member, &c.material, &c.cross_section, &c.domain,
                              &c.node_support, &c.line_support, &c.load_case, &c.load_combination})
        if (t->type() == type) return t;
    return nullptr;
}

py::object read_id(py::handle obj, const FastType* fast, bool& read_directly) {
    read_directly = false;
    if (fast && fast->unchanged()) {
        PyObject* v = PyObject_GenericGetAttr(obj.ptr(), name::id_.ptr());
        if (v) {
            read_directly = true;
            return pyrt::steal(v);
        }
        PyErr_Clear();
    }
    return pyrt::getattr(obj, name::id);
}

}  // namespace

py::object object_id(py::handle obj) {
    bool direct;
    return read_id(obj, identified(Py_TYPE(obj.ptr())), direct);
}

py::object object_id(py::handle obj, bool& read_directly) {
    return read_id(obj, identified(Py_TYPE(obj.ptr())), read_directly);
}

py::object IdReader::ordinary(py::handle obj, bool& read_directly) {
    read_directly = false;
    return pyrt::getattr(obj, name::id);
}

py::object IdReader::read(py::handle obj, bool& read_directly) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (type != type_) {
        type_ = type;
        fast_ = identified(type);
    }
    return read_id(obj, fast_, read_directly);
}

// --- enumeration members ---

namespace {

std::vector<FastType>& enum_types() {
    static std::vector<FastType> types;
    return types;
}

bool own_enum_member(PyObject* member) {
    PyTypeObject* type = Py_TYPE(member);
    for (const FastType& t : enum_types())
        if (t.type() == type) return t.unchanged();
    return false;
}

// A member's stored attribute as read last: while the member's class and dict keep their states,
// the dict still holds that value.
struct MemberRead {
    pyrt::interp::InstanceState state;
    PyObject* stored = nullptr;
    PyObject* value = nullptr;  // borrowed from the member's dict
};
constexpr unsigned kMemberReadBits = 5;
MemberRead member_reads[std::size_t{1} << kMemberReadBits];

py::object member_attr(py::handle member, const Name& plain, const Name& stored, bool& direct) {
    direct = false;
    PyObject* m = member.ptr();
    MemberRead& seen = member_reads[mixed_bits<kMemberReadBits>(
        reinterpret_cast<std::uintptr_t>(m) ^ reinterpret_cast<std::uintptr_t>(stored.ptr()))];
    // The class's state is the one it had when it was found to be an enumeration of ours.
    if (seen.stored == stored.ptr() && seen.state.holds(m)) {
        direct = true;
        return pyrt::borrow(seen.value);
    }
    if (own_enum_member(m)) {
        PyObject* v = PyObject_GenericGetAttr(m, stored.ptr());
        if (v) {
            direct = true;
            MemberRead fresh;
            if (fresh.state.capture(m) && fresh.state.own(stored.ptr()) == v) {
                fresh.stored = stored.ptr();
                fresh.value = v;
                seen = fresh;
            }
            return pyrt::steal(v);
        }
        PyErr_Clear();
    }
    return pyrt::getattr(member, plain);
}

}  // namespace

void bind_enum(py::handle cls) {
    static const Name value("value"), name("name");
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Only while "value" and "name" are Enum's own properties.
    py::object enum_cls = pyrt::steal(
        PyObject_GetAttrString(pyrt::steal(PyImport_ImportModule("enum")).ptr(), "Enum"));
    auto* enum_type = reinterpret_cast<PyTypeObject*>(enum_cls.ptr());
    py::object own_value = pyrt::borrow(Py_None), own_name = pyrt::borrow(Py_None);
    if (PyObject* v = pyrt::interp::class_dict_entry(enum_type, value.ptr()))
        own_value = pyrt::steal(v);
    if (PyObject* n = pyrt::interp::class_dict_entry(enum_type, name.ptr()))
        own_name = pyrt::steal(n);
    if (PyErr_Occurred() || pyrt::interp::type_lookup(type, value.ptr()) != own_value.ptr() ||
        pyrt::interp::type_lookup(type, name.ptr()) != own_name.ptr()) {
        PyErr_Clear();
        return;
    }
    FastType t;
    t.bind(cls);
    if (t.type()) enum_types().push_back(t);
}

py::object enum_value(py::handle member, bool& read_directly) {
    static const Name value("value"), stored("_value_");
    return member_attr(member, value, stored, read_directly);
}

py::object enum_value(py::handle member) {
    bool direct;
    return enum_value(member, direct);
}

py::object enum_member_name(py::handle member) {
    static const Name name("name"), stored("_name_");
    bool direct;
    return member_attr(member, name, stored, direct);
}

// --- our own methods ---

MethodFound find_method(py::handle obj, const Name& name, PyObject* own) {
    PyObject* found = nullptr;
    int unbound = pyrt::interp::get_method(obj.ptr(), name.ptr(), &found);
    if (!found) pyrt::throw_python_error();
    return MethodFound{pyrt::steal(found), unbound != 0, unbound && own && found == own};
}

// --- class attributes ---

namespace {

// type_getattro finds a plain class attribute as the entry of the first class in the MRO that
// has it, when the metaclass has no attribute of that name; the states of both pin that down.
struct ClassAttrSeen {
    PyObject* cls = nullptr;
    PyObject* name = nullptr;
    pyrt::interp::TypeState type;
    pyrt::interp::TypeState meta;
    PyObject* value = nullptr;  // the class's MRO holds it while both states hold
};

WayTable<ClassAttrSeen, 4, 4> class_attrs_seen;

// The metaclass looks attributes up as type does: its own getattro, or a __getattr__ hook that
// only runs when type's lookup fails and that keeps type's __getattribute__.
bool type_lookup_rules(PyTypeObject* meta) {
    static const Name getattribute("__getattribute__");
    if (meta->tp_getattro == PyType_Type.tp_getattro) return true;
    // Held for good, as type itself holds it.
    static PyObject* own = pyrt::interp::class_dict_entry(&PyType_Type, getattribute.ptr());
    if (!own) {
        PyErr_Clear();
        return false;
    }
    static const Name getattr_hook("__getattr__");
    return PyType_HasFeature(meta, Py_TPFLAGS_HEAPTYPE) &&
           pyrt::interp::type_lookup(meta, getattribute.ptr()) == own &&
           pyrt::interp::type_lookup(meta, getattr_hook.ptr()) != nullptr;
}

// Only the classes this module made and holds for good are remembered: their addresses can never
// come to name another class, and remembering them keeps nothing alive that would otherwise go.
bool held_for_good(PyTypeObject* type) {
    const Classes& c = classes();
    for (const FastType* t :
         {&c.point3d, &c.circle_arc, &c.instruction_list, &c.node, &c.material, &c.cross_section,
          &c.line, &c.member, &c.domain, &c.node_support, &c.line_support, &c.calculation})
        if (t->type() == type) return true;
    for (const FastType& t : enum_types())
        if (t.type() == type) return true;
    return false;
}

}  // namespace

py::object class_attr(py::handle cls, const Name& name) {
    bool remembered;
    return class_attr(cls, name, remembered);
}

py::object class_attr(py::handle cls, const Name& name, bool& remembered) {
    remembered = false;
    PyObject* c = cls.ptr();
    PyObject* key = name.ptr();
    if (!PyType_Check(c)) return pyrt::getattr(cls, name);
    auto* type = reinterpret_cast<PyTypeObject*>(c);
    PyTypeObject* meta = Py_TYPE(c);
    ClassAttrSeen* place;
    const ClassAttrSeen* seen = class_attrs_seen.find(
        reinterpret_cast<std::uintptr_t>(c) ^ (reinterpret_cast<std::uintptr_t>(key) << 1),
        [&](const ClassAttrSeen& e) { return e.cls == c && e.name == key; },
        [&](const ClassAttrSeen& e) { return e.type.holds(type) && e.meta.holds(meta); },
        [](const ClassAttrSeen& e) { return !e.cls; }, place);
    if (seen) {
        remembered = true;
        return pyrt::borrow(seen->value);
    }
    py::object found = pyrt::getattr(cls, name);
    // Remembered only when the lookup just made is the one described above.
    if (!pyrt::interp::fast_paths() || !type_lookup_rules(meta) ||
        pyrt::interp::type_lookup(meta, key) != nullptr)
        return found;
    PyObject* entry = pyrt::interp::type_lookup(type, key);
    if (entry != found.ptr() || Py_TYPE(entry)->tp_descr_get) return found;
    if (!held_for_good(type)) return found;
    ClassAttrSeen fresh{c, key, {}, {}, entry};
    if (!fresh.type.capture(type) || !fresh.meta.capture(meta)) return found;
    *place = fresh;
    return found;
}

void set_attr(py::handle obj, const Name& name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) pyrt::throw_python_error();
}

// --- writes that an index must notice ---

namespace {

std::uint64_t epoch = 0;

// Python-level methods rather than a C-level setattro slot: object.__setattr__ refuses an
// instance whose class has a setattro of its own, and these must stay ordinary objects.
static struct : pyrt::Params {
    PYRT_PARAM(name);
    PYRT_PARAM(value);
} setattr_p;

py::object counting_setattr(pyrt::Call& call) {
    ++epoch;
    if (PyObject_GenericSetAttr(call.self().ptr(), call[setattr_p.name].ptr(),
                                call[setattr_p.value].ptr()) < 0)
        pyrt::throw_python_error();
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(name);
} delattr_p;

py::object counting_delattr(pyrt::Call& call) {
    ++epoch;
    if (PyObject_GenericSetAttr(call.self().ptr(), call[delattr_p.name].ptr(), nullptr) < 0)
        pyrt::throw_python_error();
    return py::none();
}

}  // namespace

std::uint64_t tamper_epoch() {
    return epoch;
}

void watch_writes(pyrt::ClassBuilder& cls) {
    cls.method("__setattr__", "(self, name, value)", counting_setattr, setattr_p,
               "Implement setattr(self, name, value).")
        .method("__delattr__", "(self, name)", counting_delattr, delattr_p,
                "Implement delattr(self, name).");
}

// --- side state ---

namespace {

struct SideEntry {
    void* state;
    void (*drop)(void*);
    PyObject* weakref;
};

using SideKey = std::pair<PyObject*, void (*)(void*)>;
std::map<SideKey, SideEntry>& side_table() {
    static std::map<SideKey, SideEntry> table;
    return table;
}

// The entries found last, in front of the table: a state is asked for at every step that uses
// it. An entry is cleared when its state is dropped.
struct SideHit {
    SideKey key{nullptr, nullptr};
    void* state = nullptr;
};
constexpr unsigned kSideHitBits = 8;
SideHit side_hits[std::size_t{1} << kSideHitBits];

SideHit& side_hit(const SideKey& key) {
    return side_hits[mixed_bits<kSideHitBits>(reinterpret_cast<std::uintptr_t>(key.first) ^
                                              reinterpret_cast<std::uintptr_t>(key.second))];
}

PyObject* forget_owner(PyObject* owner_address, PyObject*) {
    auto* owner = static_cast<PyObject*>(PyLong_AsVoidPtr(owner_address));
    auto& table = side_table();
    auto it = table.lower_bound(SideKey{owner, nullptr});
    while (it != table.end() && it->first.first == owner) {
        SideHit& hit = side_hit(it->first);
        if (hit.key == it->first) hit = SideHit{};
        it->second.drop(it->second.state);
        PyObject* ref = it->second.weakref;
        it = table.erase(it);
        Py_DECREF(ref);
    }
    Py_RETURN_NONE;
}

PyMethodDef forget_def = {"forget", pyrt::guarded<forget_owner>, METH_O, nullptr};

}  // namespace

void* side_state_slot(py::handle owner, void* (*make)(), void (*drop)(void*)) {
    SideKey k{owner.ptr(), drop};
    SideHit& hit = side_hit(k);
    if (hit.key == k) return hit.state;
    auto& table = side_table();
    auto it = table.find(k);
    if (it != table.end()) {
        hit = SideHit{k, it->second.state};
        return it->second.state;
    }
    py::object address = pyrt::steal(PyLong_FromVoidPtr(owner.ptr()));
    py::object callback = pyrt::steal(PyCFunction_New(&forget_def, address.ptr()));
    PyObject* ref = PyWeakref_NewRef(owner.ptr(), callback.ptr());
    if (!ref) {
        PyErr_Clear();
        return nullptr;
    }
    void* state = make();
    table.emplace(k, SideEntry{state, drop, ref});
    hit = SideHit{k, state};
    return state;
}

// --- classes of an identifier and a name: Material, CrossSection, LoadCase, LoadCombination ---

NamedInitParams named_init_p;

py::object named_init(pyrt::Call& call) {
    static const Name init("__init__");
    pyrt::call_method(call.super(), init, {call[named_init_p.id_]});
    set_attr(call.self(), name::uname, call[named_init_p.name]);
    return py::none();
}

py::object named_name(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::uname);
}

py::object make_named(const pyrt::Call& call, const Name& global, const FastType& fast,
                      py::handle id, py::handle name) {
    py::object cls = call.global(global);
    if (!fast.matches(cls)) return pyrt::call(cls, {id, name});
    py::object obj = fast.make();
    set_fresh(obj, name::id_, id);
    set_fresh(obj, name::uname, name);
    return obj;
}

// --- errors ---

void raise_model_error(const pyrt::Call& call, py::handle message) {
    pyrt::raise_exception(pyrt::call(call.global(name::ModelError), {message}));
}

void raise_model_error(const pyrt::Call& call, const char* message) {
    raise_model_error(call, py::str(message));
}

// --- recording ---

namespace {

PyObject* own_add_function = nullptr;
PyObject* own_add_property = nullptr;

// What every create of an interface reads from the attribute graph: self._instructions, the
// add_function (or add_property) found on it and the list that method appends to, and
// self._objects. While the interface and its instruction list keep the classes and dicts they had
// (their InstanceStates hold), those reads give what they gave the last time, so they are
// remembered per interface; the lists themselves may grow, they are the same lists.
struct InterfaceView {
    pyrt::interp::InstanceState self, list;
    PyObject* functions = nullptr;   // the list our own add_function appends to, or nullptr
    PyObject* properties = nullptr;  // the same for add_property
    PyObject* objects = nullptr;     // self._objects when an exact list
    PyObject* members = nullptr;     // self._members when an exact dict
    PyObject* own_method = nullptr;  // a function of ours found to be what self.<its name> is
    // The lists that self._serialize() maps, once found to be ours all the way (see
    // serialized_lists).
    bool mapped_checked = false;
    PyObject* mapped_functions = nullptr;
    PyObject* mapped_properties = nullptr;
    bool holds(PyObject* obj) const { return self.holds(obj) && list.holds(list.object()); }
};

// Four places for each set, so that a model's interfaces do not push each other out.
WayTable<InterfaceView, 5, 4> views;

// The list that instructions.<method>(...) appends to, when the method found is our own `own`,
// taken from the class as a method (nothing on the instance hides it).
PyObject* own_target(const pyrt::interp::InstanceState& list, PyObject* own, const Name& method,
                     const Name& list_name) {
    if (!list.method_is(method.ptr(), own)) return nullptr;
    PyObject* target = list.own(list_name.ptr());
    return target && PyList_CheckExact(target) ? target : nullptr;
}

PyObject* exact_list(PyObject* v) {
    return v && PyList_CheckExact(v) ? v : nullptr;
}

// The view of `self`, or nullptr: then every read takes the ordinary path.
InterfaceView* interface_view(PyObject* self) {
    InterfaceView* place;
    if (InterfaceView* seen = views.find(
            reinterpret_cast<std::uintptr_t>(self),
            [&](const InterfaceView& w) { return w.self.object() == self; },
            [&](const InterfaceView& w) { return w.holds(self); },
            [](const InterfaceView& w) { return !w.self.object(); }, place))
        return seen;
    InterfaceView& v = *place;
    v = InterfaceView{};
    PyObject* instructions = nullptr;
    if (!v.self.capture(self) || !(instructions = v.self.own(name::instructions.ptr())) ||
        !v.list.capture(instructions)) {
        v = InterfaceView{};
        return nullptr;
    }
    v.functions = own_target(v.list, own_add_function, name::add_function, name::functions);
    v.properties = own_target(v.list, own_add_property, name::add_property, name::properties);
    v.objects = exact_list(v.self.own(name::objects.ptr()));
    PyObject* members = v.self.own(name::members.ptr());
    v.members = members && PyDict_CheckExact(members) ? members : nullptr;
    return &v;
}

// instructions.<method>(name, value); when the method found is this module's own (not shadowed
// by the instance or replaced on the class), the pair goes straight onto the list it would append
// to.
bool record(py::handle self, const Name& method, PyObject* own, const Name& list_name,
            PyObject* InterfaceView::* target, py::handle name, py::handle value) {
    if (const InterfaceView* v = interface_view(self.ptr())) {
        if (PyObject* list = v->*target) {
            record_pair(list, name, value);
            return true;
        }
    }
    py::object instructions = pyrt::getattr(self, name::instructions);
    PyObject* found = nullptr;
    int unbound = pyrt::interp::get_method(instructions.ptr(), method.ptr(), &found);
    if (!found) pyrt::throw_python_error();
    py::object held = pyrt::steal(found);
    if (unbound && found == own) {
        py::object list = pyrt::getattr(instructions, list_name);
        if (PyList_CheckExact(list.ptr())) {
            record_pair(list.ptr(), name, value);
            return false;
        }
    }
    if (unbound)
        pyrt::call(held, {instructions, name, value});
    else
        pyrt::call(held, {name, value});
    return false;
}

}  // namespace

void bind_instruction_list(py::handle cls) {
    // Held for good, so that a replacement can never take their address.
    own_add_function = own_function(cls, name::add_function);
    own_add_property = own_function(cls, name::add_property);
}

bool record_function(py::handle self, py::handle name, py::handle parameters) {
    return record(self, name::add_function, own_add_function, name::functions,
                  &InterfaceView::functions, name, parameters);
}

void record_property(py::handle self, py::handle name, py::handle value) {
    (void)record(self, name::add_property, own_add_property, name::properties,
                 &InterfaceView::properties, name, value);
}

py::object next_id(py::handle self) {
    if (const InterfaceView* v = interface_view(self.ptr())) {
        if (v->objects) return pyrt::steal(PyLong_FromSsize_t(PyList_GET_SIZE(v->objects) + 1));
    }
    return pyrt::length_plus_one(pyrt::getattr(self, name::objects));
}

Recording::Recording(py::handle self, py::handle name, py::handle parameters) : self_(self) {
    if (const InterfaceView* v = interface_view(self.ptr())) {
        if (v->functions && v->objects) {
            record_pair(v->functions, name, parameters);
            objects_ = v->objects;
            id_ = pyrt::steal(PyLong_FromSsize_t(PyList_GET_SIZE(objects_) + 1));
            return;
        }
    }
    record_function(self, name, parameters);
    id_ = next_id(self);
}

void Recording::append(py::handle obj, bool quiet) const {
    if (objects_ && quiet) {
        if (PyList_Append(objects_, obj.ptr()) < 0) pyrt::throw_python_error();
        return;
    }
    append_object(self_, obj);
}

void append_object(py::handle self, py::handle obj) {
    if (const InterfaceView* v = interface_view(self.ptr())) {
        if (v->objects) {
            if (PyList_Append(v->objects, obj.ptr()) < 0) pyrt::throw_python_error();
            return;
        }
    }
    pyrt::append(pyrt::getattr(self, name::objects), obj);
}

bool interface_reads(py::handle self, InterfaceReads& reads, const Name* name, PyObject* own) {
    InterfaceView* v = interface_view(self.ptr());
    if (!v) return false;
    if (own && v->own_method != own) {
        if (!v->self.method_is(name->ptr(), own)) return false;
        v->own_method = own;
    }
    reads = InterfaceReads{v->functions, v->objects, v->members};
    return true;
}

namespace {

// The view of `self` when it gives both lists that self._serialize() maps, else nullptr.
const InterfaceView* mapped_view(PyObject* self) {
    InterfaceView* v = interface_view(self);
    if (!v) return nullptr;
    if (!v->mapped_checked) {
        v->mapped_checked = true;
        const OwnFunctions& own = own_functions();
        if (v->self.method_is(name::userialize.ptr(), own.interface_serialize) &&
            v->list.method_is(name::serialize.ptr(), own.list_serialize)) {
            v->mapped_functions = v->list.own(name::functions.ptr());
            v->mapped_properties = v->list.own(name::properties.ptr());
        }
    }
    return v->mapped_functions && v->mapped_properties ? v : nullptr;
}

}  // namespace

bool serialized_lists(py::handle self, PyObject*& functions, PyObject*& properties) {
    const InterfaceView* v = mapped_view(self.ptr());
    if (!v) return false;
    functions = v->mapped_functions;
    properties = v->mapped_properties;
    return true;
}

bool find_serialized_lists(py::handle self, SerializedLists& seen) {
    const InterfaceView* v = mapped_view(self.ptr());
    seen = v ? SerializedLists{v->self, v->list, v->mapped_functions, v->mapped_properties}
             : SerializedLists{};
    return v != nullptr;
}

// --- points ---

py::object xyz_dict(py::handle x, py::handle y, py::handle z) {
    static const DictShape shape({&name::x, &name::y, &name::z}, 3);
    return shape.make({x.ptr(), y.ptr(), z.ptr()});
}

py::object point_mapping(const pyrt::Call& call, py::handle x, py::handle y, py::handle z) {
    py::object cls = call.global(name::Point3D);
    if (classes().point3d.matches(cls)) return xyz_dict(x, y, z);
    py::object p = pyrt::call(cls, {x, y, z});
    return pyrt::call_method(p, name::serialize, {});
}

py::object point_mapping_from(const pyrt::Call& call, py::handle xyz) {
    py::object cls = call.global(name::Point3D);
    if (classes().point3d.matches(cls)) {
        static PyObject* index[3] = {PyLong_FromLong(0), PyLong_FromLong(1), PyLong_FromLong(2)};
        py::object a = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[0]));
        py::object b = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[1]));
        py::object c = pyrt::steal(PyObject_GetItem(xyz.ptr(), index[2]));
        return xyz_dict(a, b, c);
    }
    py::object p = pyrt::call_method(cls, name::from_tuple, {xyz});
    return pyrt::call_method(p, name::serialize, {});
}

DictTemplate::DictTemplate(py::handle dict) : dict_(dict.inc_ref().ptr()) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict_, &pos, &key, &value)) {
        if (PyDict_CheckExact(value)) nested_.emplace_back(keys_.size(), DictTemplate(value));
        keys_.push_back(key);
    }
    if (keys_.size() > kMaxKeys) pyrt::raise(PyExc_SystemError, "a dict template too large");
}

py::object DictTemplate::make(std::initializer_list<Fill> fills) const {
    if (nested_.empty() && fills.size() == 0) return pyrt::steal(PyDict_Copy(dict_));
    PyObject* values[kMaxKeys] = {};
    py::object made[kMaxKeys];
    for (const auto& [i, nested] : nested_) {
        made[i] = nested.make();
        values[i] = made[i].ptr();
    }
    for (const Fill& fill : fills) {
        std::size_t i = 0;
        while (i < keys_.size() && keys_[i] != fill.key.ptr()) ++i;
        if (i == keys_.size()) pyrt::raise(PyExc_SystemError, "a key the dict template lacks");
        values[i] = fill.value.ptr();
    }
    PyObject* copy = pyrt::interp::copy_with(dict_, values, static_cast<Py_ssize_t>(keys_.size()));
    return pyrt::steal(copy);
}

DictShape::DictShape(std::span<const Name* const> keys, Py_ssize_t presize)
    : dict_(new_dict(presize).release().ptr()) {
    for (const Name* key : keys) put(dict_, *key, py::none());
}

py::object float_zero() {
    static PyObject* zero = PyFloat_FromDouble(0.0);
    return pyrt::borrow(zero);
}

py::object int_zero() {
    return pyrt::steal(PyLong_FromLong(0));
}

py::object zero_point() {
    PyObject* z = float_zero().ptr();
    py::object t = pyrt::steal(PyTuple_New(3));
    for (Py_ssize_t i = 0; i < 3; ++i) {
        Py_INCREF(z);
        PyTuple_SET_ITEM(t.ptr(), i, z);
    }
    return t;
}

// --- collection protocol ---

static struct : pyrt::Params {
    PYRT_PARAM(o);
} contains_p;

py::object collection_contains(pyrt::Call& call) {
    py::handle o = call[contains_p.o];
    py::object objects = pyrt::getattr(call.self(), name::objects);
    if (!PyList_CheckExact(objects.ptr())) return pyrt::call_method(objects, name::contains, {o});
    int r = PySequence_Contains(objects.ptr(), o.ptr());
    if (r < 0) pyrt::throw_python_error();
    return py::bool_(r != 0);
}

static struct : pyrt::Params {
    PYRT_PARAM(i);
} getitem_p;

py::object collection_getitem(pyrt::Call& call) {
    py::handle i = call[getitem_p.i];
    py::object objects = pyrt::getattr(call.self(), name::objects);
    if (!PyList_CheckExact(objects.ptr())) return pyrt::call_method(objects, name::getitem, {i});
    return pyrt::steal(PyObject_GetItem(objects.ptr(), i.ptr()));
}

py::object collection_iter(pyrt::Call& call) {
    py::object objects = pyrt::getattr(call.self(), name::objects);
    if (!PyList_CheckExact(objects.ptr())) return pyrt::call_method(objects, name::iter, {});
    return pyrt::steal(PyObject_GetIter(objects.ptr()));
}

py::object collection_len(pyrt::Call& call) {
    py::object objects = pyrt::getattr(call.self(), name::objects);
    if (!PyList_CheckExact(objects.ptr())) return pyrt::call_method(objects, name::len, {});
    return pyrt::steal(PyLong_FromSsize_t(PyList_GET_SIZE(objects.ptr())));
}

void add_collection_protocol(pyrt::ClassBuilder& cls, const char* element) {
    std::string getitem = std::string("(self, i: int) -> ") + element;
    std::string iter = std::string("(self) -> Iterator[") + element + "]";
    cls.method("__contains__", "(self, o: object) -> bool", collection_contains, contains_p)
        .method("__getitem__", getitem.c_str(), collection_getitem, getitem_p)
        .method("__iter__", iter.c_str(), collection_iter)
        .method("__len__", "(self) -> int", collection_len);
}

}  // namespace femora
