import inspect

import pytest

from zandel.external import femora

COLLECTIONS = ["references", "materials", "nodes", "cross_sections", "lines", "domains",
               "node_supports", "line_supports"]


def make_three(model, name):
    """Three objects created through the named collection."""
    if name == "references":
        return [model.references.create_angle(a) for a in (0.1, 0.2, 0.3)]
    if name == "materials":
        return [model.materials.add_from_catalog(f"C{i}", femora.Material.DesignCode.EURO_CODE)
                for i in range(3)]
    if name == "nodes":
        return [model.nodes.create(i, 0, 0) for i in range(3)]
    if name == "cross_sections":
        return [model.cross_sections.create_circular(0.1 * i) for i in range(1, 4)]
    nodes = [model.nodes.create(i, 0, 0) for i in range(6)]
    lines = [model.lines.create(nodes[2 * i], nodes[2 * i + 1]) for i in range(3)]
    if name == "lines":
        return lines
    if name == "domains":
        material = model.materials.add_from_catalog("C30/37", femora.Material.DesignCode.EURO_CODE)
        return [model.domains.create(lines, surface_type=femora.Domain.SurfaceType.PLATE,
                                     thickness=0.2, material=material) for _ in range(3)]
    material = model.materials.add_from_catalog("C30/37", femora.Material.DesignCode.EURO_CODE)
    css = model.cross_sections.create_circular(0.2)
    members = [line.define_as_beam(material, css) for line in lines]
    if name == "node_supports":
        return [model.node_supports.create_relative_to_member(line.start_node) for line in lines]
    return [model.line_supports.create_on_member(m, 1, 2, 3) for m in members]


def test_instruction_list_records_the_very_objects():
    il = femora._InstructionList()
    assert il.serialize() == {"Functions": [], "Properties": []}
    early = il.serialize()
    params = {"x": 1, "y": 2, "z": 3}
    assert il.add_function("Add", params) is None
    il.add_property("Reference", 5)
    assert early == {"Functions": [("Add", params)], "Properties": [("Reference", 5)]}
    assert early["Functions"] is il._functions and early["Functions"][0][1] is params
    assert type(early["Functions"][0]) is tuple


def test_points_and_arcs_keep_values_unconverted():
    assert femora._Point3D.from_tuple((1, 2.5, 3, 4)).serialize() == {"x": 1, "y": 2.5, "z": 3}
    assert type(femora._Point3D.from_tuple([1, 2, 3])) is femora._Point3D
    arc = femora.CircleArc((0, 0, 0), (0, 0, 1), -1.5708)
    out = arc._serialize()
    assert out == {"Center": {"x": 0, "y": 0, "z": 0}, "NormalVector": {"x": 0, "y": 0, "z": 1},
                   "Alfa": -1.5708}
    assert list(out) == ["Center", "NormalVector", "Alfa"]
    assert type(out["Center"]["x"]) is int


@pytest.mark.parametrize("value, error", [((1, 2), IndexError), (5, TypeError), ({}, KeyError)])
def test_point_from_bad_value(value, error):
    with pytest.raises(error):
        femora._Point3D.from_tuple(value)


def test_from_tuple_builds_the_class_it_is_called_on():
    class Sub(femora._Point3D):
        pass

    assert type(Sub.from_tuple((1, 2, 3))) is Sub


def test_object_and_interface_bases():
    assert femora.Object(7).id == 7
    assert femora.Object.id.__doc__ == " Object id. "
    with pytest.raises(TypeError, match="Can't instantiate abstract class _Interface"):
        femora._Interface()
    for name in ("__contains__", "__getitem__", "__iter__", "__len__"):
        assert getattr(femora._Interface, name).__isabstractmethod__
        with pytest.raises(NotImplementedError) as info:
            getattr(femora._Interface, name)(*[None] * (2 if name in ("__contains__",
                                                                      "__getitem__") else 1))
        assert info.value.args == ()


@pytest.mark.parametrize("name", COLLECTIONS)
def test_collection_protocol(model, name):
    collection = getattr(model, name)
    objs = make_three(model, name)
    assert [o.id for o in objs] == [1, 2, 3]
    assert len(collection) == 3 and list(collection) == objs
    assert collection[0] is objs[0] and collection[-1] is objs[2]
    assert collection[1:3] == objs[1:] and type(collection[1:3]) is list
    assert objs[1] in collection and object() not in collection
    with pytest.raises(IndexError, match="list index out of range"):
        collection[3]


def test_objects_of_another_model_are_not_in(model):
    other = femora.NodeInterface()
    node = other.create(0, 0, 0)
    model.nodes.create(0, 0, 0)
    assert node not in model.nodes and node in other


def test_protocol_follows_a_replaced_object_list(model):
    model.nodes._objects = ("a", "b")
    assert len(model.nodes) == 2 and model.nodes[1] == "b" and "a" in model.nodes
    assert list(model.nodes) == ["a", "b"]


@pytest.mark.parametrize("cls", ["NodeInterface", "LineInterface", "DomainInterface"])
def test_protocol_annotations(cls):
    element = cls.removesuffix("Interface")
    c = getattr(femora, cls)
    assert str(inspect.signature(c.__getitem__)) == f"(self, i: 'int') -> '{element}'"
    assert str(inspect.signature(c.__iter__)) == f"(self) -> 'Iterator[{element}]'"
    assert str(inspect.signature(c.__contains__)) == "(self, o: 'object') -> 'bool'"
    assert c.__len__.__doc__ is None
