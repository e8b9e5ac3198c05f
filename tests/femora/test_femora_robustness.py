"""Odd inputs fail with Python's own errors and leave nothing recorded; none may crash."""

import pytest
from femora_support import CONCRETE, Hostile, functions

from zandel.external import femora


ODD = [None, 0, "", (), Hostile(), object(), 2**80, float("nan")]


def calls(m):
    node = m.nodes.create(0, 0, 0)
    material = m.materials.create_concrete_eurocode(**CONCRETE)
    css = m.cross_sections.create_circular(0.2)
    line = m.lines.create(node, m.nodes.create(1, 0, 0))
    member = line.define_as_beam(material, css)
    domain = m.domains.create([line], surface_type=femora.Domain.SurfaceType.PLATE, thickness=1,
                              material=material)
    return [
        (m.materials, lambda x: m.materials.create_concrete_eurocode(**CONCRETE, name=x)),
        (m.materials, lambda x: m.materials.add_from_catalog("a", x)),
        (m.cross_sections, lambda x: m.cross_sections.create_rectangular(1, 1, process=x)),
        (m.cross_sections, lambda x: m.cross_sections.create_circular(1, name=x)),
        (m.references, lambda x: m.references.create_vector(x, (0, 0, 0))),
        (m.references, lambda x: m.references._add_reference(x)),
        (m.lines, lambda x: m.lines.create(node, x)),
        (m.lines, lambda x: m.lines.create(node, node, x)),
        (m.lines, lambda x: m.lines.define_as_beam(line, x, css)),
        (m.lines, lambda x: m.lines.define_as_beam(line, material, css, x)),
        (m.lines, lambda x: m.lines.define_as_beam(line, material, css, local_z_reference=x)),
        (m.lines, lambda x: m.lines.split_by_number(x, 2)),
        (m.domains, lambda x: m.domains.create(x, surface_type=femora.Domain.SurfaceType.PLATE,
                                               thickness=1, material=material)),
        (m.domains, lambda x: domain.generate_mesh(x, 1)),
        (m.domains, lambda x: domain.generate_mesh(femora.Domain.MeshGeometry.QUAD, 1,
                                                   quad_mesh_quality=x)),
        (m.domains, lambda x: domain.set_eccentricity(x, ecc_1=1)),
        (m.domains, lambda x: domain.set_eccentricity(femora.Domain.EccentricityType.ONE_WAY,
                                                      ecc_1=1, ecc_2=1, p1=x, p2=x)),
        (m.node_supports, lambda x: m.node_supports.create_relative_to_member(x)),
        (m.node_supports, lambda x: m.node_supports.create_relative_to_member(
            node, non_linearity_y=x)),
        (m.line_supports, lambda x: m.line_supports.create_on_member(x, 1, 1, 1)),
        (m.line_supports, lambda x: m.line_supports.create_on_member(member, 1, 1, 1,
                                                                     non_linearity_z=x)),
    ]


@pytest.mark.parametrize("value", ODD, ids=repr)
def test_odd_values_never_half_record(model, value):
    for collection, operation in calls(model):
        before = (len(functions(collection)), len(collection._serialize()["Properties"]),
                  len(collection._objects))
        try:
            operation(value)
        except Exception:
            after = (len(functions(collection)), len(collection._serialize()["Properties"]),
                     len(collection._objects))
            assert after == before


def test_broken_collection_state_raises(model):
    model.nodes._objects = None
    with pytest.raises(TypeError):
        model.nodes.create(1, 2, 3)
    del model.lines._members
    with pytest.raises(AttributeError):
        model.node_supports.create_relative_to_member(model.nodes)
    model.materials._instructions = None
    with pytest.raises(AttributeError):
        model.materials.add_from_catalog("a", femora.Material.DesignCode.US)


def test_unbound_methods_on_foreign_objects():
    for f, args in [(femora.Node.x.fget, (5,)), (femora.NodeInterface.create, (5, 1, 2, 3)),
                    (femora._InstructionList.serialize, (None,)),
                    (femora.LineInterface.define_as_beam, (1, 2, 3, 4)),
                    (femora.NodeSupportInterface._find_node_member, (1, 2))]:
        with pytest.raises((AttributeError, TypeError)):
            f(*args)
