from types import SimpleNamespace

import pytest
from femora_support import CONCRETE

from zandel.external import femora


@pytest.fixture
def model():
    """The collections wired as the model wires them (the node supports consult the lines)."""
    lines = femora.LineInterface()
    return SimpleNamespace(
        references=femora.ReferenceInterface(),
        materials=femora.MaterialInterface(),
        nodes=femora.NodeInterface(),
        cross_sections=femora.CrossSectionInterface(),
        lines=lines,
        domains=femora.DomainInterface(),
        node_supports=femora.NodeSupportInterface(lines),
        line_supports=femora.LineSupportInterface(),
    )


@pytest.fixture
def beam_model(model):
    """Two beams, A-B and B-C, plus a material and a cross-section."""
    a, b, c = (model.nodes.create(i, 0, 0) for i in range(3))
    material = model.materials.create_concrete_eurocode(**CONCRETE)
    css = model.cross_sections.create_rectangular(0.3, 0.5)
    l1 = model.lines.create(a, b)
    l2 = model.lines.create(b, c)
    m1 = l1.define_as_beam(material, css)
    m2 = l2.define_as_beam(material, css)
    model.a, model.b, model.c = a, b, c
    model.material, model.css = material, css
    model.line1, model.line2, model.member1, model.member2 = l1, l2, m1, m2
    return model
