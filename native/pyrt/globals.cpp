// Globals as a function body reads them, with a cache of the answers found last.
#include "pyrt/internal.hpp"

namespace pyrt {

py::object Call::global(const Name& name) const {
    return lookup_global(func_->globals, name);
}

namespace {

// While the globals dict holds the state it had at a lookup, the lookup finds the same value,
// which the dict keeps alive. Only dicts whose keys are all exact texts qualify: a lookup in them
// runs no Python code, so the answer depends on the contents alone.
struct GlobalSeen {
    interp::DictState dict;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
};
constexpr std::size_t kGlobalSlots = 64;
GlobalSeen globals_seen[kGlobalSlots];
interp::DictState plain_seen;

bool plain_keys(PyObject* dict) {
    if (plain_seen.holds(dict)) return true;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    plain_seen.capture(dict);
    return true;
}

}  // namespace

py::object lookup_global(PyObject* globals, const Name& name) {
    const auto slot = ((reinterpret_cast<std::uintptr_t>(name.ptr()) >> 4) ^
                       (reinterpret_cast<std::uintptr_t>(globals) >> 6)) %
                      kGlobalSlots;
    GlobalSeen& seen = globals_seen[slot];
    if (seen.name == name.ptr() && seen.dict.holds(globals)) return borrow(seen.value);
    PyObject* v = PyDict_GetItemWithError(globals, name.ptr());
    if (v && PyDict_CheckExact(globals) && plain_keys(globals) && seen.dict.capture(globals)) {
        seen.name = name.ptr();
        seen.value = v;
    }
    if (!v) {
        if (PyErr_Occurred()) throw_python_error();
        v = PyDict_GetItemWithError(detail::builtins_dict(), name.ptr());
        if (!v) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
            throw_python_error();
        }
    }
    return borrow(v);
}
}  // namespace pyrt
