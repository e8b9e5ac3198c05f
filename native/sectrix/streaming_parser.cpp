// SectrixOutputFileParser: the result document read section by section, for large files.
//
// section_results() is the twin of this generator:
//
//     self._file.seek(0)
//     for _, element in ET.iterparse(self._file, events=("end",)):
//         if element.tag == "SectionConcreteCheckResult":
//             yield self.SectionResult(int(element.find("SectionId").text), element)
//             element.clear()
//     self._reset_file()
//
// written as a toolkit generator whose body drives the library's parser itself, as iterparse's
// pull parser does (16 KiB reads, end events only, a parse error raised after the events before
// it), with an event queue that keeps only the section elements, so that no Python frame runs
// per element. An abandoned iteration neither empties the last section nor resets the stream.
//
// One difference in how the stream is read: the library's parser scans an incomplete token
// again from its start at every feed, so a single huge token (an attribute of many megabytes)
// read 16 KiB at a time would cost time quadratic in its size. While reads yield no end event,
// each read is therefore twice the size of the one before (up to a cap), which keeps the rescans
// linear in total; the first read that yields an event brings the size back to 16 KiB.
#include <algorithm>

#include "pyrt/generator.hpp"
#include "sectrix/docs.hpp"
#include "sectrix/elements.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

namespace name {
static const Name file("_file");
static const Name pos("_pos");
static const Name tell("tell");
static const Name seek("seek");
static const Name read("read");
static const Name feed("feed");
static const Name close("close");
static const Name clear("clear");
static const Name setevents("_setevents");
static const Name target("target");
static const Name TreeBuilder("TreeBuilder");
static const Name XMLParser("XMLParser");
static const Name reset_file("_reset_file");
static const Name section_results("section_results");
static const Name id_("id_");
static const Name end("end");
}  // namespace name

namespace {

constexpr Py_ssize_t kChunk = 16 * 1024;
// Doubling from 16 KiB, a read only reaches a size once about as many bytes have been fed
// without an event, and the library's parser holds all of those in its own buffer: the read
// buffer never costs more than the token it completes. The cap keeps a read of a stream that
// allocates the whole requested size up front within reason; only tokens beyond it (1 GiB) are
// rescanned, once per read of that size.
constexpr Py_ssize_t kMaxChunk = Py_ssize_t{1} << 30;

// The parser's event queue: only its `append` is used, once per end tag. It keeps the section
// elements alone, in order, so that the other end events cost neither a list entry nor a step
// of the reading loop, and counts all end events, so that the loop sees whether a read yielded
// any.
struct EventQueue {
    PyObject_HEAD PyObject* sections;  // a list
    Py_ssize_t ends;
};

PyObject* queue_append(PyObject* self, PyObject* event) {
    auto* q = reinterpret_cast<EventQueue*>(self);
    try {
        if (!PyTuple_Check(event) || PyTuple_GET_SIZE(event) != 2) {
            PyErr_SetString(PyExc_SystemError, "sectrix: unexpected parse event");
            return nullptr;
        }
        ++q->ends;
        PyObject* element = PyTuple_GET_ITEM(event, 1);
        if (tag_is(element, name::SectionConcreteCheckResult) &&
            PyList_Append(q->sections, element) < 0)
            return nullptr;
        Py_RETURN_NONE;
    } catch (...) {
        pyrt::set_error_from_exception("sectrix: keeping a section");
    }
    return nullptr;
}

int queue_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<EventQueue*>(self)->sections);
    return 0;
}

int queue_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<EventQueue*>(self)->sections);
    return 0;
}

void queue_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    queue_clear(self);
    PyObject_GC_Del(self);
}

PyMethodDef queue_methods[] = {{"append", pyrt::guarded<queue_append>, METH_O, nullptr},
                               {nullptr, nullptr, 0, nullptr}};

PyTypeObject* queue_type() {
    static PyTypeObject* type = [] {
        static PyTypeObject t{};
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
        t.tp_name = "zandel.external.sectrix.sectrix._SectionEvents";
        t.tp_basicsize = sizeof(EventQueue);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION;
        t.tp_dealloc = pyrt::guarded<queue_dealloc>;
        t.tp_traverse = pyrt::guarded<queue_traverse>;
        t.tp_clear = pyrt::guarded<queue_clear>;
        t.tp_methods = queue_methods;
        if (PyType_Ready(&t) < 0) pyrt::throw_python_error();
        return &t;
    }();
    return type;
}

