import inspect

import pytest
from femora_support import Hostile, functions, run_isolated

from zandel.errors import ModelError
from zandel.external import femora

Axis = femora.Load.Axis
Type = femora.LoadCombination.Type
POINTS = dict(point_1=(0, 0, 0), point_2=(1, 0, 0), point_3=(0, 1, 0))


@pytest.fixture
def loading(beam_model):
    """The three loading collections beside a model with two beams and one domain."""
    m = beam_model
    m.load_cases = femora.LoadCaseInterface()
    m.loads = femora.LoadInterface()
    m.load_combinations = femora.LoadCombinationInterface()
    m.domain = m.domains.create([m.line1, m.line2], surface_type=femora.Domain.SurfaceType.PLATE,
                                thickness=0.2, material=m.material)
    return m


def state(collection):
    return len(functions(collection)), len(collection)


# --- load cases and load combinations ---

def test_load_case_names(loading):
    cases = loading.load_cases
    first, empty, named, number = cases.create(), cases.create(""), cases.create("dead"), \
        cases.create(7)
    assert [c.id for c in cases] == [1, 2, 3, 4] and type(first) is femora.LoadCase
    assert [c.name for c in cases] == ["1", "2", "dead", 7]
    assert functions(cases) == [("Add", {"Name": n, "LoadCaseType": 0})
                                for n in ("1", "2", "dead", 7)]
    assert list(functions(cases)[0][1]) == ["Name", "LoadCaseType"]
    assert cases[1:3] == [empty, named] and number in cases


CREATE_NAMED = {
    "load case": lambda m, name: m.load_cases.create(name),
    "load combination": lambda m, name: m.load_combinations.create(Type.OTHER, {}, name=name),
}


@pytest.mark.parametrize("what", CREATE_NAMED)
def test_names_are_unique_per_collection(loading, what):
    create = CREATE_NAMED[what]
    collection = loading.load_cases if what == "load case" else loading.load_combinations
    create(loading, "2")
    # The default name of the second object is its identifier's text: "2" again.
    for name in (None, "2"):
        with pytest.raises(ModelError) as info:
            create(loading, name)
        assert info.value.args == (f"{what.capitalize()} with name '2' already exists",)
        assert state(collection) == (1, 1)
    create(loading, 5)
    with pytest.raises(ModelError, match="^" + what.capitalize() + " with name '5' already"):
        create(loading, 5)
    assert state(collection) == (2, 2)


def test_a_combination_may_share_a_load_cases_name(loading):
    loading.load_cases.create("G")
    assert loading.load_combinations.create(Type.ULS, {}, name="G").name == "G"


@pytest.mark.parametrize("tamper", ["rename", "name_property", "subclass_member"])
def test_unique_names_follow_changes(loading, monkeypatch, tamper):
    cases = loading.load_cases
    first = cases.create("a")
    cases.create("b")
    if tamper == "rename":
        first._name = "z"
        free, taken = "a", "z"
    elif tamper == "name_property":
        monkeypatch.setattr(femora.LoadCase, "name", property(lambda self: self._name.upper()))
        free, taken = "a", "A"
    else:
        cases._objects.append(type("Odd", (femora.LoadCase,), {"name": "odd"})(9, "x"))
        free, taken = "x", "odd"
    with pytest.raises(ModelError):
        cases.create(taken)
    assert cases.create(free) is cases[-1] and cases[-1]._name == free


def test_load_combination_record(loading):
    first, second = loading.load_cases.create(), loading.load_cases.create()
    combination = loading.load_combinations.create(Type.ULS, {second: 1.35, first: 1})
    empty = loading.load_combinations.create(Type.SLS_CHAR, {}, name="none")
    assert (combination.id, combination.name, empty.id, empty.name) == (1, "1", 2, "none")
    assert type(combination) is femora.LoadCombination
    assert functions(loading.load_combinations) == [
        ("Add", {"Name": "1", "CombinationType": 4, "Factors": [1.35, 1], "LoadCaseIds": [2, 1]}),
        ("Add", {"Name": "none", "CombinationType": 1, "Factors": [], "LoadCaseIds": []}),
    ]
    assert list(functions(loading.load_combinations)[0][1]) == [
        "Name", "CombinationType", "Factors", "LoadCaseIds"]


