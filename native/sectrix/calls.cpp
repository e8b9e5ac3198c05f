// Small call and error helpers shared by the Sectrix model builders.
#include "sectrix/sectrix.hpp"

namespace sectrix {

StoreInitParams store_init_p;

py::object store_subclass_init(pyrt::Call& call) {
    call.super_call(name::init,
                    {call[store_init_p.project_data], call[store_init_p.code_settings]});
    return py::none();
}

py::object call_with_mapping(py::handle callable, py::handle args, py::handle mapping) {
    py::object kwargs = pyrt::steal(PyDict_New());
    // What f(**mapping) does: any mapping is merged into a fresh dict, and a value that is not
    // one is refused in the words of the call site.
    if (PyDict_Merge(kwargs.ptr(), mapping.ptr(), 1) < 0) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            py::object where = pyrt::steal(pyrt::interp::function_str(callable.ptr()));
            PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s",
                         where.ptr(), Py_TYPE(mapping.ptr())->tp_name);
        }
        pyrt::throw_python_error();
    }
    return pyrt::steal(PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()));
}

py::object fetch_error() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!type) return py::object();
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return pyrt::steal(value);
}

void restore_error(py::object error) {
    if (!error) return;  // nothing was pending: the caller's boundary reports a SystemError
    PyObject* e = error.release().ptr();
    // With its traceback: the frames that the interpreter adds as the error leaves are put in
    // front of it, so the frames where it was raised stay in what the caller sees.
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(e))), e,
                  PyException_GetTraceback(e));
}

void raise_in_handler(py::object error, py::handle handled, bool as_cause) {
    // The context that a raise inside an except block sets; PyErr_Restore keeps it, where
    // PyErr_SetObject would replace it by whatever the caller happens to be handling.
    if (handled && error.ptr() != handled.ptr()) {
        // As CPython does: cut the error out of the handled one's context chain, so that no
        // cycle forms.
        PyObject* o = handled.ptr();
        while (PyObject* context = PyException_GetContext(o)) {
            Py_DECREF(context);  // still held by o
            if (context == error.ptr()) {
                PyException_SetContext(o, nullptr);
                break;
            }
            o = context;
        }
        PyException_SetContext(error.ptr(), Py_NewRef(handled.ptr()));
        if (as_cause) PyException_SetCause(error.ptr(), Py_NewRef(handled.ptr()));
    }
    restore_error(std::move(error));
    pyrt::throw_python_error();
}

void chain_pending_error(py::handle handled) {
    py::object error = fetch_error();
    if (!error) pyrt::throw_python_error();
    raise_in_handler(std::move(error), handled, false);
}

}  // namespace sectrix
