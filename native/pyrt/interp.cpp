// The interpreter's internals, read here and nowhere else (see interp.hpp).
#include "pyrt/interp.hpp"

#include <cstdlib>
#include <cstring>

namespace pyrt::interp {

namespace detail {
bool fast = false;
}  // namespace detail

namespace {

bool switched_off() {
    const char* v = std::getenv("ZANDEL_NO_FAST_PATHS");
    return v && *v && std::strcmp(v, "0") != 0;
}

uint64_t dict_tag(PyObject* dict) {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

// A dict's tag is set when the dict is made and changes with every change to it.
bool dict_tags_behave() {
    py::object d = steal(PyDict_New());
    py::object other = steal(PyDict_New());
    const uint64_t before = dict_tag(d.ptr());
    if (PyDict_SetItemString(d.ptr(), "probe", Py_None) < 0) throw_python_error();
    const uint64_t after = dict_tag(d.ptr());
    if (PyDict_SetItemString(d.ptr(), "probe", Py_True) < 0) throw_python_error();
    const uint64_t replaced = dict_tag(d.ptr());
    return before != 0 && after != before && replaced != after && dict_tag(other.ptr()) != before;
}

bool tagged(PyTypeObject* type, unsigned int& tag) {
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return false;
    tag = type->tp_version_tag;
    return true;
}

// A class's tag is valid after a lookup, is taken away by PyType_Modified and by a change to a
// base, and the class gets a new one with the next lookup.
bool type_tags_behave() {
    py::object base = steal(
        PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(){}", "_TagProbe"));
    py::object cls = steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type),
                                                 "s(O){}", "_TagProbeChild", base.ptr()));
    auto* b = reinterpret_cast<PyTypeObject*>(base.ptr());
    auto* t = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::object name = steal(PyUnicode_FromString("probe"));
    unsigned int first, second, third;
    _PyType_Lookup(t, name.ptr());
    if (!tagged(t, first)) return false;
    PyType_Modified(t);
    if (tagged(t, second) && second == first) return false;
    _PyType_Lookup(t, name.ptr());
    if (!tagged(t, second) || second == first) return false;
    if (PyObject_SetAttr(base.ptr(), name.ptr(), Py_None) < 0) throw_python_error();
    if (tagged(t, third) && third == second) return false;
    return _PyType_Lookup(t, name.ptr()) == Py_None && tagged(b, third);
}

// The hash a str keeps is the one PyObject_Hash gives, and a new str has none yet.
bool string_hash_behaves() {
    py::object s = steal(PyUnicode_FromString("zandel hash probe"));
    if (reinterpret_cast<PyASCIIObject*>(s.ptr())->hash != -1) return false;
    const Py_hash_t h = PyObject_Hash(s.ptr());
    if (h == -1) throw_python_error();
    return reinterpret_cast<PyASCIIObject*>(s.ptr())->hash == h;
}

// The head of a dict's key table and its two kinds of entries, as 3.11 lays them out (its
// internal dictkeysobject); the indices follow the head, then the entries.
struct KeysHead {
    Py_ssize_t refcnt;
    uint8_t log2_size;
    uint8_t log2_index_bytes;
    uint8_t kind;  // 0: any keys, 1: str keys only, 2: split
    uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
};
struct AnyKeyEntry {
    Py_hash_t hash;
    PyObject* key;
    PyObject* value;
};
struct StrKeyEntry {
    PyObject* key;
    PyObject* value;
};

// The first value slot of a combined table whose n entries are all in use, and the distance
// from one value slot to the next (in pointers); nullptr for a table laid out otherwise.
PyObject** first_value(PyObject* dict, Py_ssize_t n, std::size_t& stride) {
    auto* d = reinterpret_cast<PyDictObject*>(dict);
    auto* keys = reinterpret_cast<KeysHead*>(d->ma_keys);
    if (d->ma_values || d->ma_used != n || keys->nentries != n) return nullptr;
    char* entries = reinterpret_cast<char*>(keys + 1) + (std::size_t{1} << keys->log2_index_bytes);
    if (keys->kind == 0) {
        stride = sizeof(AnyKeyEntry) / sizeof(PyObject*);
        return &reinterpret_cast<AnyKeyEntry*>(entries)->value;
    }
    if (keys->kind == 1) {
        stride = sizeof(StrKeyEntry) / sizeof(PyObject*);
        return &reinterpret_cast<StrKeyEntry*>(entries)->value;
    }
    return nullptr;
}

// What PyDict_SetItem's upkeep of tracking decides for a dict of str keys given `value`.
bool may_be_tracked(PyObject* value) {
    // PyObject_IS_GC, without the call.
    PyTypeObject* type = Py_TYPE(value);
    if (!PyType_IS_GC(type) || (type->tp_is_gc && !type->tp_is_gc(value))) return false;
    return type != &PyTuple_Type || PyObject_GC_IsTracked(value);
}

// Writes values[i] over the i-th value of a fresh copy. kAll: every value is given, and the copy
// is known not to be tracked, as a copy of a dict of str keys and None values never is (checked
// at start-up); otherwise a nullptr keeps the value there, and the copy is asked.
template <bool kAll>
bool write_values(PyObject* copy, PyObject* const* values, Py_ssize_t n) {
    std::size_t stride = 0;
    PyObject** slot = first_value(copy, n, stride);
    if (!slot) return false;
    bool track = false;
    for (Py_ssize_t i = 0; i < n; ++i, slot += stride) {
        PyObject* v = values[i];
        if (!kAll && !v) continue;
        Py_SETREF(*slot, Py_NewRef(v));
        track = track || may_be_tracked(v);
    }
    if (track && (kAll || !PyObject_GC_IsTracked(copy))) PyObject_GC_Track(copy);
    return true;
}

bool copy_with_slow(PyObject* copy, PyObject* shape, PyObject* const* values, Py_ssize_t n) {
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    for (; i < n && PyDict_Next(shape, &pos, &key, &value); ++i)
        if (values[i] && PyDict_SetItem(copy, key, values[i]) < 0) return false;
    return true;
}

template <bool kAll>
PyObject* copy_with(PyObject* shape, PyObject* const* values, Py_ssize_t n) {
    PyObject* copy = PyDict_Copy(shape);
    if (!copy) return nullptr;
    if (fast_paths() && write_values<kAll>(copy, values, n)) return copy;
    if (!copy_with_slow(copy, shape, values, n)) Py_CLEAR(copy);
    return copy;
}

// Both kinds of table take the values in key order, and the copy is what the public calls make.
bool filled_copies_behave() {
    py::object list = steal(PyList_New(0));
    py::object number = steal(PyLong_FromLong(7));
    PyObject* values[] = {number.ptr(), list.ptr()};
    for (Py_ssize_t presize : {0, 8}) {
        py::object shape = steal(presize ? _PyDict_NewPresized(presize) : PyDict_New());
        if (PyDict_SetItemString(shape.ptr(), "first", Py_None) < 0 ||
            PyDict_SetItemString(shape.ptr(), "second", Py_None) < 0)
            throw_python_error();
        py::object expected = steal(PyDict_Copy(shape.ptr()));
        if (!expected || !copy_with_slow(expected.ptr(), shape.ptr(), values, 2))
            throw_python_error();
        py::object copy = steal(PyDict_Copy(shape.ptr()));
        if (!copy) throw_python_error();
        const Py_ssize_t refs = Py_REFCNT(list.ptr());
        if (PyObject_GC_IsTracked(copy.ptr())) return false;
        if (!write_values<true>(copy.ptr(), values, 2) || Py_REFCNT(list.ptr()) != refs + 1)
            return false;
        const int equal = PyObject_RichCompareBool(copy.ptr(), expected.ptr(), Py_EQ);
        if (equal < 0) throw_python_error();
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        if (!equal || !PyDict_Next(copy.ptr(), &pos, &key, &value) || value != number.ptr() ||
            !PyObject_GC_IsTracked(copy.ptr()) ||
            _PySys_GetSizeOf(copy.ptr()) != _PySys_GetSizeOf(expected.ptr()))
            return false;
    }
    // A tracked dict, its first value kept.
    py::object held = steal(PyDict_New());
    if (PyDict_SetItemString(held.ptr(), "first", list.ptr()) < 0 ||
        PyDict_SetItemString(held.ptr(), "second", Py_None) < 0)
        throw_python_error();
    PyObject* replacing[] = {nullptr, number.ptr()};
    py::object copy = steal(PyDict_Copy(held.ptr()));
    if (!write_values<false>(copy.ptr(), replacing, 2)) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *first, *second;
    return PyDict_Next(copy.ptr(), &pos, &key, &first) && first == list.ptr() &&
           PyDict_Next(copy.ptr(), &pos, &key, &second) && second == number.ptr() &&
           PyObject_GC_IsTracked(copy.ptr()) && PyDict_Size(copy.ptr()) == 2;
}

bool getattribute_recognised() {
    static const Name getattribute("__getattribute__");
    py::object own = steal(class_dict_entry(&PyBaseObject_Type, getattribute.ptr()));
    return is_generic_getattribute(own.ptr());
}

bool interpreter_as_expected() {
    try {
        return dict_tags_behave() && type_tags_behave() && string_hash_behaves() &&
               getattribute_recognised() && filled_copies_behave();
    } catch (...) {
        PyErr_Clear();
        return false;
    }
}

}  // namespace

