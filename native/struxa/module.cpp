// zandel.external.struxa.struxa: Struxa script jobs and live sessions.
#include "pyrt/pyrt.hpp"
#include "struxa/docs.hpp"

namespace struxa {

namespace py = pybind11;
using pyrt::Name;

namespace name {
static const Name StruxaConnection("StruxaConnection");
// Looked up among the module's globals at call time, so the spelling, underscore included, must
// equal the name that body imports.
static const Name WorkerSession("_WorkerSession");
static const Name worker_kind("worker_kind");
static const Name timeout("timeout");
static const Name mode("mode");
static const Name struxaconnect("struxaconnect");
static const Name attach("attach");
}  // namespace name

// connect() and attach().
static struct : pyrt::Params {
    // One parameter set serves both functions, which works because their signatures both declare
    // just timeout.
    PYRT_PARAM(timeout);
} session_p;

// The globals are looked up before the session is made, so a missing one fails first.
static py::object open_session(pyrt::Call& call, bool attach) {
    py::handle timeout = call[session_p.timeout];
    py::object connection = call.global(name::StruxaConnection);
    py::object session_type = call.global(name::WorkerSession);
    // Starting a fresh instance passes no mode at all, leaving the session type's own default in
    // force; only attaching names one.
    py::object session =
        attach ? pyrt::call(session_type, {},
                            {{name::worker_kind, name::struxaconnect},
                             {name::timeout, timeout},
                             {name::mode, name::attach}})
               : pyrt::call(session_type, {},
                            {{name::worker_kind, name::struxaconnect}, {name::timeout, timeout}});
    return pyrt::call(connection, {session});
}

static py::object connect(pyrt::Call& call) {
    return open_session(call, false);
}
static py::object attach(pyrt::Call& call) {
    return open_session(call, true);
}

static void body(pyrt::Module& m) {
    m.import_star("zandel.external.struxa.enums");
    // Bound under another name because this module sets its own __all__ below.
    m.import_from_as("zandel.external.struxa.enums", "__all__", "_enum_names");
    m.import_from("zandel.external._automation", {"_AutomationConnection"});
    // This import and the StruxaConnection class below supply the two globals that open_session
    // looks up on each call.
    m.import_from("zandel.external._worker", {"_WorkerSession"});
    m.import_from("zandel.external.python", {"PythonAnalysis"});

    // These are plain strings, so they can be listed before the classes and functions they name
    // are created; a new public name must be added here by hand.
    py::list all;
    for (const char* n : {"StruxaAnalysis", "StruxaConnection", "attach", "connect"})
        all.append(py::str(n));
    // Re-exports the enum names, so a star import of this module also yields what the star import
    // above brought in.
    for (py::handle n : m.lookup("_enum_names")) all.append(n);
    m.set("__all__", all);

    // The base is given by name, so its import has to come first.
    m.cls("StruxaAnalysis", {"PythonAnalysis"}, doc::struxa_analysis)
        .attr("_integration", py::str("struxa"))
        .create();
    m.cls("StruxaConnection", {"_AutomationConnection"}, doc::struxa_connection).create();
    m.function("connect", "(timeout: int = 60) -> StruxaConnection", connect, session_p,
               doc::connect);
    m.function("attach", "(timeout: int = 60) -> StruxaConnection", attach, session_p, doc::attach);
}

}  // namespace struxa

PYRT_MODULE(struxa, "zandel.external.struxa.struxa", struxa::body)
