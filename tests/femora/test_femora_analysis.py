"""FemoraAnalysis: the command word, the job content a worker receives, and the three readers of
what it returned."""

import base64
import inspect
import io
from types import SimpleNamespace

import pytest
from femora_support import Hostile

from zandel.core import File
from zandel.external import external_program, femora
from zandel.external.external_program import job_worker

FemoraAnalysis = femora.FemoraAnalysis

EMPTY = {"Functions": [], "Properties": []}
MODEL_FILE = b"femora model file"
RESULT_FILE = b"femora result file"
FORCES = {"Functions": [["LineForces", {"BeamIds": [1]}]]}
NEITHER = "At least one of 'return_results' or 'return_model' should be True."


class Worker:
    """A Femora worker: keeps the jobs it gets and answers with results and both files."""

    def __init__(self, answer=None):
        self.jobs = []
        self.answer = answer

    def __call__(self, job):
        self.jobs.append(job)
        if self.answer is not None:
            return self.answer
        return {"Forces": FORCES, "ModelFile": base64.b64encode(MODEL_FILE).decode(),
                "Displacements": {}, "ResultFile": base64.b64encode(RESULT_FILE).decode(),
                "Sections": {}}


@pytest.fixture
def worker():
    w = Worker()
    with job_worker("femora", w):
        yield w


def calculations(model):
    return model._calculations._serialize()["Functions"]


@pytest.mark.parametrize("kwargs, command", [
    ({}, "Run"),
    ({"return_results": True, "return_model": True}, "RunReturnModel"),
    ({"return_results": False, "return_model": True}, "CreateModel"),
    ({"return_results": 1, "return_model": ""}, "Run"),
    ({"return_results": [], "return_model": "yes"}, "CreateModel"),
])
def test_command_word(worker, kwargs, command):
    job = FemoraAnalysis(femora.Model(), **kwargs)
    job.execute(timeout=5)
    (sent,) = worker.jobs
    assert (sent["queue"], sent["version"], sent["timeout"]) == ("femora", 1, 5)
    assert sent["content"]["command"] == command


@pytest.mark.parametrize("kwargs", [{"return_results": False}, {"return_results": 0,
                                                                "return_model": None}])
def test_neither_flag_is_refused_when_the_content_is_made(kwargs):
    model = femora.Model()
    job = FemoraAnalysis(model, **kwargs)
    with pytest.raises(ValueError) as raised:
        job._generate_job_content()
    assert str(raised.value) == NEITHER
    assert calculations(model) == []


def test_flags_are_read_again_when_the_content_is_made():
    job = FemoraAnalysis(femora.Model())
    job._return_results, job._return_model = False, True
    assert job._generate_job_content().command == "CreateModel"


def test_job_content_of_an_empty_model(worker):
    model = femora.Model()
    FemoraAnalysis(model).execute()
    content = worker.jobs[0]["content"]
    assert list(content) == ["Model", "Results", "command"]
    assert list(content["Model"]) == [
        "References", "Materials", "Nodes", "CrossSections", "Lines", "Domains", "NodesSupports",
        "LineSupports", "LoadCases", "Loads", "LoadCombinations", "Calculation"]
    assert content["Model"]["Calculation"] == {
        "Functions": [["LinearAnalysis", {"UserInteraction": 1}]], "Properties": []}
    assert content["Results"] == {"LoadCombinations": [], "LoadCases": [], "Forces": EMPTY,
                                  "Displacements": EMPTY, "Sections": EMPTY}
    assert list(content["Results"]) == ["LoadCombinations", "LoadCases", "Forces",
                                        "Displacements", "Sections"]
    # Every job content made from the model records one more analysis.
    FemoraAnalysis(model).execute()
    assert len(worker.jobs[1]["content"]["Model"]["Calculation"]["Functions"]) == 2


