// zandel._testing._pyrt_probe: a module that only the test suite builds. It exposes the toolkit
// to tests: functions made from any signature text, and a class hierarchy made by the class
// builder, so that both can be compared with their Python twins.
#include <stdexcept>
#include <string>
#include <vector>

#include "probe/probe.hpp"
#include "pyrt/generator.hpp"
#include "pyrt/interp.hpp"

namespace probe {

namespace py = pybind11;
using pyrt::Name;

// Null until body() sets it, which it does before it registers anything; make_function and
// make_reader pass it on as the globals of the functions they make.
static PyObject* probe_globals = nullptr;

// The body of every made function: the bound values, in binding order.
static py::object bound_values(pyrt::Call& call) {
    py::tuple out(call.size());
    for (std::size_t i = 0; i < call.size(); ++i) out[i] = call[i];
    return out;
}

static struct : pyrt::Params {
    PYRT_PARAM(signature);
    PYRT_PARAM(qualname);
    PYRT_PARAM(doc);
} make_p;

// The arguments go through str() first, so an object that is not a text is turned into one instead
// of failing the cast. The body given to each made function is bound_values, so calling the result
// shows how its signature bound the arguments.
static py::object make_function(pyrt::Call& call) {
    std::string signature = py::cast<std::string>(py::str(call[make_p.signature]));
    std::string qualname = py::cast<std::string>(py::str(call[make_p.qualname]));
    // The name is what follows the last dot: "Outer.f" has its dot at 5, so the text from 6 on,
    // "f", is taken. With no dot rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
    // text.
    std::string name = qualname.substr(qualname.rfind('.') + 1);
    py::handle given_doc = call[make_p.doc];
    // Declared outside the condition because the spec below points into it. None is passed on as a
    // null pointer, which keeps "no doc" distinct from an empty doc.
    std::string doc;
    if (!given_doc.is_none()) doc = py::cast<std::string>(py::str(given_doc));
    pyrt::FunctionSpec spec{name.c_str(),
                            qualname.c_str(),
                            signature.c_str(),
                            bound_values,
                            given_doc.is_none() ? nullptr : doc.c_str(),
                            probe_globals,
                            nullptr,
                            nullptr};
    return pyrt::make_function(spec);
}

static py::object returns_none(pyrt::Call&) {
    return py::none();
}
static struct : pyrt::Params {
    PYRT_PARAM(value);
} echo_p;
// Reads the parameter by its name, so self and scale are bound but play no part: echo(5,
// scale=2.0) gives 5.
static py::object returns_first(pyrt::Call& call) {
    return py::reinterpret_borrow<py::object>(call[echo_p.value]);
}

// Every parameter kind, read by name: (a, b, *args, c, d, **kw).
static struct : pyrt::Params {
    PYRT_PARAM(a);
    PYRT_PARAM(b);
    PYRT_PARAM(args);
    PYRT_PARAM(c);
    PYRT_PARAM(d);
    PYRT_PARAM(kw);
} reader_p;
// The result puts c and d ahead of args, unlike the binding order. With the signature registered
// in body(), read_by_name(1, 5, 6, c=7, e=8) gives (1, 5, 7, 4, (6,), {'e': 8}).
static py::object read_by_name(pyrt::Call& call) {
    const auto& p = reader_p;
    return py::make_tuple(call[p.a], call[p.b], call[p.c], call[p.d], call[p.args], call[p.kw]);
}

// A function made now from `signature` whose body reads as read_by_name does, with the same
// group of parameters.
static struct : pyrt::Params {
    PYRT_PARAM(signature);
} reader_maker_p;
static py::object make_reader(pyrt::Call& call) {
    std::string signature = py::cast<std::string>(py::str(call[reader_maker_p.signature]));
    pyrt::FunctionSpec spec{"reader", "reader",      signature.c_str(), read_by_name,
                            nullptr,  probe_globals, nullptr,           nullptr};
    py::object f = pyrt::make_function(spec);
    // The spec has no place for a parameter group, so the group is tied to the function here,
    // before the caller can run it. The same static reader_p also serves read_by_name and every
    // other reader made this way.
    reader_p.bind(f);
    return f;
}

// target(*args) and target.take(*args) through the toolkit's calls of any length.
static struct : pyrt::Params {
    PYRT_PARAM(target);
    PYRT_PARAM(args);
} pass_p;
// The handles are borrowed: they hold no references and are good only while something else keeps
// the tuple's items alive. Both callers use them within the call that owns args. An empty tuple
// gives an empty vector.
static std::vector<py::handle> items_of(py::handle tuple) {
    std::vector<py::handle> items;
    for (py::handle item : py::reinterpret_borrow<py::tuple>(tuple)) items.push_back(item);
    return items;
}
static py::object call_with(pyrt::Call& call) {
    return pyrt::call(call[pass_p.target], items_of(call[pass_p.args]));
}
static py::object call_take(pyrt::Call& call) {
    static const Name take("take");
    return pyrt::call_method(call[pass_p.target], take, items_of(call[pass_p.args]));
}

static struct : pyrt::Params {
    PYRT_PARAM(signature);
} form_p;
static py::object positional_form(pyrt::Call& call) {
    std::string signature = py::cast<std::string>(py::str(call[form_p.signature]));
    return py::str(pyrt::positional_form(signature.c_str()));
}

static py::object raise_cpp_error(pyrt::Call&) {
    throw std::runtime_error("boom");
}
static py::object raise_value_error(pyrt::Call&) {
    throw py::value_error("bad value");
}
// No return follows, so this body relies on pyrt::raise leaving by an exception.
static py::object raise_through_pyrt(pyrt::Call&) {
    pyrt::raise(PyExc_KeyError, py::str("missing"));
}
// An empty py::object holds a null pointer, which is not None, and no Python error is set along
// with it.
static py::object return_nothing(pyrt::Call&) {
    return py::object();
}

static py::object global_value(pyrt::Call& call) {
    static const Name target("TARGET");
    return call.global(target);
}

static py::object base_greet(pyrt::Call&) {
    return py::str("base");
}
// Goes through super() to reach the parent's greet, so with Base as the parent the result is
// "child+base".
static py::object child_greet(pyrt::Call& call) {
    static const Name greet("greet");
    py::object parent = pyrt::call_method(call.super(), greet, {});
    return py::str("child+") + parent;
}

static struct : pyrt::Params {
    PYRT_PARAM(side);
} square_p;
static py::object square_init(pyrt::Call& call) {
    static const Name side("_side");
    pyrt::setattr(call.self(), side, call[square_p.side]);
    return py::none();
}
// Reads what square_init stored, so __init__ must have run on the object. The product is made by
// Python's own multiplication: a side of 3.0 gives 9.0.
static py::object square_area(pyrt::Call& call) {
    static const Name side("_side");
    py::object s = pyrt::getattr(call.self(), side);
    return pyrt::steal(PyNumber_Multiply(s.ptr(), s.ptr()));
}
static py::object square_name(pyrt::Call&) {
    return py::str("square");
}
static struct : pyrt::Params {
    PYRT_PARAM(cls);
} unit_p;
// Calls the class it was reached through, not Square by name, so a subclass gets an instance of
// itself, with side 1.0.
static py::object square_unit(pyrt::Call& call) {
    return pyrt::call(call[unit_p.cls], {py::float_(1.0)});
}
static struct : pyrt::Params {
    PYRT_PARAM(x);
} twice_p;
static py::object twice(pyrt::Call& call) {
    py::handle x = call[twice_p.x];
    return pyrt::steal(PyNumber_Add(x.ptr(), x.ptr()));
}
static struct : pyrt::Params {
    PYRT_PARAM(which);
} pick_p;
static py::object pick(pyrt::Call& call) {
    return py::reinterpret_borrow<py::object>(call[pick_p.which]);
}

// A toolkit generator whose body is a Python callable: step(sent, thrown) returns (value,) to
// yield the value, () to return, or None to let the thrown exception through (to return when
// none was thrown).
class CallbackBody final : public pyrt::GeneratorBody {
  public:
    explicit CallbackBody(py::handle step) : step_(py::reinterpret_borrow<py::object>(step)) {}

