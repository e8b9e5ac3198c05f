// Pieces of the probe module shared between its source files.
#pragma once

#include "pyrt/pyrt.hpp"

namespace probe {

namespace py = pybind11;

// slot_thrower() and throw_in_function(): C++ exceptions of every kind, thrown in slots.
void define_slot_probes(pyrt::Module& m);

}  // namespace probe
