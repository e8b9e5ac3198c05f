// Argument binding of our functions: a call's arguments become the body's bound values.
//
// Binding follows CPython 3.11's rules for a `def` step by step (keywords in call order, then too
// many positional, then missing positional, then missing keyword-only), so that every TypeError
// carries the interpreter's own text.
#include <algorithm>
#include <cstring>
#include <memory>

#include "pyrt/internal.hpp"

namespace pyrt {

using detail::Spec;

namespace {

// Runs the body; no C++ exception leaves here.
PyObject* invoke(FunctionObject* f, PyObject* const* locals, std::size_t n) {
    try {
        Call call(f, locals, n);
        py::object result = f->impl(call);
        if (!result) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_SystemError, "%U() returned no value", f->qualname);
            return nullptr;
        }
        return result.release().ptr();
    } catch (...) {
        const char* qualname = PyUnicode_AsUTF8(f->qualname);
        std::string where = std::string(qualname ? qualname : "?") + "()";
        set_error_from_exception(where.c_str());
    }
    return nullptr;
}

// Strong references to the bound values, released when the call is over.
class Locals {
  public:
    explicit Locals(Py_ssize_t n) : n_(n) {
        if (n_ > kInline) heap_.reset(new PyObject*[static_cast<std::size_t>(n_)]);
        data_ = heap_ ? heap_.get() : inline_;
        std::memset(data_, 0, sizeof(PyObject*) * static_cast<std::size_t>(n_));
    }
    ~Locals() {
        for (Py_ssize_t i = 0; i < n_; ++i) Py_XDECREF(data_[i]);
    }
    PyObject*& operator[](Py_ssize_t i) { return data_[i]; }
    PyObject** data() { return data_; }

  private:
    static constexpr Py_ssize_t kInline = 16;
    Py_ssize_t n_;
    PyObject* inline_[kInline];
    std::unique_ptr<PyObject*[]> heap_;
    PyObject** data_;
};

