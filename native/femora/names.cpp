// The unique-name rule of the named collections (materials, cross-sections, load cases, load
// combinations and sections).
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
    // Neither the object list nor its last element is held: either can lead back to the
    // collection (a section keeps its collection), and the index lives as long as the collection,
    // so holding them would keep the collection alive for good. The collection's own dict pins
    // the list down instead: while the dict holds the state it had, it still holds the very list
    // the index was built from. A weak reference tells that the last element is still the one
    // seen.
    PyObject* list = nullptr;  // not held; compared only while dict_seen holds
    pyrt::interp::DictState dict_seen;
    Py_ssize_t count = 0;
    py::object last;  // weak reference to the last element; empty for an empty list
    std::uint64_t epoch = 0;
    const FastType* type = nullptr;
    bool built = false;
    bool usable = false;
    py::object names;  // set of str
};

// The collection's instance dict when `list` is its entry for the object list, else nullptr.
PyObject* owner_dict(py::handle owner, PyObject* list) {
    PyObject** slot = pyrt::interp::instance_dict_slot(owner.ptr());
    if (!slot || !*slot) return nullptr;
    PyObject* entry = PyDict_GetItemWithError(*slot, name::objects.ptr());
    if (!entry) PyErr_Clear();
    return entry == list ? *slot : nullptr;
}

bool is_last(const NameIndex& idx, PyObject* list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (n == 0) return !idx.last;
    if (!idx.last) return false;
    PyObject* seen = PyWeakref_GET_OBJECT(idx.last.ptr());  // None once it has gone
    return seen != Py_None && seen == PyList_GET_ITEM(list, n - 1);
}

bool up_to_date(const NameIndex& idx, py::handle owner, PyObject* list, const FastType& type) {
    if (!idx.built || idx.list != list) return false;
    PyObject* dict = owner_dict(owner, list);
    return dict && idx.dict_seen.holds(dict) && idx.count == PyList_GET_SIZE(list) &&
           is_last(idx, list) && idx.epoch == tamper_epoch() && idx.type == &type &&
           type.unchanged();
}

// A weak reference to the last element of `list` (empty for an empty list); false when the
// element takes none.
bool remember_last(NameIndex& idx, PyObject* list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    idx.last = py::object();
    if (n == 0) return true;
    PyObject* ref = PyWeakref_NewRef(PyList_GET_ITEM(list, n - 1), nullptr);
    if (!ref) {
        PyErr_Clear();
        return false;
    }
    idx.last = pyrt::steal(ref);
    return true;
}

void rebuild(NameIndex& idx, py::handle owner, PyObject* list, const FastType& type) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    idx.built = false;
    idx.usable = false;
    idx.names = py::object();
    PyObject* dict = owner_dict(owner, list);
    if (!dict || !type.unchanged()) return;
    // Taken first: should anything change the dict on the way, the index is built again.
    pyrt::interp::DictState seen;
    if (!seen.capture(dict)) return;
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
    if (!remember_last(idx, list)) return;
    idx.built = true;
    idx.list = list;
    idx.dict_seen = seen;
    idx.count = n;
    idx.epoch = tamper_epoch();
    idx.type = &type;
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
    // Anything unexpected on the way (another list, an extra element, a change to the collection's
    // dict) makes it build again.
    PyObject* dict = PyList_CheckExact(list) ? owner_dict(self, list) : nullptr;
    if (!dict || list != idx->list || !idx->dict_seen.holds(dict) ||
        PyList_GET_SIZE(list) != idx->count + 1 ||
        PyList_GET_ITEM(list, idx->count) != handle.ptr() || idx->epoch != tamper_epoch() ||
        Py_TYPE(handle.ptr()) != idx->type->type() || !PyUnicode_CheckExact(name.ptr()) ||
        !remember_last(*idx, list)) {
        idx->built = false;
        return;
    }
    if (PySet_Add(idx->names.ptr(), name.ptr()) < 0) pyrt::throw_python_error();
    idx->count += 1;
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
            if (!up_to_date(*idx, self, objects.ptr(), type))
                rebuild(*idx, self, objects.ptr(), type);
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
        if (state && up_to_date(*state, self, objects.ptr(), type) && state->usable) idx = state;
    }
    append_object(self, handle);
    keep_in_step(idx, self, name, handle);
}

}  // namespace femora
