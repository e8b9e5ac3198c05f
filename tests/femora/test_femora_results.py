import gc
import inspect
import weakref

import pytest
from femora_support import Hostile, functions

from zandel.errors import ModelError
from zandel.external import femora

ULS = femora.LoadCombination.Type.ULS


@pytest.fixture
def results(beam_model):
    """A model with three nodes, two beams, sections and the result requests wired to them."""
    m = beam_model
    m.sections = femora.SectionInterface()
    m.results = femora.ResultInterface(m.nodes, m.node_supports, m.lines, m.sections)
    m.combinations = femora.LoadCombinationInterface()
    m.c1 = m.combinations.create(ULS, {})
    m.c2 = m.combinations.create(ULS, {})
    return m


def requests(m, key):
    return m.results._serialize()[key]["Functions"]


def section(m, i):
    return m.sections.create((i, 0, 0), (i, 1, 0), (0, 0, 1))


# --- sections ---

def test_section_record(results):
    m = results
    s = m.sections.create((1, 2.5, 3), [4, 5, 6], (0, 0, 1))
    named = m.sections.create((0, 0, 0), (1, 0, 0), (0, 1, 0), name="cut")
    assert (s.id, s.name, named.id, named.name) == (1, "1", 2, "cut")
    assert type(s) is femora.Section and s._interface is m.sections
    (name, params), _ = functions(m.sections)
    assert name == "Add" and list(params) == ["Section"]
    assert list(params["Section"].items()) == [
        ("SectionType", 1), ("Name", "1"), ("Visible", 0), ("P", {"x": 1, "y": 2.5, "z": 3}),
        ("N", {"x": 0, "y": 0, "z": 1}), ("SegmentEndP", {"x": 4, "y": 5, "z": 6}),
        ("InAllResultBlocks", 1),
        ("ResultBlock", {"AnalysisType": 0, "CombinationType": 0, "EnvelopeUID": 0,
                         "LoadCaseId": 1, "LoadCombinationId": 1, "LoadLevel": 1,
                         "MinMaxType": 2, "ResultType": 1}),
        ("ForAllResultComponents", 1), ("ResultComponent", 0), ("DisplayMode", 0), ("L", 0),
        ("R", 0), ("DiagOnBothSide", 0), ("DiagInPlane", 0)]
    assert list(params["Section"]["ResultBlock"]) == [
        "AnalysisType", "CombinationType", "EnvelopeUID", "LoadCaseId", "LoadCombinationId",
        "LoadLevel", "MinMaxType", "ResultType"]


@pytest.mark.parametrize("name, changes, error", [
    ("1", {}, ModelError),
    (None, {"start_point": (0, 0)}, IndexError),
    (None, {"normal_vector": 5}, TypeError),
    ("", {"end_point": None}, TypeError),
])
def test_failed_section_records_nothing(results, name, changes, error):
    m = results
    section(m, 0)
    args = dict(start_point=(0, 0, 0), end_point=(1, 0, 0), normal_vector=(0, 0, 1), name=name)
    args.update(changes)
    with pytest.raises(error) as info:
        m.sections.create(**args)
    if error is ModelError:
        assert info.value.args == ("Section with name '1' already exists",)
    assert len(m.sections) == 1 and len(functions(m.sections)) == 1


# --- nodal and line requests ---

NODAL = [
    ("nodal_displacements", "nodes", "Displacements", "NodalDisplacementBy", "NodeId"),
    ("nodal_support_forces", "node_supports", "Forces", "NodalSupportForceBy", "NodalSupportId"),
    ("line_forces", "members", "Forces", "LineForcesBy", "LineId"),
]


def sources(m):
    m.node_supports.create_relative_to_member(m.a)
    m.node_supports.create_relative_to_member(m.c)
    return {"nodes": list(m.nodes), "node_supports": list(m.node_supports),
            "members": [m.member1, m.member2]}


