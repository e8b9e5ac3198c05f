import inspect

import pytest
from femora_support import functions

from zandel.errors import ModelError
from zandel.external import femora

D = femora.Domain
ZERO = {"x": 0.0, "y": 0.0, "z": 0.0}


@pytest.fixture
def domain_model(model):
    n = [model.nodes.create(*p) for p in ((0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0))]
    model.boundary = [model.lines.create(n[i], n[(i + 1) % 4]) for i in range(4)]
    model.material = model.materials.add_from_catalog("C30/37", femora.Material.DesignCode.EURO_CODE)
    model.domain = model.domains.create(iter(model.boundary), surface_type=D.SurfaceType.SHELL,
                                        thickness=0.25, material=model.material)
    return model


def last(model):
    return functions(model.domains)[-1]


def test_domain_record(domain_model):
    m = domain_model
    assert (m.domain.id, m.domain._interface) == (1, m.domains)
    assert last(m) == ("Add", {"LineIds": [1, 2, 3, 4], "SurfaceAttr": {
        "Thickness": 0.25, "SurfaceType": 4, "RefZId": 0, "RefXId": 0, "MaterialId": 1,
        "ElasticFoundation": ZERO, "NonLinearity": {"x": 0, "y": 0, "z": 0}, "Resistance": ZERO,
        "Characteristics": 0}})
    attr = last(m)[1]["SurfaceAttr"]
    assert type(attr["NonLinearity"]["x"]) is int and attr["ElasticFoundation"] is not attr[
        "Resistance"]
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'material'"):
        m.domains.create([], surface_type=D.SurfaceType.HOLE, thickness=1)
    with pytest.raises(AttributeError):
        m.domains.create([object()], surface_type=D.SurfaceType.HOLE, thickness=1, material=1)
    assert len(m.domains) == 1


def test_mesh_defaults(domain_model):
    m = domain_model
    assert m.domain.generate_mesh(D.MeshGeometry.QUAD, 0.5) is None
    assert last(m) == ("GenerateMeshOnSelectedDomains", {"MeshParameters": {
        "MeshSize": 0.5, "MeshType": 1, "IsFitToPointLoad": 0, "FitToPointLoadValue": 0.0,
        "IsFitToLineLoad": 0, "FitToLineLoadValue": 0.0, "IsFitToSurfaceLoad": 0,
        "FitToSurfaceLoadValue": 0.0, "MeshGeometryType": 1, "QuadMeshQuality": 2},
        "DomainIds": [1]})


@pytest.mark.parametrize("fit, flag, value", [(0.2, 1, 0.2), (0, 1, 0.0), (None, 0, 0.0)])
def test_mesh_fit_values(domain_model, fit, flag, value):
    m = domain_model
    m.domains.generate_mesh_on_domains([], D.MeshGeometry.TRIANGLE, 1, fit_to_line_loads=fit,
                                       mesh_type=D.MeshType.ADAPTIVE)
    params = last(m)[1]
    assert (params["MeshParameters"]["IsFitToLineLoad"],
            params["MeshParameters"]["FitToLineLoadValue"]) == (flag, value)
    assert params["DomainIds"] == [] and params["MeshParameters"]["MeshType"] == 0


@pytest.mark.parametrize("quality, ok", [(0, False), (1, True), (6, True), (7, False),
                                         (2.5, True)])
def test_mesh_quality_range(domain_model, quality, ok):
    m = domain_model
    before = len(functions(m.domains))
    if ok:
        m.domain.generate_mesh(D.MeshGeometry.MIXED, 1, quad_mesh_quality=quality)
        assert last(m)[1]["MeshParameters"]["QuadMeshQuality"] == quality
    else:
        with pytest.raises(ModelError) as info:
            m.domain.generate_mesh(D.MeshGeometry.TRIANGLE, 1, quad_mesh_quality=quality)
        assert info.value.args == ("'quad_mesh_quality' must be in range 1-6",)
        assert len(functions(m.domains)) == before
    with pytest.raises(TypeError):
        m.domain.generate_mesh(D.MeshGeometry.QUAD, 1, quad_mesh_quality="2")


