// The pieces of zandel.external.sectrix.sectrix, one source file per concern.
#pragma once

#include "pyrt/pyrt.hpp"

namespace sectrix {

namespace py = pybind11;
using pyrt::Name;

// The module object, once its body has started.
py::handle sectrix_module();

// A module global looked up now (then the builtins), with Python's NameError when missing:
// for code that runs outside a function call of ours (the section iterator).
py::object module_global(const pyrt::Name& name);

// raise <global error class>(message)
[[noreturn]] void raise_platform_error(pyrt::Call& call, const pyrt::Name& error,
                                       py::handle message);

void define_analysis(pyrt::Module& m);
void define_streaming_parser(pyrt::Module& m);
void define_section_result(pyrt::ClassBuilder& c);
void define_tree_parser(pyrt::Module& m);

}  // namespace sectrix