void too_many_positional(FunctionObject* f, Py_ssize_t given, Locals& locals) {
    const Spec& s = *f->spec;
    Py_ssize_t kwonly_given = 0;
    for (Py_ssize_t i = s.argcount; i < s.total(); ++i)
        if (locals[i]) ++kwonly_given;
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    bool plural;
    py::object sig;
    if (defcount) {
        plural = true;
        sig = steal(PyUnicode_FromFormat("from %zd to %zd", s.argcount - defcount, s.argcount));
    } else {
        plural = s.argcount != 1;
        sig = steal(PyUnicode_FromFormat("%zd", s.argcount));
    }
    py::object kwonly_sig;
    if (kwonly_given) {
        kwonly_sig = steal(PyUnicode_FromFormat(
            " positional argument%s (and %zd keyword-only argument%s)", given != 1 ? "s" : "",
            kwonly_given, kwonly_given != 1 ? "s" : ""));
    } else {
        kwonly_sig = steal(PyUnicode_FromString(""));
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 f->qualname, sig.ptr(), plural ? "s" : "", given, kwonly_sig.ptr(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

void missing_arguments(FunctionObject* f, bool positional, Py_ssize_t defcount, Locals& locals) {
    const Spec& s = *f->spec;
    Py_ssize_t start = positional ? 0 : s.argcount;
    Py_ssize_t end = positional ? s.argcount - defcount : s.total();
    py::list names;
    for (Py_ssize_t i = start; i < end; ++i) {
        if (!locals[i]) names.append(steal(PyObject_Repr(s.names[static_cast<std::size_t>(i)])));
    }
    Py_ssize_t len = static_cast<Py_ssize_t>(names.size());
    py::object text;
    if (len == 1) {
        text = names[0];
    } else if (len == 2) {
        text = steal(PyUnicode_FromFormat("%U and %U", names[0].ptr(), names[1].ptr()));
    } else {
        py::object tail =
            steal(PyUnicode_FromFormat(", %U, and %U", names[len - 2].ptr(), names[len - 1].ptr()));
        if (PyList_SetSlice(names.ptr(), len - 2, len, nullptr) < 0) throw_python_error();
        py::object head = steal(PyUnicode_Join(py::str(", ").ptr(), names.ptr()));
        text = steal(PyUnicode_Concat(head.ptr(), tail.ptr()));
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %i required %s argument%s: %U", f->qualname,
                 static_cast<int>(len), positional ? "positional" : "keyword-only",
                 len == 1 ? "" : "s", text.ptr());
}

constexpr Py_ssize_t kFastLocals = 16;

// The keyword-only defaults in parameter order (nullptr where a parameter has none), or nullptr
// with an exception set. Reading them costs a dict lookup each, so they are read again only
// when __kwdefaults__ changed.
PyObject* const* kwonly_defaults(FunctionObject* f) {
    Spec& s = *f->spec;
    PyObject* d = f->kwdefaults;
    if (!d) return s.kw_none.data();
    if (!s.kw_seen.holds(d)) {
        s.kw_values.assign(static_cast<std::size_t>(s.kwonlycount), nullptr);
        for (Py_ssize_t i = 0; i < s.kwonlycount; ++i) {
            PyObject* v =
                PyDict_GetItemWithError(d, s.names[static_cast<std::size_t>(s.argcount + i)]);
            if (!v && PyErr_Occurred()) {
                s.kw_seen.clear();
                return nullptr;
            }
            s.kw_values[static_cast<std::size_t>(i)] = v;
        }
        s.kw_seen.capture(d);
    }
    return s.kw_values.data();
}

// The positional arguments up to the parameters' count, the rest gathered into *args, and an
// empty **kwargs; false with an exception set on failure.
bool bind_positional(FunctionObject* f, PyObject* const* args, Py_ssize_t argcount,
                     Locals& locals) {
    const Spec& s = *f->spec;
    if (s.varkw) {
        PyObject* kwdict = PyDict_New();
        if (!kwdict) return false;
        locals[s.total() + (s.varargs ? 1 : 0)] = kwdict;
    }
    Py_ssize_t n = std::min(argcount, s.argcount);
    for (Py_ssize_t j = 0; j < n; ++j) {
        Py_INCREF(args[j]);
        locals[j] = args[j];
    }
    if (s.varargs) {
        PyObject* u = PyTuple_New(argcount - n);
        if (!u) return false;
        for (Py_ssize_t j = n; j < argcount; ++j) {
            Py_INCREF(args[j]);
            PyTuple_SET_ITEM(u, j - n, args[j]);
        }
        locals[s.total()] = u;
    }
    return true;
}

constexpr Py_ssize_t kNoParameter = -1;
constexpr Py_ssize_t kCompareFailed = -2;

// The index of the named parameter (positional-or-keyword or keyword-only): the same object
// first, as interned names usually are, then an equal text.
Py_ssize_t find_parameter(const Spec& s, PyObject* keyword) {
    for (Py_ssize_t j = 0; j < s.total(); ++j)
        if (s.names[static_cast<std::size_t>(j)] == keyword) return j;
    for (Py_ssize_t j = 0; j < s.total(); ++j) {
        int cmp = PyObject_RichCompareBool(keyword, s.names[static_cast<std::size_t>(j)], Py_EQ);
        if (cmp > 0) return j;
        if (cmp < 0) return kCompareFailed;
    }
    return kNoParameter;
}

bool bind_keyword(FunctionObject* f, PyObject* keyword, PyObject* value, Locals& locals) {
    const Spec& s = *f->spec;
    if (!keyword || !PyUnicode_Check(keyword)) {
        PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
        return false;
    }
    Py_ssize_t j = find_parameter(s, keyword);
    if (j == kCompareFailed) return false;
    if (j == kNoParameter) {
        if (!s.varkw) {
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                         f->qualname, keyword);
            return false;
        }
        PyObject* kwdict = locals[s.total() + (s.varargs ? 1 : 0)];
        return PyDict_SetItem(kwdict, keyword, value) == 0;
    }
    if (locals[j]) {
        PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname,
                     keyword);
        return false;
    }
    Py_INCREF(value);
    locals[j] = value;
    return true;
}

// The positional parameters that no argument gave, from __defaults__.
bool bind_positional_defaults(FunctionObject* f, Py_ssize_t argcount, Locals& locals) {
    const Spec& s = *f->spec;
    PyObject* defaults = f->defaults;
    Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
    Py_ssize_t m = s.argcount - defcount;
    for (Py_ssize_t i = argcount; i < m; ++i) {
        if (!locals[i]) {
            missing_arguments(f, true, defcount, locals);
            return false;
        }
    }
    for (Py_ssize_t i = std::max<Py_ssize_t>(argcount - m, 0); i < defcount; ++i) {
        if (!locals[m + i]) {
            PyObject* def = PyTuple_GET_ITEM(defaults, i);
            Py_INCREF(def);
            locals[m + i] = def;
        }
    }
    return true;
}

// The keyword-only parameters that no argument gave, from __kwdefaults__.
bool bind_kwonly_defaults(FunctionObject* f, Locals& locals) {
    const Spec& s = *f->spec;
    bool missing = false;
    PyObject* const* kwdefs = nullptr;
    for (Py_ssize_t i = s.argcount; i < s.total(); ++i) {
        if (locals[i]) continue;
        if (!kwdefs && !(kwdefs = kwonly_defaults(f))) return false;
        if (PyObject* def = kwdefs[i - s.argcount]) {
            Py_INCREF(def);
            locals[i] = def;
        } else {
            missing = true;
        }
    }
    if (missing) {
        missing_arguments(f, false, -1, locals);
        return false;
    }
    return true;
}

// Binds as CPython's initialize_locals does; false with an exception set on failure. What is
// bound so far belongs to `locals` and is released with it.
bool bind(FunctionObject* f, PyObject* const* args, Py_ssize_t argcount, PyObject* kwnames,
          Locals& locals) {
    const Spec& s = *f->spec;
    if (!bind_positional(f, args, argcount, locals)) return false;
    Py_ssize_t kwcount = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < kwcount; ++i) {
        if (!bind_keyword(f, PyTuple_GET_ITEM(kwnames, i), args[argcount + i], locals))
            return false;
    }
    if (argcount > s.argcount && !s.varargs) {
        too_many_positional(f, argcount, locals);
        return false;
    }
    if (argcount < s.argcount && !bind_positional_defaults(f, argcount, locals)) return false;
    return s.kwonlycount == 0 || bind_kwonly_defaults(f, locals);
}

