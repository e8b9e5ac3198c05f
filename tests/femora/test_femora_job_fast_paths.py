"""The job content and the result requests remember what they found on the analysis, the model,
its collections and their instruction lists, and trust it only while nothing has changed. Each
scenario builds a job once (so that everything is remembered), changes one thing, and builds
again; the same scenarios run with every fast path off in a subprocess, and both runs must give
the same job contents and requests."""

import gc
import json
import os
import subprocess
import sys
import weakref
from contextlib import contextmanager
from io import BytesIO
from types import SimpleNamespace

import pytest

from zandel.external import femora

MARK = {"replaced": 1}


@contextmanager
def patched(obj, name, value):
    missing = object()
    old = obj.__dict__.get(name, missing) if isinstance(obj, type) else getattr(obj, name)
    setattr(obj, name, value)
    try:
        yield
    finally:
        if old is missing:
            delattr(obj, name)
        else:
            setattr(obj, name, old)


def normalised(value):
    return json.loads(json.dumps(value))


def small_model():
    m = femora.Model()
    m.nodes.create(0, 0, 0)
    m.nodes.create(1, 0, 0)
    c1, c2 = m.load_cases.create(), m.load_cases.create("wind")
    m.load_combinations.create(femora.LoadCombination.Type.ULS, {c1: 1.35, c2: 1.5})
    m.results.nodal_displacements()
    return m


def content(analysis):
    return normalised(analysis._generate_job_content().to_dict())


def job(change):
    """The job content before and after `change(model, analysis)`, which may return a context
    manager that stays entered for the second build."""
    m = small_model()
    analysis = femora.FemoraAnalysis(m)
    first = content(analysis)
    content(analysis)
    undo = change(m, analysis)
    if undo is None:
        return [first, content(analysis)]
    with undo:
        return [first, content(analysis)]


# --- changes seen by the job content ---------------------------------------------------------


def collection_serialize_on_instance(m, analysis):
    m.nodes._serialize = lambda: MARK


def interface_serialize_on_class(m, analysis):
    return patched(femora._Interface, "_serialize", lambda self: MARK)


def list_serialize_on_instance(m, analysis):
    m.load_cases._instructions.serialize = lambda: MARK


def list_serialize_on_class(m, analysis):
    return patched(femora._InstructionList, "serialize", lambda self: MARK)


def list_functions_replaced(m, analysis):
    m.nodes._instructions._functions = [("Replaced", {})]


def collection_list_replaced(m, analysis):
    m.nodes._instructions = femora._InstructionList()


def collection_class_changed(m, analysis):
    class Nodes(femora.NodeInterface):
        def _serialize(self):
            return MARK

    m.nodes.__class__ = Nodes


def collection_dict_replaced(m, analysis):
    fresh = femora._InstructionList()
    fresh.add_function("Fresh", {})
    m.nodes.__dict__ = {"_instructions": fresh, "_objects": []}


def add_function_on_class(m, analysis):
    def add_function(self, name, parameters):
        self._functions.append(("Patched", name))

    return patched(femora._InstructionList, "add_function", add_function)


def linear_analysis_on_instance(m, analysis):
    m._calculations.create_linear_analysis = lambda: None


def calculation_list_replaced(m, analysis):
    m._calculations.instructions = femora._InstructionList()
    m._calculations.instructions.add_property("Fresh", 1)


def model_serialize_on_instance(m, analysis):
    m._serialize = lambda: MARK


def model_property_on_class(m, analysis):
    return patched(femora.Model, "load_cases", property(lambda self: []))


def model_attribute_replaced(m, analysis):
    m._load_combinations = femora.LoadCombinationInterface()


def results_serialize_on_instance(m, analysis):
    m.results._serialize = lambda: MARK


def results_list_replaced(m, analysis):
    m.results._force_instructions = femora._InstructionList()
    m.results._force_instructions.add_function("Forces", {})


def load_cases_iter_on_class(m, analysis):
    return patched(femora.LoadCaseInterface, "__iter__", lambda self: iter(self._objects[::-1]))


def load_cases_objects_replaced(m, analysis):
    m.load_cases._objects = m.load_cases._objects[1:]