def test_result_requests_name_the_load_cases_and_combinations():
    model = femora.Model()
    wind, snow = model.load_cases.create("wind"), model.load_cases.create("snow")
    model.load_combinations.create(femora.LoadCombination.Type.OTHER, {wind: 1.5, snow: 1.0})
    content = FemoraAnalysis(model)._generate_job_content()
    assert isinstance(content, external_program._JobContent)
    assert content.Results["LoadCases"] == [1, 2]
    assert content.Results["LoadCombinations"] == [1]
    assert content.Model["LoadCombinations"] == model.load_combinations._serialize()


@pytest.mark.parametrize("template, sent", [
    (io.BytesIO(b"template bytes"), base64.b64encode(b"template bytes").decode()),
    (io.BytesIO(), ""),
    (File.from_data(b"\x00\xff report"), base64.b64encode(b"\x00\xff report").decode()),
])
def test_report_template_is_sent_as_base64(worker, template, sent):
    if isinstance(template, io.BytesIO):
        template.seek(0, 2)  # at its end: the whole content is still sent
    FemoraAnalysis(femora.Model(), report_template=template).execute()
    content = worker.jobs[0]["content"]
    assert list(content) == ["Model", "Results", "command", "report_template"]
    assert content["report_template"] == sent


@pytest.mark.parametrize("template", [None, b""])
def test_a_false_template_sends_no_field(template):
    content = FemoraAnalysis(femora.Model(), report_template=template)._generate_job_content()
    assert "report_template" not in content


def test_a_template_that_is_no_file_fails_before_the_model_is_serialised():
    model = femora.Model()
    job = FemoraAnalysis(model, report_template="not a file")
    with pytest.raises(AttributeError, match="getvalue_binary"):
        job._generate_job_content()
    assert calculations(model) == []


def test_order_of_the_steps_with_any_model(monkeypatch):
    steps = []

    class Collection:
        def __init__(self, what, ids):
            self.what, self.ids = what, ids

        def __iter__(self):
            steps.append(self.what)
            return iter(SimpleNamespace(id=i) for i in self.ids)

    class Template:
        def getvalue_binary(self):
            steps.append("template")
            return b"t"

    results = SimpleNamespace(_serialize=lambda: steps.append("results") or
                              {"Forces": "f", "LoadCases": "replaced"})
    stub = SimpleNamespace(load_combinations=Collection("combinations", [7]),
                           load_cases=Collection("cases", [3, 4]), results=results,
                           _serialize=lambda: steps.append("model") or "model mapping")
    made = []
    monkeypatch.setattr(femora, "_JobContent", lambda **kw: made.append(kw) or "content")
    monkeypatch.setattr(femora, "base64", SimpleNamespace(
        b64encode=lambda data: steps.append("base64") or base64.b64encode(data)))
    job = FemoraAnalysis(stub, report_template=Template())
    assert job._model is stub
    assert job._generate_job_content() == "content"
    assert steps == ["combinations", "cases", "results", "template", "model", "base64"]
    assert made == [{"Model": "model mapping",
                     "Results": {"LoadCombinations": [7], "LoadCases": "replaced", "Forces": "f"},
                     "command": "Run", "report_template": "dA=="}]
    assert list(made[0]["Results"]) == ["LoadCombinations", "LoadCases", "Forces"]


ODD = [None, 0, "", b"", (), Hostile(), object(), 2**80, float("nan"), io.StringIO("x")]


@pytest.mark.parametrize("setting", ["return_results", "return_model", "report_template"])
def test_odd_settings_fail_before_the_model_is_serialised(setting):
    model = femora.Model()
    for value in ODD:
        job = FemoraAnalysis(model, **{setting: value})
        before = len(calculations(model))
        try:
            job._generate_job_content()
        except Exception:
            assert len(calculations(model)) == before, value
        else:
            assert len(calculations(model)) == before + 1


def _results_twin(job):
    content = job._get_result_content()
    return {k: v for k, v in content.items() if k != "ModelFile" and k != "ResultFile"}


def _model_file_twin(job, as_file):
    body = femora._get_file_body(job._get_result_content()["ModelFile"])
    if body and as_file:
        return File.from_data(body.getvalue())
    return body


