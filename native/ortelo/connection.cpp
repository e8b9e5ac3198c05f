// _OrteloConnection: one remote operation per member call or property write, with object
// handles turned into proxies on the way back and into markers on the way out.
#include "ortelo/docs.hpp"
#include "ortelo/ortelo.hpp"

namespace ortelo {

namespace {

namespace text {
inline const Name passed("passed as an argument");
inline const Name not_sendable(
    " cannot be passed to Ortelo: arguments must be numbers, strings, booleans, Ortelo objects, "
    "or lists of those");
}  // namespace text

// Values whose __class__ is their type, so that an isinstance test against a plain class needs
// no further lookup.
bool is_exact_scalar(PyObject* v) {
    return v == Py_None || PyLong_CheckExact(v) || PyUnicode_CheckExact(v) ||
           PyFloat_CheckExact(v) || PyBool_Check(v);
}
bool is_exact_builtin(PyObject* v) {
    return is_exact_scalar(v) || PyList_CheckExact(v) || PyTuple_CheckExact(v) ||
           PyDict_CheckExact(v);
}

// isinstance(value, cls) for a value of an exact builtin type (is_exact_builtin) and a class whose
// metaclass is exactly `type`. Our own proxy class is no base of any builtin type.
bool builtin_is_instance(PyObject* value, PyObject* cls) {
    return cls != state.proxy_class &&
           PyType_IsSubtype(Py_TYPE(value), reinterpret_cast<PyTypeObject*>(cls));
}

// isinstance(value, cls)
bool is_instance(PyObject* value, PyObject* cls) {
    // A class whose metaclass is exactly `type` has no __instancecheck__ of its own.
    if (Py_IS_TYPE(cls, &PyType_Type)) {
        if (PyType_IsSubtype(Py_TYPE(value), reinterpret_cast<PyTypeObject*>(cls))) return true;
        if (is_exact_builtin(value)) return false;
    }
    int r = PyObject_IsInstance(value, cls);
    if (r < 0) pyrt::throw_python_error();
    return r != 0;
}

PyObject* as_type(PyTypeObject& t) {
    return reinterpret_cast<PyObject*>(&t);
}

// What our own _encode or _decode does with one value: the converted value, or, with `descend`
// set, nothing yet, because the value is a sequence whose items are converted into a new list.
using Step = py::object (*)(py::handle self, py::handle value, bool& descend);

// One sequence whose items are being converted into a new list, read as the conversion of a
// sequence reads it (see convert_items).
class Items {
  public:
    explicit Items(py::handle seq) : level_(""), seq_(pyrt::borrow(seq.ptr())) {
        PyObject* s = seq.ptr();
        if (PyTuple_CheckExact(s)) {
            kind_ = kTuple;
            out_ = pyrt::steal(PyList_New(PyTuple_GET_SIZE(s)));
            // Until it is filled the list holds empty places, which code that converting an item
            // runs must not find among the collector's objects.
            PyObject_GC_UnTrack(out_.ptr());
        } else if (PyList_CheckExact(s)) {
            kind_ = kList;
            out_ = pyrt::steal(PyList_New(0));
        } else {
            kind_ = kIterator;
            iter_ = pyrt::steal(PyObject_GetIter(s));
            out_ = pyrt::steal(PyList_New(0));
        }
    }

    // The next item, or an empty object after the last.
    py::object next() {
        PyObject* s = seq_.ptr();
        switch (kind_) {
            case kTuple:
                if (index_ >= PyTuple_GET_SIZE(s)) return py::object();
                return pyrt::borrow(PyTuple_GET_ITEM(s, index_++));
            case kList:
                // Read as its iterator reads it, the length checked at every step: converting an
                // element may run code that changes the list.
                if (index_ >= PyList_GET_SIZE(s)) return py::object();
                return pyrt::borrow(PyList_GET_ITEM(s, index_++));
            case kIterator:
                break;
        }
        if (PyObject* item = PyIter_Next(iter_.ptr())) return pyrt::steal(item);
        if (PyErr_Occurred()) pyrt::throw_python_error();
        return py::object();
    }

