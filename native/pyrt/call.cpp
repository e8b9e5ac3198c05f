// Errors, interned names and calls through vectorcall.
#include "pyrt/interp.hpp"
#include "pyrt/pyrt.hpp"

#include <memory>
// The one source file with the whole of pybind11: it defines what the object wrappers declare
// but leave to pybind11.h (error_already_set's vtable among them). Every module links this file.
#include <pybind11/pybind11.h>

namespace pyrt {

// Carries errors between Python and C++, and calls Python objects through vectorcall. The raising
// functions set Python's error indicator and then throw; set_error_from_exception goes the other
// way, turning a caught C++ exception into the indicator. Calls with arguments lay them out in an
// ArgVector of borrowed pointers, positional ones before keyword values, and take ownership of the
// result through steal. super_call searches the class dictionaries itself where it can and
// otherwise builds a real super() object.
void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw_python_error();
}

// A tuple as value is spread into the exception's arguments when Python builds the instance: ("a",
// "b") with ValueError gives ValueError("a", "b").
void raise(PyObject* type, py::handle value) {
    PyErr_SetObject(type, value.ptr());
    throw_python_error();
}

// Acts as Python's `raise obj`: an instance is raised as it is, a class is first called without
// arguments, and anything else becomes a TypeError. Each branch leaves an error set for the final
// throw.
void raise_exception(py::handle obj) {
    PyObject* e = obj.ptr();
    if (PyExceptionInstance_Check(e)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e)), e);
    } else if (PyExceptionClass_Check(e)) {
        py::object value = steal(PyObject_CallNoArgs(e));
        if (!PyExceptionInstance_Check(value.ptr())) {
            PyErr_Format(PyExc_TypeError,
                         "calling %R should have returned an instance of BaseException, not %R", e,
                         Py_TYPE(value.ptr()));
        } else {
            // The type comes from the value, not from the class called, since a class may return
            // an instance of a different exception class.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), value.ptr());
        }
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    throw_python_error();
}

// Call this only inside a catch block: the bare `throw` rethrows the exception being handled, and
// without one the program terminates. The handlers run from specific to general; with
// std::exception first, pybind11's exceptions and bad_alloc would all end up as SystemError.
void set_error_from_exception(const char* where) noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        // An error already in the indicator is kept. Without one, the caller would report failure
        // to the interpreter with no exception set, so a SystemError fills the gap.
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_SystemError, "%s: failed without an exception", where);
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        // For example, runtime_error("slot failed") with where "f()" becomes SystemError "f():
        // slot failed".
        PyErr_Format(PyExc_SystemError, "%s: %s", where, e.what());
    } catch (...) {
        PyErr_Format(PyExc_SystemError, "%s: unknown C++ exception", where);
    }
}

// Interning gives equal names one shared object, so lookups can usually match by pointer before
// comparing text.
void Name::intern() const {
    PyObject* s = PyUnicode_InternFromString(text_);
    if (!s) throw_python_error();
    obj_ = s;  // deliberately never released: it lives as long as the process
}

namespace {

// Positional arguments, then keyword values, with PY_VECTORCALL_ARGUMENTS_OFFSET room in front:
// on the stack for the usual few, on the heap beyond.
class ArgVector {
  public:
    // `values`: the keyword values, as Keywords or as handles.
    template <class Values = std::initializer_list<Keyword>>
    ArgVector(py::handle first, std::span<const py::handle> args, const Values& values = {}) {
        // Counts the spare front slot too: self, two arguments and one keyword value make 1 + 1 +
        // 2 + 1 = 5. The inline array therefore holds up to 16 real values.
        std::size_t total = 1 + (first ? 1 : 0) + args.size() + values.size();
        if (total > kInline) {
            heap_.reset(new PyObject*[total]);
            storage_ = heap_.get();
        }
        // The offset flag lets the callee overwrite the slot before its arguments for a while, for
        // instance to prepend a self, so that slot must belong to this array.
        storage_[0] = nullptr;
        // A null first means a plain call and takes no slot. The pointers are borrowed, so the
        // caller's handles must outlive the call.
        if (first) storage_[1 + n_++] = first.ptr();
        for (py::handle a : args) storage_[1 + n_++] = a.ptr();
        for (const auto& v : values) storage_[1 + n_++] = value_of(v);
    }
    // storage_ may point into the object's own inline_, so a member-wise copy would refer to the
    // source's array.
    ArgVector(const ArgVector&) = delete;
    ArgVector& operator=(const ArgVector&) = delete;

