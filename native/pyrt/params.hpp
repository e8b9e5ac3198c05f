// Arguments read by name: a body names the parameter it reads, and the name is turned into a
// position once, when the function is made, so a read costs what call[<number>] costs while an
// edit of the signature text can no longer shift what a body reads.
//
//     // The parameters that create() reads.
//     static struct : pyrt::Params {
//         PYRT_PARAM(width);
//         PYRT_PARAM(height);
//     } create_p;
//
//     static py::object create(pyrt::Call& call) { ... call[create_p.width] ... }
//
//     c.method("create", "(self, width: float, height: float = 1.0)", create, create_p);
//
// Making the function fails (ValueError, naming the function and the parameter) when a name is
// not one of its parameters, and when one group serves two functions that place a name at two
// different positions. Included by pyrt.hpp; not meant to be included on its own.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

namespace pyrt {

class Params;

// One parameter name of one group; read as call[param].
class Param {
  public:
    Param(Params& group, const char* name);
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const char* name() const { return name_; }
    // The parameter's place among the bound values (see Call).
    std::size_t index() const {
        assert(index_ != kUnbound && "pyrt: a parameter read before its function was made");
        return index_;
    }

  private:
    friend class Params;
    friend void detail::check_param_read(const Call& call, const Param& param);
    static constexpr std::size_t kUnbound = static_cast<std::size_t>(-1);
    const Params* group_;
    const char* name_;
    std::size_t index_ = kUnbound;
};

// The parameters that one body (or several bodies of the same parameter layout) reads. Declare
// it `static`, with its Param members in a struct derived from it; the one-interpreter rule
// makes the resolved positions valid for the life of the process.
class Params {
  public:
    Params() = default;
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    // Resolves every member against the parameters of `function` (one of ours).
    void bind(py::handle function);
    // Whether `function` was bound to this group (for the checks of debug builds).
    bool serves(py::handle function) const;

  private:
    friend class Param;
    std::vector<Param*> members_;
    std::vector<PyObject*> functions_;  // not owned: compared only
};

inline py::handle Call::operator[](const Param& p) const {
#ifndef NDEBUG
    detail::check_param_read(*this, p);
#endif
    return locals_[p.index()];
}

// `signature` with its bare `*` removed, so that the keyword-only parameters become
// positional-or-keyword ones in the same places: the form a private creator takes when a public
// method with the keyword-only form hands its arguments on positionally. ValueError when the
// text has no bare `*`.
std::string positional_form(const char* signature);

}  // namespace pyrt

// Declares a member Param of a Params group whose name is the C++ identifier.
#define PYRT_PARAM(identifier) ::pyrt::Param identifier = ::pyrt::Param(*this, #identifier)
