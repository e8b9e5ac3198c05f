// Objects of the probe module whose C-level slots throw the C++ exception a test names, so that
// the tests see each shape of slot (returning an object, an int, a hash, nothing) hand it back
// as the Python error it stands for.
#include <new>
#include <stdexcept>
#include <string>

#include "probe/probe.hpp"

namespace probe {

namespace {

// Throws a chosen C++ exception either from the slots of a Python object or from a plain module
// function. kind_of turns the name into an enumerator, make_thrower stores it in a new object, and
// the slots read it back and hand it to throw_kind before giving their ordinary result. Those
// slots are installed through pyrt::guarded, so the throw happens beneath a wrapper and not
// directly beneath the interpreter. throw_in_function needs no object: its exception travels up
// through the argument binding's own catch.
enum class Throw {
    Nothing,
    BadAlloc,
    RuntimeError,
    PythonError,
    PythonErrorUnset,
    ErrorAlreadySet,
    ValueError,
    Unknown,
};

// Compares the argument's str() exactly, so case matters: "Unknown" matches nothing and raises
// ValueError with the original object as its value.
Throw kind_of(py::handle text) {
    static const std::pair<const char*, Throw> kinds[] = {
        {"nothing", Throw::Nothing},
        {"bad_alloc", Throw::BadAlloc},
        {"runtime_error", Throw::RuntimeError},
        {"python_error", Throw::PythonError},
        {"python_error_unset", Throw::PythonErrorUnset},
        {"error_already_set", Throw::ErrorAlreadySet},
        {"value_error", Throw::ValueError},
        {"unknown", Throw::Unknown},
    };
    std::string s = py::cast<std::string>(py::str(text));
    for (const auto& [name, kind] : kinds)
        if (s == name) return kind;
    pyrt::raise(PyExc_ValueError, text);
}

void throw_kind(Throw kind) {
    switch (kind) {
        case Throw::Nothing:
            return;
        case Throw::BadAlloc:
            throw std::bad_alloc();
        case Throw::RuntimeError:
            throw std::runtime_error("slot failed");
        case Throw::PythonError:
            // raise leaves by throwing, so control does not fall into the next case.
            pyrt::raise(PyExc_KeyError, "slot key");
        case Throw::PythonErrorUnset:
            // The error indicator stays unset here, which makes set_error_from_exception report a
            // SystemError of its own.
            throw pyrt::PythonError{};
        case Throw::ErrorAlreadySet:
            // error_already_set captures the current Python error when constructed, so the error
            // must be set first.
            PyErr_SetString(PyExc_LookupError, "slot lookup");
            throw py::error_already_set();
        case Throw::ValueError:
            throw py::value_error("slot value");
        case Throw::Unknown:
            // An int is no std::exception, so only a catch (...) handler receives it.
            throw 42;
    }
}

struct Thrower {
    PyObject_HEAD Throw kind;
    bool in_dealloc;
};

Throw kind(PyObject* self) {
    return reinterpret_cast<Thrower*>(self)->kind;
}

PyObject* thrower_repr(PyObject* self) {
    throw_kind(kind(self));
    return PyUnicode_FromString("<thrower>");
}
// With Nothing, a null result without an error means exhaustion: list() of such an object is [].
PyObject* thrower_next(PyObject* self) {
    throw_kind(kind(self));
    return nullptr;
}
PyObject* thrower_call(PyObject* self, PyObject*, PyObject*) {
    throw_kind(kind(self));
    Py_RETURN_NONE;
}
// The ordinary result must not be -1, which tp_hash reserves for failure.
Py_hash_t thrower_hash(PyObject* self) {
    throw_kind(kind(self));
    return 1;
}
PyObject* thrower_get(PyObject* self, void*) {
    throw_kind(kind(self));
    Py_RETURN_NONE;
}
int thrower_set(PyObject* self, PyObject*, void*) {
    throw_kind(kind(self));
    return 0;
}
// The fields are copied out before tp_free because the memory is gone afterwards. An instance of a
// heap type owns a reference to its type, dropped once the type's tp_free has been used. Throwing
// comes last, so the object is fully released even when the exception leaves early.
void thrower_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Thrower copy = *reinterpret_cast<Thrower*>(self);
    type->tp_free(self);
    Py_DECREF(type);
    if (copy.in_dealloc) throw_kind(copy.kind);
}

PyGetSetDef thrower_getset[] = {
    {"value", pyrt::guarded<thrower_get>, pyrt::guarded<thrower_set>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot thrower_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(pyrt::guarded<thrower_repr, "repr">)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(pyrt::guarded<thrower_next>)},
    {Py_tp_call, reinterpret_cast<void*>(pyrt::guarded<thrower_call>)},
    {Py_tp_hash, reinterpret_cast<void*>(pyrt::guarded<thrower_hash>)},
    {Py_tp_getset, thrower_getset},
    {Py_tp_dealloc, reinterpret_cast<void*>(pyrt::guarded<thrower_dealloc>)},
    {0, nullptr}};

// Python code cannot create instances by calling the type; make_thrower goes to tp_alloc directly.
PyType_Spec thrower_spec = {"zandel._testing._pyrt_probe.Thrower", sizeof(Thrower), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, thrower_slots};

// Made once per process (the one-interpreter rule).
PyTypeObject* thrower_type() {
    static PyObject* type = pyrt::steal(PyType_FromSpec(&thrower_spec)).release().ptr();
    return reinterpret_cast<PyTypeObject*>(type);
}

struct : pyrt::Params {
    PYRT_PARAM(kind);
    PYRT_PARAM(in_dealloc);
} thrower_p;

// Both arguments are converted before anything is allocated, so a bad kind or a failing __bool__
// (PyObject_IsTrue gives -1) leaves no half-made object.
py::object make_thrower(pyrt::Call& call) {
    Throw k = kind_of(call[thrower_p.kind]);
    int in_dealloc = PyObject_IsTrue(call[thrower_p.in_dealloc].ptr());
    if (in_dealloc < 0) pyrt::throw_python_error();
    PyTypeObject* type = thrower_type();
    py::object obj = pyrt::steal(type->tp_alloc(type, 0));
    auto* t = reinterpret_cast<Thrower*>(obj.ptr());
    t->kind = k;
    t->in_dealloc = in_dealloc != 0;
    return obj;
}

struct : pyrt::Params {
    PYRT_PARAM(kind);
} throw_p;

py::object throw_in_function(pyrt::Call& call) {
    // Only "nothing" gets past this line and returns None.
    throw_kind(kind_of(call[throw_p.kind]));
    return py::none();
}

}  // namespace

void define_slot_probes(pyrt::Module& m) {
    m.function("slot_thrower", "(kind: str, in_dealloc: bool = False)", make_thrower, thrower_p,
               "An object whose repr, next, call, hash, `value` and deallocation throw `kind`.");
    m.function("throw_in_function", "(kind: str)", throw_in_function, throw_p);
}

}  // namespace probe
