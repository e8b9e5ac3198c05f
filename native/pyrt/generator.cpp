// The toolkit's generator type: each method follows what the interpreter's own generator does at
// the same point, in the same order of checks, so that callers see the same results and errors.
#include "pyrt/generator.hpp"

namespace pyrt {

namespace {

enum class State { Created, Suspended, Running, Finished };

// How one resumption ended: a yielded value, the body's return, or a raised error.
enum class Outcome { Yielded, Returned, Raised };

struct GeneratorObject {
    PyObject_HEAD GeneratorBody* body;  // owned; null once the generator has ended
    PyObject* name;
    PyObject* qualname;
    PyObject* weakreflist;
    State state;
};

GeneratorObject* gen(PyObject* self) {
    return reinterpret_cast<GeneratorObject*>(self);
}

PyTypeObject* generator_type();

// Ends the generator. The body is detached first: what its destructor releases may run code
// that reaches this generator, which then finds it ended.
void finish(GeneratorObject* g) {
    g->state = State::Finished;
    std::unique_ptr<GeneratorBody> body(g->body);
    g->body = nullptr;
}

// Restored rather than raised anew: an exception thrown in is not chained to what the caller
// happens to be handling.
void set_pending(PyObject* exception) {
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception))), Py_NewRef(exception),
                  PyException_GetTraceback(exception));
}

// A StopIteration that leaves the body becomes a RuntimeError caused by it, so that no loop
// over the generator mistakes it for the generator's own end.
void convert_stop_iteration() {
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
    PyObject *type2, *value2, *tb2;
    PyErr_Fetch(&type2, &value2, &tb2);
    PyErr_NormalizeException(&type2, &value2, &tb2);
    Py_INCREF(value);
    PyException_SetCause(value2, value);    // steals the new reference
    PyException_SetContext(value2, value);  // steals the one from the fetch
    PyErr_Restore(type2, value2, tb2);
}

// One resumption: `sent` is null for next(), `thrown` null unless an exception is thrown in.
// A just-started generator sent a non-None value, a running one, and an ended one answer before
// the body is reached; an exception thrown into a generator whose body has not begun is raised
// at once and ends it.
Outcome resume(GeneratorObject* g, PyObject* sent, PyObject* thrown, PyObject** out) {
    *out = nullptr;
    if (g->state == State::Created && !thrown && sent && sent != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return Outcome::Raised;
    }
    if (g->state == State::Running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return Outcome::Raised;
    }
    if (g->state == State::Finished) {
        if (!thrown) return Outcome::Returned;
        set_pending(thrown);
        return Outcome::Raised;
    }
    if (g->state == State::Created && thrown) {
        finish(g);
        set_pending(thrown);
        convert_stop_iteration();
        return Outcome::Raised;
    }
    PyObject* self = reinterpret_cast<PyObject*>(g);
    Py_INCREF(self);  // the body may drop the last other reference to its generator
    g->state = State::Running;
    py::object value;
    bool raised = false;
    try {
        value = g->body->step(sent ? sent : Py_None, thrown);
    } catch (...) {
        set_error_from_exception("generator");
        raised = true;
    }
    Outcome outcome = raised ? Outcome::Raised : value ? Outcome::Yielded : Outcome::Returned;
    if (outcome == Outcome::Yielded) {
        g->state = State::Suspended;
        *out = value.release().ptr();
    } else {
        finish(g);
        if (raised) convert_stop_iteration();
    }
    Py_DECREF(self);
    return outcome;
}

PyObject* generator_iternext(PyObject* self) {
    PyObject* value;
    resume(gen(self), nullptr, nullptr, &value);
    return value;  // null without an error at the end
}

PyObject* generator_send(PyObject* self, PyObject* sent) {
    PyObject* value;
    if (resume(gen(self), sent, nullptr, &value) == Outcome::Returned)
        PyErr_SetNone(PyExc_StopIteration);
    return value;
}

