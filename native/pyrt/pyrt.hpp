// pyrt: the toolkit that lets C++ modules look, from Python, exactly like careful Python code.
//
// - Function: a Python-visible function or method whose argument binding, error texts and
//   introspection (__signature__, __defaults__, __kwdefaults__, __annotations__ ...) are those of
//   a `def` with the same signature text.
// - ClassBuilder: classes created by the metaclass of their bases, with a real class body
//   namespace (so Enum, ABC, __set_name__ and super() behave as in Python).
// - ModuleDef / Module: multi-phase module start-up with the one-interpreter rule, and a module
//   body that runs in source order (imports, globals, classes, functions).
//
// Limits, by design:
// - Signatures have no positional-only parameters: a "/" in a signature text is refused when the
//   function is made.
// - Functions look builtins up in the process's builtins module, not in a `__builtins__` entry of
//   their module's globals.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The toolkit knows the internals of exactly one interpreter version (see interp.hpp).
#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "zandel-external is written for CPython 3.11"
#endif
// Only pybind11's object wrappers and casts: its function and class machinery (pybind11.h) would
// be compiled into every source file, several times over what the file itself needs.
#include <pybind11/cast.h>
#include <pybind11/pytypes.h>

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pyrt {

namespace py = pybind11;

// Thrown when a Python exception is already set; every boundary into Python turns it back into
// that exception (it carries nothing itself).
struct PythonError {};

[[noreturn]] inline void throw_python_error() {
    throw PythonError{};
}

// A new reference from the C API, or PythonError when it failed.
inline py::object steal(PyObject* p) {
    if (!p) throw_python_error();
    return py::reinterpret_steal<py::object>(p);
}
inline py::object borrow(PyObject* p) {
    return py::reinterpret_borrow<py::object>(p);
}

// Sets a Python exception and throws PythonError.
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise(PyObject* type, py::handle value);
// Python's `raise obj`: an exception instance is raised as it is, an exception class is called
// first, anything else is a TypeError.
[[noreturn]] void raise_exception(py::handle obj);

// Called inside a `catch (...)` at a boundary into Python: sets the Python error that the C++
// exception in flight stands for (PythonError: the one already set; std::bad_alloc a
// MemoryError; anything else a SystemError whose text starts with `where`).
void set_error_from_exception(const char* where) noexcept;

namespace detail {

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
    char text[N];
    constexpr Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

template <auto F, Literal Where, class Signature>
struct Guarded;

template <auto F, Literal Where, class R, class... A>
struct Guarded<F, Where, R (*)(A...)> {
    static R slot(A... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            set_error_from_exception(Where.text);
            if constexpr (std::is_void_v<R>) {
                // Nobody is there to receive it (a deallocator).
                PyErr_WriteUnraisable(nullptr);
            } else if constexpr (std::is_pointer_v<R>) {
                return nullptr;
            } else {
                return static_cast<R>(-1);
            }
        }
    }
};

// A function that cannot throw goes through the same door, so that every slot reads alike.
template <auto F, Literal Where, class R, class... A>
struct Guarded<F, Where, R (*)(A...) noexcept> : Guarded<F, Where, R (*)(A...)> {};

}  // namespace detail

// `F` made into a function that the interpreter may call (a tp_* slot, a getter or setter, a
// method table entry, a vectorcall function, a module slot): a C++ exception leaving `F` becomes
// the Python error it stands for (see set_error_from_exception; `where` starts the text of a
// SystemError) and the slot's failure value (nullptr, -1; a void slot reports it as
// unraisable), so that none ends in std::terminate. Every slot of ours goes through this.
template <auto F, detail::Literal Where = "C++ code">
inline constexpr auto guarded = &detail::Guarded<F, Where, decltype(F)>::slot;

// An interned string made on first use and kept for the life of the process (the one-interpreter
// rule makes that safe). Declare these `static` at namespace scope.
class Name {
  public:
    constexpr explicit Name(const char* text) : text_(text) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    PyObject* ptr() const {
        if (!obj_) intern();
        return obj_;
    }
    operator py::handle() const { return ptr(); }
    const char* c_str() const { return text_; }
    // Where the lookup of module globals keeps what it last found under this name (globals.cpp).
    void*& found_last() const { return found_; }

  private:
    void intern() const;
    const char* text_;
    mutable PyObject* obj_ = nullptr;
    mutable void* found_ = nullptr;
};

// --- Calls through vectorcall ------------------------------------------------------------------

struct Keyword {
    const Name& name;
    py::handle value;
};

py::object call(py::handle callable);
py::object call(py::handle callable, std::initializer_list<py::handle> args);
py::object call(py::handle callable, std::initializer_list<py::handle> args,
                std::initializer_list<Keyword> kwargs);
py::object call_method(py::handle obj, const Name& name, std::initializer_list<py::handle> args);
py::object call_method(py::handle obj, const Name& name, std::initializer_list<py::handle> args,
                       std::initializer_list<Keyword> kwargs);
