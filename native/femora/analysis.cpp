// FemoraAnalysis: a Femora model run as a job on a worker, and what the worker returned.
#include "femora/docs_model.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace name {
static const Name init("__init__");
static const Name model("_model");
static const Name report_template("_report_template");
static const Name getvalue("getvalue");
static const Name getvalue_binary("getvalue_binary");
static const Name b64encode("b64encode");
static const Name decode("decode");
static const Name utf_8("utf-8");
static const Name items("items");
static const Name get_result_content("_get_result_content");
static const Name from_data("from_data");
static const Name base64("base64");
static const Name BytesIO("BytesIO");
static const Name File("File");
static const Name JobContent("_JobContent");
static const Name get_file_body("_get_file_body");
}  // namespace name

namespace key {
static const Name queue_name("queue_name");
static const Name version("version");
static const Name femora("femora");
// The two flags are stored under these underscored names, which differ from the constructor's
// parameters `return_results` and `return_model`.
static const Name return_results("_return_results");
static const Name return_model("_return_model");
static const Name Model("Model");
static const Name Results("Results");
static const Name command("command");
// The keyword passed to `_JobContent`, without an underscore; name::report_template is the
// attribute `_report_template` on the analysis.
static const Name report_template_kw("report_template");
static const Name ModelFile("ModelFile");
static const Name ResultFile("ResultFile");
static const Name RunReturnModel("RunReturnModel");
static const Name Run("Run");
static const Name CreateModel("CreateModel");
}  // namespace key

namespace {

bool flag(py::handle self, const Name& attr) {
    return truthy(pyrt::getattr(self, attr));
}

static struct : pyrt::Params {
    PYRT_PARAM(model);
    PYRT_PARAM(return_results);
    PYRT_PARAM(return_model);
    PYRT_PARAM(report_template);
} init_p;

// Runs the base class's __init__ first, with the queue name and version, and then stores the four
// arguments as they came. Nothing is checked here: two false flags raise only when the job content
// is generated.
py::object analysis_init(pyrt::Call& call) {
    py::object base_init = pyrt::getattr(call.super(), name::init);
    pyrt::call(base_init, {}, {{key::queue_name, key::femora}, {key::version, py::int_(1)}});
    py::handle self = call.self();
    pyrt::setattr(self, name::model, call[init_p.model]);
    pyrt::setattr(self, key::return_results, call[init_p.return_results]);
    pyrt::setattr(self, key::return_model, call[init_p.return_model]);
    pyrt::setattr(self, name::report_template, call[init_p.report_template]);
    return py::none();
}

// What the job content reads of the analysis, for its pin.
const Name* const kContentAttrs[] = {&key::return_results, &key::return_model, &name::model,
                                     &name::report_template};
// Positions in kContentAttrs, so both must keep the same order: kModel is 2, and entry 2 there is
// name::model.
enum : std::size_t { kReturnResults, kReturnModel, kModel, kReportTemplate };

// Reads the analysis's attributes by position, through its pin. It owns neither `self` nor the
// pin, so it must not outlive the call that made it.
struct ContentReads {
    py::handle self;
    const InstancePin* pin;

