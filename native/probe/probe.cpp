// zandel._testing._pyrt_probe: a module that only the test suite builds. It exposes the toolkit
// to tests: functions made from any signature text, and a class hierarchy made by the class
// builder, so that both can be compared with their Python twins.
#include <stdexcept>

#include "pyrt/pyrt.hpp"

namespace probe {

namespace py = pybind11;
using pyrt::Name;

static PyObject* probe_globals = nullptr;

// The body of every made function: the bound values, in binding order.
static py::object bound_values(pyrt::Call& call) {
    py::tuple out(call.size());
    for (std::size_t i = 0; i < call.size(); ++i) out[i] = call[i];
    return out;
}

static py::object make_function(pyrt::Call& call) {
    std::string signature = py::cast<std::string>(py::str(call[0]));
    std::string qualname = py::cast<std::string>(py::str(call[1]));
    std::string name = qualname.substr(qualname.rfind('.') + 1);
    std::string doc;
    if (!call[2].is_none()) doc = py::cast<std::string>(py::str(call[2]));
    pyrt::FunctionSpec spec{name.c_str(),
                            qualname.c_str(),
                            signature.c_str(),
                            bound_values,
                            call[2].is_none() ? nullptr : doc.c_str(),
                            probe_globals,
                            nullptr,
                            nullptr};
    return pyrt::make_function(spec);
}

static py::object returns_none(pyrt::Call&) {
    return py::none();
}
static py::object returns_first(pyrt::Call& call) {
    return py::reinterpret_borrow<py::object>(call[1]);
}

static py::object raise_cpp_error(pyrt::Call&) {
    throw std::runtime_error("boom");
}
static py::object raise_value_error(pyrt::Call&) {
    throw py::value_error("bad value");
}
static py::object raise_through_pyrt(pyrt::Call&) {
    pyrt::raise(PyExc_KeyError, py::str("missing"));
}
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
static py::object child_greet(pyrt::Call& call) {
    static const Name greet("greet");
    py::object parent = pyrt::call_method(call.super(), greet, {});
    return py::str("child+") + parent;
}

static py::object square_init(pyrt::Call& call) {
    static const Name side("_side");
    pyrt::setattr(call.self(), side, call[1]);
    return py::none();
}
static py::object square_area(pyrt::Call& call) {
    static const Name side("_side");
    py::object s = pyrt::getattr(call.self(), side);
    return pyrt::steal(PyNumber_Multiply(s.ptr(), s.ptr()));
}
static py::object square_name(pyrt::Call&) {
    return py::str("square");
}
static py::object square_unit(pyrt::Call& call) {
    return pyrt::call(call[0], {py::float_(1.0)});
}
static py::object twice(pyrt::Call& call) {
    return pyrt::steal(PyNumber_Add(call[0].ptr(), call[0].ptr()));
}
static py::object pick(pyrt::Call& call) {
    return py::reinterpret_borrow<py::object>(call[1]);
}

// callback(*args) as one level of a recursion in C, under the toolkit's guard.
static py::object guarded_call(pyrt::Call& call) {
    pyrt::StackGuard guard(" in a guarded call");
    return pyrt::steal(PyObject_Call(call[0].ptr(), call[1].ptr(), nullptr));
}

static void body(pyrt::Module& m) {
    probe_globals = m.dict();
    m.import_from("abc", {"ABC"});
    m.import_from("enum", {"Enum"});
    m.import("xml.etree.ElementTree", "ET");
    m.set("TARGET", py::int_(1));

    m.function("make_function", "(signature: str, qualname: str, doc: str = None)", make_function,
               "Make a toolkit function whose body returns its bound values.");
    m.function("returns_none", "(a, b, c=3)", returns_none);
    m.function("raise_cpp_error", "()", raise_cpp_error);
    m.function("raise_value_error", "()", raise_value_error);
    m.function("raise_through_pyrt", "()", raise_through_pyrt);
    m.function("return_nothing", "()", return_nothing);
    m.function("global_value", "()", global_value);
    m.function("guarded_call", "(callback, *args)", guarded_call);

    m.cls("Base", {}, "A plain class.").method("greet", "(self) -> str", base_greet).create();
    m.cls("Child", {"Base"}).method("greet", "(self) -> str", child_greet).create();
    m.cls("Plain", {})
        .method("echo", "(self, value, *, scale: float = 1.0)", returns_first)
        .method("nothing", "(self)", returns_none)
        .create();

    m.cls("Shape", {"ABC"}, "\n    An abstract shape.\n    ")
        .method("area", "(self) -> float", square_area, "The area, in square metres.",
                pyrt::kAbstract)
        .property("name", "(self) -> str", square_name, "The name.", pyrt::kAbstract)
        .create();
    m.cls("Square", {"Shape"})
        .method("__init__", "(self, side: float = 1.0) -> None", square_init)
        .method("area", "(self) -> float", square_area)
        .property("name", "(self) -> str", square_name, "The name.")
        .method("unit", "(cls) -> 'Square'", square_unit, nullptr, pyrt::kClassMethod)
        .method("twice", "(x: int) -> int", twice, nullptr, pyrt::kStaticMethod)
        .create();

    {
        auto color = m.cls("Color", {"Enum"}, "Colours.");
        color.auto_member("RED", "'Color'").auto_member("GREEN", "'Color'");
        color.attr("CRIMSON", color.lookup("RED"), "'Color'");
        color.attr("BLUE", py::int_(10), "'Color'");
        color.create();
    }
    {
        auto outer = m.cls("Outer", {});
        auto inner = outer.nested("Inner", {"Enum"});
        inner.attr("A", py::str("a"), "'Outer.Inner'").attr("B", py::str("b"), "'Outer.Inner'");
        inner.create();
        outer.method("pick", "(self, which: Outer.Inner = Inner.B, *, flag: bool = False)", pick);
        outer.create();
    }
}

}  // namespace probe

PYRT_MODULE(_pyrt_probe, "zandel._testing._pyrt_probe", probe::body)