// The names of a call's keyword arguments, made into vectorcall's tuple of names once, for a call
// made again and again with the same keywords.
class KeywordNames {
  public:
    KeywordNames(std::initializer_list<const Name*> names);
    KeywordNames(const KeywordNames&) = delete;
    KeywordNames& operator=(const KeywordNames&) = delete;
    PyObject* tuple() const { return tuple_; }
    std::size_t size() const { return static_cast<std::size_t>(PyTuple_GET_SIZE(tuple_)); }

  private:
    PyObject* tuple_;  // held for good
};
// callable(*args, name_0=values[0], ...): one value for each name.
py::object call(py::handle callable, std::initializer_list<py::handle> args,
                const KeywordNames& names, std::initializer_list<py::handle> values);
// Any number of arguments, for callers that gather them at run time.
py::object call(py::handle callable, std::span<const py::handle> args);
py::object call_method(py::handle obj, const Name& name, std::span<const py::handle> args);

py::object getattr(py::handle obj, const Name& name);

// A global of the module whose dict is `globals`, then a builtin, looked up now; NameError as
// Python words it.
py::object lookup_global(PyObject* globals, const Name& name);
void setattr(py::handle obj, const Name& name, py::handle value);

// super(cls, self).<name>(*args), without making the super object or a bound method when self
// is an instance of cls; anything else goes through super() itself, with its errors.
py::object super_call(py::handle cls, py::handle self, const Name& name,
                      std::initializer_list<py::handle> args);

// --- Functions ---------------------------------------------------------------------------------

class Call;
using Impl = py::object (*)(Call&);

struct FunctionObject;
class Param;
class Params;

namespace detail {
// Debug builds: stops the process when a body reads a parameter that its function was not made
// with.
void check_param_read(const Call& call, const Param& param);
}  // namespace detail

// What the body of a function sees: its bound parameters in the order of the signature
// (positional-or-keyword, keyword-only, then *args and **kwargs), and its surroundings.
class Call {
  public:
    py::handle operator[](std::size_t i) const {
        assert(i < size_ && "pyrt: argument index out of range");
        return locals_[i];
    }
    // The argument of a parameter read by name (pyrt/params.hpp).
    py::handle operator[](const Param& p) const;
    py::handle self() const { return locals_[0]; }
    std::size_t size() const { return size_; }

    // The module global `name` (then the builtins), looked up now; NameError as Python.
    py::object global(const Name& name) const;
    // The class whose body defined this method.
    py::handle defining_class() const;
    // super(<defining class>, self)
    py::object super() const;
    // super().<name>(*args), as pyrt::super_call does it with the defining class.
    py::object super_call(const Name& name, std::initializer_list<py::handle> args) const;
    py::handle function() const;

    Call(FunctionObject* func, PyObject* const* locals, std::size_t size)
        : func_(func), locals_(locals), size_(size) {}

  private:
    FunctionObject* func_;
    PyObject* const* locals_;
    std::size_t size_;
};

struct FunctionSpec {
    const char* name;
    const char* qualname;
    const char* signature;  // "(self, x: float, *, name: str = None) -> Node"
    Impl impl;
    const char* doc;      // nullptr: __doc__ is None
    PyObject* globals;    // the module dict
    PyObject* classcell;  // the defining class's cell, or nullptr
    PyObject* local_ns;   // namespace searched first for names in defaults (a class body)
};

// Creates a function. A malformed signature raises ValueError naming the function.
py::object make_function(const FunctionSpec& spec);

// Whether `obj` is one of our functions.
bool is_function(py::handle obj);

// Runs the body of `func`, one of our functions, with its parameters bound to `locals` in the
// order of its signature, as a call naming every argument would bind them: for a caller that
// found the function itself and has every argument at hand, so that nothing is bound again.
// Errors of the body propagate as PythonError.
py::object run_bound(py::handle func, std::initializer_list<PyObject*> locals);

// The current __defaults__ of one of our functions (borrowed; nullptr when it has none), read
// without the attribute lookup, for callers that bind a call themselves.
PyObject* function_defaults(py::handle func);

// --- Classes -----------------------------------------------------------------------------------

class Module;

enum MethodFlags : unsigned {
    kPlain = 0,
    kAbstract = 1u << 0,
    kClassMethod = 1u << 1,
    kStaticMethod = 1u << 2,
};

// Runs a class body: the namespace comes from the metaclass's __prepare__, every entry is set in
// it as the body would set it, and create() calls the metaclass.
class ClassBuilder {
  public:
    ClassBuilder(Module& module, ClassBuilder* parent, const char* name,
                 std::vector<py::object> bases, const char* doc);
    ClassBuilder(const ClassBuilder&) = delete;
    ClassBuilder& operator=(const ClassBuilder&) = delete;
    ClassBuilder(ClassBuilder&&) = default;

