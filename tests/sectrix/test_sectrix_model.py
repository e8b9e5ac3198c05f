"""The high-level Sectrix model builder."""

import base64
import gzip

import pytest

from zandel import core
from zandel.external.sectrix import objects as o
from zandel.external.sectrix import sectrix

C12 = o.ConcreteMaterial.C12_15
B400 = o.ReinforcementMaterial.B_400A
OUTLINE = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]
SETTINGS = ["calculation_setup", "coeff_kx_for_wmax", "exposure_class_data", "creep_coefficient",
            "relative_humidity"]


@pytest.fixture
def model():
    return sectrix.Model()


@pytest.fixture
def concrete(model):
    return model.create_concrete_material(C12)


def spy(monkeypatch, model, method):
    """Records the arguments with which `model` calls one of its store methods."""
    calls = []
    original = getattr(model, method)

    def recorder(*args, **kwargs):
        calls.append((args, list(kwargs.items())))
        return original(*args, **kwargs)

    monkeypatch.setattr(model, method, recorder)
    return calls


def test_constructor_is_keyword_only():
    project = o.ProjectData(name="p")
    model = sectrix.Model(project_data=project)
    assert model.project_data is project and isinstance(model.code_settings, o.CodeSettings)
    assert isinstance(model, sectrix._Model)
    with pytest.raises(TypeError) as raised:
        sectrix.Model(project)
    assert str(raised.value) == "Model.__init__() takes 1 positional argument but 2 were given"


def test_concrete_material(model, monkeypatch):
    calls = spy(monkeypatch, model, "_create_matconcrete_ec2")
    material = model.create_concrete_material(C12, fck=30)
    assert calls == [((C12, None), [
        ("unit_mass", 2500), ("fck_28", 30), ("stone_diameter", 0.016),
        ("cement_class", o.ConcCementClass.R), ("aggregate_type", o.ConcAggregateType.QUARTZITE),
        ("diagram_type", o.ConcDiagramType.PARABOLIC), ("silica_fume", False),
        ("plain_concrete_diagram", False), ("dep_params", None)])]
    assert (material.fck, material.unit_mass, material.e_modulus) == (3e7, 2500, 3.28e10)
    assert type(material.unit_mass) is int and material.name == "C12/15"


@pytest.mark.parametrize("given, fyk, ratio", [
    ({}, 400.0, 1.05),
    ({"fyk": 500}, 500, 1.05),
    ({"fyk": 0}, 400.0, 1.05),
    ({"ftk_by_fyk": 1.2}, 400.0, 1.2),
])
def test_reinforcement_material_computes_ftk(model, monkeypatch, given, fyk, ratio):
    assert o._MATERIAL_PROPERTIES[B400]["fyk"] == 400.0
    calls = spy(monkeypatch, model, "_create_matreinforcement_ec2")
    material = model.create_reinforcement_material(B400, "steel", **given)
    ((args, kwargs),) = calls
    assert args == (B400, "steel")
    assert kwargs == [
        ("unit_mass", 7850), ("e_modulus", 200000), ("fyk", fyk), ("ftk_by_fyk", ratio),
        ("ftk", fyk * ratio), ("epsuk", None), ("type_", o.ReinfType.BARS),
        ("bar_surface", o.BarSurface.RIBBED), ("class_", o.ReinfClass.B),
        ("fabrication", o.ReinfFabrication.HOT_ROLLED),
        ("diagram_type", o.ReinfDiagramType.BILINEAR_INCLINED)]
    assert material.ftk == pytest.approx(fyk * ratio * 1e6)
    assert material.name == "steel"


def test_reinforcement_material_unknown_base_fails_at_the_table(model):
    with pytest.raises(KeyError):
        model.create_reinforcement_material("B 999")
    assert model._mat_reinforcement_list == []
    given = model.create_reinforcement_material("own", "own", fyk=500, ftk_by_fyk=1.1, epsuk=50)
    assert (given.fyk, given.ftk, given.epsuk) == (5e8, pytest.approx(5.5e8), 0.005)


