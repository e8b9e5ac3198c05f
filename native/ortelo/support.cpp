// The pieces of Python semantics that the proxy and the connection share.
#include "ortelo/ortelo.hpp"

#include <array>

namespace ortelo {

State state;

py::object global(const Name& name) {
    return pyrt::lookup_global(state.globals, name);
}

bool same_text(PyObject* key, const Name& name) {
    PyObject* n = name.ptr();
    if (key == n) return true;
    // Texts whose hashes are known and differ are different texts; so are texts of different
    // lengths (the length of a text that is not ready is not known yet).
    const Py_hash_t h = pyrt::interp::known_hash(key);
    const Py_hash_t hn = pyrt::interp::known_hash(n);
    if (h != -1 && hn != -1 && h != hn) return false;
    if (PyUnicode_IS_READY(key) && PyUnicode_GET_LENGTH(key) != PyUnicode_GET_LENGTH(n))
        return false;
    return PyUnicode_Compare(key, n) == 0;
}

namespace {

const Name* const own_names[kOwnCount] = {&name::init,  &name::setattr,       &name::getattr,
                                          &name::call,  &name::dispatch_call, &name::encode,
                                          &name::decode};

// Names whose lookup our dispatch depends on: our own methods, then the two that it calls on
// every operation, the base's _reshape on the connection and _execute on its session.
enum Tracked { kReshape = kOwnCount, kExecute, kTracked };
const Name* tracked_name(int i) {
    if (i < kOwnCount) return own_names[i];
    return i == kReshape ? &name::reshape : &name::execute;
}

// The tracked name `name` is, or -1.
int tracked_index(const Name& name) {
    for (int i = 0; i < kTracked; ++i)
        if (tracked_name(i) == &name) return i;
    return -1;
}

// The attributes that our classes keep in the instance dict.
enum Kept { kSession, kDispatcher, kPath, kHandle, kKeptCount };
const Name* const kept_names[kKeptCount] = {&name::session, &name::dispatcher, &name::path,
                                            &name::handle_attr};

// What ordinary lookup on a type finds for the names we care about. It holds while the state of
// the type captured with it holds. What the lookups found stays alive as long as that state: the
// classes along the MRO hold it.
struct TypeFacts {
    pyrt::interp::TypeState seen;     // nothing captured: the facts are for the moment only
    bool plain_getattribute = false;  // object's __getattribute__
    PyObject* found[kTracked] = {};
    bool in_dict[kKeptCount] = {};  // no class along the MRO has the kept name

    bool own(int which) const { return found[which] && found[which] == state.own[which]; }
};

// Few classes meet here (the proxy, the connection and their subclasses), so a short table
// searched in full keeps them all.
constexpr unsigned kTypeSlots = 8;
TypeFacts types_seen[kTypeSlots];
unsigned types_next = 0;

[[gnu::noinline]] const TypeFacts& learn_type(PyTypeObject* type) {
    // Facts not kept; with fast paths off they say nothing, so that every answer takes the
    // ordinary path.
    static TypeFacts untagged;
    if (!pyrt::interp::fast_paths()) return untagged = TypeFacts{};
    TypeFacts fresh;
    fresh.plain_getattribute =
        type->tp_getattro == PyObject_GenericGetAttr ||
        pyrt::interp::type_lookup(type, name::getattribute.ptr()) == state.object_getattribute;
    for (int i = 0; i < kTracked; ++i)
        fresh.found[i] = pyrt::interp::type_lookup(type, tracked_name(i)->ptr());
    for (int i = 0; i < kKeptCount; ++i)
        fresh.in_dict[i] = !pyrt::interp::type_lookup(type, kept_names[i]->ptr());
    if (!fresh.seen.capture(type)) return untagged = fresh;
    return types_seen[types_next++ % kTypeSlots] = fresh;
}

inline const TypeFacts& facts_of(PyTypeObject* type) {
    for (const TypeFacts& f : types_seen)
        if (f.seen.holds(type)) return f;
    return learn_type(type);
}

// What ordinary lookup on one object finds for the tracked names and for "_session": its type's
// facts, and which of those names its instance dict holds. That holds while the type's state holds
// and the object keeps the same dict in the state it had. Objects are kept only with a real dict
// whose keys are all exact texts (a lookup in it runs no Python code, so answering from the table
// is the same), or when their class gives them no dict at all.
struct ObjectFacts {
    PyObject* obj = nullptr;
    PyObject** slot = nullptr;  // where obj keeps its dict, nullptr when it has no place for one
    pyrt::interp::DictState dict;
    TypeFacts type;
    unsigned held = 0;            // bit i: the dict has tracked name i
    PyObject* session = nullptr;  // the dict's "_session", which the dict keeps alive

