// _OrteloProxy: a member path of Ortelo's object model, rooted at the application object or at
// an object that the worker registered under a handle.
#include "ortelo/docs.hpp"
#include "ortelo/ortelo.hpp"

namespace ortelo {

namespace {

namespace text {
inline const Name formatted("formatted as text");
inline const Name converted("converted to a number");
inline const Name truth("used as a truth value");
inline const Name compared("compared");
inline const Name cannot_be(" cannot be ");
inline const Name member_hint(
    ": it is a remote member, not a value — property reads are calls, did you mean '.");
inline const Name member_hint_end("()'?");
inline const Name object_hint(
    ": Ortelo objects live on the worker — read a property with call syntax (e.g. "
    ".ObjectName()), or pass the object itself as an argument");
inline const Name not_a_method(
    " is an Ortelo object, not a method — call a member on it instead, e.g. .ObjectName()");
inline const Name not_iterable(
    " is not iterable — Ortelo collections are read one round trip at a time via .Count() and "
    ".Item(i)");
}  // namespace text

// self.<name> = value for one of our own "_" names; when the class's __setattr__ is ours, it
// would store it the ordinary way, so that is done here directly.
void store_local(py::handle self, const Name& name, py::handle value) {
    if (own_setattr(self)) {
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0)
            pyrt::throw_python_error();
        return;
    }
    pyrt::setattr(self, name, value);
}

// What __init__ does, for the class that defines it.
void init_proxy(py::handle cls, py::handle self, py::handle dispatcher, py::handle path,
                py::handle handle) {
    pyrt::super_call(cls, self, name::init, {dispatcher, path});
    store_local(self, name::handle_attr, handle);
}

// A new tuple with the items of `args`.
py::object copy_tuple(py::handle args) {
    Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    py::object copy = pyrt::steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(args.ptr(), i);
        Py_INCREF(item);
        PyTuple_SET_ITEM(copy.ptr(), i, item);
    }
    return copy;
}

// dispatcher._dispatch_call, as Python looks it up: before the arguments of the call are
// evaluated. `method` stays null when lookup lands on our own function, which is then called
// without going through Python; otherwise it holds what lookup gave.
struct Dispatch {
    py::object dispatcher;
    py::object method;
};

Dispatch lookup_dispatch(py::handle dispatcher) {
    Dispatch d{pyrt::borrow(dispatcher.ptr()), py::object()};
    if (!resolves_to(dispatcher, kDispatchCall)) d.method = attr(dispatcher, name::dispatch_call);
    return d;
}

// Whether looking the method up may have run code, after which the proxy's fields are read again.
bool ran_code(const Dispatch& d) {
    return static_cast<bool>(d.method);
}

// d(path, args, handle=handle[, kind=kind]). `foreign_args` says that `args` is the caller's own
// tuple: our _dispatch_call only reads it, but any other is handed a tuple of its own, as the
// *args of a method always is.
py::object send(const Dispatch& d, py::handle path, py::handle args, py::handle handle,
                py::handle kind, bool foreign_args = false) {
    py::object method = d.method;
    if (!method) {
        py::object handle_default, kind_default;
        if (!kind) {
            dispatch_call_defaults(handle_default, kind_default);
            kind = kind_default;
        }
        if (kind) return dispatch_call(d.dispatcher, path, args, handle, kind);
        // Without a default for `kind` our function reports what is missing.
        method = pyrt::steal(PyMethod_New(state.own[kDispatchCall], d.dispatcher.ptr()));
    }
    py::object handed = foreign_args ? copy_tuple(args) : pyrt::borrow(args.ptr());
    if (kind)
        return pyrt::call(method, {path, handed},
                          {{name::key_handle, handle}, {name::key_kind, kind}});
    return pyrt::call(method, {path, handed}, {{name::key_handle, handle}});
}

[[noreturn]] void refuse_as_value(py::handle self, const Name& action) {
    pyrt::raise_exception(pyrt::call_method(self, name::not_a_value, {action}));
}

[[noreturn]] void refuse_as_collection(py::handle self) {
    pyrt::raise_exception(pyrt::call_method(self, name::not_iterable, {}));
}

py::object repr_of(py::handle obj) {
    return pyrt::steal(PyObject_Repr(obj.ptr()));
}

py::object type_error(py::object message) {
    return pyrt::call(PyExc_TypeError, {message});
}

