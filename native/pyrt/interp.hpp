// pyrt::interp: the one place that knows the interpreter's internals.
//
// Everything that reads a version tag, calls a private function of the interpreter or reads a
// struct that the interpreter keeps for itself lives behind this interface, so that one file
// tells what the modules depend on, and one switch turns every shortcut off:
//
// - fast_paths(): whether shortcuts may be taken at all. False when ZANDEL_NO_FAST_PATHS=1 was
//   in the environment when the toolkit started (the import of the module), and false when one
//   of the checks made then found the interpreter unlike the one this was written for. Callers
//   then take the ordinary Python-level path.
// - TypeState and DictState: the one answer to "is what I learnt still true?". A cache captures
//   the state of the class or dict its answer depends on and asks holds() before using it. A
//   capture fails (and nothing is ever held) while fast paths are off.
// - Wrappers with public semantics for the few private functions the modules need, and
//   filled_copy(), which writes the values of a fresh dict copy into its table directly (the
//   table's layout is checked at start-up).
#pragma once

#include "pyrt/pyrt.hpp"

#include <cstdint>

namespace pyrt::interp {

namespace detail {
extern bool fast;
PyObject* generic_getattr_or_null(PyObject* obj, PyObject* name);  // with fast paths off
}  // namespace detail

// Reads the switch and checks the layouts below against the public API, once; every module's
// start-up calls it before its body runs. Never fails: a check that does not hold turns the fast
// paths off.
void initialise();

inline bool fast_paths() {
    return detail::fast;
}

// One state of a class and of every class along its MRO. CPython takes a class's version tag
// away whenever the class or one of its bases changes, and never gives the same tag twice, so
// (type, tag) names that state for good: holds() cannot be fooled by a new class at the address
// of a dead one, and the state need not keep the class alive.
class TypeState {
  public:
    // Learns the current state (giving the type a tag when it has none yet); false, and nothing
    // learnt, when fast paths are off or the type cannot have a tag.
    bool capture(PyTypeObject* type);
    // `type` is the captured class, unchanged since.
    bool holds(PyTypeObject* type) const {
        return type_ && type == type_ && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) &&
               type->tp_version_tag == tag_;
    }
    // The captured class is unchanged since.
    bool holds() const { return holds(type_); }
    PyTypeObject* type() const { return type_; }
    void clear() { type_ = nullptr; }

  private:
    PyTypeObject* type_ = nullptr;
    unsigned int tag_ = 0;
};

// One state of an exact dict: its version tag changes with every change to it and is never
// given twice (LOAD_GLOBAL's own caches rely on that), so while the tag stands the dict holds the
// same keys bound to the same values, which it keeps alive.
class DictState {
  public:
    // false, and nothing learnt, when fast paths are off or `dict` is not an exact dict.
    bool capture(PyObject* dict);
    bool holds(PyObject* dict) const { return dict_ && dict == dict_ && tag_of(dict) == tag_; }
    bool holds() const { return holds(dict_); }
    PyObject* dict() const { return dict_; }
    void clear() { dict_ = nullptr; }

  private:
    static uint64_t tag_of(PyObject* dict) {
        return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    }
    PyObject* dict_ = nullptr;
    uint64_t tag_ = 0;
};

// One state of an object's own attributes as object.__getattribute__ finds them: the state of
// its class and of its instance dict. While it holds, obj.<name> for a name that no class along
// the MRO defines is the value the dict holds for it (see own()), and nothing else decides it.
// The object is not kept alive: a new object at the same address has another dict, whose tag was
// never given to the captured one.
class InstanceState {
  public:
    // false, and nothing learnt, when fast paths are off, the class does not take
    // object.__getattribute__ as it is, its objects vary in size, the object has no instance
    // dict, or a key of that dict is not an exact str (so that a lookup in it runs no Python code).
    // Capturing makes the dict of an object that kept its attributes without one.
    bool capture(PyObject* obj);
    // The place of the dict is the object's own (its class's layout), so a new object at the
    // address of a dead one of the same class has its dict, never the captured one, there.
    bool holds(PyObject* obj) const {
        return obj == obj_ && type_.holds(Py_TYPE(obj)) && dict_.holds(*slot_);
    }
    PyObject* object() const { return obj_; }
    // obj.<name> as captured (borrowed: the dict holds it), or nullptr when a class along the MRO
    // defines `name` (the caller must then take the ordinary lookup) or the dict has no such key.
    PyObject* own(PyObject* name) const;
    // Whether the instance dict has `name` (it would then hide a method of the class).
    bool has(PyObject* name) const;
    // Whether obj.<name> is the function `own`, found on the class along the MRO as a method,
    // with nothing in the instance dict hiding it.
    bool method_is(PyObject* name, PyObject* own) const {
        return own && obj_ && _PyType_Lookup(type_.type(), name) == own && !has(name);
    }

