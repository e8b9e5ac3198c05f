import inspect

import pytest

from zandel.external import femora

T3 = "'Tuple[float, float, float]'"

SIGNATURES = [
    ("_Point3D.__init__", "(self, x: 'float', y: 'float', z: 'float')"),
    ("_Point3D.from_tuple", f"(xyz: {T3}) -> \"'_Point3D'\""),
    ("CircleArc.__init__", f"(self, center: {T3}, normal_vector: {T3}, alpha: 'float')"),
    ("_InstructionList.add_function", "(self, name: 'str', parameters: 'dict') -> 'None'"),
    ("_InstructionList.add_property", "(self, name: 'str', value: 'Any') -> 'None'"),
    ("Object.__init__", "(self, id_: 'int')"),
    ("Node.__init__", "(self, id_: 'int', x: 'float', y: 'float', z: 'float')"),
    ("NodeInterface.create", "(self, x: 'float', y: 'float', z: 'float') -> 'Node'"),
    ("Material.__init__", "(self, id_: 'int', name: 'str')"),
    ("MaterialInterface.add_from_catalog",
     "(self, name: 'str', national_design_code: 'Material.DesignCode') -> 'Material'"),
    ("CrossSectionInterface.create_circular",
     "(self, diameter: 'float', *, name: 'str' = None) -> 'CrossSection'"),
    ("CrossSectionInterface.create_rectangular",
     "(self, width: 'float', height: 'float', *, process: 'CrossSection.Process' = "
     "<Process.OTHER: 0>, name: 'str' = None) -> 'CrossSection'"),
    ("_ReferenceVector.__init__", f"(self, id_: 'int', point_1: {T3}, point_2: {T3})"),
    ("_ReferenceData.__init__",
     "(self, point: '_ReferencePoint' = None, vector: '_ReferenceVector' = None, "
     "axis: '_ReferenceAxis' = None, plane: '_ReferencePlane' = None, "
     "angle: '_ReferenceAngle' = None)"),
    ("ReferenceInterface.create_plane",
     f"(self, point_1: {T3}, point_2: {T3}, point_3: {T3}) -> 'Reference'"),
    ("ReferenceInterface._add_reference", "(self, reference: 'Reference') -> 'None'"),
    ("Line.__init__",
     "(self, id_: 'int', interface: 'LineInterface', node1: 'Node', node2: 'Node')"),
    ("Line.define_as_beam",
     "(self, material: 'Material', css_start: 'CrossSection', css_end: 'CrossSection' = None, "
     "*, local_z_reference: 'Reference' = None) -> 'Member'"),
    ("Member.__init__", "(self, line: 'Line', type_: 'Member._Type')"),
    ("LineInterface.create",
     "(self, start_node: 'Node', end_node: 'Node', circle_arc: 'CircleArc' = None) -> 'Line'"),
    ("LineInterface.split_by_number", "(self, line: 'Line', n: 'int') -> 'None'"),
    ("LineInterface._set_reference", "(self, line: 'Line', reference: 'Reference') -> 'None'"),
    ("Domain.__init__", "(self, id_: 'int', interface: 'DomainInterface')"),
    ("DomainInterface.create",
     "(self, lines: 'List[Line]', *, surface_type: 'Domain.SurfaceType', thickness: 'float', "
     "material: 'Material') -> 'Domain'"),
    ("NodeSupportInterface.__init__", "(self, lines: 'LineInterface')"),
    ("NodeSupportInterface._find_node_member", "(self, node: 'Node') -> 'Member'"),
]


@pytest.mark.parametrize("path, expected", SIGNATURES)
def test_signatures(path, expected):
    cls, name = path.split(".")
    assert str(inspect.signature(getattr(getattr(femora, cls), name))) == expected


def test_concrete_keyword_only_defaults():
    f = femora.MaterialInterface.create_concrete_eurocode
    assert f.__defaults__ is None
    assert list(f.__kwdefaults__.items()) == [
        ("e_y", None), ("e_z", None), ("nu_y", None), ("nu_z", None), ("alpha_x", 0.0),
        ("alpha_y", None), ("alpha_z", None), ("phi_t", 0.0), ("material_code", None),
        ("name", None)]
    assert type(f.__kwdefaults__["alpha_x"]) is float and type(f.__kwdefaults__["phi_t"]) is float
    with pytest.raises(TypeError) as info:
        femora.MaterialInterface().create_concrete_eurocode(e_x=1)
    assert str(info.value) == ("MaterialInterface.create_concrete_eurocode() missing 5 required "
                               "keyword-only arguments: 'nu_x', 'rho', 'f_ck', 'gamma_c', and "
                               "'alpha_cc'")
    assert femora.CrossSectionInterface.create_rectangular.__kwdefaults__["process"] is \
           femora.CrossSection.Process.OTHER


@pytest.mark.parametrize("cls, enum, members", [
    ("Material", "DesignCode", 25), ("CrossSection", "Process", 4), ("Reference", "_Type", 5),
    ("Line", "_GeomType", 2), ("Member", "_Type", 2), ("Domain", "SurfaceType", 5),
    ("Domain", "MeshType", 2), ("Domain", "MeshGeometry", 3), ("Domain", "EccentricityType", 5),
    ("LineSupport", "NonLinearity", 3),
])
def test_nested_enumerations(cls, enum, members):
    e = getattr(getattr(femora, cls), enum)
    assert e.__qualname__ == f"{cls}.{enum}" and len(e) == members
    assert e.__annotations__ == {m.name: f"'{cls}.{enum}'" for m in e}


def test_design_codes_skip_three():
    codes = femora.Material.DesignCode
    assert [c.value for c in codes][:4] == [0, 1, 2, 4] and codes(25) is codes.EURO_CODE_SK
    with pytest.raises(ValueError):
        codes(3)


@pytest.mark.parametrize("obj, doc", [
    ("Object", "\n    Abstract base class of all Femora objects. Do not use this __init__ "
               "directly.\n    "),
    ("Node", "Do not use this __init__ directly, but create the object from :class:`Model`"),
    ("NodeInterface", "Do not use this __init__ directly, but use :attr:`Model.nodes`"),
    ("Line", "\n    Do not use this __init__ directly, but create the object from "
             ":class:`Model`\n    "),
    ("LineInterface", "\n    Do not use this __init__ directly, but use :attr:`Model.lines`\n    "),
    ("DomainInterface", "\n    Do not use this __init__ directly, but use "
                        ":attr:`Model.domains`\n    "),
    ("Node.x", " X-coordinate. "),
    ("Material.name", " Name of the material. "),
    ("CrossSection.name", " Name of the cross-section. "),
    ("Material.DesignCode", " National design code. "),
    ("CrossSection.Process", " Manufacturing process. "),
    ("LineSupport.NonLinearity", " Type of non-linear behavior. "),
    ("Line.start_node", "Start node of the line."),
])
def test_docstrings(obj, doc):
    target = femora
    for part in obj.split("."):
        target = getattr(target, part)
    assert target.__doc__ == doc


@pytest.mark.parametrize("method, start", [
    ("CircleArc.__init__", " Circular arc defined by its center, normal vector and angle."),
    ("MaterialInterface.create_concrete_eurocode",
     " Create a concrete material according to the Eurocode."),
    ("MaterialInterface.add_from_catalog", " Adds a material from the catalog."),
    ("CrossSectionInterface.create_circular",
     " Create a circular cross-section with given diameter."),
    ("ReferenceInterface.create_angle", " Create a reference angle."),
])
def test_documentation_openings(method, start):
    cls, name = method.split(".")
    assert getattr(getattr(femora, cls), name).__doc__.startswith(start)