// ".".join(path + (name,)). For a handle's own property the joined text is `name` itself, as
// join gives back the one exact text it is handed, so the tuple in between is not made.
py::object member_path(py::handle path, py::handle name) {
    if (PyTuple_CheckExact(path.ptr()) && PyTuple_GET_SIZE(path.ptr()) == 0 &&
        PyUnicode_CheckExact(name.ptr()))
        return pyrt::borrow(name.ptr());
    return join_path(extend_path(path, name));
}

// What __getattr__ does.
py::object member_of(py::handle self, py::handle name) {
    if (starts_with_underscore(name)) pyrt::raise(PyExc_AttributeError, name);
    auto* cls = reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()));
    ProxyFields f;
    // Extending an exact tuple looks nothing up, so the fields may all be read before it.
    if (proxy_fields(self, f) && PyTuple_CheckExact(f.path)) {
        py::object dispatcher = pyrt::borrow(f.dispatcher), path = pyrt::borrow(f.path),
                   handle = pyrt::borrow(f.handle);
        return new_proxy(cls, dispatcher, extend_path(path, name), handle);
    }
    py::object dispatcher = attr(self, name::dispatcher);
    py::object path = extend_path(attr(self, name::path), name);
    py::object handle = attr(self, name::handle_attr);
    return new_proxy(cls, dispatcher, path, handle);
}

// What __call__ does with the tuple of its positional arguments (the caller's own tuple when
// `foreign_args`): the path's truth, the dispatcher, the lookup of its _dispatch_call, then the
// path again for its join, then the handle.
py::object call_member(py::handle self, py::handle args, bool foreign_args = false) {
    ProxyFields f;
    py::object path, dispatcher, handle;
    // The truth of an exact tuple and joining it look nothing up, so the fields read at once are
    // the ones that reading them one by one would give, as long as nothing runs in between.
    if (proxy_fields(self, f) && PyTuple_CheckExact(f.path)) {
        path = pyrt::borrow(f.path);
        dispatcher = pyrt::borrow(f.dispatcher);
        handle = pyrt::borrow(f.handle);
        if (PyTuple_GET_SIZE(path.ptr()) == 0)
            pyrt::raise(PyExc_TypeError, concat({repr_of(self), text::not_a_method}));
    } else {
        path = attr(self, name::path);
        if (!truthy(path))
            pyrt::raise(PyExc_TypeError, concat({repr_of(self), text::not_a_method}));
        dispatcher = attr(self, name::dispatcher);
    }
    Dispatch d = lookup_dispatch(dispatcher);
    if (!handle || ran_code(d)) {
        py::object member = join_path(attr(self, name::path));
        handle = attr(self, name::handle_attr);
        return send(d, member, args, handle, py::handle(), foreign_args);
    }
    return send(d, join_path(path), args, handle, py::handle(), foreign_args);
}

// --- methods, in source order ---

static struct : pyrt::Params {
    PYRT_PARAM(dispatcher);
    PYRT_PARAM(path);
    PYRT_PARAM(handle);
} init_p;

py::object proxy_init(pyrt::Call& call) {
    init_proxy(call.defining_class(), call.self(), call[init_p.dispatcher], call[init_p.path],
               call[init_p.handle]);
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(name);
} getattr_p;

py::object proxy_getattr(pyrt::Call& call) {
    return member_of(call.self(), call[getattr_p.name]);
}

static struct : pyrt::Params {
    PYRT_PARAM(args);
} call_p;

py::object proxy_call(pyrt::Call& call) {
    return call_member(call.self(), call[call_p.args]);
}

static struct : pyrt::Params {
    PYRT_PARAM(name);
    PYRT_PARAM(value);
} setattr_p;

