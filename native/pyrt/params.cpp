// Parameter names resolved to positions when a function is made.
#include <algorithm>
#include <string_view>

#include "pyrt/internal.hpp"

namespace pyrt {

Param::Param(Params& group, const char* name) : group_(&group), name_(name) {
    group.members_.push_back(this);
}

namespace {

// The place of `name` among the bound values; names.size() when it is not there.
std::size_t position_of(const std::vector<PyObject*>& names, const char* name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (PyUnicode_CompareWithASCIIString(names[i], name) == 0) return i;
    return names.size();
}

[[noreturn]] void refuse(py::handle function, const char* format, const char* param,
                         std::size_t a = 0, std::size_t b = 0) {
    static const Name qualname_key("__qualname__");
    py::object qualname = getattr(function, qualname_key);
    PyErr_Format(PyExc_ValueError, format, param, qualname.ptr(), a, b);
    throw_python_error();
}

}  // namespace

// Every member is checked before any is set, so that a refused function leaves the group as it
// was for the functions already made with it.
void Params::bind(py::handle function) {
    const std::vector<PyObject*>& names = detail::parameter_names(function);
    for (const Param* p : members_) {
        std::size_t i = position_of(names, p->name_);
        if (i == names.size()) refuse(function, "no parameter '%s' in %U()", p->name_);
        if (p->index_ != Param::kUnbound && p->index_ != i)
            refuse(function,
                   "parameter '%s' of %U() is at position %zu, but at %zu in another function "
                   "that reads it",
                   p->name_, i, p->index_);
    }
    for (Param* p : members_) p->index_ = position_of(names, p->name_);
    functions_.push_back(function.ptr());
}

bool Params::serves(py::handle function) const {
    return std::find(functions_.begin(), functions_.end(), function.ptr()) != functions_.end();
}

void detail::check_param_read(const Call& call, const Param& param) {
    // Our own code is wrong: there is no caller to report it to.
    if (!param.group_->serves(call.function()) || param.index() >= call.size())
        Py_FatalError("pyrt: a body read a parameter that its function was not made with");
}

std::string positional_form(const char* signature) {
    static constexpr std::string_view marker = "*, ";
    std::string text(signature);
    // The bare `*` stands right after the opening parenthesis or after ", ".
    auto bare = [&](std::size_t at) {
        return (at >= 1 && text[at - 1] == '(') || (at >= 2 && text.compare(at - 2, 2, ", ") == 0);
    };
    std::size_t at = text.find(marker);
    while (at != std::string::npos && !bare(at)) at = text.find(marker, at + 1);
    if (at == std::string::npos) {
        PyErr_Format(PyExc_ValueError, "signature without a bare '*': %s", signature);
        throw_python_error();
    }
    text.erase(at, marker.size());
    return text;
}

ClassBuilder& ClassBuilder::method(const char* name, const char* signature, Impl impl,
                                   Params& params, const char* doc, unsigned flags) {
    set(name, wrap(make(name, signature, impl, doc, &params), flags));
    return *this;
}

// A refused function fails the module body, so it does not matter that it was bound first.
py::object Module::function(const char* name, const char* signature, Impl impl, Params& params,
                            const char* doc) {
    py::object f = function(name, signature, impl, doc);
    params.bind(f);
    return f;
}

}  // namespace pyrt