def test_factors_follow_the_mappings_own_order(loading):
    class Reversed(dict):
        def keys(self):
            return list(reversed(list(super().keys())))

        def values(self):
            return reversed(list(super().values()))

    a, b = loading.load_cases.create(), loading.load_cases.create()
    loading.load_combinations.create(Type.OTHER, Reversed({a: 1, b: 2}))
    params = functions(loading.load_combinations)[0][1]
    assert (params["Factors"], params["LoadCaseIds"]) == ([2, 1], [2, 1])


# --- loads ---

def test_domain_linear_record(loading):
    m = loading
    case = m.load_cases.create()
    load = m.loads.create_domain_linear(case, m.domain, (1, 2.5, 3), component=Axis.Z,
                                        point_1=(0, 0, 0), point_2=[4, 5, 6], point_3=(7, 8, 9, 10))
    m.loads.create_domain_linear(case, m.domain, (1, 1, 1), component=Axis.X, **POINTS,
                                 distribution_type=femora.Load.DistributionType.PROJECTED,
                                 load_on_hole=True)
    assert (load.id, type(load)) == (1, femora.Load)
    (name, params), (_, second) = functions(m.loads)
    assert name == "AddDomainLinear" and list(params) == ["Data"]
    assert list(params["Data"].items()) == [
        ("LoadCaseId", 1), ("DomainId", 1), ("DistributionType", 0), ("LoadDistributionType", 1),
        ("Component", 2), ("P1", 1), ("P2", 2.5), ("P3", 3), ("x1", 0), ("y1", 0), ("z1", 0),
        ("x2", 4), ("y2", 5), ("z2", 6), ("x3", 7), ("y3", 8), ("z3", 9), ("WindowLoad", 1)]
    data = second["Data"]
    assert (data["DistributionType"], data["Component"], data["WindowLoad"]) == (2, 0, 0)


@pytest.mark.parametrize("component", [Axis.XX, Axis.ZZ, 0, "X", None])
def test_linear_load_components(loading, component):
    m = loading
    case = m.load_cases.create()
    with pytest.raises(ModelError) as info:
        m.loads.create_domain_linear(case, m.domain, (1, 1, 1), component=component, **POINTS)
    assert info.value.args == ("'component' must be one of (X, Y, Z)",)
    assert state(m.loads) == (0, 0)
    assert m.loads.create_domain_linear(case, m.domain, (1, 1, 1), component=Axis.Y,
                                        **POINTS).id == 1


def test_domain_constant_and_self_weights_share_one_numbering(loading):
    m = loading
    case = m.load_cases.create()
    m.load_cases.create()
    second = m.load_cases[1]
    loads = [
        m.loads.create_domain_self_weight(second, m.domain),
        m.loads.create_domain_constant(case, m.domain, (0, 0, -10)),
        m.loads.create_domain_constant(
            second, m.domain, [1, 2, 3],
            distribution_type=femora.Load.SurfaceDistributionType.PROJECTED,
            system=femora.Load.System.REFERENCE),
        m.loads.create_beam_self_weight(case, m.member2),
    ]
    assert [load.id for load in loads] == [1, 2, 3, 4] and list(m.loads) == loads
    assert functions(m.loads) == [
        ("AddDomainSelfWeight", {"DomainId": 1, "LoadCaseId": 2}),
        ("AddDomainConstant", {"Data": {"LoadCaseId": 1, "DomainId": 1, "qx": 0, "qy": 0,
                                        "qz": -10, "DistributionType": 0, "SystemGLR": 0}}),
        ("AddDomainConstant", {"Data": {"LoadCaseId": 2, "DomainId": 1, "qx": 1, "qy": 2,
                                        "qz": 3, "DistributionType": 1, "SystemGLR": 2}}),
        ("AddBeamSelfWeight", {"LineId": 2, "LoadCaseId": 1}),
    ]
    assert [list(p) for _, p in functions(m.loads)[::3]] == [["DomainId", "LoadCaseId"],
                                                           ["LineId", "LoadCaseId"]]
    assert list(functions(m.loads)[1][1]["Data"]) == [
        "LoadCaseId", "DomainId", "qx", "qy", "qz", "DistributionType", "SystemGLR"]


def _linear(m, **changes):
    args = dict(load_case=m.case, domain=m.domain, load=(1, 1, 1), component=Axis.Z, **POINTS)
    args.update(changes)
    return m.loads.create_domain_linear(**args)


def _constant(m, **changes):
    args = dict(load_case=m.case, domain=m.domain, load=(1, 1, 1))
    args.update(changes)
    return m.loads.create_domain_constant(**args)


