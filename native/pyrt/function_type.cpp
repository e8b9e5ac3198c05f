// The function type: a C++ body behind a Python function's behaviour, with the attributes and
// introspection of a `def`.
#include <cstring>
#include <memory>

#include "pyrt/internal.hpp"

namespace pyrt {

using detail::ParamKind;
using detail::Spec;

namespace {

// --- the type's slots ---

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    // The parameter names held by spec are not visited: they are plain strings, which cannot take
    // part in a reference cycle.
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
    Py_VISIT(f->classcell);
    return 0;
}

// Py_CLEAR nulls each field before dropping its reference, so code run by a destructor finds null
// there and not a dying object. The spec stays, as only function_dealloc frees it.
int function_clear(PyObject* self) {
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

// Untracking comes first, so that the collector cannot walk an object whose fields are being
// dropped. Weak references are cleared while those fields are still in place, and the spec, a
// plain C++ object, is deleted by hand.
void function_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    PyObject_GC_UnTrack(self);
    if (f->weakreflist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    delete f->spec;
    PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Reading the function through a class gives the function itself; reading it through an instance
// gives a bound method that passes the instance as first argument.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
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

// Returns a new reference in either case. A null field reads as None, because a getter that
// returned null would be signalling an error.
PyObject* get_or_none(PyObject* v) {
    PyObject* r = v ? v : Py_None;
    Py_INCREF(r);
    return r;
}

int set_str(PyObject* value, PyObject** slot, const char* what) {
    // A null value means the attribute is being deleted; it is refused with the same TypeError, so
    // a set name is only ever replaced by another string.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    // The new reference is taken before the old one is dropped, which also covers assigning the
    // object the slot already holds.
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
    // Any object is accepted here, and v is null on deletion: the field then becomes null and
    // get_module answers None.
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
    // None and deletion both store null, so the readers of this field have one "no defaults" case
    // to test.
    if (v == Py_None) v = nullptr;
    // get_signature reads the size and items with the unchecked PyTuple macros, and relies on this
    // check.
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
    // The field is null after None was assigned or the attribute deleted. The new dict is stored
    // and not just returned, so that entries a caller adds to it show up in later reads and in
    // __signature__.
    if (!f->annotations) {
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
    FunctionObject* f = fn(self);
    const Spec& s = *f->spec;
    py::object inspect = steal(PyImport_Import(inspect_name.ptr()));
    py::object Parameter = getattr(inspect, parameter_name);
    py::object Signature = getattr(inspect, signature_name);
    // An empty dict stands in for missing annotations, so the lookups below need no null test.
    py::object ann = f->annotations ? borrow(f->annotations) : py::object(py::dict());
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    // Defaults belong to the last positional parameters. For (a, b=1, c=2), argcount is 3 and
    // defcount 2, so first_default is 1: a gets none, b takes item 0 and c item 1. If a longer
    // tuple was assigned, this goes negative and the surplus items at the front are skipped: 3
    // defaults for 2 parameters give -1, so the first parameter takes item 1.
    Py_ssize_t first_default = s.argcount - defcount;

    py::list params;
    // Builds one inspect.Parameter from the name at index i. A null def or a missing annotation
    // leaves its keyword out, so that inspect marks it as empty, which differs from None.
    auto add = [&](Py_ssize_t i, const Name& kind, PyObject* def) {
        PyObject* name = s.names[static_cast<std::size_t>(i)];
        py::object kwargs = py::dict();
        if (def && PyDict_SetItem(kwargs.ptr(), default_name.ptr(), def) < 0) throw_python_error();
        PyObject* a = PyDict_GetItemWithError(ann.ptr(), name);
        // The lookup returns null both for a missing key and for a failure; only the error
        // indicator tells them apart.
        if (!a && PyErr_Occurred()) throw_python_error();
        if (a && PyDict_SetItem(kwargs.ptr(), annotation_name.ptr(), a) < 0) throw_python_error();
        py::object args = py::make_tuple(py::handle(name), getattr(Parameter, kind));
        params.append(steal(PyObject_Call(Parameter.ptr(), args.ptr(), kwargs.ptr())));
    };
    for (Py_ssize_t i = 0; i < s.argcount; ++i) {
        PyObject* def = nullptr;
        if (i >= first_default) def = PyTuple_GET_ITEM(f->defaults, i - first_default);
        add(i, pos_or_kw, def);
    }
    // The names are stored as positional, keyword-only, *args, **kwargs, but inspect.Signature
    // insists on *args before the keyword-only ones. For (a, *args, k, **kw) the stored order is
    // a, k, args, kw: total() is 2, args is at index 2 and kw at 3, and the indices are added in
    // the order 0, 2, 1, 3.
    if (s.varargs) add(s.total(), var_pos, nullptr);
    for (Py_ssize_t i = s.argcount; i < s.total(); ++i) {
        PyObject* def = nullptr;
        if (f->kwdefaults) {
            def = PyDict_GetItemWithError(f->kwdefaults, s.names[static_cast<std::size_t>(i)]);
            if (!def && PyErr_Occurred()) throw_python_error();
        }
        add(i, kw_only, def);
    }
    // The index moves up by one only when a *args name sits in front of this one.
    if (s.varkw) add(s.total() + (s.varargs ? 1 : 0), var_kw, nullptr);

    py::object kwargs = py::dict();
    PyObject* ret = PyDict_GetItemWithError(ann.ptr(), return_key.ptr());
    if (!ret && PyErr_Occurred()) throw_python_error();
    if (ret && PyDict_SetItem(kwargs.ptr(), return_annotation_name.ptr(), ret) < 0)
        throw_python_error();
    py::object args = py::make_tuple(params);
    return steal(PyObject_Call(Signature.ptr(), args.ptr(), kwargs.ptr())).release().ptr();
}

// The class whose body defined the method. inspect.getdoc and pydoc find the docstring a method
// inherits through it (for a def they go through __qualname__, which they do only for real
// functions); a function outside a class has none, as a def has none.
PyObject* get_objclass(PyObject* self, void*) {
    FunctionObject* f = fn(self);
    // A function without a cell and one whose cell is still empty are treated alike. The error is
    // an AttributeError, so hasattr() and getattr() with a default work as usual.
    PyObject* cls = f->classcell ? PyCell_GET(f->classcell) : nullptr;
    if (!cls) {
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '__objclass__'",
                     Py_TYPE(self)->tp_name);
        return nullptr;
    }
    Py_INCREF(cls);
    return cls;
}

// Entries with a null setter are read-only from Python. __signature__ is computed anew at each
// read, so it follows changes to the defaults and annotations.
PyGetSetDef function_getset[] = {
    {"__name__", guarded<get_name>, guarded<set_name>, nullptr, nullptr},
    {"__qualname__", guarded<get_qualname>, guarded<set_qualname>, nullptr, nullptr},
    {"__module__", guarded<get_module>, guarded<set_module>, nullptr, nullptr},
    {"__doc__", guarded<get_doc>, guarded<set_doc>, nullptr, nullptr},
    {"__defaults__", guarded<get_defaults>, guarded<set_defaults>, nullptr, nullptr},
    {"__kwdefaults__", guarded<get_kwdefaults>, guarded<set_kwdefaults>, nullptr, nullptr},
    {"__annotations__", guarded<get_annotations>, guarded<set_annotations>, nullptr, nullptr},
    {"__globals__", guarded<get_globals>, nullptr, nullptr, nullptr},
    {"__signature__", guarded<get_signature, "__signature__">, nullptr, nullptr, nullptr},
    {"__objclass__", guarded<get_objclass>, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickled, copied and deep-copied by reference, as a def is: a string tells pickle to save the
// object as a global named by the module and this qualified name, and tells copy to keep it.
PyObject* function_reduce(PyObject* self, PyObject*) {
    // The current __qualname__ is used, so assigning a new one changes the name pickle looks up.
    return get_qualname(self, nullptr);
}

PyMethodDef function_methods[] = {
    {"__reduce__", guarded<function_reduce>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* function_type() {
    // The lambda runs once, on the first call. If it throws, the static stays uninitialised and
    // the next call tries again.
    static PyTypeObject* type = [] {
        static PyTypeObject t{};
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
        t.tp_name = "pyrt.function";
        t.tp_basicsize = sizeof(FunctionObject);
        // The method-descriptor flag lets the interpreter call obj.method(x) by passing obj as
        // first argument without creating a bound method. That is only valid while
        // function_descr_get binds in exactly that way.
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                     Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        // Calls arriving with a tuple and a dict are forwarded to the same vectorcall entry, so
        // there is a single calling path.
        t.tp_call = PyVectorcall_Call;
        t.tp_dealloc = guarded<function_dealloc>;
        t.tp_traverse = guarded<function_traverse>;
        t.tp_clear = guarded<function_clear>;
        t.tp_repr = guarded<function_repr>;
        t.tp_descr_get = guarded<function_descr_get>;
        t.tp_getset = function_getset;
        t.tp_methods = function_methods;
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

// Turns the parser's C++ exception into a Python ValueError that names the function; other
// exceptions pass through unchanged.
detail::SignatureText parse_signature_of(const FunctionSpec& in) {
    try {
        return detail::parse_signature(in.signature);
    } catch (const std::invalid_argument& e) {
        PyErr_Format(PyExc_ValueError, "invalid signature of %s%s: %s", in.qualname, in.signature,
                     e.what());
        throw_python_error();
    }
}

py::object evaluate_default_of(const FunctionSpec& in, const detail::ParamText& p) {
    try {
        return detail::evaluate_default(p.default_text, in.local_ns, in.globals);
    } catch (const std::invalid_argument& e) {
        PyErr_Format(PyExc_ValueError, "invalid default of %s(%s): %s", in.qualname, p.name.c_str(),
                     e.what());
        throw_python_error();
    } catch (const PythonError&) {
        // Keep the cause (a NameError, an AttributeError) and say where it came from.
        PyObject *type, *value, *tb;
        // Fetching takes the pending error out of the indicator, leaving it free for the
        // ValueError formatted below, which quotes the original through %S.
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        PyErr_Format(PyExc_ValueError, "default of %s(%s) cannot be evaluated: %S", in.qualname,
                     p.name.c_str(), value ? value : Py_None);
        PyObject *t2, *v2, *tb2;
        PyErr_Fetch(&t2, &v2, &tb2);
        // A cause can only be attached to an exception instance, so the new error is normalized
        // first.
        PyErr_NormalizeException(&t2, &v2, &tb2);
        if (value) PyException_SetCause(v2, value);  // steals value
        Py_XDECREF(type);
        Py_XDECREF(tb);
        PyErr_Restore(t2, v2, tb2);
        // The same C++ exception travels on, but the Python error it stands for is now the
        // ValueError.
        throw;
    }
}

// A signature read and its defaults evaluated, before there is a function to hold them.
struct Parameters {
    std::unique_ptr<Spec> spec = std::make_unique<Spec>();
    py::list defaults;
    py::dict kwdefaults;
    py::dict annotations;
};

Parameters read_parameters(const FunctionSpec& in, const detail::SignatureText& text) {
    Parameters out;
    Spec& spec = *out.spec;
    // Owned here until the function's parameter record takes them in its order, so that a
    // default that fails to evaluate leaves nothing behind.
    py::object varargs_name, varkw_name;
    std::vector<py::object> kwonly_names;
    for (const detail::ParamText& p : text.params) {
        py::object name = steal(PyUnicode_InternFromString(p.name.c_str()));
        // An annotation is kept as its source text and is not evaluated: x: int is stored as the
        // string 'int'.
        if (!p.annotation.empty()) out.annotations[name] = unicode(p.annotation);
        switch (p.kind) {
            case ParamKind::PositionalOrKeyword:
                spec.names.push_back(name.ptr());
                // Ownership is given up only after push_back has succeeded; if that throws, name
                // still releases the string.
                name.release();
                ++spec.argcount;
                if (!p.default_text.empty()) out.defaults.append(evaluate_default_of(in, p));
                break;
            case ParamKind::KeywordOnly:
                kwonly_names.push_back(name);
                ++spec.kwonlycount;
                if (!p.default_text.empty()) out.kwdefaults[name] = evaluate_default_of(in, p);
                break;
            case ParamKind::VarPositional:
                spec.varargs = true;
                varargs_name = name;
                break;
            case ParamKind::VarKeyword:
                spec.varkw = true;
                varkw_name = name;
                break;
        }
    }
    // Below, each name is released before push_back stores it, so a reallocation that failed there
    // would leak it. Reserving up front rules that out; the 2 is for *args and **kwargs.
    spec.names.reserve(spec.names.size() + kwonly_names.size() + 2);
    for (py::object& n : kwonly_names) spec.names.push_back(n.release().ptr());
    if (varargs_name) spec.names.push_back(varargs_name.release().ptr());
    if (varkw_name) spec.names.push_back(varkw_name.release().ptr());
    // True when all parameters are positional-or-keyword; having defaults makes no difference.
    spec.simple = spec.kwonlycount == 0 && !spec.varargs && !spec.varkw;
    spec.kw_none.assign(static_cast<std::size_t>(spec.kwonlycount), nullptr);
    if (!text.return_annotation.empty())
        out.annotations[py::str("return")] = unicode(text.return_annotation);
    return out;
}

// The function object, taking what `params` holds.
py::object build_function(const FunctionSpec& in, Parameters& params) {
    // The allocation fills in only the object header. From here the order matters: zero the
    // fields, hand the object to an owner, fill it, and track it last.
    FunctionObject* f = PyObject_GC_New(FunctionObject, function_type());
    if (!f) throw_python_error();
    // Any conversion below may throw, which destroys a half-filled object through
    // function_dealloc. With the fields zeroed, each is then either null or a reference it owns.
    std::memset(reinterpret_cast<char*>(f) + sizeof(PyObject), 0,
                sizeof(FunctionObject) - sizeof(PyObject));
    py::object result = steal(reinterpret_cast<PyObject*>(f));
    f->vectorcall = guarded<detail::function_vectorcall>;
    // From here function_dealloc frees the spec, and params no longer holds it.
    f->spec = params.spec.release();
    f->impl = in.impl;
    f->name = steal(PyUnicode_InternFromString(in.name)).release().ptr();
    f->qualname = steal(PyUnicode_FromString(in.qualname)).release().ptr();
    // This reference is borrowed, hence the increment on the next line. Globals without a __name__
    // give a __module__ of None.
    PyObject* module_name = PyDict_GetItemString(in.globals, "__name__");
    f->module = module_name ? (Py_INCREF(module_name), module_name) : (Py_INCREF(Py_None), Py_None);
    if (in.doc) {
        f->doc = steal(PyUnicode_FromString(in.doc)).release().ptr();
    } else {
        Py_INCREF(Py_None);
        f->doc = Py_None;
    }
    // An empty list leaves the field null, so __defaults__ reads as None, as it does for a def
    // without defaults.
    if (params.defaults.size())
        f->defaults = steal(PyList_AsTuple(params.defaults.ptr())).release().ptr();
    if (params.kwdefaults.size()) f->kwdefaults = params.kwdefaults.release().ptr();
    f->annotations = params.annotations.release().ptr();
    Py_INCREF(in.globals);
    f->globals = in.globals;
    Py_XINCREF(in.classcell);
    f->classcell = in.classcell;
    // Tracked only once filled, so the collector does not meet the object during construction.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return result;
}

}  // namespace

bool is_function(py::handle obj) {
    // An exact type match is enough, since the type does not set the flag that permits subclasses.
    // The casts to FunctionObject below depend on it.
    return Py_TYPE(obj.ptr()) == function_type();
}

// Parsing and evaluating come first, so a bad signature or default raises before any function
// object is allocated.
py::object make_function(const FunctionSpec& in) {
    detail::SignatureText text = parse_signature_of(in);
    Parameters params = read_parameters(in, text);
    return build_function(in, params);
}

// Calls the body directly, without going through the vectorcall entry. Nothing is matched by
// keyword or filled from defaults here, so the caller supplies every local, already in the
// function's own order.
py::object run_bound(py::handle func, std::initializer_list<PyObject*> locals) {
    if (!is_function(func)) raise(PyExc_SystemError, "pyrt: the body of a foreign function");
    auto* f = reinterpret_cast<FunctionObject*>(func.ptr());
    if (static_cast<Py_ssize_t>(locals.size()) != f->spec->nlocals())
        raise(PyExc_SystemError, "pyrt: a body run with the wrong number of parameters");
    Call call(f, locals.begin(), locals.size());
    return f->impl(call);
}

// The handle is borrowed; the class cell keeps the class alive. A missing cell and an empty one
// raise the same error.
py::handle Call::defining_class() const {
    PyObject* cls = func_->classcell ? PyCell_GET(func_->classcell) : nullptr;
    if (!cls) raise(PyExc_RuntimeError, "super(): __class__ cell not found");
    return cls;
}

// Spells out the two-argument form, super(cls, self), because the argument-less one finds both by
// inspecting the calling Python frame, which a C++ body does not have.
py::object Call::super() const {
    if (size_ == 0) raise(PyExc_RuntimeError, "super(): no arguments");
    return call(reinterpret_cast<PyObject*>(&PySuper_Type), {defining_class(), self()});
}

py::handle Call::function() const {
    return reinterpret_cast<PyObject*>(func_);
}

// Returns a borrowed reference, null and not None when there are no defaults. The type is not
// checked, so func must already be known to be a function of this type.
PyObject* function_defaults(py::handle func) {
    return reinterpret_cast<FunctionObject*>(func.ptr())->defaults;
}

// The returned reference points into the function's own spec and is valid only while the function
// lives. The order is that of read_parameters: positional, keyword-only, *args, **kwargs.
const std::vector<PyObject*>& detail::parameter_names(py::handle function) {
    if (!is_function(function)) raise(PyExc_TypeError, "pyrt: parameters of a foreign function");
    return reinterpret_cast<FunctionObject*>(function.ptr())->spec->names;
}

}  // namespace pyrt
