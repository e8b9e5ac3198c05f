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
// written as a C++ iterator that drives the library's parser itself, as iterparse's pull
// parser does (16 KiB reads, end events only, a parse error raised after the events before
// it), with an event queue that keeps only the section elements, so that no Python frame runs
// per element. It keeps the generator's protocol: lazy start, send/throw/close, and an
// abandoned iteration neither empties the last section nor resets the stream.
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
static const Name append("append");
static const Name target("target");
static const Name TreeBuilder("TreeBuilder");
static const Name XMLParser("XMLParser");
static const Name reset_file("_reset_file");
static const Name section_results("section_results");
static const Name id_("id_");
static const Name end("end");
static const Name ET("ET");
static const Name SectionResult("SectionResult");
static const Name ParsingError("ParsingError");
static const Name SectionConcreteCheckResult("SectionConcreteCheckResult");
static const Name SectionId("SectionId");
}  // namespace name

namespace {

constexpr Py_ssize_t kChunk = 16 * 1024;

enum class State { NotStarted, Reading, Closed, Finished };

struct SectionIterator {
    PyObject_HEAD PyObject* parser;  // the SectrixOutputFileParser
    PyObject* file;                  // the stream, as `_file` held it when the iteration started
    PyObject* xml;                   // the library's XMLParser, building the tree
    PyObject* events;                // the section elements whose end tags have been read
    PyObject* error;    // a parse error of the last chunk, raised after the events before it
    PyObject* pending;  // the section element handed out last, emptied on the next step
    Py_ssize_t next_event;
    State state;
    bool running;
};

PyObject* iterator_type = nullptr;

void release(SectionIterator* it) {
    Py_CLEAR(it->file);
    Py_CLEAR(it->xml);
    Py_CLEAR(it->events);
    Py_CLEAR(it->error);
    Py_CLEAR(it->pending);
    it->state = State::Finished;
}

// The parser's event queue: only its `append` is used, once per end tag. Ours keeps the
// section elements alone, in order, so that the other end events cost neither a list entry nor
// a step of the loop below. `self` of the function is the list of sections.
PyObject* keep_sections(PyObject* sections, PyObject* event) {
    try {
        if (!PyTuple_Check(event) || PyTuple_GET_SIZE(event) != 2) {
            PyErr_SetString(PyExc_SystemError, "sectrix: unexpected parse event");
            return nullptr;
        }
        PyObject* element = PyTuple_GET_ITEM(event, 1);
        if (tag_is(element, name::SectionConcreteCheckResult) &&
            PyList_Append(sections, element) < 0)
            return nullptr;
        Py_RETURN_NONE;
    } catch (...) {
        pyrt::set_error_from_exception("sectrix: keeping a section");
    }
    return nullptr;
}

PyMethodDef keep_sections_def = {"append", pyrt::guarded<keep_sections>, METH_O, nullptr};

// What XMLPullParser(events=("end",)) sets up, with an event queue of ours (see above), so that
// the events are read without a Python generator per chunk.
void start(SectionIterator* it) {
    py::object file = pyrt::getattr(it->parser, name::file);
    pyrt::call_method(file, name::seek, {py::int_(0)});
    py::object et = module_global(name::ET);
    py::object builder = pyrt::call(pyrt::getattr(et, name::TreeBuilder));
    py::object xml = pyrt::call(pyrt::getattr(et, name::XMLParser), {}, {{name::target, builder}});
    py::list sections;
    py::object append = pyrt::steal(PyCFunction_NewEx(&keep_sections_def, sections.ptr(), nullptr));
    static const Name SimpleNamespace("SimpleNamespace");
    py::object types = pyrt::steal(PyImport_ImportModule("types"));
    py::object queue =
        pyrt::call(pyrt::getattr(types, SimpleNamespace), {}, {{name::append, append}});
    pyrt::call_method(xml, name::setevents, {queue, py::make_tuple(pyrt::borrow(name::end.ptr()))});
    it->file = file.release().ptr();
    it->xml = xml.release().ptr();
    it->events = sections.release().ptr();
    it->next_event = 0;
    it->state = State::Reading;
}

// Feeds the next chunk, or closes the parse at the end of the stream. As in the pull parser, a
// parse error of a chunk waits until the events before it have been handed out; one raised when
// closing comes at once.
void read_more(SectionIterator* it) {
    if (PyList_SetSlice(it->events, 0, PY_SSIZE_T_MAX, nullptr) < 0) pyrt::throw_python_error();
    it->next_event = 0;
    py::object xml = pyrt::borrow(it->xml);
    py::object data = pyrt::call_method(it->file, name::read, {py::int_(kChunk)});
    int more = PyObject_IsTrue(data.ptr());
    if (more < 0) pyrt::throw_python_error();
    if (!more) {
        it->state = State::Closed;
        pyrt::call_method(xml, name::close, {});
        return;
    }
    PyObject* r = PyObject_CallMethodOneArg(xml.ptr(), name::feed.ptr(), data.ptr());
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
    it->error = value;
}

// The next section result, or an empty object when the document is exhausted.
py::object next_section(SectionIterator* it) {
    if (it->state == State::NotStarted) {
        start(it);
    } else if (it->pending) {
        py::object element = pyrt::steal(it->pending);
        it->pending = nullptr;
        pyrt::call_method(element, name::clear, {});
    }
    for (;;) {
        while (it->next_event < PyList_GET_SIZE(it->events)) {
            py::object element = pyrt::borrow(PyList_GET_ITEM(it->events, it->next_event++));
            py::object text = text_of_child(element, name::SectionId);
            py::object id = pyrt::steal(PyNumber_Long(text.ptr()));
            py::object cls = pyrt::getattr(it->parser, name::SectionResult);
            py::object section = pyrt::call(cls, {id, element});
            it->pending = element.release().ptr();
            return section;
        }
        if (it->error) {
            PyObject* error = it->error;
            it->error = nullptr;
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
            Py_DECREF(error);
            pyrt::throw_python_error();
        }
        if (it->state == State::Closed) return py::object();
        read_more(it);
    }
}

PyObject* advance(SectionIterator* it) {
    if (it->state == State::Finished) return nullptr;
    if (it->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    it->running = true;
    try {
        py::object section = next_section(it);
        if (!section) {
            release(it);
            pyrt::call_method(it->parser, name::reset_file, {});
        }
        it->running = false;
        return section.release().ptr();
    } catch (...) {
        pyrt::set_error_from_exception("section_results()");
    }
    it->running = false;
    release(it);
    return nullptr;
}

PyObject* iternext(PyObject* self) {
    return advance(reinterpret_cast<SectionIterator*>(self));
}

PyObject* send(PyObject* self, PyObject* value) {
    auto* it = reinterpret_cast<SectionIterator*>(self);
    if (it->state == State::NotStarted && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject* r = advance(it);
    if (!r && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return r;
}

// The exception is raised where the generator stands, which nothing catches: the iteration
// ends and the exception comes back.
PyObject* throw_(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    auto* it = reinterpret_cast<SectionIterator*>(self);
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        return nullptr;
    }
    if (it->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    PyObject* type = args[0];
    PyObject* value = nargs > 1 ? args[1] : Py_None;
    release(it);
    if (PyExceptionInstance_Check(type)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type)), type);
    } else if (PyExceptionClass_Check(type)) {
        PyErr_SetObject(type, value);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "exceptions must be classes or instances deriving from BaseException, "
                     "not %s",
                     Py_TYPE(type)->tp_name);
    }
    return nullptr;
}