// throw(type[, value[, traceback]]) and throw(exception): the arguments are checked and the
// exception made before the generator's state is looked at.
PyObject* generator_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        return nullptr;
    }
    if (nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
        return nullptr;
    }
    PyObject* type = args[0];
    PyObject* value = nargs > 1 ? args[1] : nullptr;
    PyObject* tb = nargs > 2 ? args[2] : nullptr;
    if (tb == Py_None) tb = nullptr;
    if (tb && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    py::object exception;
    if (PyExceptionClass_Check(type)) {
        PyObject* t = type;
        PyObject* v = value;
        PyObject* b = tb;
        Py_INCREF(t);
        Py_XINCREF(v);
        Py_XINCREF(b);
        // When the class cannot be made with that value, the error of making it is thrown in.
        PyErr_NormalizeException(&t, &v, &b);
        if (b) PyException_SetTraceback(v, b);
        Py_XDECREF(t);
        Py_XDECREF(b);
        exception = py::reinterpret_steal<py::object>(v);
    } else if (PyExceptionInstance_Check(type)) {
        if (value && value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        if (tb) PyException_SetTraceback(type, tb);
        exception = py::reinterpret_borrow<py::object>(type);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    PyObject* out;
    if (resume(gen(self), Py_None, exception.ptr(), &out) == Outcome::Returned)
        PyErr_SetNone(PyExc_StopIteration);
    return out;
}

// GeneratorExit thrown in where the generator stands; the generator may end with it or with
// StopIteration, but must not yield again.
PyObject* generator_close(PyObject* self, PyObject*) {
    py::object exit = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(PyExc_GeneratorExit));
    if (!exit) return nullptr;
    PyObject* value;
    Outcome outcome = resume(gen(self), Py_None, exit.ptr(), &value);
    if (outcome == Outcome::Yielded) {
        Py_DECREF(value);
        PyErr_SetString(PyExc_RuntimeError, "generator ignored GeneratorExit");
        return nullptr;
    }
    if (outcome == Outcome::Returned || PyErr_ExceptionMatches(PyExc_StopIteration) ||
        PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

// A generator dropped while suspended is closed, so that its body can clean up; an error of
// that close cannot reach anyone and is reported as unraisable.
void generator_finalize(PyObject* self) {
    GeneratorObject* g = gen(self);
    if (g->state == State::Finished) return;
    if (g->state == State::Created) {
        finish(g);
        return;
    }
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* r = generator_close(self, nullptr);
    if (r) {
        Py_DECREF(r);
    } else {
        PyErr_WriteUnraisable(self);
    }
    PyErr_Restore(type, value, tb);
}

int generator_traverse(PyObject* self, visitproc visit, void* arg) {
    GeneratorObject* g = gen(self);
    Py_VISIT(g->name);
    Py_VISIT(g->qualname);
    if (g->body) return g->body->traverse(visit, arg);
    return 0;
}

int generator_clear(PyObject* self) {
    GeneratorObject* g = gen(self);
    // A running body is still on the C stack: it keeps what it holds until it returns.
    if (g->state != State::Running) finish(g);
    return 0;
}

void generator_dealloc(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected by the finalizer
    PyObject_GC_UnTrack(self);
    GeneratorObject* g = gen(self);
    if (g->weakreflist) PyObject_ClearWeakRefs(self);
    finish(g);
    Py_CLEAR(g->name);
    Py_CLEAR(g->qualname);
    PyObject_GC_Del(self);
}

PyObject* generator_repr(PyObject* self) {
    return PyUnicode_FromFormat("<generator object %S at %p>", gen(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) {
    return Py_NewRef(gen(self)->name);
}

PyObject* get_qualname(PyObject* self, void*) {
    return Py_NewRef(gen(self)->qualname);
}

int set_string(PyObject** slot, PyObject* value, const char* message) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_SETREF(*slot, Py_NewRef(value));
    return 0;
}

int set_name(PyObject* self, PyObject* value, void*) {
    return set_string(&gen(self)->name, value, "__name__ must be set to a string object");
}

int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_string(&gen(self)->qualname, value, "__qualname__ must be set to a string object");
}

PyObject* get_running(PyObject* self, void*) {
    return PyBool_FromLong(gen(self)->state == State::Running);
}

PyObject* get_suspended(PyObject* self, void*) {
    return PyBool_FromLong(gen(self)->state == State::Suspended);
}

PyGetSetDef generator_getset[] = {
    {"__name__", guarded<get_name>, guarded<set_name>, nullptr, nullptr},
    {"__qualname__", guarded<get_qualname>, guarded<set_qualname>, nullptr, nullptr},
    {"gi_running", guarded<get_running>, nullptr, nullptr, nullptr},
    {"gi_suspended", guarded<get_suspended>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef generator_methods[] = {
    {"send", guarded<generator_send>, METH_O,
     "send(arg) -> send 'arg' into the generator,\n"
     "return the next value it yields or raise StopIteration."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<generator_throw>)),
     METH_FASTCALL,
     "throw(value)\nthrow(type[,value[,traceback]])\n\n"
     "Raise an exception where the generator stands,\n"
     "return the next value it yields or raise StopIteration."},
    {"close", guarded<generator_close>, METH_NOARGS,
     "close() -> raise GeneratorExit inside generator."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* generator_type() {
    static PyTypeObject* type = [] {
        static PyTypeObject t{};
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
        t.tp_name = "pyrt.generator";
        t.tp_basicsize = sizeof(GeneratorObject);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION;
        t.tp_dealloc = guarded<generator_dealloc>;
        t.tp_finalize = guarded<generator_finalize>;
        t.tp_traverse = guarded<generator_traverse>;
        t.tp_clear = guarded<generator_clear>;
        t.tp_repr = guarded<generator_repr>;
        t.tp_iter = PyObject_SelfIter;
        t.tp_iternext = guarded<generator_iternext>;
        t.tp_methods = generator_methods;
        t.tp_getset = generator_getset;
        t.tp_weaklistoffset = offsetof(GeneratorObject, weakreflist);
        if (PyType_Ready(&t) < 0) throw_python_error();
        return &t;
    }();
    return type;
}

}  // namespace

void rethrow(py::handle exception) {
    set_pending(exception.ptr());
    throw_python_error();
}

py::object make_generator(std::unique_ptr<GeneratorBody> body, py::handle name,
                          py::handle qualname) {
    GeneratorObject* g = PyObject_GC_New(GeneratorObject, generator_type());
    if (!g) throw_python_error();
    g->body = body.release();
    g->name = Py_NewRef(name.ptr());
    g->qualname = Py_NewRef(qualname.ptr());
    g->weakreflist = nullptr;
    g->state = State::Created;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(g));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(g));
}

}  // namespace pyrt
