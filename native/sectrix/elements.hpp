// Element walking through the C API, with the results of the ElementPath expressions that the
// result format is defined by (first match, all matches, child-text predicates), but without
// the interpreter: the standard library evaluates those expressions in Python.
#pragma once

#include <unordered_set>
#include <vector>

#include "pyrt/interp.hpp"
#include "pyrt/pyrt.hpp"

namespace sectrix {

namespace py = pybind11;
using pyrt::Name;

// Lets the walk read elements of exactly `element_type` (the library's accelerated element)
// directly, once a probe element has shown that the layout is the expected one.
void enable_fast_elements(py::handle element_type);

// Whether `element` is of exactly the library's element type, whose own `find` a walk of ours
// stands in for (reading it directly when the layout checked out). Anything else is asked
// through its own `find` at the top of a lookup, as the expressions would be.
bool is_library_element(py::handle element);

// `element.find(path)`, through the element's own method; empty for None.
py::object find(py::handle element, const Name& path);

// The children of an element in document order, as `for child in element` yields them. The
// library's element type is read by index (it has no iterator of its own); anything else that
// passes for an element goes through the iterator protocol.
class Children {
  public:
    explicit Children(py::handle element);
    // The next child, or an empty object at the end.
    py::object next();
    // What the walk holds, for the cycle collector (a walk kept in a generator).
    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(element_.ptr());
        Py_VISIT(iter_.ptr());
        return 0;
    }

  private:
    py::object element_;
    py::object iter_;
    Py_ssize_t index_ = 0;
};

// `a == b` for two texts (exact strings compared without the interpreter).
bool same_text(PyObject* a, PyObject* b);

// "".join(element.itertext())
py::object whole_text(py::handle element);

// `element.tag == name`
bool tag_is(py::handle element, const Name& name);

// `element.find(name)` for a plain child name: the first child with that tag, or empty.
py::object find_child(py::handle element, const Name& name);

// `element.findall(name)` for a plain child name.
std::vector<py::object> find_children(py::handle element, const Name& name);

// `element[Name="value"]`: whether some child `Name` has `value` as its whole text content
// ("".join(child.itertext())).
bool has_child_text(py::handle element, const Name& child, py::handle value);

// Visits the descendants (not the element itself) in document order, as `element.iter()` does,
// and returns the first non-empty result of `accept(descendant)`, or empty. The walk keeps its
// own stack, so deep documents cannot exhaust the C stack.
template <typename Accept>
py::object first_descendant(py::handle element, Accept&& accept);

// `element.findtext(".//" + name)`: the text ("" for none) of the first descendant named
// `name`, or an empty object when there is none.
py::object descendant_text(py::handle element, const Name& name);

// `element.findtext(name)` for a plain child name, with the same result convention.
py::object child_text(py::handle element, const Name& name);

// Whether the element has at least one child.
bool has_children(py::handle element);

// `element.text`
py::object text_of(py::handle element);

// `element.find(name).text`: AttributeError, as Python gives it, when there is no such child.
py::object text_of_child(py::handle element, const Name& name);

// `float(element.find(name).text)`
py::object number_of_child(py::handle element, const Name& name);

// `float(element.find(name).text)` when the child exists, else None.
py::object optional_number_of_child(py::handle element, const Name& name);

// `value.attribute` on None: Python's own AttributeError for a missing element.
[[noreturn]] void raise_none_attribute(const Name& attribute);

// --- template definitions ----------------------------------------------------------------------

// An element that contains itself would make the walk endless (the library's own iter()
// grows its stack until memory runs out); deep paths are therefore checked for a repeat.
[[noreturn]] void raise_cycle();

template <typename Accept>
py::object first_descendant(py::handle element, Accept&& accept) {
    // Below this depth a repeat costs nothing to miss: the path keeps growing and is caught.
    constexpr std::size_t kCheckedDepth = 512;
    std::vector<Children> stack;
    std::unordered_set<PyObject*> path;  // the elements on the stack, once it is deep
    std::vector<PyObject*> path_order;
    stack.emplace_back(element);
    path_order.push_back(element.ptr());
    while (!stack.empty()) {
        py::object child = stack.back().next();
        if (!child) {
            stack.pop_back();
            if (!path.empty()) path.erase(path_order.back());
            path_order.pop_back();
            continue;
        }
        if (child.ptr() != element.ptr()) {
            py::object found = accept(child);
            if (found) return found;
        }
        if (!path.empty() || stack.size() >= kCheckedDepth) {
            if (path.empty()) path.insert(path_order.begin(), path_order.end());
            if (!path.insert(child.ptr()).second) raise_cycle();
        }
        path_order.push_back(child.ptr());
        stack.emplace_back(child);
    }
    return py::object();
}

}  // namespace sectrix
