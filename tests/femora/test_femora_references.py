import pytest
from femora_support import functions

from zandel.external import femora

ZERO = {"x": 0.0, "y": 0.0, "z": 0.0}


def block(**slots):
    out = {"Point": {"P": ZERO}, "Vector": {"P1": ZERO, "P2": ZERO},
           "Axis": {"P1": ZERO, "P2": ZERO}, "Plane": {"P1": ZERO, "P2": ZERO, "P3": ZERO},
           "Beta": {"Beta": 0.0}}
    out.update(slots)
    return out


def test_empty_data_block():
    data = femora._ReferenceData().serialize()
    assert data == block() and list(data) == ["Point", "Vector", "Axis", "Plane", "Beta"]
    assert type(data["Point"]["P"]["x"]) is float and data["Point"]["P"] is not data["Axis"]["P1"]


@pytest.mark.parametrize("method, args, type_, slots", [
    ("create_point", (1, 2, 3), 1, {"Point": {"P": {"x": 1, "y": 2, "z": 3}}}),
    ("create_vector", ((0, 0, 0), (0, 0, 1)), 2,
     {"Vector": {"P1": {"x": 0, "y": 0, "z": 0}, "P2": {"x": 0, "y": 0, "z": 1}}}),
    ("create_axis", ((0, 0, 0), (0, 0, 1)), 3,
     {"Axis": {"P1": {"x": 0, "y": 0, "z": 0}, "P2": {"x": 0, "y": 0, "z": 1}}}),
    ("create_plane", ((1, 0, 0), (0, 1, 0), [0, 0, 1, 9]), 4,
     {"Plane": {"P1": {"x": 1, "y": 0, "z": 0}, "P2": {"x": 0, "y": 1, "z": 0},
                "P3": {"x": 0, "y": 0, "z": 1}}}),
    ("create_angle", (0.5,), 5, {"Beta": {"Beta": 0.5}}),
])
def test_each_kind_records_its_slot(model, method, args, type_, slots):
    ref = getattr(model.references, method)(*args)
    assert ref.id == 1 and ref._type.value == type_ and isinstance(ref, femora.Reference)
    assert functions(model.references) == [
        ("Add", {"Item": {"ReferenceType": type_, "ReferenceData": block(**slots)}})]


def test_kinds_share_one_numbering_and_snapshot(model):
    p = model.references.create_point(1, 2, 3)
    a = model.references.create_angle(0.2)
    v = model.references.create_vector(point_1=(0, 0, 0), point_2=(1, 0, 0))
    assert [r.id for r in (p, a, v)] == [1, 2, 3] and (v.point_1, v.point_2) == ((0, 0, 0),
                                                                                  (1, 0, 0))
    p.x = 99
    assert functions(model.references)[0][1]["Item"]["ReferenceData"]["Point"]["P"]["x"] == 1


def test_bad_point_records_nothing(model):
    with pytest.raises(IndexError):
        model.references.create_vector((0, 0), (0, 0, 1))
    assert len(model.references) == 0 and functions(model.references) == []
    assert model.references.create_angle(1).id == 1


def test_reference_is_abstract():
    with pytest.raises(TypeError, match="Can't instantiate abstract class Reference"):
        femora.Reference(1)
    assert femora._ReferencePoint._type is femora.Reference._Type.POINT
    with pytest.raises(NotImplementedError):
        femora.Reference._serialize(None)
    with pytest.raises(NotImplementedError):
        femora.Reference._type.fget(None)
    assert femora.Reference._Type.__annotations__ == {
        n: "'Reference._Type'" for n in ("POINT", "VECTOR", "AXIS", "PLANE", "ANGLE")}


def test_add_reference_appends_as_given(model):
    ref = femora._ReferenceAngle(7, 0.1)
    assert model.references._add_reference(ref) is None
    assert model.references[0] is ref and functions(model.references)[0][1]["Item"][
        "ReferenceType"] == 5
