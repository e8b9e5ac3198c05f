"""Classes made by the class builder, compared with the class statements they stand for."""

import abc
import enum
import inspect
import pydoc
import sys
import types

import pytest

from zandel._testing import _pyrt_probe

# The probe's classes written in Python, placed in a module of the same name so that every
# qualified name, message and rendering can be compared as text.
TWIN_SOURCE = '''
from __future__ import annotations
from abc import ABC, abstractmethod
from enum import Enum, auto


class Base:
    """A plain class."""

    def greet(self) -> str:
        return "base"


class Child(Base):
    def greet(self) -> str:
        return "child+" + super().greet()


class Plain:
    def echo(self, value, *, scale: float = 1.0):
        return value

    def nothing(self):
        return None


class Shape(ABC):
    """\\n    An abstract shape.\\n    """

    @abstractmethod
    def area(self) -> float:
        """The area, in square metres."""

    @property
    @abstractmethod
    def name(self) -> str:
        """The name."""


class Square(Shape):
    def __init__(self, side: float = 1.0) -> None:
        self._side = side

    def area(self) -> float:
        return self._side * self._side

    @property
    def name(self) -> str:
        """The name."""
        return "square"

    @classmethod
    def unit(cls) -> 'Square':
        return cls(1.0)

    @staticmethod
    def twice(x: int) -> int:
        return x + x


class Color(Enum):
    """Colours."""

    RED: 'Color' = auto()
    GREEN: 'Color' = auto()
    CRIMSON: 'Color' = RED
    BLUE: 'Color' = 10


class Outer:
    class Inner(Enum):
        A: 'Outer.Inner' = "a"
        B: 'Outer.Inner' = "b"

    def pick(self, which: Outer.Inner = Inner.B, *, flag: bool = False):
        return which
'''

FUNCTION_TYPES = (types.FunctionType, type(_pyrt_probe.returns_none))

CLASSES = ["Base", "Child", "Plain", "Shape", "Square", "Color", "Outer", "Outer.Inner"]


@pytest.fixture(scope="module")
def twin(probe):
    module = types.ModuleType(probe.__name__)
    exec(compile(TWIN_SOURCE, "<twin classes>", "exec"), vars(module))
    return module


def _get(module, dotted):
    for part in dotted.split("."):
        module = getattr(module, part)
    return module


def _names(classes):
    return [(c.__module__, c.__qualname__) for c in classes]


def _class_view(cls):
    """What a class statement decides about a class, and what its members look like."""
    view = {
        "metaclass": type(cls),
        "name": cls.__name__,
        "qualname": cls.__qualname__,
        "module": cls.__module__,
        "doc": cls.__doc__,
        "mro": _names(cls.__mro__),
        "bases": _names(cls.__bases__),
        "annotations": cls.__dict__.get("__annotations__"),
        "abstract": sorted(getattr(cls, "__abstractmethods__", ())),
    }
    for name, value in cls.__dict__.items():
        kind = type(value).__name__
        if isinstance(value, property):
            function = value.fget
        elif isinstance(value, (classmethod, staticmethod)):
            function = value.__func__
        elif isinstance(value, FUNCTION_TYPES):
            function, kind = value, "function"
        else:
            continue
        view[name] = (
            kind,
            function.__name__,
            function.__qualname__,
            function.__module__,
            function.__doc__,
            function.__annotations__,
            # As text: a default may be a member of the class itself, which differs by identity.
            str(inspect.signature(function)),
            getattr(value, "__isabstractmethod__", False),
        )
    return view


@pytest.mark.parametrize("name", CLASSES)
def test_class_matches_class_statement(probe, twin, name):
    assert _class_view(_get(probe, name)) == _class_view(_get(twin, name))


def test_metaclasses_and_hierarchy(probe):
    assert probe.Child.__mro__ == (probe.Child, probe.Base, object)
    assert probe.Square.__mro__ == (probe.Square, probe.Shape, abc.ABC, object)
    assert type(probe.Shape) is abc.ABCMeta and type(probe.Color) is enum.EnumMeta
    assert probe.Outer.Inner.__qualname__ == "Outer.Inner"
    assert probe.Outer.pick.__qualname__ == "Outer.pick"
    assert probe.Outer.pick.__defaults__[0] is probe.Outer.Inner.B
    assert probe.Outer().pick() is probe.Outer.Inner.B
    assert probe.Outer().pick(probe.Outer.Inner.A, flag=True) is probe.Outer.Inner.A


@pytest.mark.parametrize("name", ["Color", "Outer.Inner"])
def test_enumeration_members(probe, twin, name):
    mine, theirs = _get(probe, name), _get(twin, name)
    assert [(m.name, m.value) for m in mine] == [(m.name, m.value) for m in theirs]
    assert [(k, m.name) for k, m in mine.__members__.items()] == [
        (k, m.name) for k, m in theirs.__members__.items()
    ]
    assert all(type(m) is mine for m in mine)
    assert repr(list(mine)) == repr(list(theirs))


