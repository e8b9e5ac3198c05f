// OutputFileParser: the whole result document held as one tree, sections found by identifier
// among the root's direct children.
#include "sectrix/docs.hpp"
#include "sectrix/elements.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

namespace name {
static const Name root("_root");
static const Name fromstring("fromstring");
static const Name ParseError("ParseError");
static const Name SectrixOutputFileParser("SectrixOutputFileParser");
static const Name section_element("_section_element");
static const Name element_to_dict("_element_to_dict");
}  // namespace name

// The parameters that the bodies read.
static struct : pyrt::Params {
    PYRT_PARAM(xml_file);
} init_p;
static struct : pyrt::Params {
    PYRT_PARAM(section_id);
} section_p;
static struct : pyrt::Params {
    PYRT_PARAM(cls);
    PYRT_PARAM(e);
} to_dict_p;

static py::object init(pyrt::Call& call) {
    py::object value = pyrt::call_method(call[init_p.xml_file], name::getvalue, {});
    py::object et = call.global(name::ET);
    py::object fromstring = pyrt::getattr(et, name::fromstring);
    PyObject* root = PyObject_Vectorcall(fromstring.ptr(), &value.ptr(), 1, nullptr);
    if (!root) {
        // Taken before anything else runs: an attribute lookup with an exception pending may
        // clear it (the type lookup clears errors when its cache misses).
        PyObject *type, *cause, *tb;
        PyErr_Fetch(&type, &cause, &tb);
        PyErr_NormalizeException(&type, &cause, &tb);
        PyObject* parse_error = PyObject_GetAttr(et.ptr(), name::ParseError.ptr());
        int matches = parse_error ? PyErr_GivenExceptionMatches(type, parse_error) : 0;
        Py_XDECREF(parse_error);
        if (!matches) {
            if (parse_error) {
                PyErr_Restore(type, cause, tb);
            } else {
                Py_XDECREF(type);
                Py_XDECREF(cause);
                Py_XDECREF(tb);
            }
            pyrt::throw_python_error();
        }
        if (tb) PyException_SetTraceback(cause, tb);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        py::object original = pyrt::steal(cause);
        py::object error = pyrt::call(call.global(name::ParsingError),
                                      {py::str("Provided 'xml_file' is not a valid XML file.")});
        // raise ... from error: the cause, and the context that the raise inside the handler
        // would have set.
        PyException_SetCause(error.ptr(), pyrt::borrow(original.ptr()).release().ptr());
        PyException_SetContext(error.ptr(), original.release().ptr());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        pyrt::throw_python_error();
    }
    pyrt::setattr(call.self(), name::root, pyrt::steal(root));
    return py::none();
}

// int(section.find("SectionId").text) for each direct section of the root, in order, calling
// `visit(element, id)` until it returns true; returns the element it stopped at, or empty.
template <typename Visit>
static py::object walk_sections(pyrt::Call& call, Visit&& visit) {
    py::object root = pyrt::getattr(call.self(), name::root);
    Children children(root);
    while (py::object child = children.next()) {
        if (!tag_is(child, name::SectionConcreteCheckResult)) continue;
        py::object text = text_of_child(child, name::SectionId);
        py::object id = pyrt::steal(PyNumber_Long(text.ptr()));
        if (visit(id)) return child;
    }
    return py::object();
}

static py::object section_ids(pyrt::Call& call) {
    py::list ids;
    walk_sections(call, [&](py::handle id) {
        ids.append(id);
        return false;
    });
    return ids;
}

static py::object section_element(pyrt::Call& call) {
    py::handle wanted = call[section_p.section_id];
    py::object found = walk_sections(call, [&](py::handle id) {
        py::object eq = pyrt::steal(PyObject_RichCompare(id.ptr(), wanted.ptr(), Py_EQ));
        int truth = PyObject_IsTrue(eq.ptr());
        if (truth < 0) pyrt::throw_python_error();
        return truth != 0;
    });
    if (found) return found;
    py::object text = pyrt::steal(PyObject_Format(wanted.ptr(), nullptr));
    py::object message = pyrt::steal(PyUnicode_FromFormat(
        "section with id 'section_id = %U' is not available in the result file.", text.ptr()));
    raise_platform_error(call, name::ParsingError, message);
}

// _element_to_dict as the class body defined it (its function), kept for the process.
static PyObject* own_element_to_dict = nullptr;

static constexpr const char* kConverting = " while converting an element to a dict";

// The class that `method` binds when it is our own _element_to_dict bound to it: calling it would
// run the walk below for that class. nullptr for anything else.
static PyObject* own_bound_class(py::handle method) {
    PyObject* m = method.ptr();
    if (PyMethod_Check(m) && PyMethod_GET_FUNCTION(m) == own_element_to_dict)
        return PyMethod_GET_SELF(m);
    return nullptr;
}

// One element being converted: the class whose _element_to_dict converts it, and the dicts of
// its children so far.
struct Converting {
    Converting(py::handle cls, py::handle element, py::list converted)
        : level(kConverting),
          cls(pyrt::borrow(cls.ptr())),
          element(pyrt::borrow(element.ptr())),
          children(element),
          converted(std::move(converted)) {}

    pyrt::RecursionLevel level;  // first, so that it is given back last
    py::object cls;
    py::object element;
    Children children;
    py::list converted;
};

