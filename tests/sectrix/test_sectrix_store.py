"""The record store behind the Sectrix model builders and the input-file request."""

import base64
import gzip
import io
import json
import sys
import traceback
import types

import pytest

from zandel import core, errors
from zandel.external.sectrix import objects as o
from zandel.external.sectrix import sectrix

ENDPOINT = "fillsectrixtemplate/v3/jobs/"
C30 = o.ConcreteMaterial.C30_37
B500 = o.ReinforcementMaterial.B_500B


@pytest.fixture
def store():
    return sectrix._Model()


@pytest.fixture
def service():
    """The input-file service: records each request and answers with a fixed XML document."""
    requests = []

    def handler(data, timeout):
        requests.append((data, timeout))
        return {"input_file": base64.b64encode(gzip.compress(b"<Model>\xc3\xa9</Model>")).decode()}

    with core.addon_endpoint(ENDPOINT, handler):
        yield requests


def test_fresh_store_serialises_to_the_nine_keys(store):
    assert store._serialize() == {
        "mat_concrete_list": [], "mat_reinforcement_list": [], "cross_section_list": [],
        "reinforced_cross_section_list": [], "check_member_list": [], "check_section_list": [],
        "attribute_list": [],
        "project_data": o.ProjectData()._serialize(),
        "code_settings": o.CodeSettings()._serialize(),
    }
    assert list(store._serialize()) == list(store._serialize())  # key order is fixed


def test_serialised_keys_and_store_attributes_keep_their_order(store):
    # Dict equality ignores order; the JSON text sent to the service does not.
    lists = ["mat_concrete_list", "mat_reinforcement_list", "cross_section_list",
             "reinforced_cross_section_list", "check_member_list", "check_section_list",
             "attribute_list"]
    assert list(store._serialize()) == lists + ["project_data", "code_settings"]
    assert list(vars(store)) == ["_" + key for key in lists] + ["_project_data", "_code_settings"]


def test_project_data_and_code_settings_are_kept_as_given():
    project, settings = o.ProjectData(name="bridge"), o.CodeSettings(national_annex="NL")
    store = sectrix._Model(project, settings)
    assert store.project_data is project and store.code_settings is settings
    project.author = "me"  # later changes are serialised
    assert store._serialize()["project_data"]["author"] == "me"
    with pytest.raises(AttributeError):
        store.project_data = None


def test_numbers_names_and_references(store):
    concrete = store._create_matconcrete_ec2(C30)
    first = store._create_cross_section_parameter(o.CrossSectionType.RECT, concrete, Width=0.3,
                                                  Height=0.5)
    store._create_cross_section_parameter(o.CrossSectionType.O, concrete, "round", D=0.4)
    component = store._create_cross_section_component("")
    assert (first.id, component.id, first.name, component.name) == (1, 3, "", "")
    assert first.parameters == {"Width": 0.3, "Height": 0.5}
    assert (first.material.id, first.material.type) == (1, "MatConcrete")

    rcs = store._create_reinforced_cross_section(component)
    named = store._create_reinforced_cross_section(first, "named")
    assert (rcs.name, named.name, named.id) == ("R1", "named", 2)
    assert (rcs.cross_section.id, rcs.cross_section.type) == (3, "CrossSection")

    members = [store._create_check_member1d(n) for n in (None, "", 0)]
    assert [m.name for m in members] == ["M 1", "M 2", "M 3"]
    sections = [store._add_check_section(members[0], rcs) for _ in range(3)]
    assert [s.description for s in sections] == ["S1", "S2", "S3"]
    assert (sections[2].member.type, sections[2].reinforced_cross_section.type) == (
        "CheckMember", "ReinforcedCrossSection")
    assert store._add_check_section(members[1], named, "top").description == "top"


@pytest.mark.parametrize("fck_28, expected", [(None, 3e7), (0, 3e7), (45, 4.5e7)])
def test_concrete_units_and_fallbacks(store, fck_28, expected):
    material = store._create_matconcrete_ec2(C30, fck_28=fck_28)
    assert material.fck == expected
    assert (material.id, material.name) == (1, "C30/37")
    assert material.e_modulus == 3.28e10 and isinstance(material.e_modulus, float)
    assert material.g_modulus == 1.3667e10
    assert material.unit_mass == 2500 and isinstance(material.unit_mass, int)
    assert material.cement_class is o.ConcCementClass.R
    other = store._create_matconcrete_ec2(C30, "own", e_modulus=30000)
    assert (other.id, other.name, other.e_modulus) == (2, "own", 3e10)
    assert other.thermal_state is not material.thermal_state