PyObject* close(PyObject* self, PyObject*) {
    auto* it = reinterpret_cast<SectionIterator*>(self);
    if (it->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    release(it);
    Py_RETURN_NONE;
}

PyObject* get_name(PyObject*, void*) {
    return PyUnicode_FromString("section_results");
}
PyObject* get_qualname(PyObject*, void*) {
    return PyUnicode_FromString("SectrixOutputFileParser.section_results");
}
PyObject* get_running(PyObject* self, void*) {
    return PyBool_FromLong(reinterpret_cast<SectionIterator*>(self)->running);
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* it = reinterpret_cast<SectionIterator*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(it->parser);
    Py_VISIT(it->file);
    Py_VISIT(it->xml);
    Py_VISIT(it->events);
    Py_VISIT(it->error);
    Py_VISIT(it->pending);
    return 0;
}

int clear(PyObject* self) {
    auto* it = reinterpret_cast<SectionIterator*>(self);
    Py_CLEAR(it->parser);
    release(it);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef iterator_methods[] = {
    {"send", pyrt::guarded<send>, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pyrt::guarded<throw_>)),
     METH_FASTCALL, nullptr},
    {"close", pyrt::guarded<close>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef iterator_getset[] = {
    {"__name__", pyrt::guarded<get_name>, nullptr, nullptr, nullptr},
    {"__qualname__", pyrt::guarded<get_qualname>, nullptr, nullptr, nullptr},
    {"gi_running", pyrt::guarded<get_running>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot iterator_slots[] = {{Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
                                {Py_tp_iternext, reinterpret_cast<void*>(pyrt::guarded<iternext>)},
                                {Py_tp_methods, iterator_methods},
                                {Py_tp_getset, iterator_getset},
                                {Py_tp_traverse, reinterpret_cast<void*>(pyrt::guarded<traverse>)},
                                {Py_tp_clear, reinterpret_cast<void*>(pyrt::guarded<clear>)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(pyrt::guarded<dealloc>)},
                                {0, nullptr}};

PyType_Spec iterator_spec = {
    "zandel.external.sectrix.sectrix._SectionResultsGenerator", sizeof(SectionIterator), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, iterator_slots};

// Made once per process (the one-interpreter rule) and registered as a Generator, since it
// keeps that protocol.
PyObject* make_iterator_type() {
    if (iterator_type) return iterator_type;
    py::object type = pyrt::steal(PyType_FromSpec(&iterator_spec));
    py::object abc = pyrt::steal(PyImport_ImportModule("collections.abc"));
    py::object generator = pyrt::steal(PyObject_GetAttrString(abc.ptr(), "Generator"));
    static const Name register_("register");
    pyrt::call_method(generator, register_, {type});
    iterator_type = type.release().ptr();
    return iterator_type;
}

// --- SectrixOutputFileParser -------------------------------------------------------------------

py::object parser_init(pyrt::Call& call) {
    py::object position = pyrt::call_method(call[1], name::tell, {});
    pyrt::setattr(call.self(), name::pos, position);
    pyrt::setattr(call.self(), name::file, call[1]);
    return py::none();
}

py::object section_results(pyrt::Call& call) {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(make_iterator_type());
    auto* it = PyObject_GC_New(SectionIterator, type);
    if (!it) pyrt::throw_python_error();
    it->parser = pyrt::borrow(call.self().ptr()).release().ptr();
    it->file = it->xml = it->events = it->error = it->pending = nullptr;
    it->next_event = 0;
    it->state = State::NotStarted;
    it->running = false;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(it));
    return pyrt::steal(reinterpret_cast<PyObject*>(it));
}

py::object section_result(pyrt::Call& call) {
    py::object sections = pyrt::call_method(call.self(), name::section_results, {});
    py::object iter = pyrt::steal(PyObject_GetIter(sections.ptr()));
    while (PyObject* item = PyIter_Next(iter.ptr())) {
        py::object section = pyrt::steal(item);
        py::object id = pyrt::getattr(section, name::id_);
        py::object eq = pyrt::steal(PyObject_RichCompare(id.ptr(), call[1].ptr(), Py_EQ));
        int truth = PyObject_IsTrue(eq.ptr());
        if (truth < 0) pyrt::throw_python_error();
        if (truth) {
            pyrt::call_method(call.self(), name::reset_file, {});
            return section;
        }
    }
    if (PyErr_Occurred()) pyrt::throw_python_error();
    py::object text = pyrt::steal(PyObject_Format(call[1].ptr(), nullptr));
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
    make_iterator_type();
    auto parser = m.cls("SectrixOutputFileParser", {}, doc::streaming_parser);
    parser.method("__init__", "(self, xml_file: BinaryIO)", parser_init, doc::streaming_parser_init)
        .method("section_results", "(self) -> Iterator['SectrixOutputFileParser.SectionResult']",
                section_results, doc::section_results)
        .method("section_result", "(self, id_: int) -> 'SectrixOutputFileParser.SectionResult'",
                section_result, doc::section_result)
        .method("_reset_file", "(self) -> None", reset_file);
    auto section = parser.nested("SectionResult", {}, doc::section_result_class);
    define_section_result(section);
    section.create();
    parser.create();
}

}  // namespace sectrix
