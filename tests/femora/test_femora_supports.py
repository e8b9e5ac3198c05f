import pytest
from femora_support import functions

from zandel.errors import ModelError
from zandel.external import femora

NOT_ON = "node is not part of a member (line)"
MANY = "cannot create a nodal support on a node that is part of 2 or more members"
LINEAR = femora.LineSupport.NonLinearity.LINEAR


def beam_ids(model, *nodes):
    out = []
    for node in nodes:
        try:
            model.node_supports.create_relative_to_member(node)
            out.append(functions(model.node_supports)[-1][1]["BeamId"])
        except ModelError as e:
            out.append(e.args[0])
    return out


def test_nodal_support_record(beam_model):
    m = beam_model
    s = m.node_supports.create_relative_to_member(m.a)
    (name, params), = functions(m.node_supports)
    six_zero = {k: 0.0 for k in ("x", "y", "z", "xx", "yy", "zz")}
    assert name == "AddNodalBeamRelative" and s.id == 1 and type(s) is femora.NodeSupport
    assert params == {"Stiffnesses": six_zero, "NonLinearity": dict.fromkeys(six_zero, 0),
                      "Resistances": six_zero, "NodeId": 1, "BeamId": 1}
    assert list(params) == ["Stiffnesses", "NonLinearity", "Resistances", "NodeId", "BeamId"]
    m.node_supports.create_relative_to_member(
        m.c, stiffness_zz=5, resistance_x=2,
        non_linearity_zz=femora.LineSupport.NonLinearity.COMPRESSION_ONLY)
    params = functions(m.node_supports)[1][1]
    assert (params["Stiffnesses"]["zz"], params["Resistances"]["x"],
            params["NonLinearity"]["zz"], params["BeamId"]) == (5, 2, 2, 2)


def test_which_member_a_node_belongs_to(beam_model):
    m = beam_model
    assert beam_ids(m, m.a, m.b, m.c) == [1, MANY, 2]
    plain = m.lines.create(m.nodes.create(9, 9, 9), m.nodes.create(8, 8, 8))
    assert beam_ids(m, plain.start_node) == [NOT_ON]
    assert len(m.node_supports) == 2


def test_no_beams_at_all(model):
    a, b = model.nodes.create(0, 0, 0), model.nodes.create(1, 0, 0)
    model.lines.create(a, b)
    assert beam_ids(model, a, b) == [NOT_ON, NOT_ON]
    assert functions(model.node_supports) == []


def test_order_of_first_definition_and_redefinition(model):
    material = model.materials.add_from_catalog("C", femora.Material.DesignCode.OTHER)
    css = model.cross_sections.create_circular(0.1)
    n = [model.nodes.create(i, 0, 0) for i in range(5)]
    l1, l2 = model.lines.create(n[0], n[1]), model.lines.create(n[2], n[3])
    l2.define_as_beam(material, css)
    l1.define_as_beam(material, css)
    assert list(model.lines._members) == [2, 1]
    assert beam_ids(model, n[2], n[0]) == [2, 1]
    # A line of another collection with the same identifier takes over line 1's entry.
    other = femora.LineInterface().create(n[4], n[4])
    model.lines.define_as_beam(other, material, css)
    assert list(model.lines._members) == [2, 1]
    assert beam_ids(model, n[0], n[4], n[2]) == [NOT_ON, MANY, 2]


@pytest.mark.parametrize("tamper, expected", [
    ("clear_members", [NOT_ON, NOT_ON]),
    ("move_line", [NOT_ON, MANY]),
    ("replace_node", [NOT_ON, 1]),
    ("members_dict_item", [MANY, MANY]),
])
def test_search_follows_changes(beam_model, tamper, expected):
    m = beam_model
    beam_ids(m, m.a)  # the search has run once before the change
    spare = m.nodes.create(7, 7, 7)
    if tamper == "clear_members":
        m.lines._members.clear()
        probe = [m.a, m.c]
    elif tamper == "move_line":
        m.member1._line = m.line2  # both members now on B-C: C twice
        probe = [m.a, m.b]
    elif tamper == "replace_node":
        m.line1._node1 = spare
        probe = [m.a, spare]
    else:
        m.lines._members[2] = m.member1
        probe = [m.a, m.b]
    assert beam_ids(m, *probe) == expected


