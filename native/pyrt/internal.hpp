// Pieces of the toolkit shared between its own source files.
#pragma once

#include "pyrt/interp.hpp"
#include "pyrt/pyrt.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pyrt::detail {

enum class ParamKind { PositionalOrKeyword, VarPositional, KeywordOnly, VarKeyword };

struct ParamText {
    std::string name;
    ParamKind kind = ParamKind::PositionalOrKeyword;
    std::string annotation;    // empty: none
    std::string default_text;  // empty: none
};

struct SignatureText {
    std::vector<ParamText> params;  // in source order
    std::string return_annotation;  // empty: none
};

// Splits a signature such as "(self, x: float = 0.0, *, name: str = None) -> Node" into its
// parameters. Throws std::invalid_argument with a description of what is wrong.
SignatureText parse_signature(std::string_view text);

// The value of a default written as Python source: None, True, False, numbers, strings, tuples
// of those, or a dotted name looked up in `local_ns`, then `globals`, then the builtins.
py::object evaluate_default(std::string_view text, PyObject* local_ns, PyObject* globals);

// Resolves a dotted name as Python code in a class body (local_ns) or at module level would.
py::object resolve_dotted(std::string_view dotted, PyObject* local_ns, PyObject* globals);

PyObject* builtins_dict();

// The parameter names of one of our functions in the order of its bound values (borrowed: the
// function holds them).
const std::vector<PyObject*>& parameter_names(py::handle function);

// What binding needs of a signature; built once per function.
struct Spec {
    std::vector<PyObject*> names;  // strong refs: positional, keyword-only, *args, **kwargs
    Py_ssize_t argcount = 0;       // positional-or-keyword
    Py_ssize_t kwonlycount = 0;
    bool varargs = false;
    bool varkw = false;
    bool simple = false;  // positional-or-keyword parameters only

    // The keyword-only defaults as last read from __kwdefaults__, valid while that dict holds
    // the state it had then (borrowed: the dict holds them).
    interp::DictState kw_seen;
    std::vector<PyObject*> kw_values;
    std::vector<PyObject*> kw_none;  // all nullptr: no __kwdefaults__

    Py_ssize_t total() const { return argcount + kwonlycount; }
    Py_ssize_t nlocals() const { return total() + (varargs ? 1 : 0) + (varkw ? 1 : 0); }

    ~Spec() {
        for (PyObject* n : names) Py_XDECREF(n);
    }
};

// Binds a call to one of our functions and runs its body (the function type's vectorcall).
PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames);

}  // namespace pyrt::detail

namespace pyrt {

// One of our functions: a def's attributes around a C++ body.
struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;     // tuple or nullptr
    PyObject* kwdefaults;   // dict or nullptr
    PyObject* annotations;  // dict or nullptr
    PyObject* dict;
    PyObject* globals;
    PyObject* classcell;
    PyObject* weakreflist;
    detail::Spec* spec;
    Impl impl;
};

}  // namespace pyrt
