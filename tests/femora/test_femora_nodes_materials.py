import pytest
from femora_support import CONCRETE, functions

from zandel.errors import ModelError
from zandel.external import femora


def test_nodes_record_add_unconverted(model):
    n1 = model.nodes.create(0, 0, 0)
    n2 = model.nodes.create(x=1.5, y=0, z=-2)
    assert functions(model.nodes) == [("Add", {"x": 0, "y": 0, "z": 0}),
                                      ("Add", {"x": 1.5, "y": 0, "z": -2})]
    assert (n1.id, n1.x, n1.y, n1.z) == (1, 0, 0, 0) and type(n1.x) is int
    assert (n2.id, n2.x, n2.z) == (2, 1.5, -2) and model.nodes[1] is n2
    assert type(n1) is femora.Node and vars(n1) == {"_id": 1, "_x": 0, "_y": 0, "_z": 0}


def test_node_twin_construction_matches():
    # What the collection builds without calling Node must be what Node() builds.
    built = femora.NodeInterface().create(1, 2, 3)
    direct = femora.Node(1, 1, 2, 3)
    assert vars(built) == vars(direct) and list(vars(built)) == list(vars(direct))


def test_globals_and_class_changes_are_honoured(model, monkeypatch):
    made = []
    monkeypatch.setattr(femora, "Node", lambda *args: made.append(args) or "node")
    assert model.nodes.create(1, 2, 3) == "node" and made == [(1, 1, 2, 3)]
    monkeypatch.undo()
    calls = []
    original = femora.Node.__init__

    def init(self, *args):
        calls.append(args)
        original(self, *args)

    monkeypatch.setattr(femora.Node, "__init__", init)
    node = model.nodes.create(4, 5, 6)
    assert calls == [(2, 4, 5, 6)] and node.id == 2


def test_replaced_instruction_list_is_called(model):
    seen = []

    class Recorder:
        def add_function(self, name, params):
            seen.append((name, params))

    model.nodes._instructions = Recorder()
    model.nodes.create(1, 2, 3)
    il = femora._InstructionList()
    il.add_function = lambda name, params: seen.append(("shadow", name))
    model.nodes._instructions = il
    model.nodes.create(1, 2, 3)
    assert seen == [("Add", {"x": 1, "y": 2, "z": 3}), ("shadow", "Add")]
    assert il._functions == []


@pytest.mark.parametrize("args, message", [
    ((1, 2), "NodeInterface.create() missing 1 required positional argument: 'z'"),
    ((1, 2, 3, 4), "NodeInterface.create() takes 4 positional arguments but 5 were given"),
])
def test_node_argument_errors_record_nothing(model, args, message):
    with pytest.raises(TypeError) as info:
        model.nodes.create(*args)
    assert str(info.value) == message and len(model.nodes) == 0


def test_concrete_defaults_and_fallbacks(model):
    m = model.materials.create_concrete_eurocode(**CONCRETE)
    (name, params), = functions(model.materials)
    assert name == "AddConcrete_EuroCode" and (m.id, m.name) == (1, "1")
    assert list(params) == ["NationalDesignName", "MaterialDesignName", "Name", "FillColour",
                            "ContourColour", "Ex", "Ey", "Ez", "Nux", "Nuy", "Nuz", "Alfax",
                            "Alfay", "Alfaz", "Rho", "Fck", "GammaC", "Alfacc", "Fit"]
    assert params == {"NationalDesignName": "", "MaterialDesignName": "", "Name": "1",
                      "FillColour": 0, "ContourColour": 0, "Ex": 3.0e7, "Ey": 3.0e7, "Ez": 3.0e7,
                      "Nux": 0.2, "Nuy": 0.2, "Nuz": 0.2, "Alfax": 0.0, "Alfay": 0.0,
                      "Alfaz": 0.0, "Rho": 2500, "Fck": 30000, "GammaC": 1.5, "Alfacc": 1.0,
                      "Fit": 0.0}
    assert type(params["Alfax"]) is float and type(params["FillColour"]) is int


def test_concrete_explicit_values(model):
    model.materials.create_concrete_eurocode(**CONCRETE, e_y=0.0, nu_z=0.3, alpha_x=1e-5,
                                             material_code="C30/37", name="concrete")
    params = functions(model.materials)[0][1]
    assert (params["Ey"], params["Ez"], params["Nuz"], params["Nuy"]) == (0.0, 3.0e7, 0.3, 0.2)
    assert (params["Alfay"], params["MaterialDesignName"], params["Name"]) == \
           (1e-5, "C30/37", "concrete")


@pytest.mark.parametrize("name", [None, "", 0, False])
def test_false_names_take_the_identifier(model, name):
    m = model.materials.create_concrete_eurocode(**CONCRETE, name=name)
    assert m.name == "1" and functions(model.materials)[0][1]["Name"] == "1"


