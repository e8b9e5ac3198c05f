// Module start-up and the statements of a module body (imports, globals, defs, classes).
#include <cstring>

#include "pyrt/internal.hpp"
#include "pyrt/interp.hpp"

namespace pyrt {

namespace {

// "..core" -> (2, "core"); "zandel.core" -> (0, "zandel.core")
std::pair<int, std::string> split_relative(const char* module) {
    int level = 0;
    while (module[level] == '.') ++level;
    // With "." the level is 1 and the name is empty, which is how `from . import x` asks for the
    // package itself.
    return {level, std::string(module + level)};
}

}  // namespace

py::object import_from(py::handle module, py::handle name) {
    PyObject* x = PyObject_GetAttr(module.ptr(), name.ptr());
    if (x) return steal(x);
    // Only a missing attribute leads on to the submodule; an error raised inside a module's own
    // __getattr__ goes to the importer unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python_error();
    PyErr_Clear();
    static const Name dunder_name("__name__");
    // A null result is allowed here, so this avoids steal(), which would throw: a missing __name__
    // only makes the error text vaguer.
    py::object pkg =
        py::reinterpret_steal<py::object>(PyObject_GetAttr(module.ptr(), dunder_name.ptr()));
    if (!pkg || !PyUnicode_Check(pkg.ptr())) {
        PyErr_Clear();
        pkg = steal(PyUnicode_FromString("<unknown module name>"));
    } else {
        py::object full = steal(PyUnicode_FromFormat("%U.%U", pkg.ptr(), name.ptr()));
        // In a circular import the submodule may already be in sys.modules although it has not yet
        // been set as an attribute of its package. The result is borrowed, and null without an
        // error means absent.
        PyObject* sub = PyDict_GetItemWithError(PyImport_GetModuleDict(), full.ptr());
        if (sub) return borrow(sub);
        if (PyErr_Occurred()) throw_python_error();
    }
    py::object path;
    // The file name serves the message only, so failing to get it must not replace the
    // ImportError.
    if (PyModule_Check(module.ptr())) {
        PyObject* p = PyModule_GetFilenameObject(module.ptr());
        if (p)
            path = steal(p);
        else
            PyErr_Clear();
    }
    py::object msg;
    if (!path) {
        msg = steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)",
                                         name.ptr(), pkg.ptr()));
    } else {
        msg = steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", name.ptr(),
                                         pkg.ptr(), path.ptr()));
    }
    PyErr_SetImportError(msg.ptr(), pkg.ptr(), path ? path.ptr() : nullptr);
    throw_python_error();
}

// Both pointers are borrowed: the module has to outlive this object, and its dict lives as long as
// it does.
Module::Module(PyObject* module) : module_(module), dict_(PyModule_GetDict(module)) {}

py::object Module::lookup(const char* dotted) const {
    return detail::resolve_dotted(dotted, nullptr, dict_);
}

void Module::set(const char* name, py::handle value) {
    if (PyDict_SetItemString(dict_, name, value.ptr()) < 0) throw_python_error();
}

// The globals tell the import system which package a relative name starts from. Without a
// fromlist, "a.b.c" yields the top package a; with a non-empty one it yields a.b.c itself.
py::object Module::import_module(const char* module, py::handle fromlist) {
    auto [level, name] = split_relative(module);
    py::object pyname = py::str(name);
    return steal(PyImport_ImportModuleLevelObject(pyname.ptr(), dict_, dict_,
                                                  fromlist ? fromlist.ptr() : Py_None, level));
}

void Module::import(const char* module, const char* as) {
    py::object top = import_module(module, py::handle());
    std::string dotted(module);
    if (!as) {
        set(dotted.substr(0, dotted.find('.')).c_str(), top);
        return;
    }
    // `import a.b.c as x` binds the submodule, reached as `from` reaches names.
    py::object value = top;
    // For "a.b.c", start 1 and end 3 give "b"; then start 3 and no further dot give "c", and the
    // loop ends. A name without dots skips the loop and binds the top module.
    std::size_t start = dotted.find('.');
    while (start != std::string::npos) {
        std::size_t end = dotted.find('.', start + 1);
        std::string part =
            dotted.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        // The qualification is needed: inside this class a plain import_from names the member
        // function.
        value = pyrt::import_from(value, py::str(part));
        start = end;
    }
    set(as, value);
}