    ClassBuilder& method(const char* name, const char* signature, Impl impl,
                         const char* doc = nullptr, unsigned flags = kPlain);
    // The same, with the parameters that the body reads by name resolved against the signature.
    ClassBuilder& method(const char* name, const char* signature, Impl impl, Params& params,
                         const char* doc = nullptr, unsigned flags = kPlain);
    ClassBuilder& property(const char* name, const char* signature, Impl getter,
                           const char* doc = nullptr, unsigned flags = kPlain);
    ClassBuilder& property(const char* name, const char* signature, Impl getter,
                           const char* setter_signature, Impl setter, const char* doc = nullptr);
    // `name = value` in the class body.
    ClassBuilder& attr(const char* name, py::handle value);
    // `name: annotation = value` in the class body.
    ClassBuilder& attr(const char* name, py::handle value, const char* annotation);
    // `name = auto()` / `name: annotation = auto()`, for enumerations.
    ClassBuilder& auto_member(const char* name, const char* annotation = nullptr);

    // A class nested in this one's body; call create() on it before going on with this one.
    ClassBuilder nested(const char* name, std::initializer_list<const char*> bases,
                        const char* doc = nullptr);

    // Creates the class and binds it in the enclosing namespace (the outer class body, or the
    // module's globals).
    py::object create();

    // A name as the class body would see it: its own namespace, then globals, then builtins.
    py::object lookup(const char* dotted) const;
    const std::string& qualname() const { return qualname_; }

  private:
    py::object make(const char* name, const char* signature, Impl impl, const char* doc,
                    Params* params = nullptr);
    // abc.abstractmethod, classmethod or staticmethod around a function, as `flags` ask.
    static py::object wrap(py::object f, unsigned flags);
    void set(const char* name, py::handle value);

    Module* module_;
    ClassBuilder* parent_;
    std::string name_;
    std::string qualname_;
    py::object bases_;
    py::object meta_;
    py::object ns_;
    py::object cell_;
    py::object annotations_;
    bool created_ = false;
};

// --- Modules -----------------------------------------------------------------------------------

class Module {
  public:
    explicit Module(PyObject* module);

    py::handle object() const { return module_; }
    PyObject* dict() const { return dict_; }

    // A global as the module body sees it (globals, then builtins); NameError as Python.
    py::object lookup(const char* dotted) const;
    void set(const char* name, py::handle value);

    // import a.b [as x]
    void import(const char* module, const char* as = nullptr);
    // from module import a, b   (leading dots make it relative to this module's package)
    void import_from(const char* module, std::initializer_list<const char*> names);
    // from module import name as alias
    void import_from_as(const char* module, const char* name, const char* alias);
    // from module import *
    void import_star(const char* module);

    // def name(signature): ...   bound as a global
    py::object function(const char* name, const char* signature, Impl impl,
                        const char* doc = nullptr);
    // The same, with the parameters that the body reads by name resolved against the signature.
    py::object function(const char* name, const char* signature, Impl impl, Params& params,
                        const char* doc = nullptr);
    // class name(bases): ...   call create() when the body is complete
    ClassBuilder cls(const char* name, std::initializer_list<const char*> bases,
                     const char* doc = nullptr);

  private:
    py::object import_module(const char* module, py::handle fromlist);

    PyObject* module_;
    PyObject* dict_;
};

// Python's `from module import name`: the attribute, else the submodule, else ImportError.
py::object import_from(py::handle module, py::handle name);

// The definition behind PyInit_<name>: multi-phase initialisation, one interpreter per process,
// one module object per process, and the body run once in that module.
struct ModuleDef {
    using Body = void (*)(Module&);

    PyModuleDef def;  // first member: the slots get a PyModuleDef* and cast back
    PyModuleDef_Slot slots[3];
    const char* short_name;
    const char* full_name;
    Body body;
    PyObject* module;  // the module that was initialised, kept for the life of the process
    int64_t interpreter;

    // `exec` is the module's own exec slot, which calls exec() below: PyModule_ExecDef may hand
    // the slot a module that was not made from this definition, so the slot cannot find the
    // definition through the module.
    using ExecSlot = int (*)(PyObject*);
    ModuleDef(const char* short_name, const char* full_name, Body body, ExecSlot exec);
    PyObject* init();
    int exec(PyObject* module);
};

}  // namespace pyrt

#include "pyrt/params.hpp"

#define PYRT_MODULE(short_name, full_name, body)                                          \
    static int pyrt_module_exec_##short_name(PyObject* module);                           \
    static ::pyrt::ModuleDef pyrt_module_def_##short_name{#short_name, full_name, body,   \
                                                          pyrt_module_exec_##short_name}; \
    static int pyrt_module_exec_##short_name(PyObject* module) {                          \
        return pyrt_module_def_##short_name.exec(module);                                 \
    }                                                                                     \
    extern "C" PyMODINIT_FUNC PyInit_##short_name() {                                     \
        return pyrt_module_def_##short_name.init();                                       \
    }

// Guards of recursive walks against the C stack.
#include "pyrt/stack.hpp"