py::object proxy_setattr(pyrt::Call& call) {
    py::handle self = call.self(), name = call[setattr_p.name], value = call[setattr_p.value];
    if (starts_with_underscore(name)) {
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0)
            pyrt::throw_python_error();
        return py::none();
    }
    // The dispatcher, the lookup of its _dispatch_call, then the path, then the handle.
    ProxyFields f;
    py::object path, dispatcher, handle;
    if (proxy_fields(self, f) && PyTuple_CheckExact(f.path)) {
        path = pyrt::borrow(f.path);
        dispatcher = pyrt::borrow(f.dispatcher);
        handle = pyrt::borrow(f.handle);
    } else {
        dispatcher = attr(self, name::dispatcher);
    }
    Dispatch d = lookup_dispatch(dispatcher);
    if (!handle || ran_code(d)) {
        py::object member = member_path(attr(self, name::path), name);
        py::object args = pyrt::steal(PyTuple_Pack(1, value.ptr()));
        handle = attr(self, name::handle_attr);
        send(d, member, args, handle, name::kind_set);
        return py::none();
    }
    py::object member = member_path(path, name);
    py::object args = pyrt::steal(PyTuple_Pack(1, value.ptr()));
    send(d, member, args, handle, name::kind_set);
    return py::none();
}

py::object proxy_repr(pyrt::Call& call) {
    py::handle self = call.self();
    py::object handle = attr(self, name::handle_attr);
    py::object member = join_path(attr(self, name::path));
    if (handle.is_none())
        return pyrt::steal(PyUnicode_FromFormat("<Ortelo remote member '%U'>", member.ptr()));
    py::object shown = format_text(handle);
    if (PyUnicode_GET_LENGTH(member.ptr()) == 0)
        return pyrt::steal(PyUnicode_FromFormat("<Ortelo object handle %U>", shown.ptr()));
    return pyrt::steal(
        PyUnicode_FromFormat("<Ortelo object handle %U.%U>", shown.ptr(), member.ptr()));
}

static struct : pyrt::Params {
    PYRT_PARAM(action);
} not_a_value_p;

py::object proxy_not_a_value(pyrt::Call& call) {
    py::handle self = call.self();
    py::object r = repr_of(self);
    py::object action = format_text(call[not_a_value_p.action]);
    py::object path = attr(self, name::path);
    if (truthy(path)) {
        py::object last = format_text(pyrt::steal(PySequence_GetItem(path.ptr(), -1)));
        return type_error(
            concat({r, text::cannot_be, action, text::member_hint, last, text::member_hint_end}));
    }
    return type_error(concat({r, text::cannot_be, action, text::object_hint}));
}

py::object proxy_str(pyrt::Call& call) {
    refuse_as_value(call.self(), text::formatted);
}

py::object proxy_format(pyrt::Call& call) {
    refuse_as_value(call.self(), text::formatted);
}

py::object proxy_int(pyrt::Call& call) {
    refuse_as_value(call.self(), text::converted);
}

py::object proxy_bool(pyrt::Call& call) {
    if (truthy(attr(call.self(), name::path))) refuse_as_value(call.self(), text::truth);
    return py::bool_(true);
}

// The parameter of __eq__ and __ne__.
static struct : pyrt::Params {
    PYRT_PARAM(other);
} other_p;

py::object proxy_eq(pyrt::Call& call) {
    if (truthy(attr(call.self(), name::path))) refuse_as_value(call.self(), text::compared);
    return py::bool_(call[other_p.other].ptr() == call.self().ptr());
}

py::object proxy_ne(pyrt::Call& call) {
    py::object equal = pyrt::call_method(call.self(), name::eq, {call[other_p.other]});
    return py::bool_(!truthy(equal));
}

py::object proxy_iter(pyrt::Call& call) {
    refuse_as_collection(call.self());
}

py::object proxy_not_iterable(pyrt::Call& call) {
    return type_error(concat({repr_of(call.self()), text::not_iterable}));
}

// --- the type slots of _OrteloProxy itself ---
//
// Type creation gives a class with __getattr__ and __call__ CPython's generic slots, which look
// the methods up and call them through the descriptor protocol. The two below do what those do,
// step by step, and take a shorter way only where the step lands on our own function. They are
// set on _OrteloProxy alone: a subclass gets CPython's own slots when it is created, and
// assigning __getattr__, __getattribute__ or __call__ on a class hands the slot back to CPython.
// __setattr__ keeps CPython's slot, because object.__setattr__ refuses an instance whose class
// has a setattro of its own.

// `found` (a new reference, taken over) bound to self when it is a descriptor, as attribute
// lookup binds it; a new reference, or nullptr with the error set.
PyObject* bind_to(PyObject* found, PyObject* self) {
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (!get) return found;
    PyObject* bound = get(found, self, reinterpret_cast<PyObject*>(Py_TYPE(self)));
    Py_DECREF(found);
    return bound;
}