    PyObject** data() { return storage_ + 1; }

  private:
    static PyObject* value_of(const Keyword& k) { return k.value.ptr(); }
    static PyObject* value_of(py::handle v) { return v.ptr(); }
    static constexpr std::size_t kInline = 17;
    PyObject* inline_[kInline];
    std::unique_ptr<PyObject*[]> heap_;
    PyObject** storage_ = inline_;
    std::size_t n_ = 0;
};

// Only a view: the list's backing array must still be alive when the span is read.
std::span<const py::handle> as_span(std::initializer_list<py::handle> args) {
    return {args.begin(), args.size()};
}

py::object kwnames_of(std::initializer_list<Keyword> kwargs) {
    // A null names object tells vectorcall that there are no keywords.
    if (kwargs.size() == 0) return py::object();
    py::object names = steal(PyTuple_New(static_cast<Py_ssize_t>(kwargs.size())));
    Py_ssize_t i = 0;
    for (const Keyword& k : kwargs) {
        PyObject* n = k.name.ptr();
        // PyTuple_SET_ITEM takes over a reference, while the Keyword keeps its own.
        Py_INCREF(n);
        PyTuple_SET_ITEM(names.ptr(), i++, n);
    }
    return names;
}

}  // namespace

py::object call(py::handle callable) {
    return steal(PyObject_CallNoArgs(callable.ptr()));
}

py::object call(py::handle callable, std::initializer_list<py::handle> args) {
    return call(callable, args, {});
}

py::object call(py::handle callable, std::initializer_list<py::handle> args,
                std::initializer_list<Keyword> kwargs) {
    ArgVector v(py::handle(), as_span(args), kwargs);
    py::object names = kwnames_of(kwargs);
    // The count covers positional arguments only; the callee learns the number of keyword values
    // from the length of the names tuple.
    return steal(PyObject_Vectorcall(callable.ptr(), v.data(),
                                     args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, names.ptr()));
}

// Builds the names tuple once so that repeated calls with the same keywords need not build it each
// time.
KeywordNames::KeywordNames(std::initializer_list<const Name*> names)
    : tuple_(PyTuple_New(static_cast<Py_ssize_t>(names.size()))) {
    if (!tuple_) throw_python_error();
    Py_ssize_t i = 0;
    for (const Name* n : names) PyTuple_SET_ITEM(tuple_, i++, Py_NewRef(n->ptr()));
}

py::object call(py::handle callable, std::initializer_list<py::handle> args,
                const KeywordNames& names, std::initializer_list<py::handle> values) {
    // The callee reads one value per name, so two names with a single value would send it past the
    // end of the array.
    if (values.size() != names.size()) raise(PyExc_SystemError, "keyword values do not match");
    ArgVector v(py::handle(), as_span(args), values);
    return steal(PyObject_Vectorcall(callable.ptr(), v.data(),
                                     args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, names.tuple()));
}

py::object call_method(py::handle obj, const Name& name, std::initializer_list<py::handle> args) {
    return call_method(obj, name, args, {});
}