    // The converted form of the item that next() gave last.
    void put(py::object converted) {
        if (kind_ == kTuple) {
            PyList_SET_ITEM(out_.ptr(), index_ - 1, converted.release().ptr());
        } else if (PyList_Append(out_.ptr(), converted.ptr()) < 0) {
            pyrt::throw_python_error();
        }
    }

    // The new list, once next() has come to the end.
    py::object finish() {
        if (kind_ == kTuple) PyObject_GC_Track(out_.ptr());
        return std::move(out_);
    }

    // The sequence itself, which its converter's caller holds until the new list is in place.
    py::object take_sequence() { return std::move(seq_); }

  private:
    enum Kind { kTuple, kList, kIterator };

    // First, so that it is given back after the rest goes, as the recursion's level is.
    pyrt::RecursionLevel level_;
    py::object seq_;
    py::object iter_;
    py::object out_;
    Kind kind_ = kList;
    Py_ssize_t index_ = 0;
};

py::object encode_step(py::handle self, py::handle value, bool& descend);
py::object decode_step(py::handle self, py::handle value, bool& descend);

// Whether `found` is our own method `which` bound to self.
bool is_own_bound(py::handle found, py::handle self, Own which) {
    PyObject* m = found.ptr();
    return PyMethod_Check(m) && PyMethod_GET_FUNCTION(m) == state.own[which] &&
           PyMethod_GET_SELF(m) == self.ptr();
}

// [self.<method>(item) for item in seq], where `which` names the method: whether the lookup lands
// on our own method is asked again for every item, since converting one may run code that
// replaces or shadows it. Where it does, the item is converted here, a sequence among them on a
// stack of our own, by the steps and in the order that the recursion of our own methods takes,
// with one interpreter level for each sequence being converted; any other method is called.
py::object convert_items(py::handle self, py::handle seq, Own which) {
    pyrt::check_stack("");
    const Step step = which == kEncode ? encode_step : decode_step;
    const Name& method = which == kEncode ? name::encode : name::decode;
    pyrt::FrameStack<Items> stack;
    stack.push(seq);
    for (;;) {
        Items& top = stack.top();
        py::object item = top.next();
        if (!item) {
            py::object done = top.finish();
            py::object sequence = top.take_sequence();
            stack.pop();
            if (stack.empty()) return done;
            stack.top().put(std::move(done));
            continue;
        }
        if (!resolves_to(self, which)) {
            // Looked up as the call would look it up; what it finds may still be our own method
            // bound to self, which the walk then goes on with.
            py::object found = attr(self, method);
            if (!is_own_bound(found, self, which)) {
                top.put(pyrt::call(found, {item}));
                continue;
            }
        }
        bool descend = false;
        py::object converted = step(self, item, descend);
        if (descend)
            stack.push(item);
        else
            top.put(std::move(converted));
    }
}

// --- encoding ---

py::object encode_proxy(py::handle value) {
    ProxyFields f;
    if (proxy_fields(value, f) && PyTuple_CheckExact(f.path) && PyTuple_GET_SIZE(f.path) == 0 &&
        f.handle != Py_None) {
        py::object handle = pyrt::borrow(f.handle);
        py::object marker = pyrt::steal(PyDict_New());
        if (PyDict_SetItem(marker.ptr(), global(name::HANDLE_KEY).ptr(), handle.ptr()) < 0)
            pyrt::throw_python_error();
        return marker;
    }
    py::object path = attr(value, name::path);
    if (!truthy(path)) {
        py::object handle = attr(value, name::handle_attr);
        if (!handle.is_none()) {
            py::object marker = pyrt::steal(PyDict_New());
            if (PyDict_SetItem(marker.ptr(), global(name::HANDLE_KEY).ptr(), handle.ptr()) < 0)
                pyrt::throw_python_error();
            return marker;
        }
    }
    // Neither a member path nor the application object itself exists on the worker as a value.
    pyrt::raise_exception(pyrt::call_method(value, name::not_a_value, {text::passed}));
}

// What _encode does, up to the items of a list or a tuple.
py::object encode_step(py::handle, py::handle value, bool& descend) {
    PyObject* v = value.ptr();
    py::object cls = global(name::OrteloProxy);
    // Most arguments are numbers and texts: for them only the proxy test can hold.
    if (Py_IS_TYPE(cls.ptr(), &PyType_Type) && is_exact_scalar(v)) {
        if (!builtin_is_instance(v, cls.ptr())) return pyrt::borrow(v);
        return encode_proxy(value);
    }
    if (is_instance(v, cls.ptr())) return encode_proxy(value);
    if (is_instance(v, as_type(PyDict_Type))) {
        py::object r = pyrt::steal(PyObject_Repr(v));
        pyrt::raise(PyExc_TypeError, concat({r, text::not_sendable}));
    }
    if (is_instance(v, as_type(PyList_Type)) || is_instance(v, as_type(PyTuple_Type))) {
        descend = true;
        return py::object();
    }
    return pyrt::borrow(v);
}

// What _encode does.
py::object encode_impl(py::handle self, py::handle value) {
    bool descend = false;
    py::object encoded = encode_step(self, value, descend);
    if (!descend) return encoded;
    return convert_items(self, value, kEncode);
}

// The arguments as they are, in a new list, when every one of them is a number, a text, a
// boolean or None that is no instance of the proxy class `cls`: encoding them one by one would
// return each unchanged, and nothing in between could run Python code to rebind the class.
// A null object otherwise.
py::object encode_flat(py::handle args, py::handle cls) {
    PyObject* a = args.ptr();
    Py_ssize_t n = PyTuple_GET_SIZE(a);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PyTuple_GET_ITEM(a, i);
        if (!is_exact_scalar(v) || builtin_is_instance(v, cls.ptr())) return py::object();
    }
    pyrt::RecursionLevel level("");  // the one level of the element calls
    py::object out = pyrt::steal(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PyTuple_GET_ITEM(a, i);
        Py_INCREF(v);
        PyList_SET_ITEM(out.ptr(), i, v);
    }
    return out;
}

// self._encode(list(args))
py::object encode_arguments(py::handle self, py::handle args) {
    bool own = resolves_to(self, kEncode);
    if (own && PyTuple_CheckExact(args.ptr())) {
        // The fresh list would be encoded element by element unless the proxy class, as it
        // stands now, takes lists for proxies; then the list itself is not needed.
        py::object cls = global(name::OrteloProxy);
        if (Py_IS_TYPE(cls.ptr(), &PyType_Type) &&
            (cls.ptr() == state.proxy_class ||
             !PyType_IsSubtype(&PyList_Type, reinterpret_cast<PyTypeObject*>(cls.ptr())))) {
            if (py::object flat = encode_flat(args, cls)) return flat;
            return convert_items(self, args, kEncode);
        }
    }
    if (own) return encode_impl(self, pyrt::steal(PySequence_List(args.ptr())));
    // The method is looked up before the list is made, which may run code.
    py::object method = attr(self, name::encode);
    py::object list = pyrt::steal(PySequence_List(args.ptr()));
    return pyrt::call(method, {list});
}

// --- decoding ---

Py_ssize_t size_of(PyObject* d) {
    if (PyDict_CheckExact(d)) return PyDict_GET_SIZE(d);
    Py_ssize_t n = PyObject_Size(d);
    if (n < 0) pyrt::throw_python_error();
    return n;
}

bool contains(PyObject* d, PyObject* key) {
    int r = PyDict_CheckExact(d) ? PyDict_Contains(d, key) : PySequence_Contains(d, key);
    if (r < 0) pyrt::throw_python_error();
    return r != 0;
}

// What _decode does, up to the items of a list.
py::object decode_step(py::handle self, py::handle value, bool& descend) {
    PyObject* v = value.ptr();
    // The common answer: a number, text, boolean or None, neither a dict nor a list.
    if (is_exact_scalar(v)) return pyrt::borrow(v);
    if (is_instance(v, as_type(PyDict_Type))) {
        if (size_of(v) == 1 && contains(v, global(name::HANDLE_KEY).ptr())) {
            py::object cls = global(name::OrteloProxy);
            py::object handle = pyrt::steal(PyObject_GetItem(v, global(name::HANDLE_KEY).ptr()));
            py::object root = pyrt::steal(PyTuple_New(0));
            return new_proxy(cls, self, root, handle);
        }
        return pyrt::borrow(v);
    }
    if (is_instance(v, as_type(PyList_Type))) {
        descend = true;
        return py::object();
    }
    return pyrt::borrow(v);
}

py::object decode_impl(py::handle self, py::handle value) {
    bool descend = false;
    py::object decoded = decode_step(self, value, descend);
    if (!descend) return decoded;
    return convert_items(self, value, kDecode);
}

// answer.get(key, []) or answer.get(key)
py::object answer_get(py::handle answer, const Name& key, bool list_default) {
    if (PyDict_CheckExact(answer.ptr())) {
        if (PyObject* v = PyDict_GetItemWithError(answer.ptr(), key.ptr())) return pyrt::borrow(v);
        if (PyErr_Occurred()) pyrt::throw_python_error();
        return list_default ? pyrt::steal(PyList_New(0)) : py::none();
    }
    if (list_default) {
        py::object empty = pyrt::steal(PyList_New(0));
        return pyrt::call_method(answer, name::get, {key, empty});
    }
    return pyrt::call_method(answer, name::get, {key});
}

// self._decode(answer.get(key, [])) or self._decode(answer.get(key)): the method is looked up
// before the entry is read, and reading it may run code that replaces the method.
py::object decode_entry(py::handle self, py::handle answer, const Name& key, bool list_default) {
    if (resolves_to(self, kDecode)) return decode_impl(self, answer_get(answer, key, list_default));
    py::object method = attr(self, name::decode);
    py::object entry = answer_get(answer, key, list_default);
    return pyrt::call(method, {entry});
}

// The entries "out" and "ret" of an exact dict `answer` (borrowed, nullptr when missing), read by
// walking it when it has few entries and all of them under exact texts, so that reading them is
// a lookup that runs no Python code; false otherwise.
bool small_answer(py::handle answer, PyObject*& out, PyObject*& ret) {
    PyObject* a = answer.ptr();
    const Py_ssize_t n = PyDict_GET_SIZE(a);
    if (n > 4) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    out = ret = nullptr;
    for (Py_ssize_t i = 0; i < n && PyDict_Next(a, &pos, &key, &value); ++i) {
        if (!PyUnicode_CheckExact(key)) return false;
        // Most answers are keyed by the very texts that name the keys here.
        if (key == name::key_ret.ptr())
            ret = value;
        else if (key == name::key_out.ptr())
            out = value;
        else if (same_text(key, name::key_out))
            out = value;
        else if (same_text(key, name::key_ret))
            ret = value;
    }
    return true;
}

// The mapping of an operation, {"path": path, "args": args, "kind": kind[, "handle": handle]}.
//
// Most operations repeat the path, the kind and the handle of one before them (a member called in
// a loop, a property written again), so the mapping is made as a copy of a shape that holds those
// three already, with "args" then set: copying a small dict copies its table at once, where
// adding an item looks it up first. The copy holds the same objects under the same keys in the
// same order as adding them one by one gives. A shape is made for three values seen twice in a
// row, and only for exact texts, ints and None: they run no code when they go and cannot be
// weakly referenced, so that a shape keeping them a while changes nothing.
class Operations {
  public:
    py::object make(py::handle path, py::handle args, py::handle kind, py::handle handle) {
        PyObject *p = path.ptr(), *k = kind.ptr(), *h = handle.ptr();
        for (const Shape& shape : shapes_)
            if (shape.dict && shape.path == p && shape.kind == k && shape.handle == h)
                return copy(shape, args);
        if (!lasting(p, k, h)) return build(path, args, kind, handle);
        if (p == seen_[0] && k == seen_[1] && h == seen_[2]) {
            py::object dict = build(path, py::none(), kind, handle);
            Shape& shape = shapes_[next_++ % kShapes];
            PyObject* old = shape.dict;
            shape = Shape{dict.release().ptr(), p, k, h};
            Py_XDECREF(old);
            return copy(shape, args);
        }
        for (PyObject*& v : seen_) Py_CLEAR(v);
        seen_[0] = Py_NewRef(p);
        seen_[1] = Py_NewRef(k);
        seen_[2] = Py_NewRef(h);
        return build(path, args, kind, handle);
    }