@pytest.mark.parametrize("create, changes, error", [
    (_linear, dict(load_case=object()), AttributeError),
    (_linear, dict(domain=None), AttributeError),
    (_linear, dict(load=(1, 2)), IndexError),
    (_linear, dict(point_3=5), TypeError),
    (_linear, dict(distribution_type=0), AttributeError),
    (_linear, dict(load_on_hole=Hostile()), RuntimeError),
    (_linear, dict(component=Hostile()), RuntimeError),
    (_constant, dict(load={}), KeyError),
    (_constant, dict(system=Hostile()), RuntimeError),
    (lambda m, **_: m.loads.create_domain_self_weight(m.case, Hostile()), {}, RuntimeError),
    (lambda m, **_: m.loads.create_beam_self_weight(object(), m.member1), {}, AttributeError),
    (lambda m, **_: m.load_combinations.create(0, {}), {}, AttributeError),
    (lambda m, **_: m.load_combinations.create(Type.ULS, [m.case]), {}, AttributeError),
    (lambda m, **_: m.load_combinations.create(Type.ULS, {m.case: 1, 2: 1}), {}, AttributeError),
    (lambda m, **_: m.load_combinations.create(Type.ULS, {}, name=Hostile()), {}, RuntimeError),
    (lambda m, **_: m.load_cases.create(Hostile()), {}, RuntimeError),
])
def test_bad_arguments_record_nothing(loading, create, changes, error):
    m = loading
    m.case = m.load_cases.create("case")
    before = [state(c) for c in (m.load_cases, m.loads, m.load_combinations)]
    with pytest.raises(error):
        create(m, **changes)
    assert [state(c) for c in (m.load_cases, m.loads, m.load_combinations)] == before


ODD = [None, 0, "", (), [], Hostile(), object(), 2**80, float("nan"), Axis.Z]

# Each slot takes the odd value in place of one argument of one create operation.
ODD_SLOTS = {
    "case name": lambda m, x: m.load_cases.create(x),
    "linear case": lambda m, x: _linear(m, load_case=x),
    "linear domain": lambda m, x: _linear(m, domain=x),
    "linear load": lambda m, x: _linear(m, load=x),
    "linear component": lambda m, x: _linear(m, component=x),
    "linear point": lambda m, x: _linear(m, point_2=x),
    "linear distribution": lambda m, x: _linear(m, distribution_type=x),
    "linear hole": lambda m, x: _linear(m, load_on_hole=x),
    "constant load": lambda m, x: _constant(m, load=x),
    "constant distribution": lambda m, x: _constant(m, distribution_type=x),
    "constant system": lambda m, x: _constant(m, system=x),
    "domain self-weight": lambda m, x: m.loads.create_domain_self_weight(x, m.domain),
    "beam self-weight": lambda m, x: m.loads.create_beam_self_weight(m.case, x),
    "combination type": lambda m, x: m.load_combinations.create(x, {m.case: 1}),
    "combination factors": lambda m, x: m.load_combinations.create(Type.ULS, x),
    "combination key": lambda m, x: m.load_combinations.create(Type.ULS, {x: 1}),
    "combination factor": lambda m, x: m.load_combinations.create(Type.ULS, {m.case: x}),
    "combination name": lambda m, x: m.load_combinations.create(Type.ULS, {}, name=x),
}


@pytest.mark.parametrize("slot", ODD_SLOTS)
def test_odd_values_add_one_record_and_one_object_or_nothing(loading, slot):
    m = loading
    m.case = m.load_cases.create("case")
    collections = (m.load_cases, m.loads, m.load_combinations)
    for value in ODD:
        before = [state(c) for c in collections]
        try:
            ODD_SLOTS[slot](m, value)
            grew = 1
        except Exception:
            grew = 0
        growth = [(a[0] - b[0], a[1] - b[1])
                  for a, b in zip((state(c) for c in collections), before)]
        assert sorted(growth) == [(0, 0), (0, 0), (grew, grew)], value


# --- classes, enumerations and introspection ---

def test_object_classes():
    case, load, combination = femora.LoadCase(3, "a"), femora.Load(4), femora.LoadCombination(5, 6)
    assert (case.id, case.name, load.id, combination.id, combination.name) == (3, "a", 4, 5, 6)
    assert vars(load) == {"_id": 4} and list(vars(case)) == ["_id", "_name"]
    for cls in (femora.LoadCase, femora.Load, femora.LoadCombination):
        assert cls.__bases__ == (femora.Object,)
        assert cls.__doc__ == ("\n    Do not use this __init__ directly, but create the object "
                               "from :class:`Model`\n    ")
    for cls in (femora.LoadCaseInterface, femora.LoadInterface,
                femora.LoadCombinationInterface):
        assert cls.__bases__ == (femora._Interface,)
    with pytest.raises(AttributeError):
        case.name = "b"


