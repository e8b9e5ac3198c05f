"""The low-level Sectrix model builder: the store's creators under public names."""

import inspect

import pytest

from zandel.external.sectrix import objects as o
from zandel.external.sectrix import sectrix

C12 = o.ConcreteMaterial.C12_15
B400 = o.ReinforcementMaterial.B_400A


@pytest.fixture
def model():
    return sectrix.LowLevelModel()


def test_constructor_is_keyword_only():
    project, settings = o.ProjectData(name="p"), o.CodeSettings()
    model = sectrix.LowLevelModel(project_data=project, code_settings=settings)
    assert model.project_data is project and model.code_settings is settings
    assert isinstance(model, sectrix._Model) and sectrix.LowLevelModel.__doc__ is None
    with pytest.raises(TypeError) as raised:
        sectrix.LowLevelModel(project)
    assert str(raised.value) == (
        "LowLevelModel.__init__() takes 1 positional argument but 2 were given")


def test_concrete_material(model):
    material = model.create_matconcrete_ec2(C12)
    assert (material.id, material.name) == (1, "C12/15")
    assert (material.e_modulus, material.g_modulus) == (3.28e10, 1.3667e10)
    assert material.fck == o._MATERIAL_PROPERTIES[C12]["fck"] * 1e6
    with pytest.raises(TypeError) as raised:
        model.create_matconcrete_ec2(C12, "C", 30000)
    assert str(raised.value) == ("LowLevelModel.create_matconcrete_ec2() takes from 2 to 3 "
                                 "positional arguments but 4 were given")


def test_reinforcement_material(model):
    material = model.create_matreinforcement_ec2(B400, "B")
    assert (material.id, material.name) == (1, "B")
    assert (material.e_modulus, material.g_modulus) == (2e11, 8.3333e10)


@pytest.mark.parametrize("public, private", [
    ("create_matconcrete_ec2", "_create_matconcrete_ec2"),
    ("create_matreinforcement_ec2", "_create_matreinforcement_ec2"),
])
def test_material_defaults_match_the_store(public, private):
    ours = inspect.signature(getattr(sectrix.LowLevelModel, public)).parameters
    store = inspect.signature(getattr(sectrix._Model, private)).parameters
    assert list(ours) == list(store)
    for name, parameter in ours.items():
        default = store[name].default
        assert parameter.default == default and type(parameter.default) is type(default), name
        if isinstance(default, sectrix.Enum):
            assert parameter.default is default
        assert parameter.annotation == store[name].annotation, name
    assert all(p.kind is p.KEYWORD_ONLY for p in list(ours.values())[3:])


def test_methods_hand_everything_on_positionally(model, monkeypatch):
    calls = []

    def recorder(name):
        def method(*args, **kwargs):
            calls.append((name, args, kwargs))
            return name
        return method

    for name in ["_create_matconcrete_ec2", "_create_matreinforcement_ec2",
                 "_create_cross_section_component", "_create_cross_section_parameter",
                 "_create_reinforced_cross_section", "_create_check_member1d",
                 "_add_check_section", "_add_member_data_ec2"]:
        monkeypatch.setattr(model, name, recorder(name))

    assert model.create_matconcrete_ec2(C12, fck_28=30) == "_create_matconcrete_ec2"
    assert model.create_matreinforcement_ec2(B400, ftk=600) == "_create_matreinforcement_ec2"
    assert model.create_cross_section_component() == "_create_cross_section_component"
    assert model.create_cross_section_parameter(o.CrossSectionType.RECT, "mat", Widht=0.3,
                                                Height=0.5) == "_create_cross_section_parameter"
    assert model.create_reinforced_cross_section("cs", "r") == "_create_reinforced_cross_section"
    assert model.create_check_member1d(name="m") == "_create_check_member1d"
    assert model.add_check_section("m", "r") == "_add_check_section"
    assert model.add_member_data_ec2("m", "t", "s", relative_humidity=70) is None

    concrete = sectrix._Model._create_matconcrete_ec2.__defaults__
    steel = sectrix._Model._create_matreinforcement_ec2.__defaults__
    assert calls[0] == ("_create_matconcrete_ec2",
                        (C12,) + concrete[:11] + (30,) + concrete[12:], {})
    assert calls[1] == ("_create_matreinforcement_ec2", (B400,) + steel[:15] + (600,) + steel[16:],
                        {})
    assert calls[2:] == [
        ("_create_cross_section_component", (None,), {}),
        ("_create_cross_section_parameter", (o.CrossSectionType.RECT, "mat", None),
         {"Widht": 0.3, "Height": 0.5}),
        ("_create_reinforced_cross_section", ("cs", "r"), {}),
        ("_create_check_member1d", ("m",), {}),
        ("_add_check_section", ("m", "r", None), {}),
        ("_add_member_data_ec2", ("m", "t", "s", None, None, None, None, 70), {}),
    ]


def test_member_data_settings_are_keyword_only(model):
    member = model.create_check_member1d()
    with pytest.raises(TypeError) as raised:
        model.add_member_data_ec2(member, o.MemberType.BEAM, o.TwoWaySlabType.SLAB, None)
    assert str(raised.value) == ("LowLevelModel.add_member_data_ec2() takes 4 positional "
                                 "arguments but 5 were given")
    assert model.add_member_data_ec2(member, o.MemberType.BEAM_SLAB,
                                     o.TwoWaySlabType.SHELL_AS_PLATE) is None
    (data,) = model._attribute_list
    assert (data.calculation_setup, data.relative_humidity) == (None, None)


def test_documented_example(model):
    concrete = model.create_matconcrete_ec2(C12)
    cs = model.create_cross_section_parameter(name="cs", cross_section_type=o.CrossSectionType.RECT,
                                              material=concrete, Width=2.0, Height=2.0)
    rcs = model.create_reinforced_cross_section(name="rcs", cross_section=cs)
    steel = model.create_matreinforcement_ec2(B400)
    for y, z in [(-0.101, -0.175), (0.101, -0.175), (0.101, 0.175), (-0.101, 0.175)]:
        rcs.create_bar(coordinates=(y, z), diameter=0.016, material=steel)
    member = model.create_check_member1d()
    section = model.add_check_section(member, rcs, description="S 1")
    section.create_extreme(frequent=o.LoadingSLS(o.ResultOfInternalForces(N=-100000, My=210000)),
                           fundamental=o.LoadingULS(o.ResultOfInternalForces(N=-99999, My=200000)))
    model.add_member_data_ec2(member, o.MemberType.BEAM_SLAB, o.TwoWaySlabType.SHELL_AS_PLATE)

    data = model._serialize()
    assert [len(data[key]) for key in list(data)[:7]] == [1] * 7
    (_, section_fields), = data["cross_section_list"]
    assert (section_fields["id"], section_fields["name"]) == (1, "cs")
    assert section_fields["material"] == {"id": 1, "type": "MatConcrete"}
    (_, rcs_fields), = data["reinforced_cross_section_list"]
    assert (rcs_fields["name"], rcs_fields["cross_section"]["id"], len(rcs_fields["bars"])) == (
        "rcs", 1, 4)
    assert data["check_member_list"] == [["CheckMember1D", {"id": 1, "name": "M 1"}]]
    (name, check), = data["check_section_list"]
    assert (name, check["description"], check["member"]["id"]) == ("StandardCheckSection", "S 1", 1)
    assert check["reinforced_cross_section"] == {"id": 1, "type": "ReinforcedCrossSection"}
    assert "model.generate_xml_input()" in sectrix.LowLevelModel.__init__.__doc__
