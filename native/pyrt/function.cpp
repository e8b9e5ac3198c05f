// The function type: a C++ body behind a Python function's behaviour.
//
// Binding follows CPython 3.11's rules for a `def` step by step (keywords in call order, then too
// many positional, then missing positional, then missing keyword-only), so that every TypeError
// carries the interpreter's own text.
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "pyrt/internal.hpp"
#include "pyrt/interp.hpp"

namespace pyrt {

using detail::ParamKind;

namespace {

// What binding needs of a signature; built once per function.
struct Spec {
    // A name's index is also the index of its local. For (a, *args, k, **kw) the order is a, k,
    // args, kw, with total() 2 and nlocals() 4.
    std::vector<PyObject*> names;  // strong refs: positional, keyword-only, *args, **kwargs
    Py_ssize_t argcount = 0;       // positional-or-keyword
    Py_ssize_t kwonlycount = 0;
    bool varargs = false;
    bool varkw = false;
    // Lets a call with exactly argcount positional arguments pass the caller's array straight to
    // the body.
    bool simple = false;  // positional-or-keyword parameters only

    // The keyword-only defaults as last read from __kwdefaults__, valid while that dict holds
    // the state it had then (borrowed: the dict holds them).
    interp::DictState kw_seen;
    // One entry per keyword-only parameter, so entry i belongs to names[argcount + i]; nullptr
    // means that the parameter is required.
    std::vector<PyObject*> kw_values;
    std::vector<PyObject*> kw_none;  // all nullptr: no __kwdefaults__

    Py_ssize_t total() const { return argcount + kwonlycount; }
    Py_ssize_t nlocals() const { return total() + (varargs ? 1 : 0) + (varkw ? 1 : 0); }

    ~Spec() {
        for (PyObject* n : names) Py_XDECREF(n);
    }
};

}  // namespace

// The object fields other than weakreflist are owned references, or null when absent. The type's
// slots find vectorcall, dict and weakreflist by their offsets in this struct.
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
    // Shared with the class builder, which fills it only after the class exists; null for a
    // function outside a class.
    PyObject* classcell;
    PyObject* weakreflist;
    // Owned, and freed only in function_dealloc: calls and __signature__ read it without a null
    // check, so it has to last as long as the object.
    Spec* spec;
    Impl impl;
};