  private:
    PyObject* obj_ = nullptr;
    PyObject** slot_ = nullptr;  // where obj_ keeps its dict
    TypeState type_;
    DictState dict_;
};

// --- lookups -----------------------------------------------------------------------------------

// What attribute lookup finds on the class along its MRO, before any binding: borrowed, nullptr
// when no class has it (no error is set either way).
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) {
    return _PyType_Lookup(type, name);
}

// The entry of the class's own namespace (`cls.__dict__[name]`): a new reference, or nullptr,
// with an error set only when the lookup itself failed.
PyObject* class_dict_entry(PyTypeObject* type, PyObject* name);

// The namespace dict of a class made by a class statement or type() (borrowed); nullptr for a
// static builtin type, whose namespace callers take through the ordinary lookup instead.
PyObject* heap_type_dict(PyTypeObject* type);

// Where obj keeps its instance dict: nullptr when it has no place for one. Asking may make the
// dict of an object that kept its attributes without one.
inline PyObject** instance_dict_slot(PyObject* obj) {
    return _PyObject_GetDictPtr(obj);
}

// obj.<name> for a call: when the lookup lands on a function that binds as a method (and nothing
// on the instance comes first), that function and 1, so that the caller passes obj first; else
// the attribute as getattr gives it and 0. *found is nullptr with an error set on failure. With
// fast paths off always the getattr answer.
int get_method(PyObject* obj, PyObject* name, PyObject** found);

// object.__getattribute__(obj, name) with AttributeError taken as "not found": a new reference,
// or nullptr (an error set only when it was another error).
inline PyObject* generic_getattr_or_null(PyObject* obj, PyObject* name) {
    if (fast_paths()) return _PyObject_GenericGetAttrWithDict(obj, name, nullptr, 1);
    return detail::generic_getattr_or_null(obj, name);
}

// getattr(obj, name, <missing>): 1 and a new reference, 0 and nullptr when AttributeError was
// raised (and cleared), -1 with another error.
int lookup_attr(PyObject* obj, PyObject* name, PyObject** result);

// Whether `found` is object.__getattribute__ itself, as CPython's slots recognise it.
bool is_generic_getattribute(PyObject* found);

// --- objects -----------------------------------------------------------------------------------

// A new empty dict with room for n items (a new reference, or nullptr with an error set).
inline PyObject* new_dict(Py_ssize_t n) {
    return _PyDict_NewPresized(n);
}

// A fresh copy of `shape` with its values replaced by values[0..n), in key order: the dict that
// PyDict_Copy(shape) and a PyDict_SetItem of each key make, tracked by the collector as that
// would track it. `shape` must be an exact dict of n exact-str keys bound to None, made by
// insertion only; the caller holds the values (making the copy may run a collection). With fast
// paths on, the values are written into the copy's own table before anyone else can see the
// copy. A new reference, or nullptr with an error set.
PyObject* filled_copy(PyObject* shape, PyObject* const* values, Py_ssize_t n);
// The same for any exact dict of n exact-str keys made by insertion only: values[i] replaces the
// i-th value where it is not nullptr, and the copy is tracked as PyDict_SetItem would leave it.
PyObject* copy_with(PyObject* dict, PyObject* const* values, Py_ssize_t n);

// "name()" for a function, as the interpreter words its call-site errors; a new reference.
PyObject* function_str(PyObject* callable);

// The hash of an exact str when the interpreter already knows it, else -1 (also when fast paths
// are off); never computes one.
inline Py_hash_t known_hash(PyObject* text) {
    return fast_paths() ? reinterpret_cast<PyASCIIObject*>(text)->hash : -1;
}

// func(*args) through the function's own vectorcall, which is where any other way into a Python
// function ends; the ordinary call while fast paths are off.
inline PyObject* vectorcall_function(PyObject* func, PyObject* const* args, size_t nargsf) {
    if (fast_paths() && PyFunction_Check(func))
        return _PyFunction_Vectorcall(func, args, nargsf, nullptr);
    return PyObject_Vectorcall(func, args, nargsf, nullptr);
}

// --- classes -----------------------------------------------------------------------------------

// Gives a class this module created C-level slots of its own after its creation and tells the
// interpreter so (PyType_Modified). A null slot is left as it is. With fast paths off nothing is
// changed and false is returned: the class keeps the slots that type creation gave it.
bool replace_slots(PyTypeObject* type, getattrofunc getattro, ternaryfunc call);

}  // namespace pyrt::interp
