"""Section prototypes and the member handles of the high-level Sectrix builder."""

import inspect

import pytest

from zandel.external.sectrix import objects as o
from zandel.external.sectrix import sectrix

OUTLINE = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]


class Recorder:
    """Stands in for a record: keeps every call with its exact shape."""

    def __init__(self):
        self.calls = []
        self.bars, self.stirrups, self.extremes = ["bar"], [], ["e1"]

    def __getattr__(self, name):
        def method(*args, **kwargs):
            self.calls.append((name, args, list(kwargs.items())))
            return "dropped"
        return method


@pytest.fixture
def member():
    return sectrix.Beam(Recorder(), Recorder())


def test_rect_section():
    rect = sectrix.RectSection(0.5, 1.0)
    assert rect._type is o.CrossSectionType.RECT
    assert rect._parameters == {"Width": 0.5, "Height": 1.0}
    assert list(rect._parameters) == ["Width", "Height"]
    assert rect._parameters is not rect._parameters
    assert (rect._width, rect._height) == (0.5, 1.0)
    assert sectrix.RectSection.__init__.__doc__.startswith(" Rectangular section.")


def test_general_shape():
    shape = sectrix.GeneralShape(OUTLINE[:2])  # too few vertices: not checked here
    assert shape._type is o.CrossSectionType.GENERAL and shape._parameters == {}
    assert shape._outline == OUTLINE[:2] and shape._openings is None
    openings = [OUTLINE]
    assert sectrix.GeneralShape(OUTLINE, openings=openings)._openings is openings
    with pytest.raises(TypeError) as raised:
        sectrix.GeneralShape(OUTLINE, openings)
    assert str(raised.value) == (
        "GeneralShape.__init__() takes 2 positional arguments but 3 were given")
    assert str(inspect.signature(sectrix.GeneralShape)) == (
        "(outline: 'Sequence[Tuple[float, float]]', *, "
        "openings: 'Sequence[Sequence[Tuple[float, float]]]' = None)")


def test_type_is_read_from_the_object_model_at_each_use(monkeypatch):
    class Types:
        RECT = "rect now"

    monkeypatch.setattr(sectrix, "CrossSectionType", Types)
    assert sectrix.RectSection(1, 2)._type == "rect now"


@pytest.mark.parametrize("name", ["_SectionPrototype", "SectionPrototype1D", "_SectionPrototype2D"])
def test_abstract_prototypes_cannot_be_made(name):
    cls = getattr(sectrix, name)
    assert cls.__abstractmethods__ == frozenset({"__init__", "_type", "_parameters"})
    with pytest.raises(TypeError, match="^Can't instantiate abstract class " + name):
        cls(1.0) if name.endswith("2D") else cls()


def test_abstract_members_bodies_and_bases():
    assert sectrix.SectionPrototype1D.__bases__ == (sectrix._SectionPrototype, sectrix.ABC)
    assert sectrix._SectionPrototype2D.__bases__ == (sectrix._SectionPrototype, sectrix.ABC)
    assert issubclass(sectrix.RectSection, sectrix.SectionPrototype1D)

    class Plate(sectrix._SectionPrototype2D):
        def __init__(self, thickness):
            super().__init__(thickness)

        _type = _parameters = None

    assert Plate(0.2)._thickness == 0.2

    class Half(sectrix.SectionPrototype1D):
        def __init__(self):
            super().__init__()

        _type = _parameters = None

    with pytest.raises(NotImplementedError) as raised:
        Half()
    assert raised.value.args == ()
    for cls in (sectrix._SectionPrototype, sectrix.SectionPrototype1D):
        with pytest.raises(NotImplementedError):
            cls._type.fget(None)
    assert sectrix._SectionPrototype.__init__(None) is None