class Grower:
    """An element whose id, read while the identifiers are listed, adds another element."""

    def __init__(self, objects):
        self.objects = objects

    @property
    def id(self):
        self.objects.append(SimpleNamespace(id=99))
        return 50


def load_combinations_grow_while_listed(m, analysis):
    m.load_combinations._objects.append(Grower(m.load_combinations._objects))


class Shrinker:
    """An element whose id, read while the identifiers are listed, removes the last element."""

    def __init__(self, objects):
        self.objects = objects

    @property
    def id(self):
        del self.objects[-1]
        return 60


def load_cases_shrink_while_listed(m, analysis):
    objects = m.load_cases._objects
    objects.insert(0, Shrinker(objects))


def object_id_on_class(m, analysis):
    return patched(femora.Object, "id", property(lambda self: -self._id))


def load_case_class_changed(m, analysis):
    class Case(femora.LoadCase):
        id = property(lambda self: 100 + self._id)

    m.load_cases[1].__class__ = Case


def enum_value_on_class(m, analysis):
    return patched(femora._Calculation.UserInteraction, "value", property(lambda self: 42))


def enum_member_value_reassigned(m, analysis):
    return patched(femora._Calculation.UserInteraction.AUTO_CORRECT, "_value_", 9)


def calculation_global_replaced(m, analysis):
    fake = SimpleNamespace(UserInteraction=SimpleNamespace(AUTO_CORRECT=SimpleNamespace(value=7)))
    return patched(femora, "_Calculation", fake)


def flag_changed(m, analysis):
    analysis._return_model = True


def model_of_analysis_replaced(m, analysis):
    other = femora.Model()
    other.nodes.create(5, 5, 5)
    analysis._model = other


class TemplateSetter:
    """A flag whose truth test gives the analysis a report template: read after the flags, the
    template must be the new one."""

    def __init__(self, analysis):
        self.analysis = analysis

    def __bool__(self):
        self.analysis._report_template = BytesIO(b"report")
        return True


class Reentrant:
    """A flag whose truth test makes another model's job content, then adds a node to this one:
    what the outer call found first must not stand in for what the inner one found."""

    def __init__(self, m):
        self.m = m
        other = femora.Model()
        other.nodes.create(7, 7, 7)
        other.load_cases.create("other")
        self.other = femora.FemoraAnalysis(other)

    def __bool__(self):
        self.other._generate_job_content()
        self.m.nodes.create(3, 3, 3)
        return True


def flag_makes_another_job(m, analysis):
    analysis._return_results = Reentrant(m)


def flag_sets_template(m, analysis):
    analysis._return_results = TemplateSetter(analysis)


class ModelSwapper:
    """A collection's _serialize that replaces a later collection while the model is written."""

    def __init__(self, m):
        self.m = m

    def __call__(self):
        self.m._materials = SimpleNamespace(_serialize=lambda: MARK)
        return {"Functions": [], "Properties": []}


def collection_replaced_while_writing(m, analysis):
    m._references._serialize = ModelSwapper(m)


# A class changed once stays untrusted by this module's own shortcuts for the rest of the process,
# so the scenarios that change Model, Object or an enumeration come last.
JOB_CHANGES = [
    collection_serialize_on_instance, interface_serialize_on_class, list_serialize_on_instance,
    list_serialize_on_class, list_functions_replaced, collection_list_replaced,
    collection_class_changed, collection_dict_replaced, add_function_on_class,
    linear_analysis_on_instance, calculation_list_replaced, model_serialize_on_instance,
    model_attribute_replaced, results_serialize_on_instance, results_list_replaced,
    load_case_class_changed, load_cases_iter_on_class, load_cases_objects_replaced,
    load_combinations_grow_while_listed, load_cases_shrink_while_listed,
    enum_member_value_reassigned, calculation_global_replaced, flag_changed,
    model_of_analysis_replaced, flag_makes_another_job, flag_sets_template,
    collection_replaced_while_writing,
    model_property_on_class, object_id_on_class, enum_value_on_class,
]


# --- changes seen by the result requests, in the middle of one call ---------------------------


class Saboteur:
    """An object of the filter whose id, read while its request is made, changes something."""

    def __init__(self, act):
        self.act = act

    @property
    def id(self):
        self.act()
        return "saboteur"