namespace {

PyTypeObject* function_type();

// Runs the body; no C++ exception leaves here.
PyObject* invoke(FunctionObject* f, PyObject* const* locals, std::size_t n) {
    try {
        // The body works on borrowed pointers: whoever calls invoke must hold the values in locals
        // until it returns.
        Call call(f, locals, n);
        py::object result = f->impl(call);
        // The interpreter requires an exception with every null result. One the body has already
        // set is kept; a null without one becomes a SystemError.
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
        // Up to 16 values fit in the object itself, so only a function with 17 or more locals pays
        // for an allocation.
        if (n_ > kInline) heap_.reset(new PyObject*[static_cast<std::size_t>(n_)]);
        data_ = heap_ ? heap_.get() : inline_;
        // Null marks a slot that is not bound yet. bind tests for it, and the destructor relies on
        // it to release an array that was only partly filled when binding failed.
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
    // May point at inline_ in this same object, so a Locals has to stay where it was built.
    PyObject** data_;
};

void too_many_positional(FunctionObject* f, Py_ssize_t given, Locals& locals) {
    const Spec& s = *f->spec;
    // Runs after the keywords are bound, so a filled slot in this range is a keyword-only argument
    // the caller passed.
    Py_ssize_t kwonly_given = 0;
    for (Py_ssize_t i = s.argcount; i < s.total(); ++i)
        if (locals[i]) ++kwonly_given;
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    bool plural;
    py::object sig;
    if (defcount) {
        // A range takes the plural even when it ends in 1, as in "from 0 to 1 positional
        // arguments".
        plural = true;
        sig = steal(PyUnicode_FromFormat("from %zd to %zd", s.argcount - defcount, s.argcount));
    } else {
        plural = s.argcount != 1;
        sig = steal(PyUnicode_FromFormat("%zd", s.argcount));
    }
    py::object kwonly_sig;
    // For f(a, b=1, *, k) called as f(1, 2, 3, k=4), the text reads "f() takes from 1 to 2
    // positional arguments but 3 positional arguments (and 1 keyword-only argument) were given".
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

// Call this only when at least one argument is missing: the last branch below expects three or
// more names and would index before the start of an empty list. defcount matters only for
// positional parameters.
void missing_arguments(FunctionObject* f, bool positional, Py_ssize_t defcount, Locals& locals) {
    const Spec& s = *f->spec;
    Py_ssize_t start = positional ? 0 : s.argcount;
    Py_ssize_t end = positional ? s.argcount - defcount : s.total();
    py::list names;
    for (Py_ssize_t i = start; i < end; ++i) {
        // The repr supplies the quotes that the message shows around each name.
        if (!locals[i]) names.append(steal(PyObject_Repr(s.names[static_cast<std::size_t>(i)])));
    }
    Py_ssize_t len = static_cast<Py_ssize_t>(names.size());
    py::object text;
    if (len == 1) {
        text = names[0];
    } else if (len == 2) {
        text = steal(PyUnicode_FromFormat("%U and %U", names[0].ptr(), names[1].ptr()));
    } else {
        // For 'a', 'b', 'c' the tail is ", 'b', and 'c'". The slice then leaves only 'a' for the
        // join, and the two parts give "'a', 'b', and 'c'". The tail has to be built first, since
        // the slice removes its names from the list.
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
    // Callers ask only when there is at least one keyword-only parameter, so this array is not
    // empty and a null result can only mean failure.
    if (!d) return s.kw_none.data();
    if (!s.kw_seen.holds(d)) {
        s.kw_values.assign(static_cast<std::size_t>(s.kwonlycount), nullptr);
        for (Py_ssize_t i = 0; i < s.kwonlycount; ++i) {
            PyObject* v =
                PyDict_GetItemWithError(d, s.names[static_cast<std::size_t>(s.argcount + i)]);
            // A null lookup means either that the key is absent, which is fine, or that the lookup
            // failed; only the error indicator tells them apart.
            if (!v && PyErr_Occurred()) {
                // kw_values is partly overwritten by now, so the state captured earlier must no
                // longer vouch for it at the next call.
                s.kw_seen.clear();
                return nullptr;
            }
            s.kw_values[static_cast<std::size_t>(i)] = v;
        }
        s.kw_seen.capture(d);
    }
    return s.kw_values.data();
}

// Binds as CPython's initialize_locals does; false with an exception set on failure.
bool bind(FunctionObject* f, PyObject* const* args, Py_ssize_t argcount, PyObject* kwnames,
          Locals& locals) {
    const Spec& s = *f->spec;
    const Py_ssize_t co_argcount = s.argcount;
    const Py_ssize_t total = s.total();

    PyObject* kwdict = nullptr;
    if (s.varkw) {
        kwdict = PyDict_New();
        if (!kwdict) return false;
        // Stored in its slot at once, so that Locals releases it on every failure below. The slot
        // after the named parameters belongs to *args if there is one, and **kwargs follows it.
        locals[total + (s.varargs ? 1 : 0)] = kwdict;
    }

    // The number of arguments that land in named parameters. With 5 arguments for 3 parameters n
    // is 3, and the other 2 go to *args or are reported as too many further down.
    Py_ssize_t n = argcount > co_argcount ? co_argcount : argcount;
    for (Py_ssize_t j = 0; j < n; ++j) {
        Py_INCREF(args[j]);
        locals[j] = args[j];
    }
    if (s.varargs) {
        // Made even when nothing is left over: argcount - n is then 0 and the body gets an empty
        // tuple.
        PyObject* u = PyTuple_New(argcount - n);
        if (!u) return false;
        for (Py_ssize_t j = n; j < argcount; ++j) {
            Py_INCREF(args[j]);
            PyTuple_SET_ITEM(u, j - n, args[j]);
        }
        locals[total] = u;
    }

    if (kwnames) {
        Py_ssize_t kwcount = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < kwcount; ++i) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
            // Vectorcall puts the keyword values right after the positional ones. For f(1, 2, x=3)
            // the array is 1, 2, 3 and argcount is 2, so x has its value at index 2.
            PyObject* value = args[i + argcount];
            if (!keyword || !PyUnicode_Check(keyword)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
                return false;
            }
            Py_ssize_t j = 0;
            // The parameter names are interned, and so are the keywords written out in a Python
            // call, so comparing pointers usually settles it. Names built at run time need the
            // comparison by value below.
            for (j = 0; j < total; ++j)
                if (s.names[static_cast<std::size_t>(j)] == keyword) goto found;
            for (j = 0; j < total; ++j) {
                int cmp =
                    PyObject_RichCompareBool(keyword, s.names[static_cast<std::size_t>(j)], Py_EQ);
                if (cmp > 0) goto found;
                // A str subclass may define its own __eq__, and that can raise.
                if (cmp < 0) return false;
            }
            if (!kwdict) {
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                             f->qualname, keyword);
                return false;
            }
            if (PyDict_SetItem(kwdict, keyword, value) < 0) return false;
            continue;
        found:
            // The slot is already taken by a positional argument or an earlier keyword, as with
            // f(1, a=2) where a is the first parameter.
            if (locals[j]) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             f->qualname, keyword);
                return false;
            }
            Py_INCREF(value);
            locals[j] = value;
        }
    }

    // Tested only after the keywords, because the message counts the keyword-only arguments that
    // were bound.
    if (argcount > co_argcount && !s.varargs) {
        too_many_positional(f, argcount, locals);
        return false;
    }

    if (argcount < co_argcount) {
        PyObject* defaults = f->defaults;
        Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
        // The index of the first parameter with a default: 3 parameters and 2 defaults give m = 1.
        // Parameters before it must come from the call, and those below argcount already have.
        Py_ssize_t m = co_argcount - defcount;
        Py_ssize_t missing = 0;
        for (Py_ssize_t i = argcount; i < m; ++i)
            if (!locals[i]) ++missing;
        if (missing) {
            missing_arguments(f, true, defcount, locals);
            return false;
        }
        // Skips defaults whose parameters were filled by position. With 3 parameters, 2 defaults
        // and 2 arguments, n is 2 and m is 1, so i starts at 1 and only the last parameter can
        // take its default.
        Py_ssize_t i = n > m ? n - m : 0;
        for (; i < defcount; ++i) {
            // A keyword may have filled this slot already, and an argument from the call wins over
            // the default.
            if (!locals[m + i]) {
                PyObject* def = PyTuple_GET_ITEM(defaults, i);
                Py_INCREF(def);
                locals[m + i] = def;
            }
        }
    }

    if (s.kwonlycount > 0) {
        Py_ssize_t missing = 0;
        PyObject* const* kwdefs = nullptr;
        for (Py_ssize_t i = co_argcount; i < total; ++i) {
            if (locals[i]) continue;
            // Fetched at the first keyword-only parameter the call left out, so a call that passes
            // them all never reads the defaults.
            if (!kwdefs && !(kwdefs = kwonly_defaults(f))) return false;
            if (PyObject* def = kwdefs[i - co_argcount]) {
                // Locals releases every slot it holds, so a default needs a reference of its own
                // just like an argument.
                Py_INCREF(def);
                locals[i] = def;
                continue;
            }
            ++missing;
        }
        if (missing) {
            missing_arguments(f, false, -1, locals);
            return false;
        }
    }
    return true;
}