def test_duplicate_names_record_nothing(model):
    model.materials.create_concrete_eurocode(**CONCRETE, name="2")
    with pytest.raises(ModelError) as info:
        model.materials.create_concrete_eurocode(**CONCRETE)
    assert info.value.args == ("Material with name '2' already exists",)
    assert len(model.materials) == 1 and len(functions(model.materials)) == 1


def test_catalog_materials(model):
    code = femora.Material.DesignCode.EURO_CODE
    a = model.materials.add_from_catalog("C30/37", code)
    b = model.materials.add_from_catalog(name="C30/37", national_design_code=code)
    assert functions(model.materials) == [
        ("AddFromCatalog", {"NationalDesignCode": 2, "MaterialName": "C30/37"})] * 2
    assert (a.id, b.id, b.name) == (1, 2, "C30/37")
    with pytest.raises(ModelError, match="Material with name 'C30/37' already exists"):
        model.materials.create_concrete_eurocode(**CONCRETE, name="C30/37")
    assert model.materials.create_concrete_eurocode(**CONCRETE).id == 3
    with pytest.raises(AttributeError):
        model.materials.add_from_catalog("x", 2)
    assert len(model.materials) == 3


def test_cross_sections(model):
    r = model.cross_sections.create_rectangular(0.3, 0.5)
    c = model.cross_sections.create_circular(0.4, name="round")
    w = model.cross_sections.create_rectangular(0.1, 0.2, process=femora.CrossSection.Process.WELDED)
    assert functions(model.cross_sections) == [
        ("AddRectangular", {"Name": "1", "b": 0.3, "h": 0.5, "Process": 0}),
        ("AddCircle", {"Name": "round", "d": 0.4}),
        ("AddRectangular", {"Name": "3", "b": 0.1, "h": 0.2, "Process": 2}),
    ]
    assert [(x.id, x.name) for x in (r, c, w)] == [(1, "1"), (2, "round"), (3, "3")]
    with pytest.raises(ModelError) as info:
        model.cross_sections.create_circular(0.1, name="1")
    assert str(info.value) == "Cross-section with name '1' already exists"
    with pytest.raises(AttributeError):
        model.cross_sections.create_rectangular(0.1, 0.1, process=1)
    assert len(model.cross_sections) == 3 and len(functions(model.cross_sections)) == 3
    # Each collection checks only its own names.
    assert model.materials.create_concrete_eurocode(**CONCRETE, name="round").name == "round"


class Loose(str):
    """A name equal to every text: only the scan can see that."""

    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


@pytest.mark.parametrize("tamper", [
    "append_foreign", "rename_handle", "name_subclass", "non_text_name", "replace_list",
])
def test_unique_names_follow_the_scan(model, tamper):
    css = model.cross_sections
    first = css.create_circular(0.1, name="a")
    css.create_circular(0.1, name="b")
    if tamper == "append_foreign":
        css._objects.append(type("X", (), {"name": "z"})())
        clash = "z"
    elif tamper == "rename_handle":
        first._name = "y"
        clash = "y"
        assert css.create_circular(0.1, name="a").id == 3  # the old name is free again
    elif tamper == "name_subclass":
        clash = Loose("c")  # equal to "a" as the scan compares
    elif tamper == "non_text_name":
        css.create_circular(0.1, name=5)
        assert css.create_circular(0.1, name="5").name == "5"  # 5 == "5" is false
        clash = 5
    else:
        css._objects = [type("X", (), {"name": "w"})()]
        clash = "w"
    before = len(functions(css))
    with pytest.raises(ModelError):
        css.create_circular(0.1, name=clash)
    assert len(functions(css)) == before


def test_name_index_survives_many_and_catches_the_last(model):
    css = model.cross_sections
    for _ in range(50):
        css.create_rectangular(0.3, 0.5)
    with pytest.raises(ModelError, match="'50' already exists"):
        css.create_circular(0.2, name="50")
    css.create_circular(0.2, name="x")
    with pytest.raises(ModelError, match="'x' already exists"):
        css.create_circular(0.2, name="x")


@pytest.mark.parametrize("handle", ["material", "css", "line1", "member1", "a"])
def test_handles_accept_object_setattr(beam_model, handle):
    # The classes whose writes the indexes watch must stay ordinary objects for Python's own
    # attribute machinery.
    obj = getattr(beam_model, handle)
    object.__setattr__(obj, "_note", 1)
    object.__delattr__(obj, "_note")
    setattr(obj, "_note", 2)
    assert obj._note == 2
    del obj._note
    assert not hasattr(obj, "_note")