    bool current(PyObject* o) const {
        return type.seen.holds(Py_TYPE(o)) && (!slot || dict.holds(*slot));
    }
};

// The connection and its session meet here; two more slots leave room for a second pair.
constexpr unsigned kObjectSlots = 4;
ObjectFacts objects_seen[kObjectSlots];
unsigned objects_next = 0;

[[gnu::noinline]] const ObjectFacts* learn_object(PyObject* obj, ObjectFacts* into) {
    PyTypeObject* type = Py_TYPE(obj);
    ObjectFacts fresh;
    // The place of the dict is fixed for an object whose class manages it or puts it at a fixed
    // offset; asking for it makes the dict of an object that kept its attributes without one.
    // Making it may run a collection, and with it any code, so the type is asked about after.
    if (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) || type->tp_dictoffset > 0) {
        fresh.slot = pyrt::interp::instance_dict_slot(obj);
        if (!fresh.slot || !*fresh.slot || !PyDict_CheckExact(*fresh.slot)) return nullptr;
        if (Py_TYPE(obj) != type) return nullptr;
        PyObject* dict = *fresh.slot;
        if (!fresh.dict.capture(dict)) return nullptr;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return nullptr;
            for (int i = 0; i < kTracked; ++i)
                if (same_text(key, *tracked_name(i))) fresh.held |= 1u << i;
            if (same_text(key, name::session)) fresh.session = value;
        }
    } else if (type->tp_dictoffset != 0) {
        return nullptr;
    }
    fresh.type = facts_of(type);
    if (!fresh.type.seen.type()) return nullptr;
    fresh.obj = obj;
    if (!into) into = &objects_seen[objects_next++ % kObjectSlots];
    *into = fresh;
    return into;
}

// The facts of obj, or nullptr when they cannot be kept and the ordinary lookups must be made.
// One dispatch asks about its connection several times in a row, so the last answer comes first.
inline const ObjectFacts* facts_of_object(PyObject* obj) {
    static ObjectFacts* last = objects_seen;
    if (last->obj != obj) {
        ObjectFacts* f = objects_seen;
        while (f != objects_seen + kObjectSlots && f->obj != obj) ++f;
        if (f == objects_seen + kObjectSlots) return learn_object(obj, nullptr);
        last = f;
    }
    return last->current(obj) ? last : learn_object(obj, last);
}

// Whether obj's own dict holds `name`, which then comes before a function of the same name on
// the type.
bool shadowed(py::handle obj, const Name& name) {
    PyObject** dict = pyrt::interp::instance_dict_slot(obj.ptr());
    if (!dict || !*dict) return false;
    if (PyDict_GetItemWithError(*dict, name.ptr())) return true;
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return false;
}

// The function that ordinary lookup of the tracked name `which` on obj lands on, when the type's
// lookup finds a function that binds as a method and nothing on the instance comes before it;
// nullptr when that does not hold. It stays alive while the type keeps its tag.
PyObject* found_method(PyObject* obj, int which) {
    const ObjectFacts* f = facts_of_object(obj);
    if (!f || !f->type.plain_getattribute || ((f->held >> which) & 1u)) return nullptr;
    PyObject* found = f->type.found[which];
    if (!found || !PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) return nullptr;
    return found;
}

// func(*args), with room in front of the arguments for a bound call.
template <std::size_t N>
py::object vectorcall(PyObject* func, std::array<PyObject*, N + 1> stack) {
    py::object keep = pyrt::borrow(func);
    const std::size_t nargsf = N | PY_VECTORCALL_ARGUMENTS_OFFSET;
    return pyrt::steal(pyrt::interp::vectorcall_function(func, stack.data() + 1, nargsf));
}

}  // namespace