@pytest.mark.parametrize("method, source, key, prefix, id_key", NODAL)
def test_nodal_and_line_requests(results, method, source, key, prefix, id_key):
    m = results
    objects = sources(m)[source]
    request = getattr(m.results, method)
    assert request() is None
    request(by_load_case=0)
    request([])
    request(iter(objects[::-1]), by_load_case="yes")
    ids = [o.id for o in objects]
    expected = [(prefix + "LoadCaseId", {id_key: i}) for i in ids]
    expected += [(prefix + "LoadCombinationId", {id_key: i}) for i in ids]
    expected += [(prefix + "LoadCaseId", {id_key: i}) for i in ids[::-1]]
    assert requests(m, key) == expected
    other = "Forces" if key == "Displacements" else "Displacements"
    assert requests(m, other) == [] and requests(m, "Sections") == []


def test_none_covers_the_objects_at_the_time_of_the_call(results):
    m = results
    m.results.nodal_displacements()
    m.nodes.create(5, 5, 5)
    m.results.nodal_displacements()
    assert [p["NodeId"] for _, p in requests(m, "Displacements")] == [1, 2, 3, 1, 2, 3, 4]


def test_line_forces_follow_the_member_mapping(model):
    results = femora.ResultInterface(model.nodes, model.node_supports, model.lines,
                                     femora.SectionInterface())
    results.line_forces()
    assert results._serialize()["Forces"]["Functions"] == []
    model.lines._members = {7: femora.Object(7), 3: femora.Object(3)}
    results.line_forces(by_load_case=False)
    assert [p for _, p in results._serialize()["Forces"]["Functions"]] == [{"LineId": 7},
                                                                            {"LineId": 3}]


def test_an_element_without_id_stops_the_call(results):
    m = results
    with pytest.raises(AttributeError):
        m.results.nodal_support_forces([m.a, object(), m.b])
    assert requests(m, "Forces") == [("NodalSupportForceByLoadCaseId", {"NodalSupportId": 1})]
    with pytest.raises(TypeError):
        m.results.nodal_displacements(5)
    assert requests(m, "Displacements") == []


# --- section requests ---

def section_requests(m):
    return [(n, p["Index"], p["LoadCombinationId"], p["ChainIndex"])
            for n, p in functions(m.sections) if n != "Add"]


FORCES = "GetSegmentChainSurfaceForcesByLoadCombinationId"
STRESSES = "GetSegmentChainSurfaceStressesByLoadCombinationId"


@pytest.mark.parametrize("method, instruction", [("section_surface_forces", FORCES),
                                                 ("section_surface_stresses", STRESSES)])
def test_section_requests(results, method, instruction):
    m = results
    for i in range(3):
        section(m, i)
    request = getattr(m.results, method)
    assert request(None, [m.c1, m.c2]) is None
    assert section_requests(m) == [(instruction, s, c, 1) for c in (1, 2) for s in (1, 2, 3)]
    assert functions(m.sections)[3][1] == {"Index": 1, "ChainIndex": 1, "LoadCombinationId": 1,
                                           "LoadLevelOrModeShapeOrTimeStep": 1, "AnalysisType": 0}
    before = len(section_requests(m))
    # A one-shot iterator is used up by the first case.
    request(iter([m.sections[2], m.sections[0]]), (m.c2, m.c1), "2")
    # With no sections no case is read at all.
    request([], [object()], chain_index=4)
    request(None, [])
    assert section_requests(m)[before:] == [(instruction, 3, 2, "2"), (instruction, 1, 2, "2")]


def test_definitions_and_requests_share_one_list_in_call_order(results):
    m = results
    section(m, 0)
    m.results.section_surface_forces(None, [m.c1])
    section(m, 1)
    m.results.section_surface_forces(None, [m.c1])
    assert [(n, p.get("Index")) for n, p in functions(m.sections)] == [
        ("Add", None), (FORCES, 1), ("Add", None), (FORCES, 1), (FORCES, 2)]


