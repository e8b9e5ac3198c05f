// Classes made as a class statement makes them: __prepare__, the body, then the metaclass.
#include "pyrt/internal.hpp"

namespace pyrt {

namespace {

// The most derived metaclass of the bases, as type.__new__ chooses it.
py::object calculate_metaclass(py::handle bases) {
    // With no bases the loop does not run and plain type is the answer.
    PyObject* winner = reinterpret_cast<PyObject*>(&PyType_Type);
    Py_ssize_t n = PyTuple_GET_SIZE(bases.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* t = reinterpret_cast<PyObject*>(Py_TYPE(PyTuple_GET_ITEM(bases.ptr(), i)));
        // The check may run a metaclass's own __subclasscheck__, so a negative result is an
        // exception to pass on, not a no.
        int sub = PyObject_IsSubclass(winner, t);
        if (sub < 0) throw_python_error();
        if (sub) continue;
        sub = PyObject_IsSubclass(t, winner);
        if (sub < 0) throw_python_error();
        // For bases whose metaclasses are type, ABCMeta, type, the winner goes from type to
        // ABCMeta here and then stays. Two unrelated metaclasses conflict at once, even if the
        // metaclass of a later base derives from both.
        if (sub) {
            winner = t;
            continue;
        }
        raise(PyExc_TypeError,
              "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
              "subclass of the metaclasses of all its bases");
    }
    return borrow(winner);
}

py::object module_attr(const char* module, const char* name) {
    py::object mod = steal(PyImport_ImportModule(module));
    return steal(PyObject_GetAttrString(mod.ptr(), name));
}

}  // namespace

// Each step needs the one before: the bases give the metaclass, its __prepare__ gives the
// namespace, and only then can set() store entries. Module and parent are kept as plain pointers
// and must outlive the builder.
ClassBuilder::ClassBuilder(Module& module, ClassBuilder* parent, const char* name,
                           std::vector<py::object> bases, const char* doc)
    : module_(&module), parent_(parent), name_(name) {
    qualname_ = parent ? parent->qualname_ + "." + name_ : name_;
    bases_ = steal(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    // PyTuple_SET_ITEM takes over the reference, so each base is released from the vector.
    for (std::size_t i = 0; i < bases.size(); ++i)
        PyTuple_SET_ITEM(bases_.ptr(), static_cast<Py_ssize_t>(i), bases[i].release().ptr());
    meta_ = calculate_metaclass(bases_);
    static const Name prepare("__prepare__");
    py::object pyname = py::str(name_);
    ns_ = call_method(meta_, prepare, {pyname, bases_});
    PyObject* modname = PyDict_GetItemString(module.dict(), "__name__");
    if (!modname) raise(PyExc_SystemError, "pyrt: module has no __name__");
    set("__module__", modname);
    set("__qualname__", py::str(qualname_));
    if (doc) set("__doc__", py::str(doc));
    // The cell stays empty while the body is built. The functions made here share it and see the
    // class once create() has filled it.
    cell_ = steal(PyCell_New(nullptr));
}

void ClassBuilder::set(const char* name, py::handle value) {
    py::object key = steal(PyUnicode_InternFromString(name));
    // PyObject_SetItem honours the __setitem__ of whatever mapping __prepare__ returned, such as
    // enum's, which records the members; a direct dict store would bypass it.
    if (PyObject_SetItem(ns_.ptr(), key.ptr(), value.ptr()) < 0) throw_python_error();
}

py::object ClassBuilder::make(const char* name, const char* signature, Impl impl, const char* doc,
                              Params* params) {
    std::string qualname = qualname_ + "." + name;
    // Passing the namespace lets a default refer to a name set earlier in the class body.
    FunctionSpec spec{name, qualname.c_str(), signature,   impl,
                      doc,  module_->dict(),  cell_.ptr(), ns_.ptr()};
    py::object f = make_function(spec);
    if (params) params->bind(f);
    return f;
}

// The abstract mark goes on the function first, because classmethod and staticmethod report the
// mark of what they wrap.
py::object ClassBuilder::wrap(py::object f, unsigned flags) {
    if (flags & kAbstract) f = call(module_attr("abc", "abstractmethod"), {f});
    if (flags & kClassMethod) f = call(reinterpret_cast<PyObject*>(&PyClassMethod_Type), {f});
    if (flags & kStaticMethod) f = call(reinterpret_cast<PyObject*>(&PyStaticMethod_Type), {f});
    return f;
}

ClassBuilder& ClassBuilder::method(const char* name, const char* signature, Impl impl,
                                   const char* doc, unsigned flags) {
    set(name, wrap(make(name, signature, impl, doc), flags));
    return *this;
}

ClassBuilder& ClassBuilder::property(const char* name, const char* signature, Impl getter,
                                     const char* doc, unsigned flags) {
    py::object f = make(name, signature, getter, doc);
    if (flags & kAbstract) f = call(module_attr("abc", "abstractmethod"), {f});
    set(name, call(reinterpret_cast<PyObject*>(&PyProperty_Type), {f}));
    return *this;
}

ClassBuilder& ClassBuilder::property(const char* name, const char* signature, Impl getter,
                                     const char* setter_signature, Impl setter, const char* doc) {
    py::object f = make(name, signature, getter, doc);
    py::object g = make(name, setter_signature, setter, nullptr);
    set(name, call(reinterpret_cast<PyObject*>(&PyProperty_Type), {f, g}));
    return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, py::handle value) {
    set(name, value);
    return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, py::handle value, const char* annotation) {
    set(name, value);
    // Made at the first annotated attribute, so a class without annotations gets no entry; later
    // annotations go into the same dict.
    if (!annotations_) {
        annotations_ = py::dict();
        set("__annotations__", annotations_);
    }
    if (PyDict_SetItemString(annotations_.ptr(), name, py::str(annotation).ptr()) < 0)
        throw_python_error();
    return *this;
}

ClassBuilder& ClassBuilder::auto_member(const char* name, const char* annotation) {
    py::object value = call(module_attr("enum", "auto"));
    return annotation ? attr(name, value, annotation) : attr(name, value);
}

// The child keeps this builder's address, so this one must stay in place until the child's
// create() has run.
ClassBuilder ClassBuilder::nested(const char* name, std::initializer_list<const char*> bases,
                                  const char* doc) {
    std::vector<py::object> resolved;
    for (const char* b : bases) resolved.push_back(lookup(b));
    return ClassBuilder(*module_, this, name, std::move(resolved), doc);
}

py::object ClassBuilder::lookup(const char* dotted) const {
    return detail::resolve_dotted(dotted, ns_.ptr(), module_->dict());
}

py::object ClassBuilder::create() {
    if (created_) raise(PyExc_SystemError, "pyrt: class created twice");
    // Set before the metaclass is called, so a failed attempt cannot be repeated either.
    created_ = true;
    set("__classcell__", cell_);
    py::object cls = call(meta_, {py::str(name_), bases_, ns_});
    // A metaclass that drops __classcell__ would leave super() without its class.
    if (!PyCell_GET(cell_.ptr()) && PyCell_Set(cell_.ptr(), cls.ptr()) < 0) throw_python_error();
    // A nested class lands in the parent's namespace, so it must be created before the parent's
    // own create(), which hands that namespace to the metaclass.
    if (parent_)
        parent_->set(name_.c_str(), cls);
    else
        module_->set(name_.c_str(), cls);
    return cls;
}

}  // namespace pyrt
