// SectrixAnalysis: one input XML file run by Sectrix on a worker.
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

namespace name {
// Packs an input XML file into a job for the worker and gives access to what comes back. init
// stores the input and two flags on the Python object; generate_job_content sends those flags
// along with the encoded input, and both getters consult them before asking for a result.
// handle_execution_error turns known worker messages into errors worded for the user.
// define_analysis binds these functions to their Python names, signatures and docs.
static const Name version("version");
static const Name sectrix("sectrix");
static const Name return_result_xml("_return_result_xml");
static const Name return_sectrix_file("_return_sectrix_file");
static const Name body("body");
static const Name return_result_xml_kw("return_result_xml");
static const Name return_sectrix_file_kw("return_sectrix_file");
static const Name as_file("as_file");
static const Name get_result("_get_result");
static const Name sectrix_body("sectrix_body");
static const Name getvalue_binary("getvalue_binary");
static const Name JobContent("_JobContent");
static const Name ExecutionError("ExecutionError");
}  // namespace name

// Holds the parameters of the __init__ signature in define_analysis, apart from self; keep the two
// in step.
static struct : pyrt::Params {
    PYRT_PARAM(input_file);
    PYRT_PARAM(return_result_xml);
    PYRT_PARAM(return_sectrix_file);
} init_p;

static py::object init(pyrt::Call& call) {
    py::handle result_xml = call[init_p.return_result_xml];
    py::handle sectrix_file = call[init_p.return_sectrix_file];
    // The test is for None, not for truth: an explicit False also selects version 2, and only None
    // gives 1.
    py::int_ version(sectrix_file.is_none() ? 1 : 2);
    py::object base_init = pyrt::getattr(call.super(), name::init);
    pyrt::call(base_init, {name::sectrix}, {{name::version, version}});
    pyrt::setattr(call.self(), name::input_file, call[init_p.input_file]);
    // None means True here, while an explicit False is kept.
    pyrt::setattr(call.self(), name::return_result_xml,
                  result_xml.is_none() ? py::handle(Py_True) : result_xml);
    // The opposite default: None and every other false value become False. A true value is stored
    // as given, not converted.
    pyrt::setattr(call.self(), name::return_sectrix_file,
                  truthy(sectrix_file) ? sectrix_file : py::handle(Py_False));
    return py::none();
}

// One row of the translation: the worker's text is the key, the user's text the argument of the
// error.
struct KnownFailure {
    const char* worker_message;
    const char* user_message;
};

// Compared exactly: the worker's texts are fixed, and the first one spells "link" in lower case.
static constexpr KnownFailure kKnownFailures[] = {
    {"Zandel Sectrix link not found",
     "Zandel Sectrix Link not found, please check worker installation on server"},
    {"Missing input", "Input is missing, please check input file"},
    {"Failed creating model",
     "Sectrix model cannot be generated, please check correctness of input file"},
    {"Failed calculation",
     "Sectrix analysis cannot be completed, please check input, license and server"},
};

// The table is built on each call, the error class looked up with it; the lookup is a
// dictionary's, so an unhashable message fails as it would there.
static struct : pyrt::Params {
    PYRT_PARAM(message);
} error_p;

// "Missing input" raises ExecutionError with "Input is missing, please check input file". A
// message without a row returns None, which leaves the failure to the caller.
static py::object handle_execution_error(pyrt::Call& call) {
    py::object error = call.global(name::ExecutionError);
    py::dict table;
    for (const KnownFailure& f : kKnownFailures)
        table[py::str(f.worker_message)] = py::make_tuple(py::str(f.user_message), error);
    // The pair is borrowed from table, which stays alive until the raise below has used it.
    PyObject* pair = PyDict_GetItemWithError(table.ptr(), call[error_p.message].ptr());
    if (!pair) {
        // Null with an error set means the lookup itself failed; without one, the message is
        // simply unknown.
        if (PyErr_Occurred()) pyrt::throw_python_error();
        return py::none();
    }
    pyrt::raise_exception(pyrt::call(PyTuple_GET_ITEM(pair, 1), {PyTuple_GET_ITEM(pair, 0)}));
}

// Read when the platform asks, so the worker gets what the stream or file holds at that moment.
static py::object generate_job_content(pyrt::Call& call) {
    py::object input = pyrt::getattr(call.self(), name::input_file);
    py::object bytes_io = call.global(name::BytesIO);
    // Subclasses of BytesIO count as streams. Anything else is expected to offer getvalue_binary,
    // and an input with neither fails at the call.
    int is_stream = PyObject_IsInstance(input.ptr(), bytes_io.ptr());
    if (is_stream < 0) pyrt::throw_python_error();
    py::object data =
        pyrt::call_method(input, is_stream ? name::getvalue : name::getvalue_binary, {});
    py::object base64 = call.global(name::base64);
    py::object encoded = pyrt::call_method(base64, name::b64encode, {data});
    // b64encode returns bytes, while the body is passed as str: the input `<a/>` ends up as the
    // text `PGEvPg==`.
    py::object text = pyrt::call_method(encoded, name::decode, {name::utf_8});
    py::object result_xml = pyrt::getattr(call.self(), name::return_result_xml);
    py::object sectrix_file = pyrt::getattr(call.self(), name::return_sectrix_file);
    return pyrt::call(call.global(name::JobContent), {},
                      {{name::body, text},
                       {name::return_result_xml_kw, result_xml},
                       {name::return_sectrix_file_kw, sectrix_file}});
}

// get_output_file and get_sectrix_file.
static struct : pyrt::Params {
    PYRT_PARAM(as_file);
} result_p;

// Shared by both getters: flag names the attribute that must be true, refusal the error text if it
// is not, and key the result to fetch. It reads result_p, so a method that uses it must be
// registered with those parameters.
static py::object read_result(pyrt::Call& call, const Name& flag, const char* refusal,
                              const Name& key) {
    // Checked before _get_result is called, so a result that was never requested gives this
    // ValueError and not a failed fetch.
    if (!truthy(pyrt::getattr(call.self(), flag))) pyrt::raise(PyExc_ValueError, refusal);
    return pyrt::call_method(call.self(), name::get_result, {key},
                             {{name::as_file, call[result_p.as_file]}});
}

static py::object get_output_file(pyrt::Call& call) {
    return read_result(call, name::return_result_xml,
                       "The result file is not available when 'return_result_xml' = False",
                       name::body);
}

static py::object get_sectrix_file(pyrt::Call& call) {
    return read_result(call, name::return_sectrix_file,
                       "The sectrix file is not available when 'return_sectrix_file' = False",
                       name::sectrix_body);
}

// The None defaults of __init__ carry meaning: through them init can tell an omitted
// return_sectrix_file from False when it picks the version.
void define_analysis(pyrt::Module& m) {
    m.cls("SectrixAnalysis", {"ExternalProgram"}, doc::analysis)
        .method("__init__",
                "(self, input_file: Union[BytesIO, File], *, return_result_xml: bool = None, "
                "return_sectrix_file: bool = None)",
                init, init_p, doc::analysis_init)
        .method("_handle_execution_error", "(self, message: str) -> None", handle_execution_error,
                error_p)
        .method("_generate_job_content", "(self) -> _JobContent", generate_job_content)
        .method("get_output_file",
                "(self, *, as_file: bool = False) -> Optional[Union[BytesIO, File]]",
                get_output_file, result_p, doc::get_output_file)
        .method("get_sectrix_file",
                "(self, *, as_file: bool = False) -> Optional[Union[BytesIO, File]]",
                get_sectrix_file, result_p, doc::get_sectrix_file)
        .create();
}

}  // namespace sectrix