def test_reinforcement_units_and_fallbacks(store):
    table = o._MATERIAL_PROPERTIES[B500]
    default = store._create_matreinforcement_ec2(B500)
    assert (default.fyk, default.ftk_by_fyk) == (table["fyk"] * 1e6, table["ftk_by_fyk"])
    assert default.ftk == table["fyk"] * table["ftk_by_fyk"] * 1e6
    assert default.epsuk == table["epsuk"] * 1e-4
    assert (default.e_modulus, default.g_modulus) == (2e11, 8.3333e10)

    given = store._create_matreinforcement_ec2(B500, "B", fyk=500, ftk_by_fyk=1.15, epsuk=25)
    assert (given.id, given.name, given.fyk, given.ftk_by_fyk) == (2, "B", 5e8, 1.15)
    assert given.epsuk == pytest.approx(0.0025)
    # ftk not given: the base material's own tensile strength.
    assert given.ftk == default.ftk
    assert store._create_matreinforcement_ec2(B500, ftk=600).ftk == 6e8


def test_thermal_state_given_is_used(store):
    state = o.ThermalState(100.0)
    assert store._create_matconcrete_ec2(C30, thermal_state=state).thermal_state is state


def test_failed_creators_leave_the_store_unchanged(store):
    with pytest.raises(KeyError):
        store._create_matconcrete_ec2("unknown")
    with pytest.raises(AttributeError):
        store._create_reinforced_cross_section(object())
    assert store._mat_concrete_list == [] and store._reinforced_cross_section_list == []
    assert store._create_matconcrete_ec2(C30).id == 1
    # Nothing is looked up in the tables when every value is given.
    assert store._create_matconcrete_ec2("own", "name", fck_28=20).fck == 2e7


def test_number_follows_any_length(store):
    class Huge(list):
        def __len__(self):
            return sys.maxsize

    store._mat_concrete_list = Huge()
    assert store._create_matconcrete_ec2(C30).id == sys.maxsize + 1


def test_member_data(store):
    member = store._create_check_member1d()
    assert store._add_member_data_ec2(member, o.MemberType.BEAM, o.TwoWaySlabType.SLAB) is None
    (record,) = store._attribute_list
    assert (record.member.id, record.member.type) == (1, "CheckMember")
    assert [record.calculation_setup, record.coeff_kx_for_wmax, record.exposure_class_data,
            record.creep_coefficient, record.relative_humidity] == [None] * 5
    assert not hasattr(record, "id")


def test_serialised_entries_are_class_names_and_plain_data(store):
    concrete = store._create_matconcrete_ec2(C30)
    steel = store._create_matreinforcement_ec2(B500)
    rcs = store._create_reinforced_cross_section(store._create_cross_section_component())
    rcs.create_bar((0.1, 0.2), 0.016, steel)
    store._add_member_data_ec2(store._create_check_member1d(), o.MemberType.BEAM_SLAB,
                               o.TwoWaySlabType.SHELL_AS_PLATE,
                               calculation_setup=o.CalculationSetup(torsion=True))
    data = store._serialize()
    name, fields = data["mat_concrete_list"][0]
    assert name == "MatConcreteEc2" and fields["cement_class"] == o.ConcCementClass.R.value
    assert fields["thermal_state"] == {"temperature": 20.0}
    assert data["cross_section_list"][0][0] == "CrossSectionComponent"
    bar = data["reinforced_cross_section_list"][0][1]["bars"][0]
    assert bar == {"coordinates": [0.1, 0.2], "diameter": 0.016,
                   "material": {"id": 1, "type": "MatReinforcement"}}
    name, fields = data["attribute_list"][0]
    assert name == "ConcreteMemberDataEc2" and fields["member_type"] == 2
    assert fields["calculation_setup"]["torsion"] is True
    assert json.loads(json.dumps(data)) == data
    assert concrete in store._mat_concrete_list  # serialising changes nothing


def test_enum_encoder():
    assert json.dumps([o.BarSurface.RIBBED, o.ThermalState()], cls=sectrix._EnumEncoder) == (
        '[1, {"temperature": 20.0}]')
    with pytest.raises(AttributeError) as raised:
        json.dumps({"x": object()}, cls=sectrix._EnumEncoder)
    assert isinstance(raised.value.__context__, TypeError)
    assert issubclass(sectrix._EnumEncoder, json.JSONEncoder)
    assert sectrix._EnumEncoder.__doc__ == " To auto-serialize Enum type. "


def test_generate_xml_input_posts_the_compressed_model(store, service):
    store._create_matconcrete_ec2(C30, "béton")
    stream = store.generate_xml_input()
    assert isinstance(stream, io.BytesIO) and stream.tell() == 0
    assert stream.getvalue() == b"<Model>\xc3\xa9</Model>"
    ((request, timeout),) = service
    assert timeout == 60 and list(request) == ["input"]
    text = gzip.decompress(base64.b64decode(request["input"])).decode("utf-8")
    assert text == json.dumps(store._serialize())
    assert '"b\\u00e9ton"' in text

    as_file = store.generate_xml_input(as_file=True)
    assert isinstance(as_file, core.File)
    assert as_file.getvalue_binary() == b"<Model>\xc3\xa9</Model>"
    with pytest.raises(TypeError) as raised:
        store.generate_xml_input(True)
    assert str(raised.value) == (
        "_Model.generate_xml_input() takes 1 positional argument but 2 were given")


