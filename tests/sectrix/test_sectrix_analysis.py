"""SectrixAnalysis: one input XML file as a job, its error mapping and its two readers."""

import base64
import inspect
import io

import pytest

from zandel.core import File
from zandel.errors import ExecutionError
from zandel.external import external_program
from zandel.external.external_program import WorkerFailure, job_worker
from zandel.external.sectrix import sectrix

SectrixAnalysis = sectrix.SectrixAnalysis

INPUT = b"<?xml version='1.0'?><Model/>"
RESULT = "<Results/>".encode("utf-16")
MODEL = b"sectrix model"


class Worker:
    """A Sectrix worker that answers with both files, or fails with `failure`."""

    def __init__(self, failure=None):
        self.failure = failure
        self.jobs = []

    def __call__(self, job):
        self.jobs.append(job)
        if self.failure is not None:
            raise WorkerFailure(self.failure)
        return {"body": base64.b64encode(RESULT).decode(),
                "sectrix_body": base64.b64encode(MODEL).decode()}


@pytest.fixture
def worker():
    w = Worker()
    with job_worker("sectrix", w):
        yield w


@pytest.mark.parametrize(
    "kwargs, version, result_xml, sectrix_file",
    [
        ({}, 1, True, False),
        ({"return_result_xml": None}, 1, True, False),
        ({"return_result_xml": False}, 1, False, False),
        ({"return_result_xml": 0}, 1, 0, False),
        ({"return_sectrix_file": False}, 2, True, False),
        ({"return_sectrix_file": 0}, 2, True, False),
        ({"return_sectrix_file": True}, 2, True, True),
        ({"return_sectrix_file": "yes"}, 2, True, "yes"),
    ],
)
def test_constructor_flags_and_job(worker, kwargs, version, result_xml, sectrix_file):
    stream = io.BytesIO(INPUT)
    stream.seek(0, 2)  # at its end: the whole content is still sent
    job = SectrixAnalysis(stream, **kwargs)
    assert job.input_file is stream
    assert job._return_result_xml is result_xml or job._return_result_xml == result_xml
    assert job._return_sectrix_file is sectrix_file or job._return_sectrix_file == sectrix_file
    job.execute(timeout=10)
    (sent,) = worker.jobs
    assert (sent["queue"], sent["version"], sent["timeout"]) == ("sectrix", version, 10)
    assert sent["content"] == {"body": base64.b64encode(INPUT).decode(),
                               "return_result_xml": result_xml,
                               "return_sectrix_file": sectrix_file}
    assert list(sent["content"]) == ["body", "return_result_xml", "return_sectrix_file"]
    if result_xml:
        assert job.get_output_file().getvalue() == RESULT
        assert job.get_output_file(as_file=True).getvalue_binary() == RESULT
    else:
        with pytest.raises(ValueError) as raised:
            job.get_output_file()
        assert str(raised.value) == "The result file is not available when 'return_result_xml' = False"
    if sectrix_file:
        assert job.get_sectrix_file().getvalue() == MODEL
    else:
        with pytest.raises(ValueError) as raised:
            job.get_sectrix_file()
        assert str(raised.value) == "The sectrix file is not available when 'return_sectrix_file' = False"


def test_content_is_read_when_the_platform_asks(worker):
    stream = io.BytesIO()
    job = SectrixAnalysis(stream)
    job.execute()
    assert worker.jobs[0]["content"]["body"] == ""
    stream.write(b"later")
    job._return_result_xml = False
    job.input_file = File.from_data(b"from a file")
    content = job._generate_job_content()
    assert isinstance(content, external_program._JobContent)
    assert content.to_dict() == {"body": base64.b64encode(b"from a file").decode(),
                                 "return_result_xml": False, "return_sectrix_file": False}


def test_an_input_that_is_no_file_fails_when_the_content_is_made():
    job = SectrixAnalysis("not a file")
    with pytest.raises(AttributeError, match="getvalue_binary"):
        job._generate_job_content()