def test_beam_from_a_rect_section(model, concrete):
    beam = model.create_beam(sectrix.RectSection(0.5, 1.0), concrete)
    assert type(beam) is sectrix.Beam
    (section,) = model._cross_section_list
    assert type(section) is o.CrossSectionParameter
    assert (section.id, section.name, section.cross_section_type) == (1, "", o.CrossSectionType.RECT)
    assert section.parameters == {"Width": 0.5, "Height": 1.0}
    (rcs,) = model._reinforced_cross_section_list
    (member,) = model._check_member_list
    (check,) = model._check_section_list
    (data,) = model._attribute_list
    assert (rcs.name, member.name, check.description) == ("R1", "M 1", "S1")
    assert beam._rcs is rcs and beam._check_section is check
    assert (data.member_type, data.two_way_slab_type) == (o.MemberType.BEAM, o.TwoWaySlabType.SLAB)
    assert [getattr(data, s) for s in SETTINGS] == [None] * 5


@pytest.mark.parametrize("creator, kind, member_type", [
    ("create_beam", sectrix.Beam, o.MemberType.BEAM),
    ("create_compression_member", sectrix.CompressionMember, o.MemberType.COLUMN),
    ("create_one_way_slab", sectrix.OneWaySlab, o.MemberType.BEAM_SLAB),
])
def test_member_creators_hand_on_every_setting(model, concrete, monkeypatch, creator, kind,
                                               member_type):
    setup, exposure = o.CalculationSetup(), o.ExposureClassesDataEc2()
    calls = spy(monkeypatch, model, "_create_1d_section")
    data_calls = spy(monkeypatch, model, "_add_member_data_ec2")
    shape = sectrix.RectSection(1, 2)
    handle = getattr(model, creator)(shape, concrete, calculation_control=setup, name="sec",
                                     rcs_name="rcs", design_member_name="dm",
                                     exposure_classes=exposure, coeff_kx=1.1,
                                     creep_coefficient=2.0, relative_humidity=50)
    assert type(handle) is kind
    assert calls == [((member_type, shape, concrete, setup, "sec", "rcs", exposure, 1.1, 2.0, 50),
                      [("design_member_name", "dm")])]
    ((args, kwargs),) = data_calls
    assert args[1:] == (member_type, o.TwoWaySlabType.SLAB)
    assert kwargs == list(zip(SETTINGS, [setup, 1.1, exposure, 2.0, 50]))
    assert (handle._rcs.name, model._check_member_list[0].name) == ("rcs", "dm")
    assert (handle._check_section.description, model._cross_section_list[0].name) == ("sec", "")
    with pytest.raises(TypeError) as raised:
        getattr(model, creator)(shape, concrete, setup)
    assert str(raised.value) == (
        f"Model.{creator}() takes 3 positional arguments but 4 were given")


def test_slab_from_a_general_shape(model, concrete, monkeypatch):
    calls = []

    class Component(o.CrossSectionComponent):
        def create_component(self, *args, **kwargs):
            calls.append((args, kwargs))
            return super().create_component(*args, **kwargs)

    monkeypatch.setattr(sectrix, "CrossSectionComponent", Component)
    slab = model.create_one_way_slab(sectrix.GeneralShape(OUTLINE), concrete)
    assert type(slab) is sectrix.OneWaySlab
    assert calls == [((OUTLINE, concrete), {"openings": None})]
    (section,) = model._cross_section_list
    assert type(section) is Component and section.name == ""
    holes = [[(0.1, 0.1), (0.2, 0.1), (0.2, 0.2)]]

    class Subclass(sectrix.GeneralShape):
        pass

    model.create_beam(Subclass(OUTLINE, openings=holes), concrete)
    assert calls[1] == ((OUTLINE, concrete), {"openings": holes})