void initialise() {
    static bool done = false;
    if (done) return;
    done = true;
    if (switched_off()) return;
    // A check that fails leaves no error behind: the ordinary paths just run.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    detail::fast = interpreter_as_expected();
    PyErr_Restore(type, value, tb);
}

bool TypeState::capture(PyTypeObject* type) {
    static const Name probe("__init__");
    type_ = nullptr;
    if (!fast_paths()) return false;
    // A lookup through the type cache gives the type (and its bases) a tag when it can have one.
    _PyType_Lookup(type, probe.ptr());
    if (!tagged(type, tag_)) return false;
    type_ = type;
    return true;
}

bool DictState::capture(PyObject* dict) {
    dict_ = nullptr;
    if (!fast_paths() || !PyDict_CheckExact(dict)) return false;
    tag_ = tag_of(dict);
    if (tag_ == 0) return false;
    dict_ = dict;
    return true;
}

bool InstanceState::capture(PyObject* obj) {
    obj_ = nullptr;
    // Objects of variable size may keep their dict at a place that depends on their size, which a
    // new object at the same address need not share.
    PyTypeObject* type = Py_TYPE(obj);
    if (!fast_paths() || type->tp_getattro != PyObject_GenericGetAttr || type->tp_itemsize != 0)
        return false;
    PyObject** slot = _PyObject_GetDictPtr(obj);
    PyObject* dict = slot ? *slot : nullptr;
    if (!dict || !PyDict_CheckExact(dict)) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    if (!type_.capture(type) || !dict_.capture(dict)) return false;
    obj_ = obj;
    slot_ = slot;
    return true;
}