// With object's __getattribute__, a name that ordinary lookup finds is read without the
// AttributeError that the slot machinery would raise and clear before trying __getattr__; for
// one it does not find, __getattr__ is called as that machinery calls it.
py::object attr(py::handle obj, const Name& name) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (facts_of(type).plain_getattribute) {
        // As the slot machinery does, __getattr__ is looked up before the lookup proper runs.
        PyObject* found = pyrt::interp::type_lookup(type, name::getattr.ptr());
        if (!found) {
            if (PyObject* v = PyObject_GenericGetAttr(obj.ptr(), name.ptr())) return pyrt::steal(v);
            pyrt::throw_python_error();
        }
        py::object hook = pyrt::borrow(found);
        if (PyObject* v = pyrt::interp::generic_getattr_or_null(obj.ptr(), name.ptr()))
            return pyrt::steal(v);
        if (PyErr_Occurred()) pyrt::throw_python_error();
        if (descrgetfunc get = Py_TYPE(hook.ptr())->tp_descr_get)
            hook = pyrt::steal(get(hook.ptr(), obj.ptr(), reinterpret_cast<PyObject*>(type)));
        return pyrt::call(hook, {name});
    }
    return pyrt::getattr(obj, name);
}

namespace {

// The fields of the proxies seen last, each for one state of its class and its dict, kept as
// ObjectFacts keeps its facts. Every call and every member read takes them, and most calls go to
// a member proxy that the caller keeps, or to the proxy that a read has just made from a kept one.
struct FieldsSeen {
    PyObject* obj = nullptr;
    pyrt::interp::TypeState type;
    PyObject** slot = nullptr;
    pyrt::interp::DictState dict;
    ProxyFields fields{};

    bool current(PyObject* o) const { return type.holds(Py_TYPE(o)) && dict.holds(*slot); }
};

constexpr unsigned kFieldSlots = 4;
FieldsSeen fields_seen[kFieldSlots];
unsigned fields_next = 0, fields_last = 0;

[[gnu::noinline]] bool learn_fields(PyObject* self, FieldsSeen* into, ProxyFields& out) {
    PyTypeObject* type = Py_TYPE(self);
    if (!PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) && type->tp_dictoffset <= 0) return false;
    // Asking for the place of the dict makes the dict of a proxy that kept its fields without one.
    // Making it may run a collection, and with it any code, so the type is asked about after.
    PyObject** slot = pyrt::interp::instance_dict_slot(self);
    if (!slot || !*slot || !PyDict_CheckExact(*slot) || Py_TYPE(self) != type) return false;
    PyObject* dict = *slot;
    pyrt::interp::DictState dict_seen;
    if (!dict_seen.capture(dict)) return false;
    const TypeFacts& f = facts_of(type);
    // Ordinary lookup reads the fields from the instance dict before anything else: object's
    // __getattribute__, and no class along the MRO with any of their names.
    if (!f.seen.type() || !f.plain_getattribute || !f.in_dict[kDispatcher] || !f.in_dict[kPath] ||
        !f.in_dict[kHandle])
        return false;
    // Read as a lookup in a dict whose keys are all exact texts reads it: no Python code runs.
    ProxyFields found{};
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        if (same_text(key, name::dispatcher))
            found.dispatcher = value;
        else if (same_text(key, name::path))
            found.path = value;
        else if (same_text(key, name::handle_attr))
            found.handle = value;
    }
    if (!found.dispatcher || !found.path || !found.handle) return false;
    if (!into) {
        // The slot of the last hit is kept: that is the proxy a member read was made from.
        unsigned i = fields_next++ % kFieldSlots;
        if (i == fields_last) i = fields_next++ % kFieldSlots;
        into = &fields_seen[i];
    }
    *into = FieldsSeen{self, f.seen, slot, dict_seen, found};
    fields_last = static_cast<unsigned>(into - fields_seen);
    out = found;
    return true;
}

}  // namespace

bool proxy_fields(py::handle proxy, ProxyFields& out) {
    PyObject* self = proxy.ptr();
    for (unsigned n = 0, i = fields_last; n < kFieldSlots; ++n, i = (i + 1) % kFieldSlots) {
        FieldsSeen& seen = fields_seen[i];
        if (seen.obj != self) continue;
        if (!seen.current(self)) return learn_fields(self, &seen, out);
        fields_last = i;
        out = seen.fields;
        return true;
    }
    // A proxy that nothing but the caller's stack holds, like the one that `proxy.Item(0)` makes
    // and calls, goes away afterwards: learning it would cost more than reading it once.
    if (Py_REFCNT(self) <= 1) return false;
    return learn_fields(self, nullptr, out);
}

py::object session_of(py::handle obj) {
    if (const ObjectFacts* f = facts_of_object(obj.ptr()))
        if (f->session && f->type.plain_getattribute && f->type.in_dict[kSession])
            return pyrt::borrow(f->session);
    return attr(obj, name::session);
}