  private:
    struct Shape {
        PyObject* dict;  // an operation whose "args" is None; it holds the other three
        PyObject* path;
        PyObject* kind;
        PyObject* handle;
    };
    static constexpr unsigned kShapes = 4;

    static bool lasting(PyObject* path, PyObject* kind, PyObject* handle) {
        return PyUnicode_CheckExact(path) && PyUnicode_CheckExact(kind) &&
               (handle == Py_None || PyLong_CheckExact(handle));
    }

    static py::object copy(const Shape& shape, py::handle args) {
        py::object keep = pyrt::borrow(shape.dict);
        py::object op = pyrt::steal(PyDict_Copy(keep.ptr()));
        set(op, name::key_args, args);
        return op;
    }

    static void set(py::handle dict, const Name& key, py::handle value) {
        if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) pyrt::throw_python_error();
    }

    static py::object build(py::handle path, py::handle args, py::handle kind, py::handle handle) {
        py::object op = pyrt::steal(PyDict_New());
        set(op, name::key_path, path);
        set(op, name::key_args, args);
        set(op, name::key_kind, kind);
        // A handle of 0 is a handle.
        if (!handle.is_none()) set(op, name::key_handle, handle);
        return op;
    }

    Shape shapes_[kShapes] = {};
    unsigned next_ = 0;
    PyObject* seen_[3] = {};  // the values of the last operation without a shape
};

