"""Every create looks its names up at the time of the call: a global, class attribute or method
replaced between two calls is the one the next call uses, and the original is used again once it
is back."""

import gc
import weakref
from enum import Enum

import pytest

from femora_support import CONCRETE, functions
from zandel.external import femora

MARK = {"replaced": True}
PLATE = femora.Domain.SurfaceType.PLATE


class MarkedPoint(femora._Point3D):
    def serialize(self):
        return MARK


def _line_arc_center(m):
    m.lines.create(m.a, m.b)
    return functions(m.lines)[-1][1]["GeomData"]["CircleArc"]["Center"]


def _beam_eccentricity(m):
    m.lines.define_as_beam(m.line1, m.material, m.css)
    return functions(m.lines)[-1][1]["StartEccentricity"]


def _domain_foundation(m):
    m.domains.create([m.line1, m.line2], surface_type=PLATE, thickness=0.2, material=m.material)
    return functions(m.domains)[-1][1]["SurfaceAttr"]["ElasticFoundation"]


@pytest.mark.parametrize("record", [_line_arc_center, _beam_eccentricity, _domain_foundation])
def test_point_class_is_looked_up_at_each_call(beam_model, monkeypatch, record):
    plain = record(beam_model)
    assert plain == {"x": 0.0, "y": 0.0, "z": 0.0} and plain is not record(beam_model)
    monkeypatch.setattr(femora, "_Point3D", MarkedPoint)
    assert record(beam_model) is MARK
    monkeypatch.undo()
    assert record(beam_model) == plain


def _loading(m):
    """The three loading collections and a domain, made on first use and kept by the model."""
    if not hasattr(m, "load_cases"):
        m.load_cases = femora.LoadCaseInterface()
        m.loads = femora.LoadInterface()
        m.load_combinations = femora.LoadCombinationInterface()
        m.domain = m.domains.create([m.line1, m.line2], surface_type=PLATE, thickness=0.2,
                                    material=m.material)
    return m


@pytest.mark.parametrize("global_name, create", [
    ("Node", lambda m: m.nodes.create(1, 2, 3)),
    ("Line", lambda m: m.lines.create(m.a, m.c)),
    ("Material", lambda m: m.materials.create_concrete_eurocode(**CONCRETE)),
    ("CrossSection", lambda m: m.cross_sections.create_circular(0.1)),
    ("Domain", lambda m: m.domains.create([m.line1], surface_type=PLATE, thickness=0.2,
                                          material=m.material)),
    ("NodeSupport", lambda m: m.node_supports.create_relative_to_member(m.a)),
    ("LineSupport", lambda m: m.line_supports.create_on_member(m.member1, 1, 2, 3)),
    ("LoadCase", lambda m: _loading(m).load_cases.create()),
    ("Load", lambda m: _loading(m).loads.create_domain_self_weight(m.load_cases.create(),
                                                                   m.domain)),
    ("LoadCombination", lambda m: _loading(m).load_combinations.create(
        femora.LoadCombination.Type.OTHER, {})),
])
def test_object_class_is_looked_up_at_each_call(beam_model, monkeypatch, global_name, create):
    original = getattr(femora, global_name)
    replacement = type(global_name, (original,), {})
    assert type(create(beam_model)) is original
    monkeypatch.setattr(femora, global_name, replacement)
    assert type(create(beam_model)) is replacement
    monkeypatch.undo()
    assert type(create(beam_model)) is original


class OtherType(Enum):
    BEAM = 7
    RIB = 8


class OtherGeometry(Enum):
    STRAIGHT_LINE = 5
    CIRCLE_ARC = 6


def test_member_type_is_looked_up_at_each_call(beam_model, monkeypatch):
    m = beam_model
    monkeypatch.setattr(femora.Member, "_Type", OtherType)
    member = m.lines.define_as_beam(m.line1, m.material, m.css)
    assert member._type is OtherType.BEAM
    m.line_supports.create_on_member(member, 1, 2, 3)
    with pytest.raises(femora.ModelError, match="member must be of type 'beam'"):
        m.line_supports.create_on_member(m.member2, 1, 2, 3)
    monkeypatch.undo()
    assert m.lines.define_as_beam(m.line2, m.material, m.css)._type is femora.Member._Type.BEAM
    m.line_supports.create_on_member(m.member2, 1, 2, 3)
    with pytest.raises(femora.ModelError, match="member must be of type 'beam'"):
        m.line_supports.create_on_member(member, 1, 2, 3)