def requests(make_act, as_list=True):
    m = femora.Model()
    nodes = [m.nodes.create(i, 0, 0) for i in range(6)]
    results = m.results
    lists = [results._displacement_instructions]
    chosen = nodes[:3]
    act = make_act(results, lists, chosen)
    chosen += [Saboteur(act)] + nodes[3:]
    results.nodal_displacements(chosen if as_list else iter(chosen))
    return normalised([lst._functions for lst in lists])


def filter_grows_midway(results, lists, chosen):
    return lambda: chosen.append(chosen[0])


def filter_shrinks_midway(results, lists, chosen):
    return lambda: chosen.pop()


def add_function_shadowed_midway(results, lists, chosen):
    recorded = []
    lists.append(SimpleNamespace(_functions=recorded))

    def act():
        results._displacement_instructions.add_function = lambda n, p: recorded.append([n, p])

    return act


def add_function_replaced_midway(results, lists, chosen):
    def add_function(self, name, parameters):
        self._functions.append(("Patched", parameters))

    def act():
        femora._InstructionList.add_function = add_function

    return act


def list_replaced_midway(results, lists, chosen):
    fresh = femora._InstructionList()
    lists.append(fresh)
    return lambda: setattr(results, "_displacement_instructions", fresh)


def functions_replaced_midway(results, lists, chosen):
    fresh = []
    lists.append(SimpleNamespace(_functions=fresh))
    return lambda: setattr(results._displacement_instructions, "_functions", fresh)


def results_class_changed_midway(results, lists, chosen):
    class Results(femora.ResultInterface):
        @property
        def _displacement_instructions(self):
            return lists[1]

    lists.append(femora._InstructionList())

    def act():
        results.__class__ = Results

    return act


REQUEST_CHANGES = [
    filter_grows_midway, filter_shrinks_midway, add_function_shadowed_midway,
    add_function_replaced_midway, list_replaced_midway, functions_replaced_midway,
    results_class_changed_midway,
]


def layout():
    """Each dict of a job content by its path: its size, whether the collector tracks it, and its
    keys in order."""
    found = {}

    def walk(value, path):
        if isinstance(value, dict):
            found[path] = [sys.getsizeof(value), gc.is_tracked(value), list(value)]
            for key, item in value.items():
                walk(item, f"{path}/{key}")

    analysis = femora.FemoraAnalysis(small_model())
    analysis._generate_job_content()
    walk(analysis._generate_job_content().to_dict(), "")
    return found


def run_all():
    """Every scenario's outcome by name; class patches are undone after each."""
    out = {"layout": layout()}
    for change in JOB_CHANGES:
        out[change.__name__] = job(change)
    original = femora._InstructionList.__dict__["add_function"]
    for change in REQUEST_CHANGES:
        for as_list in (True, False):
            try:
                out[f"{change.__name__} {as_list}"] = requests(change, as_list)
            finally:
                femora._InstructionList.add_function = original
    return out


def outcomes(**env):
    """run_all() in a fresh interpreter: the scenarios change classes, which this process keeps
    trusting for the tests that follow."""
    here = os.path.dirname(os.path.abspath(__file__))
    code = (f"import sys, json; sys.path.insert(0, {here!r}); "
            "import test_femora_job_fast_paths as t; print(json.dumps(t.run_all()))")
    environment = {k: v for k, v in os.environ.items() if k != "ZANDEL_NO_FAST_PATHS"}
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=300, env=dict(environment, **env))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def fast():
    return outcomes()


@pytest.fixture(scope="module")
def ordinary():
    return outcomes(ZANDEL_NO_FAST_PATHS="1")


@pytest.mark.parametrize("change", JOB_CHANGES, ids=lambda f: f.__name__)
def test_job_content_sees_each_change(fast, ordinary, change):
    first, second = fast[change.__name__]
    assert [first, second] == ordinary[change.__name__]
    assert second != first


@pytest.mark.parametrize("as_list", [True, False], ids=["list", "iterator"])
@pytest.mark.parametrize("change", REQUEST_CHANGES, ids=lambda f: f.__name__)
def test_requests_see_a_change_made_midway(fast, ordinary, change, as_list):
    outcome = fast[f"{change.__name__} {as_list}"]
    assert outcome == ordinary[f"{change.__name__} {as_list}"]
    assert outcome == fast[f"{change.__name__} {not as_list}"]


