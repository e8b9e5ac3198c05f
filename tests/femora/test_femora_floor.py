"""The floor module records what femora records, object for object.

benchmarks/femora_floor.py sets each measured operation against the least object work behind its
recorded output (zandel._testing._femora_floor). That comparison only means something while the
floor's output is femora's: the same instruction lists, dicts with the same keys in the same order,
as many distinct dicts, tuples and lists, instances of the same classes with their attributes set
in the same order, the same members, the same job content.
"""

import gc

import pytest
from femora_support import CONCRETE
from floor_wiring import floor_recorder, recorded

from zandel._testing import _femora_floor
from zandel.external import femora


class Ours:
    """The measured operations as application code calls them."""

    def __init__(self, model):
        self.model = model

    def node(self, x, y, z):
        return self.model.nodes.create(x, y, z)

    def line(self, start, end):
        return self.model.lines.create(start, end)

    def beam(self, line, material, css):
        return line.define_as_beam(material, css)

    def displacements(self):
        return self.model.results.nodal_displacements()

    def job_content(self):
        return femora.FemoraAnalysis(self.model)._generate_job_content()


class Floor:
    def __init__(self, model):
        rec = floor_recorder(model)
        self.node, self.line, self.beam = rec.create_node, rec.create_line, rec.define_as_beam
        self.displacements, self.job_content = rec.nodal_displacements, rec.generate_job_content


def some_nodes(do, n=4):
    return [do.node(float(i), 0.5 * i, -1.0) for i in range(n)]


def some_beams(do, model):
    nodes = some_nodes(do)
    material = model.materials.create_concrete_eurocode(**CONCRETE)
    css = model.cross_sections.create_rectangular(0.3, 0.5)
    lines = [do.line(nodes[0], nodes[1]), do.line(nodes[1], nodes[2]), do.line(nodes[3], nodes[0])]
    return [do.beam(line, material, css) for line in lines]


def with_loads(model, cases, combinations):
    loads = [model.load_cases.create(f"case {i}") for i in range(cases)]
    kind = femora.LoadCombination.Type.ULS_1
    for i in range(combinations):
        model.load_combinations.create(kind, {loads[i % cases]: 1.35, loads[-1]: 1.5})


def scenario_nodes(do, model):
    return some_nodes(do)[-1]


def scenario_lines(do, model):
    nodes = some_nodes(do)
    do.line(nodes[0], nodes[1])
    return do.line(nodes[2], nodes[1])


def scenario_beams(do, model):
    return some_beams(do, model)[-1]


def scenario_displacements(do, model):
    some_nodes(do, 5)
    do.displacements()
    return do.displacements()


def scenario_empty_job(do, model):
    return do.job_content()


def scenario_job(do, model):
    some_beams(do, model)
    with_loads(model, 3, 2)
    model.results.line_forces()
    model.results.nodal_displacements(by_load_case=False)
    do.displacements()
    section = model.sections.create((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 0.0, 1.0))
    model.results.section_surface_forces([section], list(model.load_combinations))
    do.job_content()
    return do.job_content()


SCENARIOS = [
    scenario_nodes,
    scenario_lines,
    scenario_beams,
    scenario_displacements,
    scenario_empty_job,
    scenario_job,
]


@pytest.fixture(autouse=True)
def collector_paused():
    # A collection can untrack a dict or tuple in one model and not yet in the other.
    was = gc.isenabled()
    gc.disable()
    yield
    if was:
        gc.enable()


@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda s: s.__name__[len("scenario_") :])
def test_floor_records_what_femora_records(scenario):
    ours, floors = femora.Model(), femora.Model()
    expected = recorded(ours, scenario(Ours(ours), ours))
    assert recorded(floors, scenario(Floor(floors), floors)) == expected


def test_job_content_holds_the_models_own_lists():
    model = femora.Model()
    some_beams(Floor(model), model)
    content = Floor(model).job_content()
    assert content["Model"]["Nodes"]["Functions"] is model.nodes._instructions._functions
    assert content["Results"]["Sections"]["Properties"] is model.sections._instructions._properties
    assert content["command"] == "Run"


def test_recorder_requires_every_target():
    model = femora.Model()
    with pytest.raises(TypeError, match="every one of its keyword arguments"):
        _femora_floor.Recorder(nodes=model.nodes._objects)
    with pytest.raises(TypeError):
        _femora_floor.Recorder(floor_recorder, 1)


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.create_node(1.0, 2.0),
        lambda r: r.create_line(object(), object()),
        lambda r: r.define_as_beam(object(), object(), object()),
        lambda r: r.nodal_displacements(1),
        lambda r: r.generate_job_content(None),
    ],
)
def test_bad_calls_raise_and_record_nothing(call):
    model = femora.Model()
    rec = floor_recorder(model)
    with pytest.raises((TypeError, AttributeError)):
        call(rec)
    assert model.nodes._instructions._functions == []
    assert model.lines._objects == [] and model.lines._members == {}


def test_an_element_without_id_stops_the_requests():
    model = femora.Model()
    rec = floor_recorder(model)
    rec.create_node(0.0, 0.0, 0.0)
    model.nodes._objects.append(object())
    with pytest.raises(AttributeError):
        rec.nodal_displacements()
    assert len(model.results._displacement_instructions._functions) == 1