def test_geometry_type_is_looked_up_at_each_call(beam_model, monkeypatch):
    m = beam_model
    monkeypatch.setattr(femora.Line, "_GeomType", OtherGeometry)
    m.lines.create(m.a, m.c)
    m.lines.create(m.a, m.c, femora.CircleArc((0, 0, 0), (0, 0, 1), 1.0))
    monkeypatch.undo()
    m.lines.create(m.a, m.c)
    assert [p["GeomType"] for _, p in functions(m.lines)[-3:]] == [5, 6, 0]


class Counted:
    """A non-linearity whose value is computed afresh on every read."""

    def __init__(self):
        self.reads = 0

    @property
    def value(self):
        self.reads += 1
        return self.reads


@pytest.mark.parametrize("create, axes", [
    (lambda m, n: m.node_supports.create_relative_to_member(
        m.a, **{f"non_linearity_{a}": n for a in ("x", "y", "z", "xx", "yy", "zz")}), 6),
    (lambda m, n: m.line_supports.create_on_member(
        m.member1, 1, 2, 3, **{f"non_linearity_{a}": n for a in "xyz"}), 3),
])
def test_non_linearity_value_is_read_for_each_axis(beam_model, create, axes):
    n = Counted()
    create(beam_model, n)
    assert n.reads == axes
    records = functions(beam_model.node_supports) + functions(beam_model.line_supports)
    block = [v for k, v in records[-1][1].items() if k.startswith("NonLinearity")][0]
    assert list(block.values()) == list(range(1, axes + 1))


def test_mesh_request_goes_through_the_current_method(beam_model, monkeypatch):
    m = beam_model
    domain = m.domains.create([m.line1], surface_type=PLATE, thickness=0.2, material=m.material)
    seen = []
    monkeypatch.setattr(femora.DomainInterface, "generate_mesh_on_domains",
                        lambda self, *a, **k: seen.append(("class", a, k)))
    domain.generate_mesh(femora.Domain.MeshGeometry.QUAD, 0.5)
    m.domains.generate_mesh_on_domains = lambda *a, **k: seen.append(("instance", a, k))
    domain.generate_mesh(femora.Domain.MeshGeometry.TRIANGLE, 1.0, quad_mesh_quality=3)
    del m.domains.generate_mesh_on_domains
    monkeypatch.undo()
    domain.generate_mesh(femora.Domain.MeshGeometry.QUAD, 0.25)
    options = {"mesh_type": femora.Domain.MeshType.UNIFORM, "fit_to_point_loads": None,
               "fit_to_line_loads": None, "fit_to_surface_loads": None}
    assert seen == [
        ("class", ([domain], femora.Domain.MeshGeometry.QUAD, 0.5),
         dict(options, quad_mesh_quality=2)),
        ("instance", ([domain], femora.Domain.MeshGeometry.TRIANGLE, 1.0),
         dict(options, quad_mesh_quality=3)),
    ]
    assert [p["MeshParameters"]["MeshSize"] for _, p in functions(m.domains)[-1:]] == [0.25]


def test_node_member_search_goes_through_the_current_method(beam_model, monkeypatch):
    m = beam_model
    monkeypatch.setattr(femora.NodeSupportInterface, "_find_node_member",
                        lambda self, node: m.member2)
    m.node_supports.create_relative_to_member(m.a)
    m.node_supports._find_node_member = lambda node: m.member1
    m.node_supports.create_relative_to_member(m.b)
    del m.node_supports._find_node_member
    monkeypatch.undo()
    m.node_supports.create_relative_to_member(m.c)
    assert [(p["NodeId"], p["BeamId"]) for _, p in functions(m.node_supports)] == [
        (1, 2), (2, 1), (3, 2)]


def test_replaced_classes_are_not_kept_alive(beam_model, monkeypatch):
    replacement = type("Line", (femora.Line,), {})
    monkeypatch.setattr(femora, "Line", replacement)
    beam_model.lines.create(beam_model.a, beam_model.c)
    monkeypatch.undo()
    assert type(beam_model.lines._objects.pop()) is replacement
    ref = weakref.ref(replacement)
    del replacement
    gc.collect()
    assert ref() is None