def test_a_case_without_id_stops_the_section_requests(results):
    m = results
    section(m, 0)
    with pytest.raises(AttributeError):
        m.results.section_surface_stresses(None, [m.c1, 5, m.c2])
    assert section_requests(m) == [(STRESSES, 1, 1, 1)]


# --- odd values ---

ODD = [None, 0, "", (), [], Hostile(), object(), 2**80, float("nan"), ULS]

ODD_CALLS = {
    "start point": lambda m, x: m.sections.create(x, (1, 0, 0), (0, 0, 1)),
    "end point": lambda m, x: m.sections.create((0, 0, 0), x, (0, 0, 1)),
    "normal vector": lambda m, x: m.sections.create((0, 0, 0), (1, 0, 0), x),
    "section name": lambda m, x: m.sections.create((0, 0, 0), (1, 0, 0), (0, 0, 1), name=x),
    "nodes": lambda m, x: m.results.nodal_displacements(x),
    "node in the filter": lambda m, x: m.results.nodal_displacements([x, m.a]),
    "by load case": lambda m, x: m.results.nodal_support_forces(by_load_case=x),
    "members": lambda m, x: m.results.line_forces(x),
    "sections": lambda m, x: m.results.section_surface_forces(x, [m.c1]),
    "cases": lambda m, x: m.results.section_surface_stresses(None, x),
    "case in the list": lambda m, x: m.results.section_surface_stresses(None, [x, m.c1]),
    "chain index": lambda m, x: m.results.section_surface_forces(None, [m.c1], x),
}


def recorded(m):
    return [len(functions(m.sections)), len(m.sections), len(requests(m, "Forces")),
            len(requests(m, "Displacements"))]


@pytest.mark.parametrize("what", ODD_CALLS)
def test_odd_values_record_nothing_when_they_fail(results, what):
    m = results
    section(m, 0)
    m.node_supports.create_relative_to_member(m.a)
    for value in ODD:
        before = recorded(m)
        try:
            ODD_CALLS[what](m, value)
        except Exception:
            assert recorded(m) == before, value
        else:
            if what in ("start point", "end point", "normal vector", "section name"):
                assert recorded(m) == [before[0] + 1, before[1] + 1] + before[2:]


# --- serialised form and classes ---

def test_serialized_form_holds_the_live_lists(results):
    m = results
    fresh = m.results._serialize()
    empty = {"Functions": [], "Properties": []}
    assert fresh == {"Forces": empty, "Displacements": empty, "Sections": empty}
    assert list(fresh) == ["Forces", "Displacements", "Sections"]
    m.results.nodal_displacements([m.a])
    m.results.line_forces([m.member2])
    section(m, 0)
    assert fresh["Displacements"]["Functions"] == [("NodalDisplacementByLoadCaseId",
                                                    {"NodeId": 1})]
    assert fresh["Forces"]["Functions"] == [("LineForcesByLoadCaseId", {"LineId": 2})]
    assert fresh["Sections"]["Functions"] is m.sections._instructions._functions


def test_result_interface_attributes(results):
    m = results
    assert list(vars(m.results)) == ["_nodes", "_node_supports", "_lines", "_sections",
                                     "_force_instructions", "_displacement_instructions"]
    assert (m.results._nodes, m.results._node_supports, m.results._lines,
            m.results._sections) == (m.nodes, m.node_supports, m.lines, m.sections)
    assert type(m.results._force_instructions) is femora._InstructionList
    assert m.results._force_instructions is not m.results._displacement_instructions


@pytest.mark.parametrize("fill", [
    lambda m: m.sections.create((0, 0, 0), (1, 0, 0), (0, 0, 1)),
    lambda m: setattr(m.load_cases.create(), "owner", m.load_cases),
], ids=["section", "load case holding its collection"])
def test_a_dropped_model_goes_with_its_named_objects(fill):
    model = femora.Model()
    fill(model)
    fill(model)
    parts = [weakref.ref(part) for part in vars(model).values()]
    del model
    gc.collect()
    assert [part() for part in parts] == [None] * len(parts)