    py::object operator()(std::size_t i) const {
        return pinned_attr(pin, self, i, *kContentAttrs[i]);
    }
    bool results() const { return truthy((*this)(kReturnResults)); }
    bool model() const { return truthy((*this)(kReturnModel)); }
};

// Each test reads both flags again, as the chain of conditions does.
const Name& command_word(const ContentReads& read) {
    // With results on and the model off, this test fails at model(), and the next one reads both
    // flags again and gives Run. With both off, the first two tests stop at results(), the third
    // fails at model(), and the ValueError is raised.
    if (read.results() && read.model()) return key::RunReturnModel;
    if (read.results() && !read.model()) return key::Run;
    if (!read.results() && read.model()) return key::CreateModel;
    pyrt::raise(PyExc_ValueError,
                "At least one of 'return_results' or 'return_model' should be True.");
}

const Name* const kObjectsAttr[] = {&name::objects};

// [element.id for element in objects] for an exact list, walked as its iterator walks it. The
// result is made at its expected size up front, holding None until each id is read: reading one
// can run code that changes `objects`, or (through the collector) finds the result.
py::object ids_of_list(py::handle objects) {
    const Py_ssize_t expected = PyList_GET_SIZE(objects.ptr());
    py::object out = pyrt::steal(PyList_New(expected));
    if (!out) pyrt::throw_python_error();
    for (Py_ssize_t i = 0; i < expected; ++i) PyList_SET_ITEM(out.ptr(), i, Py_NewRef(Py_None));
    IdReader read;
    Py_ssize_t i = 0;
    // The size is read again on each pass, because reading an id can shrink or grow the list.
    for (; i < PyList_GET_SIZE(objects.ptr()); ++i) {
        // The element is held by a reference of its own while its id is read, since that code may
        // remove it from the list.
        py::object id = read(pyrt::borrow(PyList_GET_ITEM(objects.ptr(), i)));
        // Past the expected size the ids are appended: if a list of 3 gains an element during the
        // walk, i reaches 3 and the fourth id goes on the end.
        if (i < PyList_GET_SIZE(out.ptr())) {
            PyObject* old = PyList_GET_ITEM(out.ptr(), i);
            // The new id is in its slot before the old reference is dropped, so the list never
            // shows a released object.
            PyList_SET_ITEM(out.ptr(), i, id.release().ptr());
            Py_DECREF(old);
        } else if (PyList_Append(out.ptr(), id.ptr()) < 0) {
            pyrt::throw_python_error();
        }
    }
    // Cuts off the places that were never reached: if 5 elements were expected but the list shrank
    // to 3, i ends at 3 and slots 3 and 4, still None, are deleted.
    if (i < PyList_GET_SIZE(out.ptr()) &&
        PyList_SetSlice(out.ptr(), i, PyList_GET_SIZE(out.ptr()), nullptr) < 0)
        pyrt::throw_python_error();
    return out;
}

// [element.id for element in collection]. While the collection is pinned with `own_iter` as its
// __iter__, iterating it is iterating its _objects.
py::object ids_of(py::handle collection, PyObject* own_iter, InstancePin& seen) {
    if (const InstancePin* pin =
            pin_of(collection, PinUse::objects, kObjectsAttr, {{name::iter, own_iter}}, &seen)) {
        // Held here because reading an id can run code that gives the collection another
        // `_objects`.
        py::object objects = pyrt::borrow(pin->value(0).ptr());
        if (PyList_CheckExact(objects.ptr())) return ids_of_list(objects);
    }
    // The ordinary way, for a collection without a pin or whose `_objects` is not an exact list:
    // its own iterator is asked, and the result grows as elements come.
    py::object ids = pyrt::steal(PyList_New(0));
    py::object it = pyrt::steal(PyObject_GetIter(collection.ptr()));
    IdReader read;
    while (PyObject* item = PyIter_Next(it.ptr())) {
        py::object element = pyrt::steal(item);
        if (PyList_Append(ids.ptr(), read(element).ptr()) < 0) pyrt::throw_python_error();
    }
    // PyIter_Next returns null both at the end and on failure; only a pending error tells them
    // apart.
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return ids;
}

// Gathers the ids of the load combinations, then those of the load cases, and hands both lists to
// result_requests with the model's results. The two collections have separate pins, so neither
// pushes the other out between jobs.
py::object job_results(const ModelReads& model) {
    const OwnFunctions& own = own_functions();
    // What each place found last: the same model's job is made again and again.
    static InstancePin combinations_seen, cases_seen;
    py::object combination_ids =
        ids_of(model.load_combinations(), own.load_combinations_iter, combinations_seen);
    py::object case_ids = ids_of(model.load_cases(), own.load_cases_iter, cases_seen);
    return result_requests(model.results(), combination_ids, case_ids);
}

// Chooses the command, builds the result requests, reads the report template and serializes the
// model, in that order, then passes everything to `_JobContent`. Each step may run Python code, so
// reordering them can change which error a caller sees.
py::object generate_job_content(pyrt::Call& call) {
    py::handle self = call.self();
    static InstancePin analysis_seen;
    const ContentReads read{self,
                            pin_of(self, PinUse::analysis, kContentAttrs, {}, &analysis_seen)};
    // Comes before the model is read, so an analysis with both flags off raises without any work
    // on the model.
    const Name& command = command_word(read);
    py::object model = read(kModel);
    const ModelReads model_reads(model);
    py::object results = job_results(model_reads);

    py::object template_ = read(kReportTemplate);
    py::object data;
    // A falsy template, such as the default None, leaves `data` null, and the job content is then
    // made without the report_template keyword.
    if (truthy(template_)) {
        // The answer is 1, 0 or -1, and -1 means the check itself raised. BytesIO is looked up
        // among the module's globals at each call, so a replacement there is respected.
        int is_stream = PyObject_IsInstance(template_.ptr(), call.global(name::BytesIO).ptr());
        if (is_stream < 0) pyrt::throw_python_error();
        data = pyrt::call_method(template_, is_stream ? name::getvalue : name::getvalue_binary, {});
    }

    py::object job_content = call.global(name::JobContent);
    py::object model_mapping = model_reads.serialized(call);
    // Tests for a null object, not for truth: a template holding b"" still passes report_template,
    // as an empty string.
    if (!data) {
        // The names pair with the values below by position, so both lists must be changed
        // together.
        static const pyrt::KeywordNames keywords{&key::Model, &key::Results, &key::command};
        return pyrt::call(job_content, {}, keywords, {model_mapping, results, command});
    }
    // b64encode returns bytes, and the decoding makes them text: b"abc" becomes b"YWJj" and then
    // "YWJj".
    py::object encoded = pyrt::call_method(call.global(name::base64), name::b64encode, {data});
    py::object text = pyrt::call_method(encoded, name::decode, {name::utf_8});
    return pyrt::call(job_content, {},
                      {{key::Model, model_mapping},
                       {key::Results, results},
                       {key::command, command},
                       {key::report_template_kw, text}});
}

// Asks the key `!=` each name and takes a false answer as a match, so a key with its own
// comparison decides for itself. The second name is not tried once the first matches.
bool is_file_key(py::handle key) {
    for (const Name* file_key : {&key::ModelFile, &key::ResultFile}) {
        py::object differs = pyrt::steal(PyObject_RichCompare(key.ptr(), file_key->ptr(), Py_NE));
        if (!truthy(differs)) return true;
    }
    return false;
}

// for key, value in items: the two-item unpacking of a for target, with its errors.
std::pair<py::object, py::object> unpack_pair(py::handle item) {
    if (PyTuple_CheckExact(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2)
        return {pyrt::borrow(PyTuple_GET_ITEM(item.ptr(), 0)),
                pyrt::borrow(PyTuple_GET_ITEM(item.ptr(), 1))};
    // The message is replaced only for a type that has neither an iterator nor the sequence
    // protocol; a TypeError raised inside an object's own __iter__ is kept.
    PyObject* iter = PyObject_GetIter(item.ptr());
    if (!iter && PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(item.ptr())->tp_iter &&
        !PySequence_Check(item.ptr())) {
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                     Py_TYPE(item.ptr())->tp_name);
    }
    py::object it = pyrt::steal(iter);
    PyObject* got[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    // A third item is requested only to detect a surplus, so even an endless iterator stops there.
    // One item ends with n at 1 and "got 1"; three or more end with n at 3.
    for (; n < 3; ++n) {
        got[n] = PyIter_Next(it.ptr());
        if (!got[n]) break;
    }
    // All three places are given owners before anything can raise, with None standing in for items
    // that did not come.
    py::object first = pyrt::steal(got[0] ? got[0] : Py_NewRef(Py_None));
    py::object second = pyrt::steal(got[1] ? got[1] : Py_NewRef(Py_None));
    py::object third = pyrt::steal(got[2] ? got[2] : Py_NewRef(Py_None));
    // An error from the iterator itself goes ahead of the complaint about the count.
    if (PyErr_Occurred()) pyrt::throw_python_error();
    if (n < 2) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", n);
        pyrt::throw_python_error();
    }
    if (n == 3) pyrt::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    return {first, second};
}

// Copies the result content into a new dict without the ModelFile and ResultFile entries, leaving
// the content itself as it was.
py::object get_results(pyrt::Call& call) {
    py::object content = pyrt::call_method(call.self(), name::get_result_content, {});
    py::object items = pyrt::call_method(content, name::items, {});
    py::dict results;
    py::object it = pyrt::steal(PyObject_GetIter(items.ptr()));
    while (PyObject* next = PyIter_Next(it.ptr())) {
        py::object item = pyrt::steal(next);
        auto [key, value] = unpack_pair(item);
        if (is_file_key(key)) continue;
        if (PyDict_SetItem(results.ptr(), key.ptr(), value.ptr()) < 0) pyrt::throw_python_error();
    }
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return results;
}

// The parameters of get_model_file and get_result_file.
static struct : pyrt::Params {
    PYRT_PARAM(as_file);
} file_p;

// Shared by get_model_file and get_result_file. The flag is tested before `_get_result_content` is
// called, so a refused request never asks for the content.
py::object returned_file(pyrt::Call& call, const Name& flag_attr, const char* refusal,
                         const Name& key) {
    py::handle self = call.self();
    if (!flag(self, flag_attr)) pyrt::raise(PyExc_ValueError, refusal);
    py::object content = pyrt::call_method(self, name::get_result_content, {});
    py::object entry = pyrt::steal(PyObject_GetItem(content.ptr(), key.ptr()));
    py::object body = pyrt::call(call.global(name::get_file_body), {entry});
    // A falsy body, such as None, is returned as it is even when as_file is true; otherwise
    // as_file turns the body's bytes into a File.
    if (truthy(body) && truthy(call[file_p.as_file])) {
        py::object data = pyrt::call_method(body, name::getvalue, {});
        return pyrt::call_method(call.global(name::File), name::from_data, {data});
    }
    return body;
}

// return_model defaults to False, so this raises ValueError unless the analysis was made with it
// on.
py::object get_model_file(pyrt::Call& call) {
    return returned_file(call, key::return_model,
                         "The model is not available when return_model = False", key::ModelFile);
}

py::object get_result_file(pyrt::Call& call) {
    return returned_file(call, key::return_results,
                         "The result file is not available when return_results = False",
                         key::ResultFile);
}

}  // namespace

// The signature strings carry the defaults: FemoraAnalysis(model) alone has results on and the
// model off, which gives the command Run. Each params struct must go with the method whose body
// reads from it.
void define_analysis(pyrt::Module& m) {
    m.cls("FemoraAnalysis", {"ExternalProgram"}, doc::analysis)
        .method("__init__",
                "(self, model: 'Model', *, return_results: bool = True, return_model: bool = "
                "False, report_template: Union[BytesIO, File] = None)",
                analysis_init, init_p, doc::analysis_init)
        .method("_generate_job_content", "(self) -> _JobContent", generate_job_content)
        .method("get_results", "(self) -> dict", get_results, doc::get_results)
        .method("get_model_file",
                "(self, *, as_file: bool = False) -> Optional[Union[BytesIO, File]]",
                get_model_file, file_p, doc::get_model_file)
        .method("get_result_file",
                "(self, *, as_file: bool = False) -> Optional[Union[BytesIO, File]]",
                get_result_file, file_p, doc::get_result_file)
        .create();
}

}  // namespace femora
