"""Model: its fourteen parts, their wiring, the properties and the model mapping; the calculation
list that every serialisation adds a linear analysis to."""

import inspect

import pytest

from zandel.external import femora

EMPTY = {"Functions": [], "Properties": []}
LINEAR = ("LinearAnalysis", {"UserInteraction": 1})

# attribute, class, property (None: no property), key in the model mapping (None: not in it)
PARTS = [
    ("_references", "ReferenceInterface", "references", "References"),
    ("_materials", "MaterialInterface", "materials", "Materials"),
    ("_nodes", "NodeInterface", "nodes", "Nodes"),
    ("_cross_sections", "CrossSectionInterface", "cross_sections", "CrossSections"),
    ("_lines", "LineInterface", "lines", "Lines"),
    ("_domains", "DomainInterface", "domains", "Domains"),
    ("_node_supports", "NodeSupportInterface", "node_supports", "NodesSupports"),
    ("_line_supports", "LineSupportInterface", "line_supports", "LineSupports"),
    ("_load_cases", "LoadCaseInterface", "load_cases", "LoadCases"),
    ("_loads", "LoadInterface", "loads", "Loads"),
    ("_load_combinations", "LoadCombinationInterface", "load_combinations", "LoadCombinations"),
    ("_calculations", "_CalculationInterface", None, "Calculation"),
    ("_sections", "SectionInterface", "sections", None),
    ("_results", "ResultInterface", "results", None),
]

PROPERTY_DOCS = {
    "references": " Interface for creating reference points, vectors, axes, planes and angles.",
    "materials": " Interface for creating materials. ",
    "nodes": " Interface for creating nodes. ",
    "cross_sections": " Interface for creating cross-sections. ",
    "lines": " Interface for creating lines, beams, etc. ",
    "domains": " Interface for creating domains. ",
    "node_supports": " Interface for creating node supports. ",
    "line_supports": " Interface for creating line supports. ",
    "load_cases": " Interface for creating load cases. ",
    "loads": " Interface for creating loads. ",
    "load_combinations": " Interface for creating load combinations. ",
    "sections": " Interface for creating sections, on which results can be obtained. ",
    "results": " Interface for requesting results from the worker (only requested results will "
               "be returned). ",
}


def test_parts_are_created_in_order_and_typed():
    model = femora.Model()
    assert list(vars(model)) == [attr for attr, *_ in PARTS]
    for attr, cls, *_ in PARTS:
        assert type(getattr(model, attr)) is getattr(femora, cls)


def test_parts_are_module_globals_looked_up_now_and_wired(monkeypatch):
    made = []

    def recorder(cls):
        def make(*args, **kwargs):
            obj = type(cls, (), {})()
            made.append((cls, args, kwargs, obj))
            return obj
        return make

    for _, cls, *_ in PARTS:
        monkeypatch.setattr(femora, cls, recorder(cls))
    model = femora.Model()
    assert [m[0] for m in made] == [cls for _, cls, *_ in PARTS]
    objects = {cls: obj for cls, _, _, obj in made}
    args = {cls: a for cls, a, kw, _ in made if a or kw}
    assert list(args) == ["NodeSupportInterface", "ResultInterface"]
    assert all(not kw for _, _, kw, _ in made)
    assert args["NodeSupportInterface"] == (objects["LineInterface"],)
    assert args["ResultInterface"] == tuple(
        objects[c] for c in ("NodeInterface", "NodeSupportInterface", "LineInterface",
                             "SectionInterface"))
    for attr, cls, prop, _ in PARTS:
        assert getattr(model, attr) is objects[cls]
        if prop:
            assert getattr(model, prop) is objects[cls]


def test_properties():
    model = femora.Model()
    props = [n for n, v in vars(femora.Model).items() if isinstance(v, property)]
    assert props == [prop for _, _, prop, _ in PARTS if prop]
    for attr, cls, prop, _ in PARTS:
        if not prop:
            continue
        descriptor = vars(femora.Model)[prop]
        assert descriptor.__doc__ == PROPERTY_DOCS[prop]
        assert descriptor.fget.__annotations__ == {"return": cls}
        assert getattr(model, prop) is getattr(model, prop) is getattr(model, attr)
        with pytest.raises(AttributeError):
            setattr(model, prop, None)
    assert not hasattr(model, "calculations")