def test_members_numbered_together_and_prototypes_reused(model, concrete):
    shape = sectrix.RectSection(0.3, 0.6)
    first, second = model.create_beam(shape, concrete), model.create_beam(shape, concrete)
    assert [s.id for s in model._cross_section_list] == [1, 2]
    assert model._cross_section_list[0] is not model._cross_section_list[1]
    assert (second._rcs.name, second._check_section.description) == ("R2", "S2")
    assert model._check_member_list[1].name == "M 2"
    assert first._rcs.cross_section.id == 1 and second._rcs.cross_section.id == 2


class Mapping:
    """A mapping that is not a dict."""

    def keys(self):
        return ["D"]

    def __getitem__(self, key):
        return 0.4


def prototype(parameters):
    class Custom(sectrix.SectionPrototype1D):
        def __init__(self):
            pass

        _type = o.CrossSectionType.O
        _parameters = parameters

    return Custom()


def test_any_prototype_with_type_and_parameters(model, concrete):
    model.create_compression_member(prototype(Mapping()), concrete)
    (section,) = model._cross_section_list
    assert (section.cross_section_type, section.parameters) == (o.CrossSectionType.O, {"D": 0.4})


def test_parameters_that_are_not_a_mapping(model, concrete):
    with pytest.raises(TypeError) as raised:
        model.create_beam(prototype(None), concrete)
    assert str(raised.value) == (
        "zandel.external.sectrix.sectrix._Model._create_cross_section_parameter() argument "
        "after ** must be a mapping, not NoneType")
    assert model._cross_section_list == []


@pytest.mark.parametrize("failing", ["_create_check_member1d", "_add_member_data_ec2"])
def test_a_failed_member_call_leaves_no_part_of_the_member(model, concrete, monkeypatch, failing):
    model.create_beam(sectrix.RectSection(1, 1), concrete)
    before = model._serialize()

    def fail(*args, **kwargs):
        raise RuntimeError("refused")

    original = getattr(model, failing)
    monkeypatch.setattr(model, failing, fail)
    with pytest.raises(RuntimeError, match="^refused$"):
        model.create_beam(sectrix.RectSection(1, 1), concrete)
    assert model._serialize() == before
    monkeypatch.setattr(model, failing, original)
    assert model.create_beam(sectrix.RectSection(1, 1), concrete)._rcs.name == "R2"


def test_a_failed_component_leaves_no_empty_cross_section(model):
    with pytest.raises(AttributeError):
        model.create_one_way_slab(sectrix.GeneralShape(OUTLINE), object())  # material without id
    assert model._cross_section_list == []


def test_documented_example_generates_the_input(model):
    concrete = model.create_concrete_material(C12)
    steel = model.create_reinforcement_material(B400)
    beam = model.create_beam(sectrix.RectSection(0.5, 1.0), concrete)
    for y, z in [(-0.101, -0.175), (0.101, -0.175), (0.101, 0.175), (-0.101, 0.175)]:
        beam.create_bar((y, z), 0.016, steel)
    beam.create_extreme(frequent=o.LoadingSLS(o.ResultOfInternalForces(N=-100000, My=210000)),
                        fundamental=o.LoadingULS(o.ResultOfInternalForces(N=-99999, My=200000)))
    assert len(beam.bars) == 4 and len(beam.extremes) == 1
    received = []

    def service(data, timeout):
        received.append(gzip.decompress(base64.b64decode(data["input"])))
        return {"input_file": base64.b64encode(gzip.compress(b"<xml/>")).decode()}

    with core.addon_endpoint("fillsectrixtemplate/v3/jobs/", service):
        assert model.generate_xml_input().getvalue() == b"<xml/>"
    assert b'"My": 210000' in received[0] and b'"S1 - E 1"' in received[0]
    assert "model.generate_xml_input()" in sectrix.Model.__init__.__doc__