def test_node_equality_of_the_host_is_used(beam_model):
    class ByPosition(femora.Node):
        def __eq__(self, other):
            return (self.x, self.y, self.z) == (other.x, other.y, other.z)

        __hash__ = None

    m = beam_model
    m.node_supports.create_relative_to_member(ByPosition(99, 0, 0, 0))
    assert functions(m.node_supports)[0][1]["NodeId"] == 99
    assert functions(m.node_supports)[0][1]["BeamId"] == 1


def test_line_support(beam_model):
    m = beam_model
    s = m.line_supports.create_on_member(m.member2, 1, 2.5, 3,
                                         non_linearity_y=femora.LineSupport.NonLinearity.TENSION_ONLY,
                                         resistance_fz=4)
    assert s.id == 1 and type(s) is femora.LineSupport
    assert functions(m.line_supports) == [("AddBeamElasticFoundation", {
        "BeamId": 2, "StiffnessesXYZ": {"x": 1, "y": 2.5, "z": 3},
        "NonLinearityXYZ": {"x": 0, "y": 1, "z": 0},
        "ResistancesXYZ": {"x": 0.0, "y": 0.0, "z": 4}})]
    rib = femora.Member(m.line1, femora.Member._Type.RIB)
    with pytest.raises(ModelError) as info:
        m.line_supports.create_on_member(rib, 1, 1, 1)
    assert info.value.args == ("member must be of type 'beam'",)
    with pytest.raises(AttributeError):
        m.line_supports.create_on_member(object(), 1, 1, 1)
    with pytest.raises(AttributeError):
        m.line_supports.create_on_member(m.member1, 1, 1, 1, non_linearity_x=0)
    assert len(m.line_supports) == 1


def test_bad_inputs_to_nodal_supports(beam_model):
    m = beam_model
    with pytest.raises(AttributeError):
        m.node_supports.create_relative_to_member(m.a, non_linearity_x=1)
    with pytest.raises(ModelError, match="not part of a member"):
        m.node_supports.create_relative_to_member(object())
    assert len(m.node_supports) == 0 and functions(m.node_supports) == []
    assert m.node_supports._lines is m.lines


def test_support_defaults_are_introspectable():
    kw = femora.NodeSupportInterface.create_relative_to_member.__kwdefaults__
    assert len(kw) == 18 and all(kw[f"non_linearity_{a}"] is LINEAR for a in
                                 ("x", "y", "z", "xx", "yy", "zz"))
    assert type(kw["stiffness_x"]) is float
    kw = femora.LineSupportInterface.create_on_member.__kwdefaults__
    assert list(kw) == ["non_linearity_x", "non_linearity_y", "non_linearity_z",
                        "resistance_fx", "resistance_fy", "resistance_fz"]
    assert femora.LineSupportInterface.create_on_member.__defaults__ is None


def test_enumeration_values_are_read_as_python_reads_them(beam_model):
    import enum

    class Foreign(enum.Enum):
        LINEAR = 7

    m = beam_model
    m.line_supports.create_on_member(m.member1, 1, 1, 1, non_linearity_x=Foreign.LINEAR)
    tension = femora.LineSupport.NonLinearity.TENSION_ONLY
    tension._value_ = 11  # a member's stored value is what .value reports
    try:
        m.line_supports.create_on_member(m.member1, 1, 1, 1, non_linearity_y=tension)
    finally:
        tension._value_ = 1
    first, second = (f[1]["NonLinearityXYZ"] for f in functions(m.line_supports))
    assert (first["x"], second["y"]) == (7, 11)