// Kept for the process, with what its shapes hold.
Operations operations;

// While close() runs, the failure is the exception being handled, as inside an `except` block,
// so that an error raised by close() carries it as its context.
[[noreturn]] void close_and_reraise(py::handle self) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    if (!PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
        PyErr_Restore(type, value, tb);
        pyrt::throw_python_error();
    }
    PyObject* previous = PyErr_GetHandledException();
    PyErr_SetHandledException(value);
    PyObject* closed = PyObject_CallMethodNoArgs(self.ptr(), name::close.ptr());
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
    if (!closed) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        pyrt::throw_python_error();
    }
    Py_DECREF(closed);
    PyErr_Restore(type, value, tb);
    pyrt::throw_python_error();
}

// --- methods, in source order ---

static struct : pyrt::Params {
    PYRT_PARAM(name);
    PYRT_PARAM(value);
} setattr_p;

py::object connection_setattr(pyrt::Call& call) {
    py::handle self = call.self(), name = call[setattr_p.name], value = call[setattr_p.value];
    if (starts_with_underscore(name)) {
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0)
            pyrt::throw_python_error();
        return py::none();
    }
    py::object args = pyrt::steal(PyTuple_Pack(1, value.ptr()));
    if (resolves_to(self, kDispatchCall)) {
        py::object handle, kind;
        dispatch_call_defaults(handle, kind);
        if (handle) {
            dispatch_call(self, name, args, handle, name::kind_set);
            return py::none();
        }
    }
    pyrt::call_method(self, name::dispatch_call, {name, args}, {{name::key_kind, name::kind_set}});
    return py::none();
}