def test_classes():
    assert femora.ResultInterface.__bases__ == (object,) and femora.ResultInterface.__doc__ is None
    assert femora.Section.__bases__ == (femora.Object,)
    assert femora.SectionInterface.__bases__ == (femora._Interface,)
    assert femora.Section.__doc__ == ("\n    Do not use this __init__ directly, but create the "
                                      "object from :class:`Model`\n    ")
    assert femora.SectionInterface.__doc__ == ("\n    Do not use this __init__ directly, but use "
                                               ":attr:`Model.sections`\n    ")
    kinds = femora.Section._Type
    assert [(k.name, k.value) for k in kinds] == [("PLANE", 0), ("SEGMENT", 1)]
    assert kinds.__annotations__ == {"PLANE": "'Section._Type'", "SEGMENT": "'Section._Type'"}
    s = femora.Section(4, "interface", "name")
    assert list(vars(s).items()) == [("_id", 4), ("_interface", "interface"), ("_name", "name")]
    assert s.name == "name" and femora.Section.name.__doc__ == " Name of the section. "


T3 = "'Tuple[float, float, float]'"
BY_CASE = "*, by_load_case: 'bool' = True) -> 'None'"
CASES = "cases: 'List[LoadCombination]', chain_index: 'int' = 1) -> 'None'"


@pytest.mark.parametrize("path, expected", [
    ("Section.__init__", "(self, id_: 'int', interface: \"'SectionInterface'\", name: 'str')"),
    ("SectionInterface.create", f"(self, start_point: {T3}, end_point: {T3}, normal_vector: "
                                f"{T3}, *, name: 'str' = None) -> 'Section'"),
    ("SectionInterface.__iter__", "(self) -> 'Iterator[Section]'"),
    ("SectionInterface.__getitem__", "(self, i: 'int') -> 'Section'"),
    ("ResultInterface.__init__",
     "(self, nodes: 'NodeInterface', node_supports: 'NodeSupportInterface', "
     "lines: 'LineInterface', sections: 'SectionInterface')"),
    ("ResultInterface.nodal_displacements", f"(self, nodes: 'List[Node]' = None, {BY_CASE}"),
    ("ResultInterface.nodal_support_forces",
     f"(self, node_supports: 'List[NodeSupport]' = None, {BY_CASE}"),
    ("ResultInterface.line_forces", f"(self, members: 'List[Member]' = None, {BY_CASE}"),
    ("ResultInterface.section_surface_forces", f"(self, sections: 'List[Section]', {CASES}"),
    ("ResultInterface.section_surface_stresses", f"(self, sections: 'List[Section]', {CASES}"),
    ("ResultInterface._serialize", "(self) -> 'dict'"),
])
def test_signatures(path, expected):
    cls, name = path.split(".")
    assert str(inspect.signature(getattr(getattr(femora, cls), name))) == expected


def test_sections_must_be_given():
    with pytest.raises(TypeError) as info:
        femora.ResultInterface(1, 2, 3, 4).section_surface_forces(cases=[])
    assert str(info.value) == ("ResultInterface.section_surface_forces() missing 1 required "
                               "positional argument: 'sections'")
    assert femora.ResultInterface.nodal_displacements.__kwdefaults__ == {"by_load_case": True}


@pytest.mark.parametrize("method, start", [
    ("SectionInterface.create",
     " Create a section (segment) from coordinates, to obtain results from."),
    ("ResultInterface.nodal_displacements",
     " Request nodal displacements for all load cases or combinations."),
    ("ResultInterface.nodal_support_forces",
     " Request nodal support forces for all load cases or combinations."),
    ("ResultInterface.line_forces", " Request line forces for all load cases or combinations."),
    ("ResultInterface.section_surface_forces",
     " Request the surface forces of a section chain for given load combinations."),
    ("ResultInterface.section_surface_stresses",
     " Request the surface stresses of a section chain for given load combinations."),
])
def test_documentation(method, start):
    cls, name = method.split(".")
    assert getattr(getattr(femora, cls), name).__doc__.startswith(start)