py::object make_queue() {
    py::list sections;
    EventQueue* q = PyObject_GC_New(EventQueue, queue_type());
    if (!q) pyrt::throw_python_error();
    q->sections = sections.release().ptr();
    q->ends = 0;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(q));
    return pyrt::steal(reinterpret_cast<PyObject*>(q));
}

class SectionResults final : public pyrt::GeneratorBody {
  public:
    explicit SectionResults(py::handle parser) : parser_(pyrt::borrow(parser.ptr())) {}

    // The body has no handler anywhere: a thrown exception leaves it at once, so the section
    // handed out last is not emptied and the stream is not reset.
    py::object step(py::handle, py::handle thrown) override {
        if (thrown) pyrt::rethrow(thrown);
        if (!file_) {
            start();
        } else if (pending_) {
            py::object element = std::move(pending_);
            pyrt::call_method(element, name::clear, {});
        }
        for (;;) {
            if (py::object section = next_section()) return section;
            if (error_) {
                py::object error = std::move(error_);
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
                pyrt::throw_python_error();
            }
            if (closed_) {
                pyrt::call_method(parser_, name::reset_file, {});
                return py::object();
            }
            read_more();
        }
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(parser_.ptr());
        Py_VISIT(file_.ptr());
        Py_VISIT(xml_.ptr());
        Py_VISIT(queue_.ptr());
        Py_VISIT(error_.ptr());
        Py_VISIT(pending_.ptr());
        return 0;
    }

  private:
    EventQueue* queue() const { return reinterpret_cast<EventQueue*>(queue_.ptr()); }

    // What XMLPullParser(events=("end",)) sets up, with the event queue above.
    void start() {
        py::object file = pyrt::getattr(parser_, name::file);
        pyrt::call_method(file, name::seek, {py::int_(0)});
        py::object et = module_global(name::ET);
        py::object builder = pyrt::call(pyrt::getattr(et, name::TreeBuilder));
        py::object xml =
            pyrt::call(pyrt::getattr(et, name::XMLParser), {}, {{name::target, builder}});
        py::object queue = make_queue();
        pyrt::call_method(xml, name::setevents,
                          {queue, py::make_tuple(pyrt::borrow(name::end.ptr()))});
        file_ = std::move(file);
        xml_ = std::move(xml);
        queue_ = std::move(queue);
    }

    // The section result of the next section element that the parser has reported, or empty.
    py::object next_section() {
        PyObject* sections = queue()->sections;
        if (next_event_ >= PyList_GET_SIZE(sections)) return py::object();
        py::object element = pyrt::borrow(PyList_GET_ITEM(sections, next_event_));
        // The queue lets go of a section once it is handed out: only the consumer keeps it.
        if (PyList_SetItem(sections, next_event_++, Py_NewRef(Py_None)) < 0)
            pyrt::throw_python_error();
        py::object text = text_of_child(element, name::SectionId);
        py::object id = pyrt::steal(PyNumber_Long(text.ptr()));
        py::object cls = pyrt::getattr(parser_, name::SectionResult);
        py::object section = pyrt::call(cls, {id, element});
        pending_ = std::move(element);
        return section;
    }

    // Feeds the next read, or closes the parse at the end of the stream. As in the pull parser,
    // a parse error of a read waits until the events before it have been handed out; one raised
    // when closing comes at once.
    void read_more() {
        if (PyList_SetSlice(queue()->sections, 0, PY_SSIZE_T_MAX, nullptr) < 0)
            pyrt::throw_python_error();
        next_event_ = 0;
        py::object xml = xml_;
        py::object data = pyrt::call_method(file_, name::read, {py::int_(read_size_)});
        int more = PyObject_IsTrue(data.ptr());
        if (more < 0) pyrt::throw_python_error();
        if (!more) {
            closed_ = true;
            pyrt::call_method(xml, name::close, {});
            return;
        }
        Py_ssize_t ends = queue()->ends;
        PyObject* r = PyObject_CallMethodOneArg(xml.ptr(), name::feed.ptr(), data.ptr());
        read_size_ = queue()->ends != ends ? kChunk : std::min(read_size_ * 2, kMaxChunk);
        if (r) {
            Py_DECREF(r);
            return;
        }
        if (!PyErr_ExceptionMatches(PyExc_SyntaxError)) pyrt::throw_python_error();
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        if (tb) PyException_SetTraceback(value, tb);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        error_ = pyrt::steal(value);
    }