py::object call_method(py::handle obj, const Name& name, std::initializer_list<py::handle> args,
                       std::initializer_list<Keyword> kwargs) {
    ArgVector v(obj, as_span(args), kwargs);
    py::object names = kwnames_of(kwargs);
    // The object is argument 0 and is counted, hence the + 1: two arguments pass a count of 3.
    return steal(PyObject_VectorcallMethod(
        name.ptr(), v.data(), (args.size() + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, names.ptr()));
}

py::object call(py::handle callable, std::span<const py::handle> args) {
    ArgVector v(py::handle(), args);
    return steal(PyObject_Vectorcall(callable.ptr(), v.data(),
                                     args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

py::object call_method(py::handle obj, const Name& name, std::span<const py::handle> args) {
    ArgVector v(obj, args);
    return steal(PyObject_VectorcallMethod(
        name.ptr(), v.data(), (args.size() + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

py::object getattr(py::handle obj, const Name& name) {
    return steal(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

void setattr(py::handle obj, const Name& name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) throw_python_error();
}

namespace {

// Passes self as the first positional argument, which spares creating a bound method. self must
// not be null: ArgVector would skip it while the count still included it.
py::object call_unbound(py::handle func, py::handle self, std::initializer_list<py::handle> args) {
    ArgVector v(self, as_span(args));
    return steal(PyObject_Vectorcall(func.ptr(), v.data(),
                                     (args.size() + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace

// The lookup is super_getattro's: the class dictionaries after the defining class in the MRO of
// type(self), the first hit bound to self. A static builtin class on the way, or fast paths off,
// hands the lookup to super() itself.
py::object super_call(py::handle cls_, py::handle self, const Name& name,
                      std::initializer_list<py::handle> args) {
    PyObject* obj = self.ptr();
    PyObject* cls = cls_.ptr();
    PyTypeObject* start = Py_TYPE(obj);
    // The direct search needs an ordinary instance whose real type derives from cls. Classes as
    // self, and objects that only claim a type through __class__, are left to super().
    if (interp::fast_paths() && !PyType_Check(obj) && PyType_Check(cls) &&
        PyType_IsSubtype(start, reinterpret_cast<PyTypeObject*>(cls)) && start->tp_mro) {
        // Held for the whole search, since an assignment to __bases__ can replace the type's MRO.
        py::object mro = borrow(start->tp_mro);
        Py_ssize_t n = PyTuple_GET_SIZE(mro.ptr());
        Py_ssize_t i = 0;
        while (i < n && PyTuple_GET_ITEM(mro.ptr(), i) != cls) ++i;
        // Starts just after cls: with the MRO (D, B, C, object) and cls B, the first class
        // searched is C. If cls is not found, i passes n and super() decides.
        for (++i; i < n; ++i) {
            PyObject* dict = interp::heap_type_dict(
                reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.ptr(), i)));
            // Stops instead of skipping the class, because a later hit could hide a definition in
            // the one that was not searched.
            if (!dict) break;
            PyObject* found = PyDict_GetItemWithError(dict, name.ptr());
            if (!found) {
                if (PyErr_Occurred()) throw_python_error();
                continue;
            }
            // The dictionary only lends the reference, and the code called below may remove the
            // attribute from its class.
            py::object attr = borrow(found);
            if (PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR))
                return call_unbound(attr, obj, args);
            // Other descriptors, such as classmethod or property, bind themselves here; attr keeps
            // found alive until get returns. A value without tp_descr_get is called as it stands.
            if (descrgetfunc get = Py_TYPE(found)->tp_descr_get)
                attr = steal(get(found, obj, reinterpret_cast<PyObject*>(start)));
            return call(attr, args);
        }
    }
    // Also reached when the search found nothing, so the AttributeError for a missing name is
    // super's own.
    py::object proxy = call(reinterpret_cast<PyObject*>(&PySuper_Type), {cls_, self});
    return call(getattr(proxy, name), args);
}

py::object Call::super_call(const Name& name, std::initializer_list<py::handle> args) const {
    // As with Python's zero-argument super(), self is the first argument, so a call without
    // arguments has nothing to bind.
    if (size_ == 0) raise(PyExc_RuntimeError, "super(): no arguments");
    return pyrt::super_call(defining_class(), self(), name, args);
}

}  // namespace pyrt