// The special method `name` of type(args[0]), called with args: a function with args[0] as
// self, anything else bound first; AttributeError(name) when the type has none.
PyObject* call_special(PyObject* name, PyObject** args, std::size_t nargs) {
    PyObject* self = args[0];
    PyObject* found = pyrt::interp::type_lookup(Py_TYPE(self), name);
    if (!found) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, name);
        return nullptr;
    }
    Py_INCREF(found);
    PyObject* result;
    if (PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        result = PyObject_Vectorcall(found, args, nargs, nullptr);
    } else {
        if (!(found = bind_to(found, self))) return nullptr;
        result = PyObject_Vectorcall(found, args + 1, (nargs - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr);
    }
    Py_DECREF(found);
    return result;
}

// attr bound to self (when it is a descriptor), then called with name.
PyObject* call_attribute(PyObject* self, PyObject* attr, PyObject* name) {
    Py_INCREF(attr);
    PyObject* bound = bind_to(attr, self);
    if (!bound) return nullptr;
    PyObject* result = PyObject_CallOneArg(bound, name);
    Py_DECREF(bound);
    return result;
}

// object.__getattribute__ itself, as CPython recognises it.
bool generic_getattribute(PyObject* found) {
    return !found || pyrt::interp::is_generic_getattribute(found);
}

// CPython's slot makes object's lookup raise AttributeError for every name that is not there,
// formats its message and clears it again before __getattr__ runs; for `proxy.Item` that was
// most of the cost. Object's lookup told not to raise gives the same answer: an attribute, a
// failure other than AttributeError, or nothing (an AttributeError of a descriptor included).
PyObject* proxy_getattro(PyObject* self, PyObject* name) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject* hook = pyrt::interp::type_lookup(type, name::getattr.ptr());
    if (!hook) {
        PyObject* args[2] = {self, name};
        return call_special(name::getattribute.ptr(), args, 2);
    }
    Py_INCREF(hook);
    PyObject* found = nullptr;
    PyObject* getattribute = pyrt::interp::type_lookup(type, name::getattribute.ptr());
    if (generic_getattribute(getattribute)) {
        found = pyrt::interp::generic_getattr_or_null(self, name);
    } else {
        Py_INCREF(getattribute);
        found = call_attribute(self, getattribute, name);
        Py_DECREF(getattribute);
        if (!found && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    }
    if (!found && !PyErr_Occurred()) {
        if (hook == state.own[kProxyGetattr]) {
            try {
                found = member_of(self, name).release().ptr();
            } catch (...) {
                pyrt::set_error_from_exception("_ortelo");
            }
        } else {
            found = call_attribute(self, hook, name);
        }
    }
    Py_DECREF(hook);
    return found;
}

PyObject* proxy_tp_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* found = pyrt::interp::type_lookup(Py_TYPE(self), name::call.ptr());
    if (!found) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, name::call.ptr());
        return nullptr;
    }
    bool no_keywords = !kwargs || (PyDict_Check(kwargs) && PyDict_GET_SIZE(kwargs) == 0);
    if (found == state.own[kProxyCall] && no_keywords && PyTuple_CheckExact(args)) {
        try {
            return call_member(self, args, true).release().ptr();
        } catch (...) {
            pyrt::set_error_from_exception("_ortelo");
            return nullptr;
        }
    }
    Py_INCREF(found);
    PyObject* result;
    if (PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        // No C++ allocation here: nothing may throw in a slot.
        Py_ssize_t n = PyTuple_GET_SIZE(args);
        PyObject* small[8];
        PyObject** stack = n < 8 ? small : PyMem_New(PyObject*, static_cast<std::size_t>(n) + 1);
        if (!stack) {
            Py_DECREF(found);
            return PyErr_NoMemory();
        }
        stack[0] = self;
        for (Py_ssize_t i = 0; i < n; ++i) stack[i + 1] = PyTuple_GET_ITEM(args, i);
        result = PyObject_VectorcallDict(found, stack, static_cast<std::size_t>(n) + 1, kwargs);
        if (stack != small) PyMem_Free(stack);
    } else {
        if (!(found = bind_to(found, self))) return nullptr;
        result = PyObject_Call(found, args, kwargs);
    }
    Py_DECREF(found);
    return result;
}

}  // namespace

