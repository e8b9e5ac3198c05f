import base64

import pytest

from zandel.core import File
from zandel.errors import ExecutionError
from zandel.external.external_program import WorkerFailure, job_worker
from zandel.external.python import PythonAnalysis


class ScriptJob(PythonAnalysis):
    _integration = "struxa"


def b64(data):
    return base64.b64encode(data).decode()


class ScriptWorker:
    """Runs nothing: it echoes the input files back under the requested names."""

    def __init__(self):
        self.jobs = []
        self.fail = None
        self.drop = ()

    def __call__(self, job):
        self.jobs.append(job)
        if self.fail:
            raise WorkerFailure(self.fail)
        content = job["content"]
        inputs = {f["name"]: f["body"] for f in content["files"]}
        return {
            "output_files": {
                name: inputs.get(name, "")
                for name in content["output_filenames"]
                if name not in self.drop
            }
        }


@pytest.fixture
def worker():
    script_worker = ScriptWorker()
    with job_worker("python", script_worker):
        yield script_worker


def test_script_job_round_trip(worker):
    job = ScriptJob(
        script=File.from_data("print('hi')"),
        files=[("frame.txt", File.from_data(b"\x00model")), ("notes.txt", File.from_data(""))],
        output_filenames=["frame.txt", "notes.txt"],
    )
    job.execute(timeout=60)
    [sent] = worker.jobs
    assert (sent["queue"], sent["timeout"]) == ("python", 60)
    assert sent["content"] == {
        "integration": "struxa",
        "script": b64(b"print('hi')"),
        "script_key": None,
        "files": [{"name": "frame.txt", "body": b64(b"\x00model")}, {"name": "notes.txt", "body": ""}],
        "output_filenames": ["frame.txt", "notes.txt"],
    }
    output = job.get_output_file("frame.txt")
    assert isinstance(output, File) and output.getvalue_binary() == b"\x00model"
    assert job.get_output_file("notes.txt").getvalue_binary() == b""


def test_local_script_key(worker):
    ScriptJob(script_key="build_frame").execute(timeout=5)
    content = worker.jobs[0]["content"]
    assert (content["script"], content["script_key"]) == (None, "build_frame")
    assert (content["files"], content["output_filenames"]) == ([], [])


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({}, ValueError, "exactly one"),
        ({"script": File.from_data(""), "script_key": "k"}, ValueError, "exactly one"),
        ({"script": b"print()"}, TypeError, "script must be a File"),
        ({"script_key": ""}, TypeError, "script_key"),
        ({"script_key": "k", "files": [("a.txt", b"raw")]}, TypeError, "'a.txt' must be a File"),
        ({"script_key": "k", "files": ["a.txt"]}, TypeError, "pairs"),
        ({"script_key": "k", "files": [("a", File.from_data("")), ("a", File.from_data(""))]}, ValueError, "twice"),
        ({"script_key": "k", "output_filenames": ["o", "o"]}, ValueError, "twice"),
        ({"script_key": "k", "output_filenames": [3]}, TypeError, "output file name"),
    ],
)
def test_constructor_refuses_bad_input(kwargs, error, match):
    with pytest.raises(error, match=match):
        ScriptJob(**kwargs)


def test_base_class_names_no_integration():
    with pytest.raises(TypeError, match="_integration"):
        PythonAnalysis(script_key="k")


def test_output_file_errors(worker):
    job = ScriptJob(script_key="k", output_filenames=["out.txt", "log.txt"])
    with pytest.raises(ValueError, match="execute"):
        job.get_output_file("out.txt")
    worker.drop = {"log.txt"}
    job.execute(timeout=5)
    with pytest.raises(ValueError, match="not one of the requested"):
        job.get_output_file("other.txt")
    with pytest.raises(ExecutionError, match="log.txt"):
        job.get_output_file("log.txt")


def test_script_failure_is_an_execution_error(worker):
    worker.fail = "Traceback: NameError"
    with pytest.raises(ExecutionError, match="^Traceback: NameError$"):
        ScriptJob(script_key="k").execute(timeout=5)