    // A null thrown means that nothing was thrown, and the callable sees it as None. An empty
    // object returned from here ends the generator, whereas a yielded None arrives as (None,) and
    // comes out as a real None.
    py::object step(py::handle sent, py::handle thrown) override {
        py::object r = pyrt::call(step_, {sent, thrown ? thrown : py::handle(Py_None)});
        if (r.is_none()) {
            if (thrown) pyrt::rethrow(thrown);
            return py::object();
        }
        // The size is checked before any item is read: (1, 2) raises TypeError, as does a list.
        if (!PyTuple_Check(r.ptr()) || PyTuple_GET_SIZE(r.ptr()) > 1)
            pyrt::raise(PyExc_TypeError, "step() must return (value,), () or None");
        if (PyTuple_GET_SIZE(r.ptr()) == 0) return py::object();
        // Takes a new reference, because the tuple r that holds the value is released on return.
        return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(r.ptr(), 0));
    }

    // The callable may lead back to the generator that owns this body, for example through a
    // closure; reporting it lets the garbage collector find such a cycle.
    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(step_.ptr());
        return 0;
    }

  private:
    py::object step_;
};

static struct : pyrt::Params {
    PYRT_PARAM(step);
    PYRT_PARAM(name);
    PYRT_PARAM(qualname);
} generator_p;

