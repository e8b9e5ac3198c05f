import pytest
from femora_support import functions, properties

from zandel.errors import ModelError
from zandel.external import femora

ELLIPSE = {"Center": {"x": 0, "y": 0, "z": 0}, "NormalVector": {"x": 0, "y": 0, "z": 0},
           "Alfa": 0.0, "Ratio": 0.0, "StartAlfa": 0.0, "EndAlfa": 0.0}
ZERO = {"x": 0.0, "y": 0.0, "z": 0.0}


def test_straight_and_curved_lines(model):
    a, b = model.nodes.create(0, 0, 0), model.nodes.create(1, 0, 0)
    straight = model.lines.create(a, b)
    arc = femora.CircleArc((0.5, 0, 0), (0, 0, 1), 3.14)
    curved = model.lines.create(a, b, arc)
    (n1, p1), (n2, p2) = functions(model.lines)
    assert n1 == n2 == "Add"
    assert p1 == {"StartNode": 1, "EndNode": 2, "GeomType": 0, "GeomData": {
        "CircleArc": {"Center": ZERO, "NormalVector": ZERO, "Alfa": 0.0}, "EllipseArc": ELLIPSE}}
    assert type(p1["GeomData"]["CircleArc"]["Center"]["x"]) is float
    assert type(p1["GeomData"]["EllipseArc"]["Center"]["x"]) is int
    assert p2["GeomType"] == 1 and p2["GeomData"]["CircleArc"] == arc._serialize()
    assert (straight.id, curved.id, straight.start_node, straight.end_node) == (1, 2, a, b)
    assert straight._interface is model.lines and model.lines._members == {}


def test_line_inputs_without_id_record_nothing(model):
    a = model.nodes.create(0, 0, 0)
    with pytest.raises(AttributeError):
        model.lines.create(a, object())
    with pytest.raises(AttributeError):
        model.lines.create(a, a, "not an arc")
    assert len(model.lines) == 0 and functions(model.lines) == []


def test_beams(beam_model):
    m = beam_model
    css2 = m.cross_sections.create_circular(0.2)
    member = m.lines.define_as_beam(m.line1, m.material, m.css, css2)
    calls = functions(m.lines)[2:]
    assert [c[0] for c in calls] == ["DefineAsBeam"] * 3
    assert calls[0][1] == {"MaterialIndex": 1, "StartCrossSectionIndex": 1,
                           "EndCrossSectionIndex": 1, "StartEccentricity": ZERO,
                           "EndEccentricity": ZERO, "LineIndex": 1}
    assert calls[0][1]["StartEccentricity"] is not calls[0][1]["EndEccentricity"]
    assert (calls[2][1]["StartCrossSectionIndex"], calls[2][1]["EndCrossSectionIndex"]) == (1, 2)
    assert member.id == 1 and member._line is m.line1 and member._type is femora.Member._Type.BEAM
    assert len(m.lines) == 2
    # Redefinition replaces the member in place: the order stays that of first definition.
    assert list(m.lines._members) == [1, 2] and m.lines._members[1] is member
    assert m.member1.id == 1 and m.member1 is not member


def test_local_z_reference(beam_model):
    m = beam_model
    vector = femora.ReferenceInterface().create_vector((0, 0, 0), (0, 0, 1))
    m.line2.define_as_beam(m.material, m.css, local_z_reference=vector)
    assert properties(m.lines) == [("Reference", {"ReferenceIndex": 1, "LineIndex": 2})]
    count = len(functions(m.lines))
    point = femora.ReferenceInterface().create_point(0, 0, 0)
    with pytest.raises(ModelError) as info:
        m.line1.define_as_beam(m.material, m.css, local_z_reference=point)
    assert info.value.args == ("reference must be of type 'vector'",)
    assert len(functions(m.lines)) == count and len(properties(m.lines)) == 1
    assert m.lines._members[1] is m.member1


def test_split(beam_model):
    m = beam_model
    assert m.lines.split_by_number(m.line1, 0) is None
    assert m.line2.split_by_number(3) is None
    assert functions(m.lines)[-2:] == [("SplitByN", {"N": 0, "LineIndex": 1}),
                                      ("SplitByN", {"N": 3, "LineIndex": 2})]
    assert len(m.lines) == 2


def test_line_hands_on_to_its_interface(beam_model, monkeypatch):
    seen = []
    monkeypatch.setattr(femora.LineInterface, "define_as_beam",
                        lambda self, *a, **k: seen.append((a, k)) or "member")
    assert beam_model.line1.define_as_beam(1, 2) == "member"
    assert seen == [((beam_model.line1, 1, 2, None), {"local_z_reference": None})]


def test_member_types():
    assert [(t.name, t.value) for t in femora.Member._Type] == [("BEAM", 1), ("RIB", 2)]
    assert femora.Line._GeomType.__annotations__ == {"STRAIGHT_LINE": "'Line._GeomType'",
                                                     "CIRCLE_ARC": "'Line._GeomType'"}