def test_job_content_dicts_are_made_alike(fast, ordinary):
    assert fast["layout"] == ordinary["layout"]
    # A mapping of lists is tracked, as the same dict built in Python would be.
    assert fast["layout"]["/Model/Nodes"][1:] == [True, ["Functions", "Properties"]]
    assert len(fast["layout"]) == 18


def test_changes_land_where_documented(fast):
    """Spot checks, so that both paths cannot agree on a wrong answer."""
    assert fast["collection_serialize_on_instance"][1]["Model"]["Nodes"] == MARK
    assert fast["model_serialize_on_instance"][1]["Model"] == MARK
    assert fast["collection_replaced_while_writing"][1]["Model"]["Materials"] == MARK
    ids = fast["object_id_on_class"][1]["Results"]
    assert ids["LoadCases"] == [-1, -2] and ids["LoadCombinations"] == [-1]
    assert fast["load_case_class_changed"][1]["Results"]["LoadCases"] == [1, 102]
    calculation = fast["enum_value_on_class"][1]["Model"]["Calculation"]["Functions"]
    assert calculation[-1] == ["LinearAnalysis", {"UserInteraction": 42}]
    calculation = fast["enum_member_value_reassigned"][1]["Model"]["Calculation"]["Functions"]
    assert calculation[-1] == ["LinearAnalysis", {"UserInteraction": 9}]
    assert fast["flag_sets_template"][1]["report_template"] == "cmVwb3J0"
    assert fast["load_cases_iter_on_class"][1]["Results"]["LoadCases"] == [2, 1]
    assert fast["load_combinations_grow_while_listed"][1]["Results"]["LoadCombinations"] == [1, 50, 99]
    assert fast["load_cases_shrink_while_listed"][1]["Results"]["LoadCases"] == [60, 1]
    shadowed = fast["add_function_shadowed_midway True"]
    assert [p["NodeId"] for _, p in shadowed[0]] == [1, 2, 3]
    assert [p["NodeId"] for _, p in shadowed[1]] == ["saboteur", 4, 5, 6]
    moved = fast["list_replaced_midway True"]
    assert [len(functions) for functions in moved] == [3, 4]
    grown = fast["filter_grows_midway True"][0]
    assert [p["NodeId"] for _, p in grown] == [1, 2, 3, "saboteur", 4, 5, 6, 1]
    shrunk = fast["filter_shrinks_midway True"][0]
    assert [p["NodeId"] for _, p in shrunk] == [1, 2, 3, "saboteur", 4, 5]


def test_remembering_keeps_nothing_alive():
    m = small_model()
    analysis = femora.FemoraAnalysis(m)
    content(analysis)
    content(analysis)
    lists = [weakref.ref(m.nodes._instructions), weakref.ref(m.results._force_instructions)]
    refs = [weakref.ref(m), weakref.ref(analysis), weakref.ref(m.nodes)] + lists
    del m, analysis
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)


def test_a_new_model_at_a_reused_address_is_read_afresh():
    """Models made and dropped one after the other often take the same memory."""
    for n in range(1, 30):
        m = femora.Model()
        for i in range(n):
            m.nodes.create(i, 0, 0)
        assert len(femora.FemoraAnalysis(m)._generate_job_content()["Model"]["Nodes"]
                   ["Functions"]) == n
        del m


def test_models_mapped_in_turn_keep_their_own_parts():
    """What one model's mapping remembers never answers for another model's collections."""
    models = []
    for n in (1, 2, 3):
        m = femora.Model()
        for i in range(n):
            m.nodes.create(i, 0, 0)
        m.load_cases.create(f"case {n}")
        models.append(m)
    for _ in range(3):
        for n, m in enumerate(models, start=1):
            body = femora.FemoraAnalysis(m)._generate_job_content()
            assert len(body["Model"]["Nodes"]["Functions"]) == n
            assert body["Model"]["Nodes"]["Functions"] is m.nodes._instructions._functions
            assert body["Results"]["LoadCases"] == [1]
