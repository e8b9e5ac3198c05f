"""What a create reads from its interface (the instruction list, its method and list, the object
list) is read afresh whenever any of it changed, also after creates that found it unchanged."""

import gc
import sys

import pytest
from femora_support import CONCRETE

from zandel.external import femora


class Recording(femora._InstructionList):
    def add_function(self, name, parameters):
        self._functions.append(("seen", name))


class CountingList(list):
    def append(self, item):
        super().append(("counted", item))


def swap_list(m, seen):
    fresh = femora._InstructionList()
    m.nodes._instructions = fresh
    return lambda: fresh._functions


def swap_functions(m, seen):
    fresh = []
    m.nodes._instructions._functions = fresh
    return lambda: fresh


def shadow_method(m, seen):
    il = m.nodes._instructions
    il.add_function = lambda name, parameters: seen.append(("shadow", name))
    return lambda: seen


def change_list_class(m, seen):
    m.nodes._instructions.__class__ = Recording
    return lambda: [f for f in m.nodes._instructions._functions if f[0] == "seen"]


def patch_method(m, seen, monkeypatch):
    monkeypatch.setattr(femora._InstructionList, "add_function",
                        lambda self, name, parameters: seen.append(("patched", name)))
    return lambda: seen


def swap_objects(m, seen):
    fresh = CountingList()
    m.nodes._objects = fresh
    return lambda: fresh


@pytest.mark.parametrize("tamper, expected", [
    (swap_list, [("Add", {"x": 5, "y": 0, "z": 0})]),
    (swap_functions, [("Add", {"x": 5, "y": 0, "z": 0})]),
    (shadow_method, [("shadow", "Add")]),
    (change_list_class, [("seen", "Add")]),
    (patch_method, [("patched", "Add")]),
])
def test_recording_follows_a_change_after_warm_creates(tamper, expected, monkeypatch):
    m = femora.Model()
    for i in range(3):
        m.nodes.create(i, 0, 0)
    seen = []
    args = (m, seen, monkeypatch) if tamper is patch_method else (m, seen)
    where = tamper(*args)
    node = m.nodes.create(5, 0, 0)
    assert where() == expected
    assert node.id == 4 and m.nodes[3] is node


def test_object_list_change_is_followed():
    m = femora.Model()
    m.nodes.create(0, 0, 0)
    fresh = swap_objects(m, [])()
    node = m.nodes.create(1, 0, 0)
    assert node.id == 1 and fresh == [("counted", node)]
    m.nodes._objects = None
    with pytest.raises(TypeError):
        m.nodes.create(2, 0, 0)


def test_interface_attribute_defined_by_a_subclass_is_used():
    m = femora.Model()
    m.nodes.create(0, 0, 0)
    other = femora._InstructionList()

    class Nodes(femora.NodeInterface):
        _instructions = property(lambda self: other)

    m.nodes.__class__ = Nodes
    m.nodes.create(1, 0, 0)
    assert other._functions == [("Add", {"x": 1, "y": 0, "z": 0})]


def test_deleted_instruction_list_raises_attribute_error():
    m = femora.Model()
    m.nodes.create(0, 0, 0)
    del m.nodes._instructions
    with pytest.raises(AttributeError, match="_instructions"):
        m.nodes.create(1, 0, 0)


def test_members_dict_change_is_followed():
    m = femora.Model()
    n = [m.nodes.create(i, 0, 0) for i in range(3)]
    mat = m.materials.create_concrete_eurocode(**CONCRETE)
    css = m.cross_sections.create_circular(0.3)
    first = m.lines.create(n[0], n[1]).define_as_beam(mat, css)
    fresh = {}
    m.lines._members = fresh
    second = m.lines.create(n[1], n[2]).define_as_beam(mat, css)
    assert fresh == {2: second} and first.id == 1


def literal_line():
    zero_f = lambda: {"x": 0.0, "y": 0.0, "z": 0.0}
    zero_i = lambda: {"x": 0, "y": 0, "z": 0}
    return {"StartNode": 1, "EndNode": 2, "GeomType": 0, "GeomData": {
        "CircleArc": {"Center": zero_f(), "NormalVector": zero_f(), "Alfa": 0.0},
        "EllipseArc": {"Center": zero_i(), "NormalVector": zero_i(), "Alfa": 0.0, "Ratio": 0.0,
                       "StartAlfa": 0.0, "EndAlfa": 0.0}}}


def dicts_of(d):
    yield d
    for v in d.values():
        if isinstance(v, dict):
            yield from dicts_of(v)