void Module::import_from(const char* module, std::initializer_list<const char*> names) {
    py::tuple fromlist(names.size());
    std::size_t i = 0;
    for (const char* n : names) fromlist[i++] = py::str(n);
    py::object mod = import_module(module, fromlist);
    // Names are bound one by one, so those before a failing name stay bound, as in Python.
    for (const char* n : names) set(n, pyrt::import_from(mod, py::str(n)));
}

void Module::import_from_as(const char* module, const char* name, const char* alias) {
    py::tuple fromlist(1);
    fromlist[0] = py::str(name);
    py::object mod = import_module(module, fromlist);
    set(alias, pyrt::import_from(mod, py::str(name)));
}

void Module::import_star(const char* module) {
    py::tuple fromlist(1);
    // For a package, "*" in the fromlist makes the import system also import the submodules that
    // its __all__ lists.
    fromlist[0] = py::str("*");
    py::object mod = import_module(module, fromlist);
    static const Name all_name("__all__"), dict_name("__dict__"), dunder_name("__name__");
    PyObject* all = nullptr;
    if (interp::lookup_attr(mod.ptr(), all_name.ptr(), &all) < 0) throw_python_error();
    bool skip_underscores = false;
    py::object names;
    if (all) {
        names = steal(all);
    } else {
        PyObject* d = nullptr;
        if (interp::lookup_attr(mod.ptr(), dict_name.ptr(), &d) < 0) throw_python_error();
        if (!d) raise(PyExc_ImportError, "from-import-* object has no __dict__ and no __all__");
        py::object dict = steal(d);
        // The keys are a separate list, so the binding below cannot disturb the walk.
        names = steal(PyMapping_Keys(dict.ptr()));
        skip_underscores = true;
    }
    // __all__ may be any sequence: it is indexed from 0 until IndexError, and any other error is
    // passed on.
    for (Py_ssize_t pos = 0;; ++pos) {
        PyObject* item = PySequence_GetItem(names.ptr(), pos);
        if (!item) {
            if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw_python_error();
            PyErr_Clear();
            break;
        }
        py::object name = steal(item);
        if (!PyUnicode_Check(item)) {
            py::object modname = getattr(mod, dunder_name);
            if (!PyUnicode_Check(modname.ptr())) {
                PyErr_Format(PyExc_TypeError, "module __name__ must be a string, not %.100s",
                             Py_TYPE(modname.ptr())->tp_name);
            } else {
                PyErr_Format(PyExc_TypeError, "Item in %U.%s must be str, not %.100s",
                             modname.ptr(), skip_underscores ? "__dict__" : "__all__",
                             Py_TYPE(item)->tp_name);
            }
            throw_python_error();
        }
        // Only names taken from __dict__ are filtered; "_x" listed in __all__ is bound.
        if (skip_underscores && PyUnicode_READ_CHAR(item, 0) == '_') continue;
        py::object value = steal(PyObject_GetAttr(mod.ptr(), item));
        if (PyDict_SetItem(dict_, item, value.ptr()) < 0) throw_python_error();
    }
}

py::object Module::function(const char* name, const char* signature, Impl impl, const char* doc) {
    // At module level the qualified name equals the name, and there is neither a class cell nor a
    // class namespace.
    FunctionSpec spec{name, name, signature, impl, doc, dict_, nullptr, nullptr};
    py::object f = make_function(spec);
    set(name, f);
    return f;
}

ClassBuilder Module::cls(const char* name, std::initializer_list<const char*> bases,
                         const char* doc) {
    std::vector<py::object> resolved;
    // Bases are looked up at once, so each must already be a global or a builtin when the class is
    // begun.
    for (const char* b : bases) resolved.push_back(lookup(b));
    return ClassBuilder(*this, nullptr, name, std::move(resolved), doc);
}

