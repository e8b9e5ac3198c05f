// The unique-name rule of materials and cross-sections.
//
// The rule is a scan: the new name is compared with the name of every object already in the
// collection. When every object is a handle of the untouched class with a name that is an exact
// str, and the new name is an exact str too, equality is plain text equality, so a set of the
// names gives the same answer in constant time. The set is trusted only while the object list is
// the one it was built from, with the same length and last element, and no handle attribute was
// written since; otherwise it is built again, or the scan runs.
#include "femora/femora.hpp"

namespace femora {

namespace {

struct NameIndex {
    // Held, so that neither address can come to name another object while the index trusts it.
    py::object list;
    Py_ssize_t count = 0;
    py::object last;
    std::uint64_t epoch = 0;
    const FastType* type = nullptr;
    bool built = false;
    bool usable = false;
    py::object names;  // set of str
};

bool up_to_date(const NameIndex& idx, PyObject* list, const FastType& type) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    return idx.built && idx.list.ptr() == list && idx.count == n &&
           (n == 0 || PyList_GET_ITEM(list, n - 1) == idx.last.ptr()) &&
           idx.epoch == tamper_epoch() && idx.type == &type && type.unchanged();
}

void rebuild(NameIndex& idx, PyObject* list, const FastType& type) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    idx.built = true;
    idx.list = pyrt::borrow(list);
    idx.count = n;
    idx.last = n ? pyrt::borrow(PyList_GET_ITEM(list, n - 1)) : py::object();
    idx.epoch = tamper_epoch();
    idx.type = &type;
    idx.usable = false;
    if (!type.unchanged()) return;
    py::object names = pyrt::steal(PySet_New(nullptr));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (Py_TYPE(item) != type.type()) return;
        PyObject* name = PyObject_GenericGetAttr(item, name::uname.ptr());
        if (!name) {
            PyErr_Clear();
            return;
        }
        py::object held = pyrt::steal(name);
        if (!PyUnicode_CheckExact(name)) return;
        if (PySet_Add(names.ptr(), name) < 0) pyrt::throw_python_error();
    }
    idx.names = names;
    idx.usable = true;
}

[[noreturn]] void refuse(const pyrt::Call& call, py::handle name, const char* what) {
    py::object text = pyrt::steal(PyObject_Format(name.ptr(), nullptr));
    py::object message =
        pyrt::steal(PyUnicode_FromFormat("%s with name '%U' already exists", what, text.ptr()));
    raise_model_error(call, message);
}

// for o in objects: if o.name == name: raise
void scan(const pyrt::Call& call, py::handle objects, py::handle name, const char* what) {
    py::object it = pyrt::steal(PyObject_GetIter(objects.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) {
        py::object o = pyrt::steal(item);
        py::object other = pyrt::getattr(o, name::name_);
        py::object eq = pyrt::steal(PyObject_RichCompare(other.ptr(), name.ptr(), Py_EQ));
        if (truthy(eq)) refuse(call, name, what);
    }
    if (PyErr_Occurred()) pyrt::throw_python_error();
}

void keep_in_step(NameIndex* idx, py::handle self, py::handle name, py::handle handle) {
    if (!idx) return;
    py::object objects = pyrt::getattr(self, name::objects);
    PyObject* list = objects.ptr();
    // Anything unexpected on the way (another list, an extra element) makes it build again.
    if (!PyList_CheckExact(list) || list != idx->list.ptr() ||
        PyList_GET_SIZE(list) != idx->count + 1 ||
        PyList_GET_ITEM(list, idx->count) != handle.ptr() || idx->epoch != tamper_epoch() ||
        Py_TYPE(handle.ptr()) != idx->type->type() || !PyUnicode_CheckExact(name.ptr())) {
        idx->built = false;
        return;
    }
    if (PySet_Add(idx->names.ptr(), name.ptr()) < 0) pyrt::throw_python_error();
    idx->count += 1;
    idx->last = pyrt::borrow(handle.ptr());
}

}  // namespace

NamedCreate check_named_create(const pyrt::Call& call, py::handle given_name, const FastType& type,
                               const char* what) {
    py::handle self = call.self();
    NamedCreate out{next_id(self), py::object(), nullptr};
    out.name = truthy(given_name) ? pyrt::borrow(given_name.ptr())
                                  : pyrt::steal(PyObject_Str(out.id.ptr()));
    py::object objects = pyrt::getattr(self, name::objects);
    if (PyList_CheckExact(objects.ptr()) && PyUnicode_CheckExact(out.name.ptr()) && type.type()) {
        NameIndex* idx = side_state<NameIndex>(self);
        if (idx) {
            if (!up_to_date(*idx, objects.ptr(), type)) rebuild(*idx, objects.ptr(), type);
            if (idx->usable) {
                int found = PySet_Contains(idx->names.ptr(), out.name.ptr());
                if (found < 0) pyrt::throw_python_error();
                if (found) refuse(call, out.name, what);
                out.index = idx;
                return out;
            }
        }
    }
    scan(call, objects, out.name, what);
    return out;
}

void append_named(py::handle self, const NamedCreate& created, py::handle handle) {
    append_object(self, handle);
    keep_in_step(static_cast<NameIndex*>(created.index), self, created.name, handle);
}

void append_unchecked(py::handle self, const FastType& type, py::handle name, py::handle handle) {
    NameIndex* idx = nullptr;
    py::object objects = pyrt::getattr(self, name::objects);
    if (PyList_CheckExact(objects.ptr()) && type.type()) {
        NameIndex* state = side_state<NameIndex>(self);
        if (state && up_to_date(*state, objects.ptr(), type) && state->usable) idx = state;
    }
    append_object(self, handle);
    keep_in_step(idx, self, name, handle);
}

}  // namespace femora