// Positional arguments only, the rest from the defaults: the common call of a method with
// optional settings. Returns false, having done nothing, when an argument is missing, so that
// full binding reports it.
bool call_with_defaults(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs,
                        PyObject*& result) {
    const Spec& s = *f->spec;
    // Holds borrowed pointers for the positional part. function_vectorcall has already checked
    // that the slots fit in this array, that nargs is not above argcount, and that there are no
    // keywords, *args or **kwargs.
    PyObject* locals[kFastLocals];
    for (Py_ssize_t i = 0; i < nargs; ++i) locals[i] = args[i];
    PyObject* defaults = f->defaults;
    if (nargs < s.argcount) {
        Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
        Py_ssize_t m = s.argcount - defcount;
        if (nargs < m) return false;
        // Defaults line up with the last parameters. With 4 parameters, 2 defaults and 3
        // arguments, m is 2, so local 3 takes default 1.
        for (Py_ssize_t i = nargs; i < s.argcount; ++i)
            locals[i] = PyTuple_GET_ITEM(defaults, i - m);
    }
    if (s.kwonlycount) {
        PyObject* const* kwdefs = kwonly_defaults(f);
        if (!kwdefs) {
            // True with a null result means that the call failed with its exception set. Returning
            // false would make the caller start full binding while an exception is pending.
            result = nullptr;
            return true;
        }
        // A separate pass before any reference is taken, so that giving up here leaves nothing to
        // undo.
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
    // Only the keyword-only defaults took references of their own; the other slots are covered by
    // the caller and the defaults tuple.
    for (Py_ssize_t i = s.argcount; i < s.total(); ++i) Py_DECREF(locals[i]);
    return true;
}

// Tries the cheapest route first: the caller's array as it is, then a stack array completed from
// the defaults, then full binding. Only full binding handles keywords, *args and **kwargs and
// reports missing or surplus arguments.
PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
    auto* f = reinterpret_cast<FunctionObject*>(callable);
    const Spec& s = *f->spec;
    // The raw value can carry a flag bit beside the count, so it must not be used as a number
    // directly.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (s.simple && nargs == s.argcount && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {
        // The caller keeps the arguments alive for the duration of the call.
        return invoke(f, args, static_cast<std::size_t>(nargs));
    }
    // The limit on nlocals matches the size of the stack array in call_with_defaults.
    if (!s.varargs && !s.varkw && nargs <= s.argcount && s.nlocals() <= kFastLocals &&
        (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {
        PyObject* result = nullptr;
        if (call_with_defaults(f, args, nargs, result)) return result;
    }
    // Binding reads the defaults containers; keep them alive even if the body replaces them.
    py::object hold_defaults = py::reinterpret_borrow<py::object>(f->defaults);
    py::object hold_kwdefaults = py::reinterpret_borrow<py::object>(f->kwdefaults);
    // Destroyed only after invoke has produced its result, so the bound values outlive the body.
    Locals locals(s.nlocals());
    if (!bind(f, args, nargs, kwnames, locals)) return nullptr;
    return invoke(f, locals.data(), static_cast<std::size_t>(s.nlocals()));
}

// --- the type's slots ---

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    // The names in spec are strings and the cached keyword-only defaults are borrowed from
    // kwdefaults, so spec adds nothing to visit.
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    Py_VISIT(f->globals);
    // A method, its cell and its class refer to each other in a cycle, which the collector can
    // only find through this field.
    Py_VISIT(f->classcell);
    return 0;
}

