// Pieces of the toolkit shared between its own source files.
#pragma once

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

}  // namespace pyrt::detail