bool starts_with_underscore(py::handle name) {
    PyObject* s = name.ptr();
    if (PyUnicode_CheckExact(s))
        return PyUnicode_GET_LENGTH(s) > 0 && PyUnicode_READ_CHAR(s, 0) == '_';
    // A str subclass may have its own startswith, and anything else fails as Python would.
    return truthy(pyrt::call_method(name, name::startswith, {name::underscore}));
}

py::object join_path(py::handle path) {
    PyObject* p = path.ptr();
    // What join gives back for one exact text: that text itself.
    if (PyTuple_CheckExact(p) && PyTuple_GET_SIZE(p) == 1 &&
        PyUnicode_CheckExact(PyTuple_GET_ITEM(p, 0)))
        return pyrt::borrow(PyTuple_GET_ITEM(p, 0));
    return pyrt::steal(PyUnicode_Join(name::dot.ptr(), p));
}

py::object extend_path(py::handle path, py::handle name) {
    PyObject* p = path.ptr();
    if (PyTuple_CheckExact(p)) {
        Py_ssize_t n = PyTuple_GET_SIZE(p);
        py::object out = pyrt::steal(PyTuple_New(n + 1));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyTuple_GET_ITEM(p, i);
            Py_INCREF(item);
            PyTuple_SET_ITEM(out.ptr(), i, item);
        }
        Py_INCREF(name.ptr());
        PyTuple_SET_ITEM(out.ptr(), n, name.ptr());
        return out;
    }
    py::object tail = pyrt::steal(PyTuple_Pack(1, name.ptr()));
    return pyrt::steal(PyNumber_Add(p, tail.ptr()));
}

py::object format_text(py::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return pyrt::borrow(value.ptr());
    return pyrt::steal(PyObject_Format(value.ptr(), name::empty.ptr()));
}

py::object concat(std::initializer_list<py::handle> parts) {
    py::object items = pyrt::steal(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
    Py_ssize_t i = 0;
    for (py::handle part : parts) {
        Py_INCREF(part.ptr());
        PyTuple_SET_ITEM(items.ptr(), i++, part.ptr());
    }
    return pyrt::steal(PyUnicode_Join(name::empty.ptr(), items.ptr()));
}

bool resolves_to(py::handle obj, Own which) {
    if (const ObjectFacts* f = facts_of_object(obj.ptr()))
        return f->type.own(which) && f->type.plain_getattribute && !((f->held >> which) & 1u);
    const TypeFacts& f = facts_of(Py_TYPE(obj.ptr()));
    if (!f.own(which) || !f.plain_getattribute) return false;
    // Our functions are non-data descriptors: an instance attribute of that name comes first.
    return !shadowed(obj, *own_names[which]);
}

bool resolves_to_type(PyTypeObject* type, Own which) {
    const TypeFacts& f = facts_of(type);
    return f.own(which) && f.plain_getattribute;
}

bool own_setattr(py::handle obj) {
    return facts_of(Py_TYPE(obj.ptr())).own(kProxySetattr);
}

// Ordinary lookup that lands on a function of the type gives a bound method; calling the
// function with obj in front is the same call, without making the method.
py::object method_call(py::handle obj, const Name& name, std::initializer_list<py::handle> args) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (args.size() <= 3 && facts_of(type).plain_getattribute) {
        // A tracked name is answered from the facts of obj when they can be kept.
        const int index = tracked_index(name);
        PyObject* found = index >= 0 ? found_method(obj.ptr(), index) : nullptr;
        const bool known = found != nullptr;
        if (!known) found = pyrt::interp::type_lookup(type, name.ptr());
        if (found && PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
            py::object func = pyrt::borrow(found);
            if (known || !shadowed(obj, name)) {
                PyObject* stack[5];
                std::size_t n = 0;
                stack[1 + n++] = obj.ptr();
                for (py::handle a : args) stack[1 + n++] = a.ptr();
                return pyrt::steal(PyObject_Vectorcall(
                    func.ptr(), stack + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
            }
        }
    }
    return pyrt::call_method(obj, name, args);
}

py::object call_reshape(py::handle self, py::handle out, py::handle ret) {
    if (PyObject* func = found_method(self.ptr(), kReshape))
        return vectorcall<3>(func, {nullptr, self.ptr(), out.ptr(), ret.ptr()});
    return method_call(self, name::reshape, {out, ret});
}

py::object call_execute(py::handle session, py::handle op) {
    if (PyObject* func = found_method(session.ptr(), kExecute))
        return vectorcall<2>(func, {nullptr, session.ptr(), op.ptr()});
    return method_call(session, name::execute, {op});
}

}  // namespace ortelo
