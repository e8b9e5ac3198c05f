// Small helpers every module of ours needs in the same words: the truth test, dict entries under
// interned keys, the numbering and growth of a record list, and a class's own function. One
// definition each, so that a fix to one (an error path, a fast path) reaches every caller.
#pragma once

#include "pyrt/interp.hpp"
#include "pyrt/pyrt.hpp"

#include <cstddef>

namespace pyrt {

// bool(value), with a failing __bool__ or __len__ as PythonError.
inline bool truthy(py::handle value) {
    int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw_python_error();
    return t != 0;
}

// A new empty dict with room for n entries.
inline py::object new_dict(Py_ssize_t n) {
    return steal(interp::new_dict(n));
}

// d[key] = value for a dict d.
inline void put(py::handle d, const Name& key, py::handle value) {
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw_python_error();
}
inline void put(py::handle d, const Name& key, long value) {
    put(d, key, steal(PyLong_FromLong(value)));
}

// len(records) + 1, the number the next record appended to records gets. As unsigned, so that a
// length of PY_SSIZE_T_MAX still has its successor.
inline py::object length_plus_one(py::handle records) {
    Py_ssize_t n;
    if (PyList_CheckExact(records.ptr())) {
        n = PyList_GET_SIZE(records.ptr());
    } else {
        n = PyObject_Size(records.ptr());
        if (n < 0) throw_python_error();
    }
    return steal(PyLong_FromSize_t(static_cast<std::size_t>(n) + 1));
}

// records.append(item): straight into an exact list, else through whatever append it has.
inline void append(py::handle records, py::handle item) {
    static const Name append_name("append");
    if (PyList_CheckExact(records.ptr())) {
        if (PyList_Append(records.ptr(), item.ptr()) < 0) throw_python_error();
    } else {
        call_method(records, append_name, {item});
    }
}

// The function that cls itself defines as `name` (borrowed; the class keeps it). When cls has
// none: AttributeError(name), or SystemError(lost) when the caller gives the words for a class
// that should never lose it.
inline PyObject* own_function(py::handle cls, const Name& name, const char* lost = nullptr) {
    PyObject* f = interp::class_dict_entry(reinterpret_cast<PyTypeObject*>(cls.ptr()), name.ptr());
    if (f) return f;
    if (PyErr_Occurred()) throw_python_error();
    if (lost) raise(PyExc_SystemError, lost);
    PyErr_SetObject(PyExc_AttributeError, name.ptr());
    throw_python_error();
}

}  // namespace pyrt