def _seen(read):
    """What a read gives: its error's type and text, or its value (streams and files by their
    bytes)."""
    try:
        value = read()
    except Exception as e:
        return type(e), str(e)
    if isinstance(value, io.BytesIO):
        return io.BytesIO, value.getvalue()
    if isinstance(value, File):
        return File, value.getvalue_binary()
    return value


HOSTILE = Hostile()
READERS = {
    "results": (lambda job: job.get_results(), _results_twin),
    "model_file": (lambda job: job.get_model_file(), lambda job: _model_file_twin(job, False)),
    "model_file_as_file": (lambda job: job.get_model_file(as_file=True),
                           lambda job: _model_file_twin(job, True)),
    "model_file_hostile_flag": (lambda job: job.get_model_file(as_file=HOSTILE),
                                lambda job: _model_file_twin(job, HOSTILE)),
}
CONTENTS = ODD + [{"ModelFile": value} for value in ODD]


# Each reader gives exactly what its Python twin gives: the same value, or the same error.
@pytest.mark.parametrize("content", CONTENTS,
                         ids=[f"{i}-{type(c).__name__}" for i, c in enumerate(CONTENTS)])
@pytest.mark.parametrize("reader", READERS)
def test_readers_of_odd_contents_raise_or_answer(monkeypatch, reader, content):
    monkeypatch.setattr(FemoraAnalysis, "_get_result_content", lambda self: content,
                        raising=False)
    job = FemoraAnalysis(None, return_model=True)
    read, twin = READERS[reader]
    assert _seen(lambda: read(job)) == _seen(lambda: twin(job))


def test_base_constructor_is_called_first_by_keyword(monkeypatch):
    calls = []

    def base_init(self, *args, **kwargs):
        calls.append((args, kwargs, dict(vars(self))))

    monkeypatch.setattr(femora.ExternalProgram, "__init__", base_init)
    job = FemoraAnalysis("any model", return_model=1)
    assert calls == [((), {"queue_name": "femora", "version": 1}, {})]
    assert (job._model, job._return_results, job._return_model, job._report_template) == (
        "any model", True, 1, None)


def test_results_leave_out_the_two_files(worker):
    job = FemoraAnalysis(femora.Model(), return_results=False, return_model=True)
    job.execute()
    results = job.get_results()
    assert results == {"Forces": FORCES, "Displacements": {}, "Sections": {}}
    assert list(results) == ["Forces", "Displacements", "Sections"]
    assert results is not job._get_result_content()
    with job_worker("femora", Worker({"ModelFile": ""})):
        job.execute()
    assert job.get_results() == {}


def outcome(make):
    try:
        return make()
    except Exception as e:
        return type(e), str(e)


@pytest.mark.parametrize("items", [[["k", "v"], ("ModelFile", 1)], [("a",)], [(1, 2, 3)], [5]])
def test_results_take_the_items_of_any_content_as_a_loop_would(monkeypatch, items):
    content = SimpleNamespace(items=lambda: iter(items))
    monkeypatch.setattr(FemoraAnalysis, "_get_result_content", lambda self: content,
                        raising=False)
    expected = outcome(lambda: {k: v for k, v in items if k != "ModelFile" and k != "ResultFile"})
    assert outcome(FemoraAnalysis(None).get_results) == expected


@pytest.mark.parametrize("reader, flags, data", [
    ("get_model_file", {"return_model": True}, MODEL_FILE),
    ("get_result_file", {}, RESULT_FILE),
])
def test_files(worker, reader, flags, data):
    job = FemoraAnalysis(femora.Model(), **flags)
    job.execute()
    stream = getattr(job, reader)()
    assert isinstance(stream, io.BytesIO) and stream.getvalue() == data
    file = getattr(job, reader)(as_file=True)
    assert isinstance(file, File) and file.getvalue_binary() == data