@pytest.mark.parametrize(
    "failure, message",
    [
        ("Zandel Sectrix link not found",
         "Zandel Sectrix Link not found, please check worker installation on server"),
        ("Missing input", "Input is missing, please check input file"),
        ("Failed creating model",
         "Sectrix model cannot be generated, please check correctness of input file"),
        ("Failed calculation",
         "Sectrix analysis cannot be completed, please check input, license and server"),
    ],
)
def test_known_worker_failures(failure, message):
    with job_worker("sectrix", Worker(failure)):
        with pytest.raises(ExecutionError) as raised:
            SectrixAnalysis(io.BytesIO(INPUT)).execute()
    assert type(raised.value) is ExecutionError and str(raised.value) == message


@pytest.mark.parametrize("message", ["failed calculation", "Failed calculation ", "Other", ""])
def test_other_worker_messages_raise_nothing_from_the_hook(message):
    job = SectrixAnalysis(io.BytesIO(INPUT))
    assert job._handle_execution_error(message) is None


def test_readers_pass_the_key_positionally_and_as_file_by_keyword(monkeypatch):
    calls = []
    monkeypatch.setattr(sectrix.ExternalProgram, "_get_result",
                        lambda self, *args, **kwargs: calls.append((args, kwargs)) or None)
    job = SectrixAnalysis(io.BytesIO(), return_sectrix_file=True)
    assert job.get_output_file(as_file=True) is None
    assert job.get_sectrix_file() is None
    assert calls == [(("body",), {"as_file": True}), (("sectrix_body",), {"as_file": False})]
    with pytest.raises(TypeError, match=r"takes 1 positional argument but 2 were given"):
        job.get_output_file(True)


def test_globals_are_looked_up_at_each_use(monkeypatch):
    made = []
    monkeypatch.setattr(sectrix, "_JobContent", lambda **kw: made.append(kw) or "content")
    monkeypatch.setattr(sectrix, "ExecutionError", KeyError)
    job = SectrixAnalysis(io.BytesIO(b"x"))
    assert job._generate_job_content() == "content"
    assert list(made[0]) == ["body", "return_result_xml", "return_sectrix_file"]
    with pytest.raises(KeyError):
        job._handle_execution_error("Missing input")


def test_base_constructor_errors_propagate_before_anything_is_stored(monkeypatch):
    def refuse(self, queue_name, version):
        raise RuntimeError((queue_name, version))

    monkeypatch.setattr(sectrix.ExternalProgram, "__init__", refuse)
    with pytest.raises(RuntimeError) as raised:
        SectrixAnalysis(io.BytesIO(), return_sectrix_file=False)
    assert raised.value.args == (("sectrix", 2),)


def test_introspection():
    assert SectrixAnalysis.__bases__ == (sectrix.ExternalProgram,)
    assert str(inspect.signature(SectrixAnalysis)) == (
        "(input_file: 'Union[BytesIO, File]', *, return_result_xml: 'bool' = None, "
        "return_sectrix_file: 'bool' = None)")
    for reader in (SectrixAnalysis.get_output_file, SectrixAnalysis.get_sectrix_file):
        assert str(inspect.signature(reader)) == (
            "(self, *, as_file: 'bool' = False) -> 'Optional[Union[BytesIO, File]]'")
    assert SectrixAnalysis._handle_execution_error.__annotations__ == {"message": "str", "return": "None"}
    assert SectrixAnalysis._generate_job_content.__annotations__ == {"return": "_JobContent"}
    assert "ExecutionError" in SectrixAnalysis.__doc__
    assert "execute(timeout=10)" in SectrixAnalysis.__doc__
    assert set(vars(SectrixAnalysis)) >= {"__init__", "_handle_execution_error", "_generate_job_content",
                                          "get_output_file", "get_sectrix_file"}