@pytest.mark.parametrize("kind, given, missing", [
    ("ONE_WAY", {}, "ecc_1"),
    ("CONSTANT", {}, "ecc_1"),
    ("ONE_WAY", {"ecc_1": 1, "p1": (0, 0, 0), "p2": (1, 0, 0)}, "ecc_2"),
    ("TWO_WAY", {"ecc_1": 1, "ecc_2": 2, "p2": (1, 0, 0)}, "p1"),
    ("TWO_WAY", {"ecc_1": 1, "ecc_2": 2, "p1": (0, 0, 0)}, "p2"),
    ("TWO_WAY", {"ecc_1": 1, "ecc_2": 2, "p1": (0, 0, 0), "p2": (1, 0, 0)}, "ecc_3"),
    ("TWO_WAY", {"ecc_1": 1, "ecc_2": 2, "ecc_3": 3, "p1": (0, 0, 0), "p2": (1, 0, 0)}, "p3"),
])
def test_eccentricity_requirements(domain_model, kind, given, missing):
    m = domain_model
    before = len(functions(m.domains))
    with pytest.raises(ModelError) as info:
        m.domain.set_eccentricity(D.EccentricityType[kind], **given)
    assert info.value.args == (f"'{missing}' must be set for eccentricity_type = {kind}",)
    assert len(functions(m.domains)) == before


def test_eccentricity_records(domain_model):
    m = domain_model
    m.domain.set_eccentricity(D.EccentricityType.CONSTANT, ecc_1=0)
    m.domains.set_eccentricity(m.domain, D.EccentricityType.TWO_WAY, ecc_1=0.1, p1=(), ecc_2=0.2,
                               p2=[1, 2, 3, 4], ecc_3=0.3, p3=(4, 5, 6))
    m.domain.set_eccentricity(D.EccentricityType.TOP_ALIGNED)
    constant, two_way, top = functions(m.domains)[-3:]
    assert constant == ("SetExcentricity", {"Index": 1, "DomainExcentricity": {
        "ExcentricityType": 1, "exc1": 0.0, "exc2": 0.0, "exc3": 0.0, "P1": ZERO, "P2": ZERO,
        "P3": ZERO, "GroupID": 0}})
    ecc = two_way[1]["DomainExcentricity"]
    assert (ecc["exc1"], ecc["exc3"], ecc["P1"], ecc["P2"], ecc["P3"]) == \
           (0.1, 0.3, ZERO, {"x": 1, "y": 2, "z": 3}, {"x": 4, "y": 5, "z": 6})
    assert top[1]["DomainExcentricity"]["ExcentricityType"] == 4
    with pytest.raises(IndexError):
        m.domain.set_eccentricity(D.EccentricityType.CONSTANT, ecc_1=1, p1=(1, 2))
    assert len(functions(m.domains)) == 4


def test_domain_introspection():
    for f in (D.generate_mesh, femora.DomainInterface.generate_mesh_on_domains):
        assert f.__defaults__ is None
        assert f.__kwdefaults__ == {"mesh_type": D.MeshType.UNIFORM, "fit_to_point_loads": None,
                                    "fit_to_line_loads": None, "fit_to_surface_loads": None,
                                    "quad_mesh_quality": 2}
        assert f.__kwdefaults__["mesh_type"] is D.MeshType.UNIFORM
    assert str(inspect.signature(D.set_eccentricity)) == (
        "(self, eccentricity_type: 'Domain.EccentricityType', *, ecc_1: 'float' = None, "
        "p1: 'Tuple[float, float, float]' = None, ecc_2: 'float' = None, "
        "p2: 'Tuple[float, float, float]' = None, ecc_3: 'float' = None, "
        "p3: 'Tuple[float, float, float]' = None) -> 'None'")
    assert [e.value for e in D.EccentricityType] == [1, 2, 3, 4, 5]
    assert D.MeshGeometry.__annotations__["QUAD"] == "'Domain.MeshGeometry'"
    assert D.SurfaceType.__doc__ == " Finite element type. "