@pytest.mark.parametrize("cls, attr", [
    ("LoadCaseInterface", "load_cases"), ("LoadInterface", "loads"),
    ("LoadCombinationInterface", "load_combinations")])
def test_collection_docs(cls, attr):
    assert getattr(femora, cls).__doc__ == \
        f"\n    Do not use this __init__ directly, but use :attr:`Model.{attr}`\n    "


@pytest.mark.parametrize("path, members", [
    ("LoadCase._Type", {"STANDARD": 0}),
    ("Load.DistributionType", {"GLOBAL": 0, "LOCAL": 1, "PROJECTED": 2}),
    ("Load.SurfaceDistributionType", {"SURFACE": 0, "PROJECTED": 1}),
    ("Load.System", {"GLOBAL": 0, "LOCAL": 1, "REFERENCE": 2}),
    ("Load._LoadDistributionType", {"CONSTANT": 0, "LINEAR": 1}),
    ("Load.Axis", {"X": 0, "Y": 1, "Z": 2, "XX": 3, "YY": 4, "ZZ": 5}),
])
def test_load_enumerations(path, members):
    owner, name = path.split(".")
    e = getattr(getattr(femora, owner), name)
    assert e.__qualname__ == path and e.__doc__ is None
    assert {m.name: m.value for m in e} == members and list(e.__members__) == list(members)
    assert e.__annotations__ == {n: f"'{path}'" for n in members}


def test_combination_types_have_aliases():
    names = list(Type.__members__)
    assert len(names) == 26 and len(Type) == 20 and Type.__doc__ is None
    assert names[:9] == ["OTHER", "SLS_1", "SLS_CHAR", "SLS_2", "SLS_FREQ", "SLS_3", "SLS_QUASI",
                         "ULS_1", "ULS"]
    assert names[-1] == "ULS_A8" and Type.ULS_A8.value == 19
    for alias, canonical in [("SLS_CHAR", "SLS_1"), ("SLS_FREQ", "SLS_2"), ("SLS_QUASI", "SLS_3"),
                             ("ULS", "ULS_1"), ("ULS_SEISMIC", "ULS_2"),
                             ("ULS_EXCEPTIONAL", "ULS_3")]:
        assert Type[alias] is Type[canonical] and Type[alias].name == canonical
    assert [t.value for t in Type] == list(range(20))
    assert Type.__annotations__ == dict.fromkeys(names, "'LoadCombination.Type'")


T3 = "'Tuple[float, float, float]'"


@pytest.mark.parametrize("path, expected", [
    ("LoadCase.__init__", "(self, id_: 'int', name: 'str')"),
    ("LoadCombination.__init__", "(self, id_: 'int', name: 'str')"),
    ("LoadCaseInterface.create", "(self, name: 'str' = None) -> 'LoadCase'"),
    ("LoadCaseInterface.__iter__", "(self) -> 'Iterator[LoadCase]'"),
    ("LoadInterface.__getitem__", "(self, i: 'int') -> 'Load'"),
    ("LoadCombinationInterface.__iter__", "(self) -> 'Iterator[LoadCombination]'"),
    ("LoadInterface.create_domain_linear",
     f"(self, load_case: 'LoadCase', domain: 'Domain', load: {T3}, *, component: 'Load.Axis', "
     f"point_1: {T3}, point_2: {T3}, point_3: {T3}, distribution_type: 'Load.DistributionType' "
     "= <DistributionType.GLOBAL: 0>, load_on_hole: 'bool' = False) -> 'Load'"),
    ("LoadInterface.create_domain_constant",
     f"(self, load_case: 'LoadCase', domain: 'Domain', load: {T3}, *, distribution_type: "
     "'Load.SurfaceDistributionType' = <SurfaceDistributionType.SURFACE: 0>, system: "
     "'Load.System' = <System.GLOBAL: 0>) -> 'Load'"),
    ("LoadInterface.create_domain_self_weight",
     "(self, load_case: 'LoadCase', domain: 'Domain') -> 'Load'"),
    ("LoadInterface.create_beam_self_weight",
     "(self, load_case: 'LoadCase', member: 'Member') -> 'Load'"),
    ("LoadCombinationInterface.create",
     "(self, combination_type: 'LoadCombination.Type', load_case_factors: "
     "'Dict[LoadCase, float]', *, name: 'str' = None) -> 'LoadCombination'"),
])
def test_signatures(path, expected):
    cls, name = path.split(".")
    assert str(inspect.signature(getattr(getattr(femora, cls), name))) == expected