def test_recorded_line_and_beam_dicts_are_fresh_and_sized_as_literals():
    m = femora.Model()
    n = [m.nodes.create(i, 0, 0) for i in range(3)]
    mat = m.materials.create_concrete_eurocode(**CONCRETE)
    css = m.cross_sections.create_circular(0.3)
    lines = [m.lines.create(n[0], n[1]), m.lines.create(n[1], n[2])]
    for line in lines:
        line.define_as_beam(mat, css)
    recorded = m.lines._instructions._functions
    first, second = recorded[0][1], recorded[1][1]
    expected = literal_line()
    assert first == expected
    ours, theirs = list(dicts_of(first)), list(dicts_of(expected))
    assert [sys.getsizeof(d) for d in ours] == [sys.getsizeof(d) for d in theirs]
    assert [gc.is_tracked(d) for d in ours] == [gc.is_tracked(d) for d in theirs]
    # Every dict of every record is its own.
    ids = [id(d) for rec in recorded for d in dicts_of(rec[1])]
    assert len(ids) == len(set(ids))
    first["GeomData"]["CircleArc"]["Center"]["x"] = 9.0
    assert second["GeomData"]["CircleArc"]["Center"]["x"] == 0.0
    beam = recorded[2][1]
    literal = {"MaterialIndex": 1, "StartCrossSectionIndex": 1, "EndCrossSectionIndex": 1,
               "StartEccentricity": {"x": 0.0, "y": 0.0, "z": 0.0},
               "EndEccentricity": {"x": 0.0, "y": 0.0, "z": 0.0}, "LineIndex": 1}
    assert recorded[2][0] == "DefineAsBeam" and beam == literal
    assert [sys.getsizeof(d) for d in dicts_of(beam)] == [sys.getsizeof(d) for d in dicts_of(literal)]
    assert beam["StartEccentricity"] is not recorded[3][1]["StartEccentricity"]


def test_line_id_is_read_again_once_python_code_ran(monkeypatch):
    m = femora.Model()
    a, b = m.nodes.create(0, 0, 0), m.nodes.create(1, 0, 0)
    mat = m.materials.create_concrete_eurocode(**CONCRETE)
    css = m.cross_sections.create_circular(0.3)
    line = m.lines.create(a, b)
    own = femora._InstructionList.add_function

    def renumbering(self, name, parameters):
        own(self, name, parameters)
        line._id = 42

    monkeypatch.setattr(femora._InstructionList, "add_function", renumbering)
    member = line.define_as_beam(mat, css)
    assert m.lines._instructions._functions[-1][1]["LineIndex"] == 1
    assert member.id == 42 and m.lines._members == {42: member}


def test_all_nodes_are_listed_through_overridden_iteration():
    m = femora.Model()
    for i in range(3):
        m.nodes.create(i, 0, 0)
    m.results.nodal_displacements()
    calls = []

    class Nodes(femora.NodeInterface):
        def __len__(self):
            calls.append("len")
            return super().__len__()

        def __iter__(self):
            calls.append("iter")
            return iter(list(reversed(self._objects)))

    m.nodes.__class__ = Nodes
    recorded = m.results._displacement_instructions._functions
    recorded.clear()
    m.results.nodal_displacements()
    assert calls == ["iter", "len"]
    assert [p["NodeId"] for _, p in recorded] == [3, 2, 1]


def test_requests_follow_a_list_replaced_while_they_are_recorded():
    m = femora.Model()
    a, b, c = (m.nodes.create(i, 0, 0) for i in range(3))
    results = m.results
    first = results._displacement_instructions

    class Sneaky:
        @property
        def id(self):
            results._displacement_instructions = femora._InstructionList()
            return 99

    results.nodal_displacements([a, b, Sneaky(), c])
    assert [p["NodeId"] for _, p in first._functions] == [1, 2]
    assert [p["NodeId"] for _, p in results._displacement_instructions._functions] == [99, 3]


def test_many_interfaces_in_turn_record_each_to_its_own():
    models = [femora.Model() for _ in range(200)]
    for step in range(3):
        for m in models:
            m.nodes.create(step, 0, 0)
    for m in models:
        assert [p["x"] for _, p in m.nodes._instructions._functions] == [0, 1, 2]
        assert [n.id for n in m.nodes] == [1, 2, 3]


@pytest.mark.parametrize("xyz", [(1.0, 2.0, 3.0), ([1.0], 2.0, 3.0), ((1.0,), 2, 3)],
                         ids=["floats", "list", "tuple"])
def test_recorded_point_dicts_are_made_as_literals(xyz):
    m = femora.Model()
    m.nodes.create(*xyz)
    ours = m.nodes._instructions._functions[0][1]
    literal = {"x": xyz[0], "y": xyz[1], "z": xyz[2]}
    assert ours == literal and list(ours) == list(literal)
    assert sys.getsizeof(ours) == sys.getsizeof(literal)
    # Tracked only when a value may hold a cycle, as the literal is.
    assert gc.is_tracked(ours) == gc.is_tracked(literal)