def test_collections_share_the_models_objects():
    model = femora.Model()
    a, b = model.nodes.create(0, 0, 0), model.nodes.create(1, 0, 0)
    model.lines.create(a, b).define_as_beam(
        model.materials.add_from_catalog("S235", femora.Material.DesignCode.EURO_CODE),
        model.cross_sections.create_circular(0.2))
    # The node supports find the member through the model's own line collection.
    support = model.node_supports.create_relative_to_member(b)
    assert list(model.node_supports) == [support]
    section = model.sections.create((0, 0, 0), (1, 0, 0), (0, 0, 1))
    assert model.results._serialize()["Sections"] == model.sections._serialize()
    assert list(model.sections) == [section]


def test_empty_model_serialises_twelve_keys_and_one_more_analysis_each_time():
    model = femora.Model()
    expected = {key: EMPTY for *_, key in PARTS if key}
    expected["Calculation"] = {"Functions": [LINEAR], "Properties": []}
    first = model._serialize()
    assert list(first) == [key for *_, key in PARTS if key]
    assert first == expected
    second = model._serialize()
    assert second["Calculation"]["Functions"] == [LINEAR, LINEAR]
    assert second is not first
    # The mapping holds the live lists of the collections.
    model.nodes.create(1, 2, 3)
    assert first["Nodes"]["Functions"] == [("Add", {"x": 1, "y": 2, "z": 3})]


def test_serialisation_records_the_analysis_before_writing_the_lists(monkeypatch):
    model = femora.Model()
    calls = []
    for attr, *_ in PARTS:
        part = getattr(model, attr)
        if attr == "_calculations":
            monkeypatch.setattr(part, "create_linear_analysis", lambda: calls.append("linear"))
        monkeypatch.setattr(part, "_serialize", lambda attr=attr: calls.append(attr) or attr)
    mapping = model._serialize()
    assert calls == ["linear"] + [attr for attr, *_, key in PARTS if key]
    assert mapping == {key: attr for attr, *_, key in PARTS if key}


def test_model_takes_no_arguments_and_documents_the_collection_protocol():
    with pytest.raises(TypeError) as raised:
        femora.Model(1)
    assert str(raised.value) == "Model.__init__() takes 1 positional argument but 2 were given"
    assert str(inspect.signature(femora.Model.__init__)) == "(self) -> 'None'"
    assert femora.Model.__doc__ is None
    doc = femora.Model.__init__.__doc__
    assert "FemoraAnalysis" in doc and "len()" in doc and "Usage::" in doc
    assert str(inspect.signature(femora.Model._serialize)) == "(self) -> 'dict'"


def test_calculation_holder_and_its_enumeration():
    cls = femora._Calculation
    assert cls.__bases__ == (femora.Object,)
    assert cls.__doc__ == "Do not use this __init__ directly, but create the object from " \
                          ":class:`Model`"
    e = cls.UserInteraction
    assert issubclass(e, femora.Enum) and e.__qualname__ == "_Calculation.UserInteraction"
    assert [(m.name, m.value) for m in e] == [
        ("USER_INTERACTION", 0), ("AUTO_CORRECT", 1), ("NO_AUTO_CORRECT", 2),
        ("AUTO_CORRECT_NO_SHOW", 3), ("NO_AUTO_CORRECT_NO_SHOW", 4)]
    assert e.__annotations__ == {m.name: "'_Calculation.UserInteraction'" for m in e}


def test_calculation_interface(monkeypatch):
    cls = femora._CalculationInterface
    assert cls.__bases__ == (object,) and cls.__doc__ is None
    calculations = cls()
    assert type(calculations.instructions) is femora._InstructionList
    assert calculations._serialize() == EMPTY
    assert calculations.create_linear_analysis() is None
    calculations.create_linear_analysis()
    assert calculations._serialize() == {"Functions": [LINEAR, LINEAR], "Properties": []}
    # The member's value is read at each call.
    monkeypatch.setattr(femora, "_Calculation", type("C", (), {"UserInteraction": type(
        "U", (), {"AUTO_CORRECT": type("M", (), {"value": "read now"})})}))
    calculations.create_linear_analysis()
    assert calculations._serialize()["Functions"][-1] == ("LinearAnalysis",
                                                          {"UserInteraction": "read now"})
    assert str(inspect.signature(cls.create_linear_analysis)) == "(self) -> 'None'"