def test_enumeration_defaults_are_the_members():
    linear = femora.LoadInterface.create_domain_linear
    constant = femora.LoadInterface.create_domain_constant
    assert linear.__defaults__ is None and constant.__defaults__ is None
    assert list(linear.__kwdefaults__) == ["distribution_type", "load_on_hole"]
    assert linear.__kwdefaults__["distribution_type"] is femora.Load.DistributionType.GLOBAL
    assert constant.__kwdefaults__ == {
        "distribution_type": femora.Load.SurfaceDistributionType.SURFACE,
        "system": femora.Load.System.GLOBAL}
    assert femora.LoadCaseInterface.create.__defaults__ == (None,)
    assert femora.LoadCombinationInterface.create.__kwdefaults__ == {"name": None}


def test_missing_keyword_only_arguments():
    with pytest.raises(TypeError) as info:
        femora.LoadInterface().create_domain_linear(1, 2, 3, point_2=(0, 0, 0))
    assert str(info.value) == ("LoadInterface.create_domain_linear() missing 3 required "
                               "keyword-only arguments: 'component', 'point_1', and 'point_3'")


@pytest.mark.parametrize("method, start", [
    ("LoadCaseInterface.create", " Create a load case."),
    ("LoadInterface.create_domain_linear", " Create a linear distributed load on a domain."),
    ("LoadInterface.create_domain_constant", " Create a constant distributed load on a domain."),
    ("LoadInterface.create_domain_self_weight", " Create a self-weight load on a domain."),
    ("LoadInterface.create_beam_self_weight", " Create a self-weight load on a member (beam)."),
    ("LoadCombinationInterface.create",
     " Create a load combination from given load cases and factors."),
    ("LoadCase.name", " Name of the load case. "),
    ("LoadCombination.name", " Name of the load combination. "),
])
def test_documentation(method, start):
    cls, name = method.split(".")
    assert getattr(getattr(femora, cls), name).__doc__.startswith(start)


def test_shortcuts_and_ordinary_calls_agree():
    """The shortcuts taken for the untouched classes give what the ordinary calls give."""
    result = run_isolated("""
        import json
        from zandel.external import femora as f

        def build():
            cases, loads = f.LoadCaseInterface(), f.LoadInterface()
            combinations, sections = f.LoadCombinationInterface(), f.SectionInterface()
            a, b = cases.create(), cases.create("b")
            for name in ("b", "1"):
                try:
                    cases.create(name)
                except f.ModelError as e:
                    print("refused", e)
            class D:
                id = 3
            loads.create_domain_linear(a, D, (1, 2, 3), component=f.Load.Axis.Y,
                                       point_1=(0, 0, 0), point_2=(1, 0, 0), point_3=(0, 1, 0))
            loads.create_domain_constant(b, D, (0, 0, -1), system=f.Load.System.LOCAL)
            loads.create_domain_self_weight(a, D)
            combinations.create(f.LoadCombination.Type.ULS_A2, {a: 1.35, b: 1.5}, name="c")
            sections.create((0, 0, 0), (1, 0, 0), (0, 0, 1))
            sections.create((0, 0, 0), (2, 0, 0), (0, 0, 1), name="s")
            groups = [cases, loads, combinations, sections]
            records = [g._serialize() for g in groups]
            shapes = [[sorted((k, type(v).__name__) for k, v in vars(o).items()) for o in g]
                      for g in groups]
            return json.dumps([records, shapes], default=repr)

        fast = build()
        for cls in (f.LoadCase, f.Load, f.LoadCombination, f.Section, f._Point3D, f.Load.Axis,
                    f.Load.System, f.LoadCombination.Type, f.Section._Type, f.LoadCase._Type):
            cls.touched = True  # any change to a class turns its shortcuts off
        print("same" if build() == fast else "DIFFERENT")
    """)
    assert result.stdout.splitlines()[-1] == "same", result.stdout + result.stderr
    assert result.stdout.count("refused") == 4
