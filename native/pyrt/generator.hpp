// pyrt::Generator: a generator written in C++, seen from Python as a generator function's result.
//
// The object keeps the whole protocol (iter() is itself, next(), send(), throw() with either
// signature, close(), StopIteration at the end, an error ending it, "generator already
// executing" on re-entry, close() when dropped while suspended); the body is a state machine
// that the object steps from one yield to the next.
#pragma once

#include <memory>

#include "pyrt/pyrt.hpp"

namespace pyrt {

class GeneratorBody {
  public:
    virtual ~GeneratorBody() = default;

    // Runs from where the body stands to its next yield and returns the value yielded, or an
    // empty object when the body returns. `sent` is the value of send() (None for next()).
    // When `thrown` is set (an exception instance, its traceback attached), the body resumes
    // with that exception raised where it stands: it ends the body unless the body handles it
    // (rethrow() raises it as it is). A Python error (PythonError) out of step() ends the
    // generator and reaches the caller. The first step is the first next() or send(None):
    // throw() and close() before it never reach the body, as nothing of a Python generator's
    // body has run by then.
    virtual py::object step(py::handle sent, py::handle thrown) = 0;

    // The Python objects the body holds, for the cycle collector. The body is destroyed (not
    // stepped again) when the generator ends or the collector clears it.
    virtual int traverse(visitproc visit, void* arg) = 0;
};

// Raises `exception` (an instance) again, as a body that does not handle it lets it through.
[[noreturn]] void rethrow(py::handle exception);

// A generator object that runs `body`, with the __name__ and __qualname__ (strings) of the
// generator function it stands for.
py::object make_generator(std::unique_ptr<GeneratorBody> body, py::handle name,
                          py::handle qualname);

}  // namespace pyrt