// {tag: [children as dicts] or text}, the children's dicts already made.
static py::object element_dict(py::handle element, py::handle converted) {
    py::object tag = pyrt::getattr(element, name::tag);
    py::dict out;
    if (PyList_GET_SIZE(converted.ptr()) > 0)
        out[tag] = converted;
    else
        out[tag] = text_of(element);
    return out;
}

// cls._element_to_dict(element), where each child is converted by cls._element_to_dict(child),
// looked up for each child. Where that lands on our own method bound to a class, the child is
// converted here, on a stack of our own, by the same steps in the same order that the call would
// take; any other method is called. Each element converted here takes one interpreter level
// while its children are converted, as the recursion does.
static py::object convert_element(py::handle cls, py::handle element) {
    pyrt::check_stack(kConverting);
    pyrt::FrameStack<Converting> stack;
    stack.push(cls, element, py::list());
    for (;;) {
        Converting& top = stack.top();
        if (py::object child = top.children.next()) {
            py::object method =
                pyrt::steal(PyObject_GetAttr(top.cls.ptr(), name::element_to_dict.ptr()));
            if (PyObject* own_cls = own_bound_class(method)) {
                py::object keep = pyrt::borrow(own_cls);
                method = py::object();
                stack.push(keep, child, py::list());
                continue;
            }
            py::object converted = pyrt::call(method, {child});
            if (PyList_Append(top.converted.ptr(), converted.ptr()) < 0) pyrt::throw_python_error();
            continue;
        }
        // The children's walk and its level end before the element's own tag and text are read.
        py::object done_element = std::move(top.element);
        py::object converted = std::move(top.converted);
        stack.pop();
        py::object done = element_dict(done_element, converted);
        if (stack.empty()) return done;
        if (PyList_Append(stack.top().converted.ptr(), done.ptr()) < 0) pyrt::throw_python_error();
    }
}

static py::object element_to_dict(pyrt::Call& call) {
    return convert_element(call[to_dict_p.cls], call[to_dict_p.e]);
}

static py::object raw_results(pyrt::Call& call) {
    py::object root = pyrt::getattr(call.self(), name::root);
    py::object method =
        pyrt::steal(PyObject_GetAttr(call.self().ptr(), name::element_to_dict.ptr()));
    if (PyObject* cls = own_bound_class(method)) return convert_element(cls, root);
    return pyrt::call(method, {root});
}

// The list of the section result's own operation for `check`.
static py::object results(pyrt::Call& call, const Name& check) {
    py::handle section_id = call[section_p.section_id];
    py::object element = pyrt::call_method(call.self(), name::section_element, {section_id});
    py::object parser = call.global(name::SectrixOutputFileParser);
    py::object cls = pyrt::getattr(parser, name::SectionResult);
    py::object section = pyrt::call(cls, {section_id, element});
    return pyrt::call_method(section, check, {});
}

static py::object capacity_results(pyrt::Call& call) {
    return results(call, name::capacity);
}
static py::object shear_results(pyrt::Call& call) {
    return results(call, name::shear);
}
static py::object crack_width_results(pyrt::Call& call) {
    return results(call, name::crack_width);
}
static py::object detailing_results(pyrt::Call& call) {
    return results(call, name::detailing);
}
static py::object stress_limitation_results(pyrt::Call& call) {
    return results(call, name::stress_limitation);
}
static py::object fatigue_results(pyrt::Call& call) {
    return results(call, name::fatigue);
}

void define_tree_parser(pyrt::Module& m) {
    m.cls("OutputFileParser", {})
        .method("__init__", "(self, xml_file: StringIO)", init, init_p, doc::tree_parser_init)
        .property("section_ids", "(self) -> List[int]", section_ids, doc::section_ids)
        .method("raw_results", "(self) -> dict", raw_results, doc::raw_results)
        .method("capacity_results", "(self, section_id: int) -> List[Optional[Dict[str, Any]]]",
                capacity_results, section_p, doc::capacity_results)
        .method("shear_results", "(self, section_id: int) -> List[Optional[Dict[str, Any]]]",
                shear_results, section_p, doc::shear_results)
        .method("crack_width_results",
                "(self, section_id: int) -> List[Optional[Dict[str, Optional[Dict[str, Any]]]]]",
                crack_width_results, section_p, doc::crack_width_results)
        .method("detailing_results",
                "(self, section_id: int) -> List[Optional[Dict[str, Optional[float]]]]",
                detailing_results, section_p, doc::detailing_results)
        .method("stress_limitation_results",
                "(self, section_id: int) -> List[Optional[Dict[str, Optional[float]]]]",
                stress_limitation_results, section_p, doc::stress_limitation_results)
        .method("fatigue_results", "(self, section_id: int) -> List[Optional[dict]]",
                fatigue_results, section_p, doc::fatigue_results)
        .method("_section_element", "(self, section_id: int) -> ET.Element", section_element,
                section_p)
        .method("_element_to_dict", "(cls, e: ET.Element) -> dict", element_to_dict, to_dict_p,
                nullptr, pyrt::kClassMethod)
        .create();
    py::object method = pyrt::getattr(m.lookup("OutputFileParser"), name::element_to_dict);
    own_element_to_dict = PyMethod_Check(method.ptr())
                              ? pyrt::borrow(PyMethod_GET_FUNCTION(method.ptr())).release().ptr()
                              : nullptr;
}

}  // namespace sectrix