def test_enumeration_values_alias_and_lookup(probe):
    Color = probe.Color
    assert [m.name for m in Color] == ["RED", "GREEN", "BLUE"]
    assert (Color.RED.value, Color.GREEN.value, Color.BLUE.value) == (1, 2, 10)
    assert Color.CRIMSON is Color.RED and Color(10) is Color.BLUE and Color["CRIMSON"] is Color.RED
    assert list(Color.__members__) == ["RED", "GREEN", "CRIMSON", "BLUE"]
    assert Color.__annotations__ == dict.fromkeys(["RED", "GREEN", "CRIMSON", "BLUE"], "'Color'")
    assert probe.Outer.Inner.__annotations__ == {"A": "'Outer.Inner'", "B": "'Outer.Inner'"}


def test_super_in_class_and_in_python_subclasses(probe):
    class GrandChild(probe.Child):
        def greet(self):
            return "grand+" + super().greet()

    class Quiet(probe.Child):
        pass

    class Deeper(Quiet):
        pass

    assert probe.Child().greet() == "child+base"
    assert GrandChild().greet() == "grand+child+base"
    # super() names the defining class, not type(self): no endless recursion here.
    assert Deeper().greet() == "child+base"
    assert probe.Base.greet(Deeper()) == "base"


def test_abstract_class_cannot_be_instantiated(probe, twin, outcome):
    refused = (TypeError, "Can't instantiate abstract class Shape with abstract methods area, name")
    assert outcome(probe.Shape) == outcome(twin.Shape) == refused


def test_subclassing_from_python(probe):
    class Big(probe.Square):
        def __init__(self):
            super().__init__(3.0)

    class Partial(probe.Shape):
        def area(self):
            return 0.0

    class Circle(Partial):
        name = property(lambda self: "circle")

    big = Big()
    assert isinstance(big, probe.Shape) and big.area() == 9.0 and big.name == "square"
    assert Circle().name == "circle" and Circle().area() == 0.0
    message = "^Can't instantiate abstract class Partial with abstract method name$"
    with pytest.raises(TypeError, match=message):
        Partial()


def test_class_and_static_methods(probe):
    Square = probe.Square

    class Sub(Square):
        pass

    assert type(Square.unit()) is Square and Square.unit().area() == 1.0
    assert type(Sub.unit()) is Sub and type(Sub().unit()) is Sub
    assert Square.twice(4) == 8 and Square().twice(x=5) == 10
    assert Square(2.0).area() == 4.0 and Square().name == "square"
    assert probe.Plain().echo(5) == 5 and probe.Plain().echo(5, scale=2.0) == 5
    assert probe.Plain().nothing() is None


@pytest.mark.parametrize(
    "get",
    [
        lambda m: m.Square,
        lambda m: m.Square(2.0).area,
        lambda m: m.Square.unit,
        lambda m: m.Square.twice,
        lambda m: m.Square().twice,
        lambda m: m.Plain().echo,
        lambda m: m.Outer().pick,
        lambda m: m.Child().greet,
        lambda m: m.Base,
        lambda m: m.Color,
    ],
)
def test_signatures_of_bound_methods_and_classes(probe, twin, get):
    mine, theirs = get(probe), get(twin)
    assert inspect.ismethod(mine) == inspect.ismethod(theirs)
    assert str(inspect.signature(mine)) == str(inspect.signature(theirs))


def test_instance_method_is_a_bound_method(probe):
    square = probe.Square(2.0)
    method = square.area
    assert inspect.ismethod(method) and method.__self__ is square
    assert method.__func__ is probe.Square.__dict__["area"]
    assert str(inspect.signature(method)) == "() -> 'float'"
    assert str(inspect.signature(probe.Square)) == "(side: 'float' = 1.0) -> 'None'"


@pytest.mark.parametrize("name", ["Square", "Shape", "Child", "Plain", "Outer"])
def test_help_renders_as_for_class_statement(probe, twin, name, monkeypatch):
    mine = pydoc.render_doc(_get(probe, name), renderer=pydoc.plaintext)
    # pydoc finds a def's class (for inherited docstrings) through its module in sys.modules.
    monkeypatch.setitem(sys.modules, probe.__name__, twin)
    theirs = pydoc.render_doc(_get(twin, name), renderer=pydoc.plaintext)
    assert mine == theirs


def test_help_shows_signatures(probe):
    text = pydoc.render_doc(probe.Square, renderer=pydoc.plaintext)
    assert "__init__(self, side: 'float' = 1.0) -> 'None'" in text
    assert """unit() -> "'Square'" from abc.ABCMeta""" in text
    assert "twice(x: 'int') -> 'int'" in text
    text = pydoc.render_doc(probe.returns_none, renderer=pydoc.plaintext)
    assert "returns_none(a, b, c=3)" in text


def test_undocumented_override_inherits_the_docstring(probe):
    # As for a def: inspect and pydoc take the docstring of the method it overrides.
    assert probe.Square.__dict__["area"].__doc__ is None
    for area in (probe.Square.area, probe.Square().area):
        assert inspect.getdoc(area) == "The area, in square metres."
        assert pydoc.getdoc(area) == "The area, in square metres."
    assert "area(self) -> 'float'\n |      The area, in square metres." in pydoc.render_doc(
        probe.Square, renderer=pydoc.plaintext
    )
    assert inspect.getdoc(probe.Square.twice) is None and inspect.getdoc(probe.returns_none) is None
