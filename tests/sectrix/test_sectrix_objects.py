"""The stand-in object model: what the Sectrix builders rely on of its records and tables."""

import json
from enum import Enum

import pytest

from zandel.external.sectrix import objects as o


class Encoder(json.JSONEncoder):
    """The model's way of writing records: members as their value, records as _serialize()."""

    def default(self, value):
        if isinstance(value, Enum):
            return value.value
        return value._serialize()


def write(value):
    return json.loads(json.dumps(value, cls=Encoder))


@pytest.fixture
def records():
    concrete = o.MatConcreteEc2(1, "C30/37", 3.3e10, 1.375e10, 0.2, 2500, 0.6, 1e-05, 45, False, 1,
                                o.ThermalState(), 3e7, 0.016, o.ConcCementClass.R,
                                o.ConcAggregateType.QUARTZITE, o.ConcDiagramType.PARABOLIC, False,
                                False, None)
    steel = o.MatReinforcementEc2(1, "B 500B", 2e11, 8.3333e10, 0.2, 7850, 0.6, 1e-05, 45, False, 1,
                                  o.ThermalState(), o.BarSurface.RIBBED, 5e8, 1.08, 0.005, 5.4e8,
                                  o.ReinfClass.B, o.ReinfType.BARS, o.ReinfFabrication.HOT_ROLLED,
                                  o.ReinfDiagramType.BILINEAR_INCLINED)
    section = o.CrossSectionParameter(1, "", o.CrossSectionType.RECT,
                                      o._ReferenceElement(concrete.id, "MatConcrete"),
                                      Width=0.3, Height=0.5)
    rcs = o.ReinforcedCrossSection(1, "R1", o._ReferenceElement(section.id, "CrossSection"))
    member = o.CheckMember1D(1, "M 1")
    check = o.StandardCheckSection(1, "S1", o._ReferenceElement(member.id, "CheckMember"),
                                   o._ReferenceElement(rcs.id, "ReinforcedCrossSection"))
    return concrete, steel, section, rcs, member, check


def test_all_names_exist():
    for name in o.__all__:
        assert hasattr(o, name), name
    assert o.__doc__.startswith("A small stand-in for the platform's")


def test_records_serialise_to_json_with_members_as_values(records):
    concrete, steel, section, rcs, member, check = records
    rcs.create_bar((-0.1, -0.2), 0.016, steel)
    rcs.create_bar_layer(origin=(-0.1, 0.2), diameter=0.012, material=steel, number_of_bars=3,
                         delta_y=0.2)
    rcs.create_stirrup([(0, 0), ((1, 0), (0.5, 0.1))], 0.008, steel, 0.15)
    check.create_extreme(fundamental=o.LoadingULS(o.ResultOfInternalForces(N=-99999, My=200000)),
                         frequent=o.LoadingSLS(o.ResultOfInternalForces(N=-100000, My=210000)))
    data = o.ConcreteMemberDataEc2(o._ReferenceElement(member.id, "CheckMember"),
                                   o.MemberType.BEAM_SLAB, o.TwoWaySlabType.SHELL_AS_PLATE,
                                   None, None, None, None, None)
    model = [[type(r).__name__, r] for r in (concrete, steel, section, rcs, member, check, data)]
    model += [o.ProjectData(), o.CodeSettings()]
    written = write(model)
    assert [entry[0] for entry in written[:7]] == [
        "MatConcreteEc2", "MatReinforcementEc2", "CrossSectionParameter", "ReinforcedCrossSection",
        "CheckMember1D", "StandardCheckSection", "ConcreteMemberDataEc2"]
    assert written[0][1]["cement_class"] == o.ConcCementClass.R.value
    assert written[2][1]["parameters"] == {"Width": 0.3, "Height": 0.5}
    assert written[2][1]["material"] == {"id": 1, "type": "MatConcrete"}
    assert len(written[3][1]["bars"]) == 4 and len(written[3][1]["stirrups"]) == 1
    assert [b["coordinates"] for b in written[3][1]["bars"][1:]] == [[-0.1, 0.2], [0.0, 0.2], [0.1, 0.2]]
    (extreme,) = written[5][1]["extremes"]
    assert extreme["description"] == "S1 - E 1"
    assert extreme["fundamental"]["internal_forces"]["My"] == 200000
    assert written[6][1]["member_type"] == o.MemberType.BEAM_SLAB.value
    assert [r.id for r in (concrete, steel, section, rcs, member, check)] == [1] * 6


def test_component_cross_section_and_record_lists(records):
    concrete, steel, *_ , rcs, _, check = records
    component = o.CrossSectionComponent(3, "")
    component.create_component([(0, 0), (1, 0), (0, 1)], concrete, openings=None)
    assert write(component)["components"][0]["material"] == {"id": 1, "type": "MatConcrete"}
    assert rcs.bars == [] and rcs.stirrups == [] and check.extremes == []
    rcs.create_stirrup([(0, 0)], 0.008, steel, 0.15, True, False, 1.0, 0.0)
    assert rcs.stirrups[0].shear_check is True


@pytest.mark.parametrize(
    "member, key, value",
    [
        (o.ConcreteMaterial.C12_15, "fck", 12.0),
        (o.ConcreteMaterial.C30_37, "fck", 30.0),
        (o.ConcreteMaterial.C90_105, "fck", 90.0),
        (o.ReinforcementMaterial.B_400A, "fyk", 400.0),
        (o.ReinforcementMaterial.B_500B, "ftk_by_fyk", 1.08),
        (o.ReinforcementMaterial.B_500C, "epsuk", 75.0),
    ],
)
def test_material_tables(member, key, value):
    assert o._MATERIAL_PROPERTIES[member][key] == value
    assert isinstance(o._MATERIAL_NAMES[member]["name"], str) and o._MATERIAL_NAMES[member]["name"]


def test_enumeration_members_the_builders_use():
    for member in (o.ConcCementClass.R, o.ConcAggregateType.QUARTZITE, o.ConcDiagramType.PARABOLIC,
                   o.BarSurface.RIBBED, o.ReinfClass.B, o.ReinfType.BARS,
                   o.ReinfFabrication.HOT_ROLLED, o.ReinfDiagramType.BILINEAR_INCLINED,
                   o.CrossSectionType.RECT, o.CrossSectionType.GENERAL, o.MemberType.BEAM,
                   o.MemberType.COLUMN, o.MemberType.BEAM_SLAB, o.TwoWaySlabType.SLAB,
                   o.TwoWaySlabType.SHELL_AS_PLATE):
        assert isinstance(member, Enum)
    assert [m.name for m in o.CrossSectionType][:3] == ["O", "RECT", "TRAPEZOID"]