def test_member_kinds_and_documentation():
    for cls, creator in [(sectrix.Beam, "create_beam"),
                         (sectrix.CompressionMember, "create_compression_member"),
                         (sectrix.OneWaySlab, "create_one_way_slab")]:
        assert cls.__bases__ == (sectrix.Member,)
        assert cls.__doc__ == ("\n    Do not use this __init__ directly, but create the object by "
                               f":meth:`Model.{creator}`.\n    ")
        assert not (set(vars(cls)) - {"__module__", "__qualname__", "__doc__"})
    assert sectrix.Member.__doc__ == " Base class of all member types. "


@pytest.mark.parametrize("operation, text", [
    (sectrix.Member.create_extreme, "(default: '{section_name} - E {i}') ::version(v14.6.0)\n"),
    (sectrix.Model.create_beam, "(default: 'M {i}') ::version(v14.6.0)\n"),
    (sectrix.Model.create_compression_member, "(default: 'M {i}') ::version(v14.6.0)\n"),
    (sectrix.Model.create_one_way_slab, "(default: 'M {i}') ::version(v14.6.0)\n"),
    (sectrix._Model.generate_xml_input, "(default: False) ::version(v13.5.0)\n"),
])
def test_version_markers_stand_right_behind_the_documented_default(operation, text):
    assert text in operation.__doc__


def test_member_lists_are_fresh_copies(member):
    bars = member.bars
    assert bars == ["bar"] and bars is not member.bars
    bars.append("more")
    assert member._rcs.bars == ["bar"]
    assert member.stirrups == [] and member.extremes == ["e1"]


def test_member_operations_hand_on_their_arguments(member):
    assert member.create_bar((0.1, 0.2), 0.016, "steel") is None
    assert member.create_stirrup([(0, 0)], 0.008, "steel", 0.15) is None
    assert member.create_bar_layer(origin=(0, 0), diameter=0.01, material="steel",
                                   number_of_bars=3) is None
    assert member._rcs.calls == [
        ("create_bar", ((0.1, 0.2), 0.016, "steel"), []),
        ("create_stirrup", ([(0, 0)], 0.008, "steel", 0.15, None, None, None, None), []),
        ("create_bar_layer", (), [("origin", (0, 0)), ("diameter", 0.01), ("material", "steel"),
                                  ("number_of_bars", 3), ("delta_y", None), ("delta_z", None)]),
    ]
    assert member.create_extreme() is None
    assert member.create_extreme(fundamental="uls", description="E") is None
    names = ["description", "accidental", "fatigue", "frequent", "fundamental", "characteristic",
             "quasi_permanent"]
    assert member._check_section.calls == [
        ("create_extreme", (), [(n, None) for n in names]),
        ("create_extreme", (), [(n, {"description": "E", "fundamental": "uls"}.get(n))
                                for n in names]),
    ]


def test_member_argument_errors_come_before_the_record(member):
    with pytest.raises(TypeError) as raised:
        member.create_bar_layer(origin=(0, 0), diameter=0.01, material="steel")
    assert str(raised.value) == (
        "Member.create_bar_layer() missing 1 required keyword-only argument: 'number_of_bars'")
    with pytest.raises(TypeError) as raised:
        member.create_extreme("E")
    assert str(raised.value) == "Member.create_extreme() takes 1 positional argument but 2 were given"
    assert member._rcs.calls == [] and member._check_section.calls == []


def test_member_on_real_records():
    steel = o.MatReinforcementEc2(*[None] * 21)
    steel.id = 1
    rcs = o.ReinforcedCrossSection(1, "R1", None)
    check = o.StandardCheckSection(1, "S1", None, None)
    slab = sectrix.OneWaySlab(rcs=rcs, check_section=check)
    slab.create_bar_layer(origin=(0, 0), diameter=0.01, material=steel, number_of_bars=2,
                          delta_y=0.2)
    slab.create_extreme()
    assert [b.coordinates for b in slab.bars] == [(0.0, 0.0), (0.2, 0.0)]
    assert [e.description for e in slab.extremes] == ["S1 - E 1"]
    assert slab.bars[0] is rcs.bars[0]