py::object connection_open(pyrt::Call& call) {
    py::handle self = call.self();
    py::object session_id = call.super_call(name::open, {});
    try {
        py::object path = global(name::OPEN_OP);
        py::object no_args = pyrt::steal(PyTuple_New(0));
        pyrt::call_method(self, name::dispatch_call, {path, no_args});
    } catch (const pyrt::PythonError&) {
        close_and_reraise(self);
    } catch (py::error_already_set& e) {
        e.restore();
        close_and_reraise(self);
    }
    return session_id;
}

static struct : pyrt::Params {
    PYRT_PARAM(path);
    PYRT_PARAM(args);
    PYRT_PARAM(handle);
    PYRT_PARAM(kind);
} dispatch_call_p;

py::object connection_dispatch_call(pyrt::Call& call) {
    const auto& a = dispatch_call_p;
    return dispatch_call(call.self(), call[a.path], call[a.args], call[a.handle], call[a.kind]);
}

// The parameter of _encode and _decode.
static struct : pyrt::Params {
    PYRT_PARAM(value);
} value_p;

py::object connection_encode(pyrt::Call& call) {
    py::handle self = call.self();
    return encode_impl(self, call[value_p.value]);
}

py::object connection_decode(pyrt::Call& call) {
    py::handle self = call.self();
    return decode_impl(self, call[value_p.value]);
}

}  // namespace