int function_clear(PyObject* self) {
    // Py_CLEAR sets a field to null before it drops the reference, so Python code run by a
    // destructor never finds a dangling pointer here.
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->classcell);
    return 0;
}

void function_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Must come first: a collection started while the fields are being released must not traverse
    // this object.
    PyObject_GC_UnTrack(self);
    // Weak reference callbacks may run Python code, so they come before the fields are cleared.
    if (f->weakreflist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    delete f->spec;
    PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    // Access through the class gives the function itself; access through an instance gives a
    // method bound to it.
    if (obj == Py_None || obj == nullptr) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

// --- attributes ---

FunctionObject* fn(PyObject* self) {
    return reinterpret_cast<FunctionObject*>(self);
}

PyObject* get_or_none(PyObject* v) {
    // Returns a new reference in both cases, as a getter must.
    PyObject* r = v ? v : Py_None;
    Py_INCREF(r);
    return r;
}

int set_str(PyObject* value, PyObject** slot, const char* what) {
    // A null value is how Python asks a setter to delete the attribute; it is refused here like a
    // value that is not a string.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    // The new reference is taken before the old one is dropped, so assigning the current value
    // again is fine.
    Py_INCREF(value);
    Py_SETREF(*slot, value);
    return 0;
}

PyObject* get_name(PyObject* self, void*) {
    return get_or_none(fn(self)->name);
}
int set_name(PyObject* self, PyObject* v, void*) {
    return set_str(v, &fn(self)->name, "__name__");
}
PyObject* get_qualname(PyObject* self, void*) {
    return get_or_none(fn(self)->qualname);
}
int set_qualname(PyObject* self, PyObject* v, void*) {
    return set_str(v, &fn(self)->qualname, "__qualname__");
}

PyObject* get_module(PyObject* self, void*) {
    return get_or_none(fn(self)->module);
}
int set_module(PyObject* self, PyObject* v, void*) {
    // Deleting the attribute arrives as null and empties the field, which the getter then shows as
    // None.
    Py_XINCREF(v);
    Py_XSETREF(fn(self)->module, v);
    return 0;
}

PyObject* get_doc(PyObject* self, void*) {
    return get_or_none(fn(self)->doc);
}
int set_doc(PyObject* self, PyObject* v, void*) {
    Py_XINCREF(v);
    Py_XSETREF(fn(self)->doc, v);
    return 0;
}

PyObject* get_defaults(PyObject* self, void*) {
    return get_or_none(fn(self)->defaults);
}
int set_defaults(PyObject* self, PyObject* v, void*) {
    // None and deletion both remove the defaults. Binding reads the field at each call, so a
    // change applies from the next one.
    if (v == Py_None) v = nullptr;
    if (v && !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XINCREF(v);
    Py_XSETREF(fn(self)->defaults, v);
    return 0;
}

PyObject* get_kwdefaults(PyObject* self, void*) {
    return get_or_none(fn(self)->kwdefaults);
}
int set_kwdefaults(PyObject* self, PyObject* v, void*) {
    // The cached values need no reset here: kwonly_defaults checks the current dict against the
    // captured state before it uses them.
    if (v == Py_None) v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XINCREF(v);
    Py_XSETREF(fn(self)->kwdefaults, v);
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = fn(self);
    if (!f->annotations) {
        // The new dict is kept in the function, so that what a caller writes into it is still
        // there at the next read.
        f->annotations = PyDict_New();
        if (!f->annotations) return nullptr;
    }
    Py_INCREF(f->annotations);
    return f->annotations;
}
int set_annotations(PyObject* self, PyObject* v, void*) {
    if (v == Py_None) v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XINCREF(v);
    Py_XSETREF(fn(self)->annotations, v);
    return 0;
}

PyObject* get_globals(PyObject* self, void*) {
    return get_or_none(fn(self)->globals);
}

// inspect.Signature built from the current defaults and annotations, as inspect does for a def.
PyObject* get_signature(PyObject* self, void*) {
    static const Name inspect_name("inspect"), parameter_name("Parameter"),
        signature_name("Signature"), default_name("default"), annotation_name("annotation"),
        return_annotation_name("return_annotation"), return_key("return"),
        pos_or_kw("POSITIONAL_OR_KEYWORD"), var_pos("VAR_POSITIONAL"), kw_only("KEYWORD_ONLY"),
        var_kw("VAR_KEYWORD");
    // The interpreter calls this getter from C, so a C++ exception has to end here as a null
    // result with the Python exception set.
    try {
        FunctionObject* f = fn(self);
        const Spec& s = *f->spec;
        py::object inspect = steal(PyImport_Import(inspect_name.ptr()));
        py::object Parameter = getattr(inspect, parameter_name);
        py::object Signature = getattr(inspect, signature_name);
        py::object ann = f->annotations ? borrow(f->annotations) : py::object(py::dict());
        Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
        // With 3 parameters and 1 default this is 2, so only the last parameter gets one. Without
        // defaults it equals argcount and no parameter qualifies.
        Py_ssize_t first_default = s.argcount - defcount;

        py::list params;
        // Builds one Parameter. A missing default or annotation is left out of the keywords, so
        // inspect marks it as empty; passing None would instead declare None as the value.
        auto add = [&](Py_ssize_t i, const Name& kind, PyObject* def) {
            PyObject* name = s.names[static_cast<std::size_t>(i)];
            py::object kwargs = py::dict();
            if (def && PyDict_SetItem(kwargs.ptr(), default_name.ptr(), def) < 0)
                throw_python_error();
            PyObject* a = PyDict_GetItemWithError(ann.ptr(), name);
            if (!a && PyErr_Occurred()) throw_python_error();
            if (a && PyDict_SetItem(kwargs.ptr(), annotation_name.ptr(), a) < 0)
                throw_python_error();
            py::object args = py::make_tuple(py::handle(name), getattr(Parameter, kind));
            params.append(steal(PyObject_Call(Parameter.ptr(), args.ptr(), kwargs.ptr())));
        };
        for (Py_ssize_t i = 0; i < s.argcount; ++i) {
            PyObject* def = nullptr;
            if (i >= first_default) def = PyTuple_GET_ITEM(f->defaults, i - first_default);
            add(i, pos_or_kw, def);
        }
        // inspect.Signature insists on *args before the keyword-only parameters, although its name
        // is stored after theirs, at index total().
        if (s.varargs) add(s.total(), var_pos, nullptr);
        for (Py_ssize_t i = s.argcount; i < s.total(); ++i) {
            PyObject* def = nullptr;
            if (f->kwdefaults) {
                def = PyDict_GetItemWithError(f->kwdefaults, s.names[static_cast<std::size_t>(i)]);
                if (!def && PyErr_Occurred()) throw_python_error();
            }
            add(i, kw_only, def);
        }
        if (s.varkw) add(s.total() + (s.varargs ? 1 : 0), var_kw, nullptr);

        py::object kwargs = py::dict();
        PyObject* ret = PyDict_GetItemWithError(ann.ptr(), return_key.ptr());
        if (!ret && PyErr_Occurred()) throw_python_error();
        if (ret && PyDict_SetItem(kwargs.ptr(), return_annotation_name.ptr(), ret) < 0)
            throw_python_error();
        py::object args = py::make_tuple(params);
        return steal(PyObject_Call(Signature.ptr(), args.ptr(), kwargs.ptr())).release().ptr();
    } catch (const PythonError&) {
        // PythonError leaves the Python exception in place, while error_already_set has taken it
        // out and must restore it.
        return nullptr;
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
}

// The class whose body defined the method. inspect.getdoc and pydoc find the docstring a method
// inherits through it (for a def they go through __qualname__, which they do only for real
// functions); a function outside a class has none, as a def has none.
PyObject* get_objclass(PyObject* self, void*) {
    FunctionObject* f = fn(self);
    // The cell is also empty while the class is still being built. AttributeError is what makes
    // hasattr answer False in both cases.
    PyObject* cls = f->classcell ? PyCell_GET(f->classcell) : nullptr;
    if (!cls) {
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '__objclass__'",
                     Py_TYPE(self)->tp_name);
        return nullptr;
    }
    Py_INCREF(cls);
    return cls;
}

PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__objclass__", get_objclass, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickled, copied and deep-copied by reference, as a def is: a string tells pickle to save the
// object as a global named by the module and this qualified name, and tells copy to keep it.
PyObject* function_reduce(PyObject* self, PyObject*) {
    return get_qualname(self, nullptr);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* function_type() {
    // Set up once, at the first use; later calls return the same type.
    static PyTypeObject* type = [] {
        static PyTypeObject t{};
        // Static storage starts at zero, so the type has to be given the reference that keeps it
        // alive.
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
        t.tp_name = "pyrt.function";
        t.tp_basicsize = sizeof(FunctionObject);
        // The method descriptor flag lets the interpreter run obj.m(x) by passing obj as the first
        // argument without creating a bound method. That is valid because function_descr_get binds
        // in just this way.
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                     Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        t.tp_call = PyVectorcall_Call;
        t.tp_dealloc = function_dealloc;
        t.tp_traverse = function_traverse;
        t.tp_clear = function_clear;
        t.tp_repr = function_repr;
        t.tp_descr_get = function_descr_get;
        t.tp_getset = function_getset;
        t.tp_methods = function_methods;
        // Gives each function a __dict__, which abc.abstractmethod needs to store its mark on the
        // function.
        t.tp_dictoffset = offsetof(FunctionObject, dict);
        t.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
        t.tp_doc = nullptr;
        if (PyType_Ready(&t) < 0) throw_python_error();
        return &t;
    }();
    return type;
}

py::object unicode(const std::string& s) {
    return steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

}  // namespace

bool is_function(py::handle obj) {
    // An exact comparison is enough, because the type does not carry the flag that would allow
    // subclasses.
    return Py_TYPE(obj.ptr()) == function_type();
}

// The text in the spec is copied into Python strings, so its pointers need to last only for this
// call. The globals and the cell are kept with references of their own.
py::object make_function(const FunctionSpec& in) {
    detail::SignatureText text;
    try {
        text = detail::parse_signature(in.signature);
    } catch (const std::invalid_argument& e) {
        PyErr_Format(PyExc_ValueError, "invalid signature of %s%s: %s", in.qualname, in.signature,
                     e.what());
        throw_python_error();
    }

    auto spec = std::make_unique<Spec>();
    py::list defaults;
    py::dict kwdefaults;
    py::dict annotations;
    PyObject* varargs_name = nullptr;
    PyObject* varkw_name = nullptr;
    std::vector<PyObject*> kwonly_names;
    // Runs once for each default while the function is made, in parameter order, as a def does;
    // every call then shares the resulting object.
    auto evaluate = [&](const detail::ParamText& p) {
        try {
            return detail::evaluate_default(p.default_text, in.local_ns, in.globals);
        } catch (const std::invalid_argument& e) {
            PyErr_Format(PyExc_ValueError, "invalid default of %s(%s): %s", in.qualname,
                         p.name.c_str(), e.what());
            throw_python_error();
        } catch (const PythonError&) {
            // Keep the cause (a NameError, an AttributeError) and say where it came from.
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            // Normalizing turns the value into a real exception instance, which both the message
            // and the cause below need.
            PyErr_NormalizeException(&type, &value, &tb);
            PyErr_Format(PyExc_ValueError, "default of %s(%s) cannot be evaluated: %S", in.qualname,
                         p.name.c_str(), value ? value : Py_None);
            PyObject *t2, *v2, *tb2;
            PyErr_Fetch(&t2, &v2, &tb2);
            PyErr_NormalizeException(&t2, &v2, &tb2);
            if (value) PyException_SetCause(v2, value);  // steals value
            Py_XDECREF(type);
            Py_XDECREF(tb);
            // Puts the ValueError, now with its cause, back as the current exception for the
            // PythonError that is thrown on.
            PyErr_Restore(t2, v2, tb2);
            throw;
        }
    };
    for (const detail::ParamText& p : text.params) {
        // Interned so that bind can match most keywords by pointer.
        py::object name = steal(PyUnicode_InternFromString(p.name.c_str()));
        if (!p.annotation.empty()) annotations[name] = unicode(p.annotation);
        switch (p.kind) {
            case ParamKind::PositionalOrKeyword:
                spec->names.push_back(name.release().ptr());
                ++spec->argcount;
                // Only the values are stored, in order: binding matches them to the last
                // positional parameters.
                if (!p.default_text.empty()) defaults.append(evaluate(p));
                break;
            case ParamKind::KeywordOnly:
                // Takes a second reference for the spec, since name is still needed as the key in
                // kwdefaults below.
                kwonly_names.push_back(name.inc_ref().ptr());
                ++spec->kwonlycount;
                if (!p.default_text.empty()) kwdefaults[name] = evaluate(p);
                break;
            case ParamKind::VarPositional:
                spec->varargs = true;
                varargs_name = name.release().ptr();
                break;
            case ParamKind::VarKeyword:
                spec->varkw = true;
                varkw_name = name.release().ptr();
                break;
        }
    }
    // Appended after the loop because a signature has *args before the keyword-only parameters,
    // while the locals have it after them. (a, *args, k) becomes a, k, args.
    for (PyObject* n : kwonly_names) spec->names.push_back(n);
    if (varargs_name) spec->names.push_back(varargs_name);
    if (varkw_name) spec->names.push_back(varkw_name);
    spec->simple = spec->kwonlycount == 0 && !spec->varargs && !spec->varkw;
    spec->kw_none.assign(static_cast<std::size_t>(spec->kwonlycount), nullptr);
    if (!text.return_annotation.empty())
        annotations[py::str("return")] = unicode(text.return_annotation);

    FunctionObject* f = PyObject_GC_New(FunctionObject, function_type());
    if (!f) throw_python_error();
    // Memory from PyObject_GC_New is uninitialized past the header. If a step below throws, result
    // destroys the object, and function_dealloc must then find null in the fields not yet set.
    std::memset(reinterpret_cast<char*>(f) + sizeof(PyObject), 0,
                sizeof(FunctionObject) - sizeof(PyObject));
    py::object result = steal(reinterpret_cast<PyObject*>(f));
    f->vectorcall = function_vectorcall;
    f->spec = spec.release();
    f->impl = in.impl;
    f->name = steal(PyUnicode_InternFromString(in.name)).release().ptr();
    f->qualname = steal(PyUnicode_FromString(in.qualname)).release().ptr();
    // A borrowed reference, or null when the globals have no __name__; __module__ is then None.
    PyObject* module_name = PyDict_GetItemString(in.globals, "__name__");
    f->module = module_name ? (Py_INCREF(module_name), module_name) : (Py_INCREF(Py_None), Py_None);
    if (in.doc) {
        f->doc = steal(PyUnicode_FromString(in.doc)).release().ptr();
    } else {
        Py_INCREF(Py_None);
        f->doc = Py_None;
    }
    // An empty list leaves the field null, so __defaults__ reads as None and not as an empty
    // tuple.
    if (defaults.size()) f->defaults = steal(PyList_AsTuple(defaults.ptr())).release().ptr();
    if (kwdefaults.size()) f->kwdefaults = kwdefaults.release().ptr();
    f->annotations = annotations.release().ptr();
    Py_INCREF(in.globals);
    f->globals = in.globals;
    Py_XINCREF(in.classcell);
    f->classcell = in.classcell;
    // Tracked last, so the collector does not meet the object before its fields are set.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return result;
}

// --- Call ---

py::object Call::global(const Name& name) const {
    return lookup_global(func_->globals, name);
}

namespace {

// While the globals dict holds the state it had at a lookup, the lookup finds the same value,
// which the dict keeps alive. Only dicts whose keys are all exact texts qualify: a lookup in them
// runs no Python code, so the answer depends on the contents alone.
struct GlobalSeen {
    interp::DictState dict;
    PyObject* name = nullptr;
    // Borrowed: valid only while the dict is in the captured state, so it must not be read before
    // that check.
    PyObject* value = nullptr;
};
constexpr std::size_t kGlobalSlots = 64;
// One entry per slot. Name and dict are both compared before an entry is used, so two lookups that
// share a slot merely evict each other and cost a fresh dict lookup.
GlobalSeen globals_seen[kGlobalSlots];
interp::DictState plain_seen;

bool plain_keys(PyObject* dict) {
    // Remembers a single dict, so the scan below is repeated when that dict changes or another one
    // was checked in between.
    if (plain_seen.holds(dict)) return true;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    plain_seen.capture(dict);
    return true;
}

}  // namespace

py::object lookup_global(PyObject* globals, const Name& name) {
    // Mixes both addresses into a slot from 0 to 63; the shifts drop low bits, which alignment
    // makes much alike in all addresses.
    const auto slot = ((reinterpret_cast<std::uintptr_t>(name.ptr()) >> 4) ^
                       (reinterpret_cast<std::uintptr_t>(globals) >> 6)) %
                      kGlobalSlots;
    GlobalSeen& seen = globals_seen[slot];
    if (seen.name == name.ptr() && seen.dict.holds(globals)) return borrow(seen.value);
    PyObject* v = PyDict_GetItemWithError(globals, name.ptr());
    // Only names found in the globals are remembered. A builtin is searched for in both dicts each
    // time, so a global defined later under the same name takes over at once.
    if (v && PyDict_CheckExact(globals) && plain_keys(globals) && seen.dict.capture(globals)) {
        seen.name = name.ptr();
        seen.value = v;
    }
    if (!v) {
        if (PyErr_Occurred()) throw_python_error();
        v = PyDict_GetItemWithError(detail::builtins_dict(), name.ptr());
        if (!v) {
            // An absent name becomes the NameError Python code would get, while an error from the
            // lookup itself is passed on unchanged.
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
            throw_python_error();
        }
    }
    return borrow(v);
}

py::handle Call::defining_class() const {
    // Empty until the class has been created, so a body that runs earlier gets the RuntimeError
    // below.
    PyObject* cls = func_->classcell ? PyCell_GET(func_->classcell) : nullptr;
    if (!cls) raise(PyExc_RuntimeError, "super(): __class__ cell not found");
    return cls;
}

py::object Call::super() const {
    if (size_ == 0) raise(PyExc_RuntimeError, "super(): no arguments");
    // Uses the form with two arguments, because super() without arguments reads the class and the
    // instance from a Python frame, and a C++ body has none.
    return call(reinterpret_cast<PyObject*>(&PySuper_Type), {defining_class(), self()});
}

py::handle Call::function() const {
    return reinterpret_cast<PyObject*>(func_);
}

PyObject* function_defaults(py::handle func) {
    // The caller must pass a pyrt function, as the cast does not check. The result is borrowed,
    // and null when there are no defaults.
    return reinterpret_cast<FunctionObject*>(func.ptr())->defaults;
}

const std::vector<PyObject*>& detail::parameter_names(py::handle function) {
    if (!is_function(function)) raise(PyExc_TypeError, "pyrt: parameters of a foreign function");
    // The reference points into the function's own spec, so it is valid only as long as the
    // function lives.
    return reinterpret_cast<FunctionObject*>(function.ptr())->spec->names;
}

}  // namespace pyrt