def test_service_failure_becomes_a_plain_exception(store):
    with pytest.raises(Exception) as raised:  # no endpoint: the platform raises InternalError
        store.generate_xml_input()
    assert type(raised.value) is Exception
    assert str(raised.value) == "Input file could not be generated, please check your model"
    assert isinstance(raised.value.__cause__, errors.InternalError)


@pytest.mark.parametrize("outcome, expected", [
    (ValueError("other"), ValueError),
    ({"no_input_file": ""}, KeyError),
    ({"input_file": base64.b64encode(b"not gzip").decode()}, gzip.BadGzipFile),
])
def test_other_failures_pass_unchanged(store, monkeypatch, outcome, expected):
    calls = []

    def post(path, data, timeout):
        calls.append((path, timeout))
        if isinstance(outcome, Exception):
            raise outcome
        return outcome

    monkeypatch.setattr(sectrix, "_post_on_addon_endpoint", post)
    with pytest.raises(expected):
        store.generate_xml_input()
    assert calls == [(ENDPOINT, 60)]


def test_subclass_of_internal_error_is_replaced_too(store, monkeypatch):
    class Timeout(errors.InternalError):
        pass

    def post(path, data, timeout):
        raise Timeout("slow")

    monkeypatch.setattr(sectrix, "_post_on_addon_endpoint", post)
    with pytest.raises(Exception, match="^Input file could not be generated") as raised:
        store.generate_xml_input()
    assert type(raised.value.__cause__) is Timeout


@pytest.mark.parametrize("replacement, expected, text", [
    ((ValueError, errors.InternalError), Exception,
     "Input file could not be generated, please check your model"),
    ("missing", NameError, "name 'InternalError' is not defined"),
    (5, TypeError, "catching classes that do not inherit from BaseException is not allowed"),
    ((errors.InternalError, 5), TypeError,
     "catching classes that do not inherit from BaseException is not allowed"),
])
def test_the_guard_reads_internal_error_as_an_except_clause(store, monkeypatch, replacement,
                                                             expected, text):
    def post(path, data, timeout):
        raise errors.InternalError("down")

    monkeypatch.setattr(sectrix, "_post_on_addon_endpoint", post)
    if replacement == "missing":
        monkeypatch.delattr(sectrix, "InternalError")
    else:
        monkeypatch.setattr(sectrix, "InternalError", replacement)
    with pytest.raises(expected) as raised:
        store.generate_xml_input()
    assert type(raised.value) is expected and str(raised.value) == text
    # Raised while the service's error was being handled.
    assert type(raised.value.__context__) is errors.InternalError


def fail(*args, **kwargs):
    raise ValueError("deep")


def failing_service(store, monkeypatch):
    monkeypatch.setattr(sectrix, "_post_on_addon_endpoint", fail)
    store.generate_xml_input()


def failing_record(store, monkeypatch):
    store._project_data = types.SimpleNamespace(_serialize=fail)
    store._serialize()


def failing_member_step(store, monkeypatch):
    model = sectrix.Model()
    concrete = model.create_concrete_material(C30)
    monkeypatch.setattr(model, "_create_check_member1d", fail)
    model.create_beam(sectrix.RectSection(0.5, 1.0), concrete)


@pytest.mark.parametrize("run", [failing_service, failing_record, failing_member_step])
def test_errors_passed_on_keep_the_frames_where_they_were_raised(store, monkeypatch, run):
    with pytest.raises(ValueError, match="^deep$") as raised:
        run(store, monkeypatch)
    assert traceback.extract_tb(raised.value.__traceback__)[-1].name == "fail"


def test_defaults_are_fixed_members_and_integers():
    concrete = sectrix._Model._create_matconcrete_ec2.__defaults__
    assert concrete[:3] == (None, 32800, 13667) and type(concrete[1]) is int
    assert concrete[-6:-3] == (o.ConcCementClass.R, o.ConcAggregateType.QUARTZITE,
                               o.ConcDiagramType.PARABOLIC)
    steel = sectrix._Model._create_matreinforcement_ec2.__defaults__
    assert steel[-4:] == (o.ReinfClass.B, o.ReinfType.BARS, o.ReinfFabrication.HOT_ROLLED,
                          o.ReinfDiagramType.BILINEAR_INCLINED)
    assert len(concrete) == 19 and len(steel) == 20
