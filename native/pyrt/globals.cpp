// Globals as a function body reads them, with a cache of the answers found last.
#include "pyrt/internal.hpp"

namespace pyrt {

py::object Call::global(const Name& name) const {
    return lookup_global(func_->globals, name);
}

namespace {

// While the globals dict holds the state it had at a lookup, the lookup finds the same value,
// which the dict keeps alive. Only dicts whose keys are all exact texts qualify: a lookup in them
// runs no Python code, so the answer depends on the contents alone. Each name keeps its own last
// answer (a name is read from one module's globals), so that no two hot names push each other out.
struct GlobalSeen {
    interp::DictState dict;
    PyObject* value = nullptr;
};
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
    auto*& seen = reinterpret_cast<GlobalSeen*&>(name.found_last());
    if (seen && seen->dict.holds(globals)) return borrow(seen->value);
    PyObject* v = PyDict_GetItemWithError(globals, name.ptr());
    if (v && PyDict_CheckExact(globals) && interp::fast_paths() && plain_keys(globals)) {
        // Never freed: names live as long as the module that defines them.
        if (!seen) seen = new GlobalSeen();
        if (seen->dict.capture(globals)) seen->value = v;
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