static py::object make_generator(pyrt::Call& call) {
    const auto& p = generator_p;
    return pyrt::make_generator(std::make_unique<CallbackBody>(call[p.step]), call[p.name],
                                call[p.qualname]);
}

static py::object fast_paths_enabled(pyrt::Call&) {
    return py::bool_(pyrt::interp::fast_paths());
}

// callback(*args) as one level of a recursion in C, under the toolkit's guard.
static struct : pyrt::Params {
    PYRT_PARAM(callback);
    PYRT_PARAM(args);
} guarded_call_p;

static py::object guarded_call(pyrt::Call& call) {
    // A named local, so that the guard lasts until the callback has returned; nested calls each
    // hold their own.
    pyrt::StackGuard guard(" in a guarded call");
    return pyrt::steal(PyObject_Call(call[guarded_call_p.callback].ptr(),
                                     call[guarded_call_p.args].ptr(), nullptr));
}

// The order matters: the globals come first, and since bases are given by name, ABC, Enum, Base
// and Shape are in place before the classes that name them.
static void body(pyrt::Module& m) {
    probe_globals = m.dict();
    m.import_from("abc", {"ABC"});
    m.import_from("enum", {"Enum"});
    m.import("xml.etree.ElementTree", "ET");
    m.set("TARGET", py::int_(1));

    m.function("make_function", "(signature: str, qualname: str, doc: str = None)", make_function,
               make_p, "Make a toolkit function whose body returns its bound values.");
    m.function("read_by_name", "(a, b=2, *args, c, d=4, **kw)", read_by_name, reader_p);
    m.function("make_reader", "(signature: str)", make_reader, reader_maker_p);
    m.function("call_with", "(target, *args)", call_with, pass_p);
    m.function("call_take", "(target, *args)", call_take, pass_p);
    m.function("positional_form", "(signature: str)", positional_form, form_p);
    m.function("returns_none", "(a, b, c=3)", returns_none);
    m.function("raise_cpp_error", "()", raise_cpp_error);
    m.function("raise_value_error", "()", raise_value_error);
    m.function("raise_through_pyrt", "()", raise_through_pyrt);
    m.function("return_nothing", "()", return_nothing);
    m.function("global_value", "()", global_value);
    m.function("generator", "(step, name: str = 'probe', qualname: str = 'probe')", make_generator,
               generator_p, "Make a toolkit generator whose body is step(sent, thrown).");
    m.function("fast_paths_enabled", "()", fast_paths_enabled);
    m.function("guarded_call", "(callback, *args)", guarded_call, guarded_call_p);

    m.cls("Base", {}, "A plain class.").method("greet", "(self) -> str", base_greet).create();
    m.cls("Child", {"Base"}).method("greet", "(self) -> str", child_greet).create();
    m.cls("Plain", {})
        .method("echo", "(self, value, *, scale: float = 1.0)", returns_first, echo_p)
        .method("nothing", "(self)", returns_none)
        .create();

    // The abstract members share their bodies with Square, which registers them again without the
    // abstract flag.
    m.cls("Shape", {"ABC"}, "\n    An abstract shape.\n    ")
        .method("area", "(self) -> float", square_area, "The area, in square metres.",
                pyrt::kAbstract)
        .property("name", "(self) -> str", square_name, "The name.", pyrt::kAbstract)
        .create();
    m.cls("Square", {"Shape"})
        .method("__init__", "(self, side: float = 1.0) -> None", square_init, square_p)
        .method("area", "(self) -> float", square_area)
        .property("name", "(self) -> str", square_name, "The name.")
        .method("unit", "(cls) -> 'Square'", square_unit, unit_p, nullptr, pyrt::kClassMethod)
        .method("twice", "(x: int) -> int", twice, twice_p, nullptr, pyrt::kStaticMethod)
        .create();

    {
        auto color = m.cls("Color", {"Enum"}, "Colours.");
        color.auto_member("RED", "'Color'").auto_member("GREEN", "'Color'");
        // RED has to be added before it can be looked up. CRIMSON repeats its value, which an Enum
        // treats as an alias and not as a further member.
        color.attr("CRIMSON", color.lookup("RED"), "'Color'");
        color.attr("BLUE", py::int_(10), "'Color'");
        color.create();
    }
    {
        auto outer = m.cls("Outer", {});
        auto inner = outer.nested("Inner", {"Enum"});
        inner.attr("A", py::str("a"), "'Outer.Inner'").attr("B", py::str("b"), "'Outer.Inner'");
        // Inner is finished before pick is added, because the default in pick's signature,
        // Inner.B, refers to it.
        inner.create();
        outer.method("pick", "(self, which: Outer.Inner = Inner.B, *, flag: bool = False)", pick,
                     pick_p);
        outer.create();
    }
    define_slot_probes(m);
}

}  // namespace probe

PYRT_MODULE(_pyrt_probe, "zandel._testing._pyrt_probe", probe::body)