    py::object parser_;   // the SectrixOutputFileParser
    py::object file_;     // the stream, as `_file` held it when the iteration started
    py::object xml_;      // the library's XMLParser, building the tree
    py::object queue_;    // its EventQueue
    py::object error_;    // a parse error of the last read, raised after the events before it
    py::object pending_;  // the section element handed out last, emptied on the next step
    Py_ssize_t next_event_ = 0;
    Py_ssize_t read_size_ = kChunk;
    bool closed_ = false;
};

// --- SectrixOutputFileParser -------------------------------------------------------------------

static struct : pyrt::Params {
    PYRT_PARAM(xml_file);
} parser_init_p;

py::object parser_init(pyrt::Call& call) {
    py::handle file = call[parser_init_p.xml_file];
    py::object position = pyrt::call_method(file, name::tell, {});
    pyrt::setattr(call.self(), name::pos, position);
    pyrt::setattr(call.self(), name::file, file);
    return py::none();
}

// Named after the function, as the interpreter names a generator when the call makes it.
py::object section_results(pyrt::Call& call) {
    py::object name = pyrt::getattr(call.function(), name::dunder_name);
    py::object qualname = pyrt::getattr(call.function(), name::dunder_qualname);
    return pyrt::make_generator(std::make_unique<SectionResults>(call.self()), name, qualname);
}

static struct : pyrt::Params {
    PYRT_PARAM(id_);
} section_result_p;

py::object section_result(pyrt::Call& call) {
    py::handle wanted = call[section_result_p.id_];
    py::object sections = pyrt::call_method(call.self(), name::section_results, {});
    py::object iter = pyrt::steal(PyObject_GetIter(sections.ptr()));
    while (PyObject* item = PyIter_Next(iter.ptr())) {
        py::object section = pyrt::steal(item);
        py::object id = pyrt::getattr(section, name::id_);
        py::object eq = pyrt::steal(PyObject_RichCompare(id.ptr(), wanted.ptr(), Py_EQ));
        int truth = PyObject_IsTrue(eq.ptr());
        if (truth < 0) pyrt::throw_python_error();
        if (truth) {
            pyrt::call_method(call.self(), name::reset_file, {});
            return section;
        }
    }
    if (PyErr_Occurred()) pyrt::throw_python_error();
    py::object text = pyrt::steal(PyObject_Format(wanted.ptr(), nullptr));
    py::object message = pyrt::steal(PyUnicode_FromFormat(
        "section with id '%U' is not available in the result file.", text.ptr()));
    raise_platform_error(call, name::ParsingError, message);
}

py::object reset_file(pyrt::Call& call) {
    py::object file = pyrt::getattr(call.self(), name::file);
    py::object position = pyrt::getattr(call.self(), name::pos);
    pyrt::call_method(file, name::seek, {position});
    return py::none();
}

}  // namespace

void define_streaming_parser(pyrt::Module& m) {
    auto parser = m.cls("SectrixOutputFileParser", {}, doc::streaming_parser);
    parser
        .method("__init__", "(self, xml_file: BinaryIO)", parser_init, parser_init_p,
                doc::streaming_parser_init)
        .method("section_results", "(self) -> Iterator['SectrixOutputFileParser.SectionResult']",
                section_results, doc::section_results)
        .method("section_result", "(self, id_: int) -> 'SectrixOutputFileParser.SectionResult'",
                section_result, section_result_p, doc::section_result)
        .method("_reset_file", "(self) -> None", reset_file);
    auto section = parser.nested("SectionResult", {}, doc::section_result_class);
    define_section_result(section);
    section.create();
    parser.create();
}

}  // namespace sectrix
