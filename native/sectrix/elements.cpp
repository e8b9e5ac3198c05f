// Element walking through the C API (see elements.hpp).
#include "sectrix/elements.hpp"
#include "sectrix/sectrix.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace sectrix {

namespace name {
static const Name tail("tail");
}  // namespace name

// --- The library's own element type ------------------------------------------------------------
//
// The accelerated element of xml.etree keeps its tag, text and children in a plain struct. For
// exactly that type, and only after the layout has been checked against the attribute API on a
// probe element (see enable_fast_elements), the walk reads the struct instead of going through
// attribute lookups: the same values, an order of magnitude faster. Any other type, or a layout
// that does not check out, takes the API path.
namespace {

struct ElementExtra {
    PyObject* attrib;
    Py_ssize_t length;
    Py_ssize_t allocated;
    PyObject** children;
};

struct ElementStruct {
    PyObject_HEAD PyObject* tag;
    PyObject* text;  // the low bit flags text still held as a list of chunks
    PyObject* tail;
    ElementExtra* extra;
    PyObject* weakreflist;
};

// The library's own type, whose find() cannot be overridden, so that a walk of ours gives what
// it gives; and the same type once its layout checked out, read directly.
PyTypeObject* library_type = nullptr;
PyTypeObject* fast_type = nullptr;

inline ElementStruct* fast(PyObject* e) {
    return Py_TYPE(e) == fast_type ? reinterpret_cast<ElementStruct*>(e) : nullptr;
}

inline Py_ssize_t fast_length(ElementStruct* e) {
    return e->extra ? e->extra->length : 0;
}

// The text when the struct holds it as a finished object; nullptr when the attribute getter
// must first join the pending chunks.
inline PyObject* fast_text(ElementStruct* e) {
    auto bits = reinterpret_cast<std::uintptr_t>(e->text);
    auto* text = reinterpret_cast<PyObject*>(bits & ~std::uintptr_t{1});
    if ((bits & 1) && PyList_CheckExact(text)) return nullptr;
    return text;
}

}  // namespace

bool is_library_element(py::handle element) {
    return library_type && Py_TYPE(element.ptr()) == library_type;
}

py::object find(py::handle element, const Name& path) {
    static const Name find_name("find");
    py::object found = pyrt::call_method(element, find_name, {path});
    if (found.is_none()) return py::object();
    return found;
}

void enable_fast_elements(py::handle element_type) {
    fast_type = nullptr;
    library_type = nullptr;
    if (!PyType_Check(element_type.ptr())) return;
    auto* type = reinterpret_cast<PyTypeObject*>(element_type.ptr());
    // Held for good, so that the pointer can never name another type.
    library_type = reinterpret_cast<PyTypeObject*>(element_type.inc_ref().ptr());
    if (!pyrt::interp::fast_paths()) return;
    if (type->tp_basicsize < static_cast<Py_ssize_t>(sizeof(ElementStruct))) return;
    static const Name append("append");
    py::object tag = py::str("probe");
    py::object text = py::str("text");
    py::object probe = pyrt::call(element_type, {tag});
    if (Py_TYPE(probe.ptr()) != type) return;
    pyrt::setattr(probe, name::text, text);
    pyrt::setattr(probe, name::tail, text);
    py::object first = pyrt::call(element_type, {tag});
    py::object second = pyrt::call(element_type, {tag});
    pyrt::call_method(probe, append, {first});
    pyrt::call_method(probe, append, {second});
    auto* e = reinterpret_cast<ElementStruct*>(probe.ptr());
    bool matches =
        e->tag == pyrt::getattr(probe, name::tag).ptr() &&
        reinterpret_cast<std::uintptr_t>(e->text) == reinterpret_cast<std::uintptr_t>(text.ptr()) &&
        e->tail == text.ptr() && e->extra && e->extra->length == 2 &&
        e->extra->children[0] == first.ptr() && e->extra->children[1] == second.ptr();
    if (matches) fast_type = type;
}

// Read by index only where iteration would do the same: a type without its own iterator,
// whose iteration therefore walks the sequence protocol until the index runs out.
static bool reads_by_index(py::handle element) {
    PyTypeObject* t = Py_TYPE(element.ptr());
    return t->tp_iter == nullptr && t->tp_as_sequence && t->tp_as_sequence->sq_item &&
           t->tp_as_sequence->sq_length;
}

Children::Children(py::handle element) : element_(pyrt::borrow(element.ptr())) {
    if (!fast(element.ptr()) && !reads_by_index(element))
        iter_ = pyrt::steal(PyObject_GetIter(element.ptr()));
}

py::object Children::next() {
    if (ElementStruct* e = fast(element_.ptr())) {
        if (index_ >= fast_length(e)) return py::object();
        return pyrt::borrow(e->extra->children[index_++]);
    }
    if (iter_) {
        PyObject* item = PyIter_Next(iter_.ptr());
        if (!item) {
            if (PyErr_Occurred()) pyrt::throw_python_error();
            return py::object();
        }
        return pyrt::steal(item);
    }
    // The length is read at every step, as the sequence iterator stops at the first missing
    // index: children removed while walking end the walk early, exactly as in Python.
    Py_ssize_t n = PySequence_Size(element_.ptr());
    if (n < 0) pyrt::throw_python_error();
    if (index_ >= n) return py::object();
    return pyrt::steal(PySequence_GetItem(element_.ptr(), index_++));
}

bool same_text(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(a);
        if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
        return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                           static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
    }
    int eq = PyObject_RichCompareBool(a, b, Py_EQ);
    if (eq < 0) pyrt::throw_python_error();
    return eq != 0;
}