// type.__call__ for a class that keeps object's __new__, whose metaclass is type itself and
// whose __init__ is ours: allocate, then initialise, without the argument tuple and the
// lookups of the slot machinery in between.
py::object new_proxy(py::handle cls, py::handle dispatcher, py::handle path, py::handle handle) {
    PyObject* c = cls.ptr();
    if (Py_IS_TYPE(c, &PyType_Type)) {
        auto* type = reinterpret_cast<PyTypeObject*>(c);
        if (type->tp_new == PyBaseObject_Type.tp_new && resolves_to_type(type, kProxyInit)) {
            py::object no_args = pyrt::steal(PyTuple_New(0));
            py::object self = pyrt::steal(type->tp_new(type, no_args.ptr(), nullptr));
            // Allocating may have run a collection, and with it code that changed the class: the
            // slot machinery looks __init__ up only now.
            if (Py_TYPE(self.ptr()) == type && resolves_to_type(type, kProxyInit)) {
                init_proxy(state.proxy_class, self, dispatcher, path, handle);
                return self;
            }
            py::object args =
                pyrt::steal(PyTuple_Pack(3, dispatcher.ptr(), path.ptr(), handle.ptr()));
            PyTypeObject* actual = Py_TYPE(self.ptr());
            if (PyType_IsSubtype(actual, type) && actual->tp_init &&
                actual->tp_init(self.ptr(), args.ptr(), nullptr) < 0)
                pyrt::throw_python_error();
            return self;
        }
    }
    return pyrt::call(cls, {dispatcher, path, handle});
}

void define_proxy(pyrt::Module& m) {
    py::object object_hash = pyrt::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__hash__"));
    py::object cls =
        m.cls("_OrteloProxy", {"_RemoteProxy"}, doc::proxy)
            .attr("__hash__", object_hash)
            .method("__init__",
                    "(self, dispatcher: Any, path: tuple = (), handle: Optional[int] = None)",
                    proxy_init, init_p, doc::proxy_init)
            .method("__getattr__", "(self, name: str) -> '_OrteloProxy'", proxy_getattr, getattr_p,
                    doc::proxy_getattr)
            .method("__call__", "(self, *args: Any) -> Any", proxy_call, call_p, doc::proxy_call)
            .method("__setattr__", "(self, name: str, value: Any) -> None", proxy_setattr,
                    setattr_p, doc::proxy_setattr)
            .method("__repr__", "(self) -> str", proxy_repr, doc::proxy_repr)
            .method("_not_a_value", "(self, action: str) -> TypeError", proxy_not_a_value,
                    not_a_value_p, doc::not_a_value)
            .method("__str__", "(self) -> str", proxy_str, doc::proxy_str)
            .method("__format__", "(self, format_spec: str) -> str", proxy_format,
                    doc::proxy_format)
            .method("__int__", "(self) -> int", proxy_int, doc::proxy_int)
            .method("__index__", "(self) -> int", proxy_int, doc::proxy_index)
            .method("__float__", "(self) -> float", proxy_int, doc::proxy_float)
            .method("__bool__", "(self) -> bool", proxy_bool, doc::proxy_bool)
            .method("__eq__", "(self, other: Any) -> bool", proxy_eq, other_p, doc::proxy_eq)
            .method("__ne__", "(self, other: Any) -> bool", proxy_ne, other_p, doc::proxy_ne)
            .method("__iter__", "(self) -> Any", proxy_iter, doc::proxy_iter)
            .method("__contains__", "(self, item: Any) -> bool", proxy_iter, doc::proxy_contains)
            .method("_not_iterable", "(self) -> TypeError", proxy_not_iterable, doc::not_iterable)
            .create();
    state.proxy_class = cls.inc_ref().ptr();
    state.own[kProxyInit] = own_function(cls, name::init, kLostMethod);
    state.own[kProxySetattr] = own_function(cls, name::setattr, kLostMethod);
    state.own[kProxyGetattr] = own_function(cls, name::getattr, kLostMethod);
    state.own[kProxyCall] = own_function(cls, name::call, kLostMethod);
    // With fast paths off the class keeps the generic slots that type creation gave it.
    pyrt::interp::replace_slots(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                pyrt::guarded<proxy_getattro>, pyrt::guarded<proxy_tp_call>);
}

}  // namespace ortelo
