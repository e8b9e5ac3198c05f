// zandel.external._ortelo: the remote proxy and the connection base of live Ortelo sessions.
#include "ortelo/docs.hpp"
#include "ortelo/ortelo.hpp"

namespace ortelo {

static void body(pyrt::Module& m) {
    m.set("__doc__", py::str(doc::module));
    // Kept for the life of the process, as the module itself is.
    state.globals = pyrt::borrow(m.dict()).release().ptr();
    PyObject* getattribute =
        pyrt::interp::class_dict_entry(&PyBaseObject_Type, name::getattribute.ptr());
    if (!getattribute) {
        if (PyErr_Occurred()) pyrt::throw_python_error();
        pyrt::raise(PyExc_SystemError, "_ortelo: object has no __getattribute__");
    }
    state.object_getattribute = getattribute;

    m.import_from("typing", {"Any", "Optional"});
    m.import_from("zandel.external._worker", {"_PathTranslator", "_RemoteProxy"});
    m.set("_HANDLE_KEY", py::str("__handle__"));
    m.set("_OPEN_OP", py::str("__open__"));

    define_proxy(m);
    define_connection(m);
}

}  // namespace ortelo

PYRT_MODULE(_ortelo, "zandel.external._ortelo", ortelo::body)