py::object dispatch_call(py::handle self, py::handle path, py::handle args, py::handle handle,
                         py::handle kind) {
    // Nobody sees the mapping before _execute does, so it is made once its values are known.
    py::object encoded = encode_arguments(self, args);
    py::object op = operations.make(path, encoded, kind, handle);

    py::object session = session_of(self);
    py::object answer = call_execute(session, op);
    py::object out, ret;
    PyObject *found_out = nullptr, *found_ret = nullptr;
    if (PyDict_CheckExact(answer.ptr()) && resolves_to(self, kDecode) &&
        small_answer(answer, found_out, found_ret)) {
        if (!found_out) {
            // What decoding the default empty list gives. Reading an exact dict runs no Python
            // code, and neither does decoding an empty list, so our own method is still the one
            // that the return value's lookup finds.
            py::object entry = found_ret ? pyrt::borrow(found_ret) : py::none();
            out = pyrt::steal(PyList_New(0));
            ret = is_exact_scalar(entry.ptr()) ? entry : decode_impl(self, entry);
        } else {
            out = decode_impl(self, pyrt::borrow(found_out));
            ret = decode_entry(self, answer, name::key_ret, false);
        }
    } else {
        out = decode_entry(self, answer, name::key_out, true);
        ret = decode_entry(self, answer, name::key_ret, false);
    }
    return call_reshape(self, out, ret);
}

void dispatch_call_defaults(py::object& handle, py::object& kind) {
    PyObject* defaults = pyrt::function_defaults(state.own[kDispatchCall]);
    if (!defaults) return;
    Py_ssize_t n = PyTuple_GET_SIZE(defaults);
    if (n >= 1) kind = pyrt::borrow(PyTuple_GET_ITEM(defaults, n - 1));
    if (n >= 2) handle = pyrt::borrow(PyTuple_GET_ITEM(defaults, n - 2));
}

void define_connection(pyrt::Module& m) {
    py::object cls =
        m.cls("_OrteloConnection", {"_PathTranslator"}, doc::connection)
            .attr("_proxy_class", m.lookup("_OrteloProxy"))
            .method("__setattr__", "(self, name: str, value: Any) -> None", connection_setattr,
                    setattr_p, doc::connection_setattr)
            .method("open", "(self) -> str", connection_open, doc::connection_open)
            .method("_dispatch_call",
                    "(self, path: str, args: tuple, handle: Optional[int] = None, kind: str = "
                    "\"call\") -> Any",
                    connection_dispatch_call, dispatch_call_p, doc::dispatch_call)
            .method("_encode", "(self, value: Any) -> Any", connection_encode, value_p, doc::encode)
            .method("_decode", "(self, value: Any) -> Any", connection_decode, value_p, doc::decode)
            .create();
    state.own[kDispatchCall] = own_function(cls, name::dispatch_call, kLostMethod);
    state.own[kEncode] = own_function(cls, name::encode, kLostMethod);
    state.own[kDecode] = own_function(cls, name::decode, kLostMethod);
}

}  // namespace ortelo