// --- start-up ---

namespace {

ModuleDef* owner(PyModuleDef* def) {
    return reinterpret_cast<ModuleDef*>(def);
}

PyObject* module_create(PyObject* spec, PyModuleDef* def) {
    ModuleDef* self = owner(def);
    int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    // The C API returns -1 only with an error set, so -1 can also mark a definition that no
    // interpreter has claimed yet.
    if (id == -1) return nullptr;
    if (self->interpreter == -1) {
        self->interpreter = id;
    } else if (self->interpreter != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    interp::initialise();
    // A repeated import gets the same object with a new reference; module_exec then recognises it
    // and does not run the body again.
    if (self->module) {
        Py_INCREF(self->module);
        return self->module;
    }
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    return module;
}

int module_exec(ModuleDef* self, PyObject* module) {
    if (self->module) {
        if (self->module == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     self->short_name);
        return -1;
    }
    // Recorded before the body runs, so an import of this module from within its own body meets
    // the same object.
    Py_INCREF(module);
    self->module = module;

    PyObject* modules = PyImport_GetModuleDict();
    bool registered = false;
    PyObject* full_name = PyUnicode_FromString(self->full_name);
    int has = full_name ? PyDict_Contains(modules, full_name) : -1;
    Py_XDECREF(full_name);
    // The module may have been loaded under a name other than full_name; the entry lets imports by
    // full name during the body find it.
    if (has == 0) {
        if (PyDict_SetItemString(modules, self->full_name, module) < 0) has = -1;
        registered = true;
    }
    bool ok = has >= 0;
    if (ok) {
        try {
            Module m(module);
            self->body(m);
        } catch (...) {
            std::string where = std::string("initialising ") + self->full_name;
            set_error_from_exception(where.c_str());
            ok = false;
        }
    }
    if (ok) return 0;
    // A failed body leaves nothing behind, so that a later import starts afresh.
    if (registered) {
        // The pending error is set aside, because the deletion may fail and PyErr_Clear would then
        // wipe out the real cause.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (PyDict_DelItemString(modules, self->full_name) < 0) PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
    // With this empty, the next module_create makes a new module. The interpreter stays recorded,
    // so the retry must come from the same one.
    Py_CLEAR(self->module);
    // A slot that returns -1 must leave an exception set.
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "initialising %s failed", self->full_name);
    return -1;
}

}  // namespace

ModuleDef::ModuleDef(const char* short_name_, const char* full_name_, Body body_, ExecSlot exec_)
    : short_name(short_name_),
      full_name(full_name_),
      body(body_),
      module(nullptr),
      interpreter(-1) {
    std::memset(&def, 0, sizeof(def));
    // The macro is a braced initialiser, usable only in a declaration, hence the local copy.
    PyModuleDef_Base base = PyModuleDef_HEAD_INIT;
    def.m_base = base;
    def.m_name = full_name;
    def.m_doc = nullptr;
    // Multi-phase initialisation refuses a negative size; zero asks for no per-module state, which
    // is held in this struct instead.
    def.m_size = 0;
    slots[0] = {Py_mod_create, reinterpret_cast<void*>(guarded<module_create>)};
    slots[1] = {Py_mod_exec, reinterpret_cast<void*>(exec_)};
    slots[2] = {0, nullptr};
    // The definition points into its own object, so a ModuleDef must stay where it was built.
    def.m_slots = slots;
}

PyObject* ModuleDef::init() {
    // This creates no module: it hands the definition to the import system, which then runs the
    // create and exec slots.
    return PyModuleDef_Init(&def);
}

int ModuleDef::exec(PyObject* module) {
    // Covers what module_exec's own try block does not, turning an escaping exception into a
    // Python error and -1.
    return guarded<module_exec>(this, module);
}

}  // namespace pyrt