PyObject* InstanceState::own(PyObject* name) const {
    if (!obj_ || _PyType_Lookup(type_.type(), name)) return nullptr;
    PyObject* v = PyDict_GetItemWithError(dict_.dict(), name);
    if (!v) PyErr_Clear();
    return v;
}

bool InstanceState::has(PyObject* name) const {
    if (!obj_) return false;
    PyObject* v = PyDict_GetItemWithError(dict_.dict(), name);
    if (!v) PyErr_Clear();
    return v != nullptr;
}

PyObject* class_dict_entry(PyTypeObject* type, PyObject* name) {
    if (PyObject* dict = heap_type_dict(type)) {
        PyObject* found = PyDict_GetItemWithError(dict, name);
        Py_XINCREF(found);
        return found;
    }
    // A static builtin type's namespace is read through its __dict__, as Python code reads it.
    static const Name dict_name("__dict__");
    PyObject* ns = PyObject_GetAttr(reinterpret_cast<PyObject*>(type), dict_name.ptr());
    if (!ns) return nullptr;
    PyObject* found = PyObject_GetItem(ns, name);
    Py_DECREF(ns);
    if (!found && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    return found;
}

PyObject* heap_type_dict(PyTypeObject* type) {
    return PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ? type->tp_dict : nullptr;
}

int get_method(PyObject* obj, PyObject* name, PyObject** found) {
    if (fast_paths()) return _PyObject_GetMethod(obj, name, found);
    *found = PyObject_GetAttr(obj, name);
    return 0;
}

PyObject* detail::generic_getattr_or_null(PyObject* obj, PyObject* name) {
    PyObject* v = PyObject_GenericGetAttr(obj, name);
    if (!v && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return v;
}

int lookup_attr(PyObject* obj, PyObject* name, PyObject** result) {
    return _PyObject_LookupAttr(obj, name, result);
}

bool is_generic_getattribute(PyObject* found) {
    return found && Py_IS_TYPE(found, &PyWrapperDescr_Type) &&
           reinterpret_cast<PyWrapperDescrObject*>(found)->d_wrapped ==
               reinterpret_cast<void*>(PyObject_GenericGetAttr);
}

PyObject* filled_copy(PyObject* shape, PyObject* const* values, Py_ssize_t n) {
    return copy_with<true>(shape, values, n);
}

PyObject* copy_with(PyObject* dict, PyObject* const* values, Py_ssize_t n) {
    return copy_with<false>(dict, values, n);
}

PyObject* function_str(PyObject* callable) {
    return _PyObject_FunctionStr(callable);
}

bool replace_slots(PyTypeObject* type, getattrofunc getattro, ternaryfunc call) {
    if (!fast_paths()) return false;
    if (getattro) type->tp_getattro = getattro;
    if (call) type->tp_call = call;
    PyType_Modified(type);
    return true;
}

}  // namespace pyrt::interp