@pytest.mark.parametrize("reader, flags, message", [
    ("get_model_file", {}, "The model is not available when return_model = False"),
    ("get_result_file", {"return_results": False, "return_model": True},
     "The result file is not available when return_results = False"),
])
def test_files_that_were_not_requested_are_refused_before_reading(reader, flags, message):
    job = FemoraAnalysis(femora.Model(), **flags)  # never executed: nothing to read
    for kwargs in ({}, {"as_file": True}):
        with pytest.raises(ValueError) as raised:
            getattr(job, reader)(**kwargs)
        assert str(raised.value) == message


@pytest.mark.parametrize("reader", ["get_model_file", "get_result_file"])
def test_files_that_did_not_come_back(reader):
    job = FemoraAnalysis(femora.Model(), return_model=True)
    with job_worker("femora", Worker({"ModelFile": None, "ResultFile": ""})):
        job.execute()
    assert getattr(job, reader)() == getattr(job, reader)(as_file=True)
    assert not getattr(job, reader)()
    with job_worker("femora", Worker({})):
        job.execute()
    with pytest.raises(KeyError):
        getattr(job, reader)()


def test_readers_use_the_platform_globals_of_the_moment(monkeypatch):
    job = FemoraAnalysis(femora.Model(), return_model=True)
    monkeypatch.setattr(type(job), "_get_result_content",
                        lambda self: {"ModelFile": "raw", "ResultFile": "raw"}, raising=False)
    bodies = []
    monkeypatch.setattr(femora, "_get_file_body",
                        lambda *args: bodies.append(args) or io.BytesIO(b"body"))
    monkeypatch.setattr(femora, "File", SimpleNamespace(from_data=lambda data: ("file", data)))
    assert job.get_model_file(as_file=True) == ("file", b"body")
    assert job.get_result_file(as_file=True) == ("file", b"body")
    assert bodies == [("raw",), ("raw",)]


def test_introspection():
    assert FemoraAnalysis.__bases__ == (femora.ExternalProgram,)
    assert list(vars(femora)).index("FemoraAnalysis") < list(vars(femora)).index("_Point3D")
    assert str(inspect.signature(FemoraAnalysis)) == (
        "(model: \"'Model'\", *, return_results: 'bool' = True, return_model: 'bool' = False, "
        "report_template: 'Union[BytesIO, File]' = None)")
    assert FemoraAnalysis.__init__.__defaults__ is None
    assert list(FemoraAnalysis.__init__.__kwdefaults__.items()) == [
        ("return_results", True), ("return_model", False), ("report_template", None)]
    assert FemoraAnalysis.get_results.__annotations__ == {"return": "dict"}
    assert FemoraAnalysis._generate_job_content.__annotations__ == {"return": "_JobContent"}
    for reader in (FemoraAnalysis.get_model_file, FemoraAnalysis.get_result_file):
        assert str(inspect.signature(reader)) == (
            "(self, *, as_file: 'bool' = False) -> 'Optional[Union[BytesIO, File]]'")
        assert reader.__kwdefaults__ == {"as_file": False}
        assert ":param as_file:" in reader.__doc__ and " ::version(v13.5.0)" in reader.__doc__
    assert FemoraAnalysis.get_results.__doc__.startswith(
        " Retrieve the results (only if return_results = True).")
    assert FemoraAnalysis.get_model_file.__doc__.startswith(
        " Retrieve the model file (only if return_model = True).")
    assert FemoraAnalysis.get_result_file.__doc__.startswith(
        " Retrieve the result file (only if return_results = True).")
    assert "ExecutionError" in FemoraAnalysis.__doc__ and "get_results" in FemoraAnalysis.__doc__


@pytest.mark.parametrize("call, message", [
    (lambda: FemoraAnalysis(), "FemoraAnalysis.__init__() missing 1 required positional "
                               "argument: 'model'"),
    (lambda: FemoraAnalysis(None, True), "FemoraAnalysis.__init__() takes 2 positional "
                                         "arguments but 3 were given"),
    (lambda: FemoraAnalysis(None, results=True), "FemoraAnalysis.__init__() got an unexpected "
                                                 "keyword argument 'results'"),
    (lambda: FemoraAnalysis(None).get_model_file(True), "FemoraAnalysis.get_model_file() takes "
                                                        "1 positional argument but 2 were given"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