// Positional arguments only, the rest from the defaults: the common call of a method with
// optional settings. Returns false, having done nothing, when an argument is missing, so that
// full binding reports it.
bool call_with_defaults(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs,
                        PyObject*& result) {
    const Spec& s = *f->spec;
    PyObject* locals[kFastLocals];
    for (Py_ssize_t i = 0; i < nargs; ++i) locals[i] = args[i];
    PyObject* defaults = f->defaults;
    if (nargs < s.argcount) {
        Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
        Py_ssize_t m = s.argcount - defcount;
        if (nargs < m) return false;
        for (Py_ssize_t i = nargs; i < s.argcount; ++i)
            locals[i] = PyTuple_GET_ITEM(defaults, i - m);
    }
    if (s.kwonlycount) {
        PyObject* const* kwdefs = kwonly_defaults(f);
        if (!kwdefs) {
            result = nullptr;
            return true;
        }
        for (Py_ssize_t i = 0; i < s.kwonlycount; ++i)
            if (!kwdefs[i]) return false;
        for (Py_ssize_t i = 0; i < s.kwonlycount; ++i) {
            // The body may change __kwdefaults__ while it runs.
            Py_INCREF(kwdefs[i]);
            locals[s.argcount + i] = kwdefs[i];
        }
    }
    // The tuple keeps the positional defaults alive even if __defaults__ is replaced.
    Py_XINCREF(defaults);
    result = invoke(f, locals, static_cast<std::size_t>(s.total()));
    Py_XDECREF(defaults);
    for (Py_ssize_t i = s.argcount; i < s.total(); ++i) Py_DECREF(locals[i]);
    return true;
}

}  // namespace

PyObject* detail::function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                                      PyObject* kwnames) {
    auto* f = reinterpret_cast<FunctionObject*>(callable);
    const Spec& s = *f->spec;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (s.simple && nargs == s.argcount && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {
        // The caller keeps the arguments alive for the duration of the call.
        return invoke(f, args, static_cast<std::size_t>(nargs));
    }
    if (!s.varargs && !s.varkw && nargs <= s.argcount && s.nlocals() <= kFastLocals &&
        (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {
        PyObject* result = nullptr;
        if (call_with_defaults(f, args, nargs, result)) return result;
    }
    // Binding reads the defaults containers; keep them alive even if the body replaces them.
    py::object hold_defaults = py::reinterpret_borrow<py::object>(f->defaults);
    py::object hold_kwdefaults = py::reinterpret_borrow<py::object>(f->kwdefaults);
    Locals locals(s.nlocals());
    if (!bind(f, args, nargs, kwnames, locals)) return nullptr;
    return invoke(f, locals.data(), static_cast<std::size_t>(s.nlocals()));
}

}  // namespace pyrt