bool tag_is(py::handle element, const Name& name) {
    if (ElementStruct* e = fast(element.ptr()))
        if (PyUnicode_CheckExact(e->tag)) return same_text(e->tag, name.ptr());
    py::object tag = pyrt::getattr(element, name::tag);
    if (PyUnicode_CheckExact(tag.ptr())) return same_text(tag.ptr(), name.ptr());
    // A tag of another kind (a comment's factory, an object of the caller's) compares itself.
    py::object eq = pyrt::steal(PyObject_RichCompare(tag.ptr(), name.ptr(), Py_EQ));
    int truth = PyObject_IsTrue(eq.ptr());
    if (truth < 0) pyrt::throw_python_error();
    return truth != 0;
}

py::object find_child(py::handle element, const Name& name) {
    Children children(element);
    while (py::object child = children.next())
        if (tag_is(child, name)) return child;
    return py::object();
}

std::vector<py::object> find_children(py::handle element, const Name& name) {
    std::vector<py::object> found;
    Children children(element);
    while (py::object child = children.next())
        if (tag_is(child, name)) found.push_back(std::move(child));
    return found;
}

bool has_children(py::handle element) {
    if (ElementStruct* e = fast(element.ptr())) return fast_length(e) > 0;
    Children children(element);
    return static_cast<bool>(children.next());
}

py::object text_of(py::handle element) {
    if (ElementStruct* e = fast(element.ptr()))
        if (PyObject* text = fast_text(e)) return pyrt::borrow(text);
    return pyrt::getattr(element, name::text);
}

// "".join(element.itertext()): the texts in document order, each element's text on the way in
// and, below the element itself, its tail on the way out, false ones left out (comments and
// processing instructions included, as the library's itertext has them). The library's own
// elements are walked here rather than through itertext, so that an element that contains
// itself is refused instead of filling memory.
py::object whole_text(py::handle element) {
    if (!has_children(element)) {
        py::object text = text_of(element);
        if (PyUnicode_CheckExact(text.ptr())) return text;
        if (text.is_none()) return pyrt::borrow(name::empty.ptr());
    }
    if (!fast(element.ptr())) {
        // Other element kinds have their own itertext (the pure-Python one skips comments).
        static const Name itertext("itertext");
        py::object texts = pyrt::call_method(element, itertext, {});
        return pyrt::steal(PyUnicode_Join(name::empty.ptr(), texts.ptr()));
    }
    constexpr std::size_t kCheckedDepth = 512;
    py::list parts;
    auto add = [&](py::object value) {
        int truth = PyObject_IsTrue(value.ptr());
        if (truth < 0) pyrt::throw_python_error();
        if (truth && PyList_Append(parts.ptr(), value.ptr()) < 0) pyrt::throw_python_error();
    };
    std::vector<Children> stack;
    std::vector<py::object> path_order;
    std::unordered_set<PyObject*> path;
    add(text_of(element));
    stack.emplace_back(element);
    path_order.push_back(pyrt::borrow(element.ptr()));
    while (!stack.empty()) {
        py::object child = stack.back().next();
        if (!child) {
            stack.pop_back();
            py::object done = std::move(path_order.back());
            path_order.pop_back();
            if (!path.empty()) path.erase(done.ptr());
            if (!stack.empty()) add(pyrt::getattr(done, name::tail));
            continue;
        }
        if (!path.empty() || stack.size() >= kCheckedDepth) {
            if (path.empty())
                for (const py::object& p : path_order) path.insert(p.ptr());
            if (!path.insert(child.ptr()).second) raise_cycle();
        }
        add(text_of(child));
        path_order.push_back(child);
        stack.emplace_back(child);
    }
    return pyrt::steal(PyUnicode_Join(name::empty.ptr(), parts.ptr()));
}

bool has_child_text(py::handle element, const Name& child, py::handle value) {
    Children children(element);
    while (py::object c = children.next()) {
        if (!tag_is(c, child)) continue;
        py::object text = whole_text(c);
        if (same_text(text.ptr(), value.ptr())) return true;
    }
    return false;
}

// findtext's convention: "" for an element without text.
static py::object text_or_empty(py::handle element) {
    py::object text = text_of(element);
    int truth = PyObject_IsTrue(text.ptr());
    if (truth < 0) pyrt::throw_python_error();
    return truth ? text : pyrt::borrow(name::empty.ptr());
}

py::object descendant_text(py::handle element, const Name& name) {
    py::object found = first_descendant(element, [&](py::handle d) -> py::object {
        return tag_is(d, name) ? pyrt::borrow(d.ptr()) : py::object();
    });
    if (!found) return py::object();
    return text_or_empty(found);
}

py::object child_text(py::handle element, const Name& name) {
    py::object found = find_child(element, name);
    if (!found) return py::object();
    return text_or_empty(found);
}

void raise_cycle() {
    pyrt::raise(PyExc_RecursionError, "maximum depth exceeded: an element contains itself");
}

void raise_none_attribute(const Name& attribute) {
    PyObject* r = PyObject_GetAttr(Py_None, attribute.ptr());
    Py_XDECREF(r);
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, attribute.ptr());
    pyrt::throw_python_error();
}

py::object text_of_child(py::handle element, const Name& name) {
    py::object child = find_child(element, name);
    if (!child) raise_none_attribute(name::text);
    return text_of(child);
}

py::object number_of_child(py::handle element, const Name& name) {
    py::object text = text_of_child(element, name);
    return pyrt::steal(PyNumber_Float(text.ptr()));
}

py::object optional_number_of_child(py::handle element, const Name& name) {
    py::object child = find_child(element, name);
    if (!child) return py::none();
    py::object text = text_of(child);
    return pyrt::steal(PyNumber_Float(text.ptr()));
}

}  // namespace sectrix
