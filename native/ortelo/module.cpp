// zandel.external._ortelo: the remote proxy and the connection base of live Ortelo sessions.
#include "ortelo/docs.hpp"
#include "ortelo/ortelo.hpp"

namespace ortelo {

static void body(pyrt::Module& m) {
    m.set("__doc__", py::str(doc::module));
    // Kept for the life of the process, as the module itself is.
    state.globals = pyrt::borrow(m.dict()).release().ptr();
    PyObject* getattribute =
        PyDict_GetItemWithError(PyBaseObject_Type.tp_dict, name::getattribute.ptr());
    if (!getattribute) pyrt::raise(PyExc_SystemError, "_ortelo: object has no __getattribute__");
    state.object_getattribute = pyrt::borrow(getattribute).release().ptr();

    m.import_from("typing", {"Any", "Optional"});
    m.import_from("zandel.external._worker", {"_PathTranslator", "_RemoteProxy"});
    m.set("_HANDLE_KEY", py::str("__handle__"));
    m.set("_OPEN_OP", py::str("__open__"));

    define_proxy(m);
    define_connection(m);
}

}  // namespace ortelo

PYRT_MODULE(_ortelo, "zandel.external._ortelo", ortelo::body)
