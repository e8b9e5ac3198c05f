// The pieces of Python semantics that the proxy and the connection share.
#include "ortelo/ortelo.hpp"

namespace ortelo {

State state;

py::object global(const Name& name) {
    return pyrt::lookup_global(state.globals, name);
}

namespace {

const Name* const own_names[kOwnCount] = {&name::init,  &name::setattr,       &name::getattr,
                                          &name::call,  &name::dispatch_call, &name::encode,
                                          &name::decode};

// Names whose presence in an instance dict decides whether ordinary lookup lands on our own
// methods; the last one is the base's _reshape, which our dispatch calls on every operation.
constexpr int kTracked = kOwnCount + 1;
const Name* tracked_name(int i) {
    return i < kOwnCount ? own_names[i] : &name::reshape;
}

// Which tracked names an instance dict holds, for one state of that dict. A dict's version tag
// changes whenever the dict changes and is never given twice, so (dict, tag) names one state.
// Only dicts whose keys are all exact texts are kept: a lookup in them runs no Python code, so
// answering from the table instead of looking up is the same.
struct DictFacts {
    PyObject* dict = nullptr;
    uint64_t version = 0;
    unsigned held = 0;  // bit i: tracked name i is a key
};

DictFacts dict_cache[4];
unsigned dict_next = 0;

const DictFacts* facts_of_dict(PyObject* dict) {
    const uint64_t version = pyrt::dict_version(dict);
    if (version == 0) return nullptr;
    for (const DictFacts& f : dict_cache)
        if (f.version == version && f.dict == dict) return &f;
    DictFacts fresh;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return nullptr;
        for (int i = 0; i < kTracked; ++i)
            if (key == tracked_name(i)->ptr() ||
                PyUnicode_Compare(key, tracked_name(i)->ptr()) == 0)
                fresh.held |= 1u << i;
    }
    fresh.dict = dict;
    fresh.version = version;
    DictFacts& slot = dict_cache[dict_next++ % 4];
    slot = fresh;
    return &slot;
}

// The tracked name `name` is, or -1.
int tracked_index(const Name& name) {
    for (int i = 0; i < kTracked; ++i)
        if (tracked_name(i) == &name) return i;
    return -1;
}

// Whether obj's own dict holds `name` (tracked name `index`, or -1), which then comes before a
// function of the same name on the type.
bool shadowed(py::handle obj, const Name& name, int index) {
    PyObject** dict = _PyObject_GetDictPtr(obj.ptr());
    if (!dict || !*dict) return false;
    if (index >= 0 && PyDict_CheckExact(*dict))
        if (const DictFacts* f = facts_of_dict(*dict)) return (f->held >> index) & 1u;
    if (PyDict_GetItemWithError(*dict, name.ptr())) return true;
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return false;
}

// What ordinary lookup on a type finds for the names we care about. It holds until the type or
// one of its bases changes: CPython then takes the type's version tag away, and a tag is never
// given twice, so (type, tag) names one state of the type.
struct TypeFacts {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    bool plain_getattribute = false;  // object's __getattribute__
    bool own[kOwnCount] = {};
};

// Few classes meet here (the proxy, the connection and their subclasses), so a short table
// searched in full keeps them all.
TypeFacts facts_cache[8];
unsigned facts_next = 0;

const TypeFacts& facts_of(PyTypeObject* type) {
    if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) {
        for (const TypeFacts& f : facts_cache)
            if (f.type == type && f.version == type->tp_version_tag) return f;
    }
    TypeFacts fresh;
    fresh.plain_getattribute =
        type->tp_getattro == PyObject_GenericGetAttr ||
        _PyType_Lookup(type, name::getattribute.ptr()) == state.object_getattribute;
    for (int i = 0; i < kOwnCount; ++i)
        fresh.own[i] = state.own[i] && _PyType_Lookup(type, own_names[i]->ptr()) == state.own[i];
    // The lookups give the type a tag when it can have one; without one nothing is kept.
    static TypeFacts untagged;
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return untagged = fresh;
    fresh.type = type;
    fresh.version = type->tp_version_tag;
    return facts_cache[facts_next++ % 8] = fresh;
}

}  // namespace

// With object's __getattribute__, a name that ordinary lookup finds is read without the
// AttributeError that the slot machinery would raise and clear before trying __getattr__; for
// one it does not find, __getattr__ is called as that machinery calls it.
py::object attr(py::handle obj, const Name& name) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (facts_of(type).plain_getattribute) {
        if (PyObject* v = _PyObject_GenericGetAttrWithDict(obj.ptr(), name.ptr(), nullptr, 1))
            return pyrt::steal(v);
        if (PyErr_Occurred()) pyrt::throw_python_error();
        if (PyObject* hook = _PyType_Lookup(type, name::getattr.ptr())) {
            py::object fallback = pyrt::borrow(hook);
            if (descrgetfunc get = Py_TYPE(hook)->tp_descr_get)
                fallback = pyrt::steal(get(hook, obj.ptr(), reinterpret_cast<PyObject*>(type)));
            return pyrt::call(fallback, {name});
        }
    }
    return pyrt::getattr(obj, name);
}

bool starts_with_underscore(py::handle name) {
    PyObject* s = name.ptr();
    if (PyUnicode_CheckExact(s))
        return PyUnicode_GET_LENGTH(s) > 0 && PyUnicode_READ_CHAR(s, 0) == '_';
    // A str subclass may have its own startswith, and anything else fails as Python would.
    return truthy(pyrt::call_method(name, name::startswith, {name::underscore}));
}

bool truthy(py::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) pyrt::throw_python_error();
    return r != 0;
}

py::object join_path(py::handle path) {
    return pyrt::steal(PyUnicode_Join(name::dot.ptr(), path.ptr()));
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
    const TypeFacts& f = facts_of(Py_TYPE(obj.ptr()));
    if (!f.own[which] || !f.plain_getattribute) return false;
    // Our functions are non-data descriptors: an instance attribute of that name comes first.
    return !shadowed(obj, *own_names[which], which);
}

bool resolves_to_type(PyTypeObject* type, Own which) {
    const TypeFacts& f = facts_of(type);
    return f.own[which] && f.plain_getattribute;
}

PyObject* own_function(py::handle cls, const Name& name) {
    PyObject* f =
        PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name.ptr());
    if (!f) pyrt::raise(PyExc_SystemError, "_ortelo: a class lost one of its methods");
    return pyrt::borrow(f).release().ptr();
}

bool own_setattr(py::handle obj) {
    return facts_of(Py_TYPE(obj.ptr())).own[kProxySetattr];
}

// Ordinary lookup that lands on a function of the type gives a bound method; calling the
// function with obj in front is the same call, without making the method.
py::object method_call(py::handle obj, const Name& name, std::initializer_list<py::handle> args) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (args.size() <= 3 && facts_of(type).plain_getattribute) {
        PyObject* found = _PyType_Lookup(type, name.ptr());
        if (found && PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
            py::object func = pyrt::borrow(found);
            if (!shadowed(obj, name, tracked_index(name))) {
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

}  // namespace ortelo
