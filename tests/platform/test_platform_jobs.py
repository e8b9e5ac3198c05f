import io

import pytest

from zandel.core import File
from zandel.errors import ExecutionError
from zandel.external.external_program import (
    ExternalProgram,
    WorkerFailure,
    _get_file_body,
    _JobContent,
    job_worker,
    register_job_worker,
)

QUEUE = "tests-queue"


class Job(ExternalProgram):
    """Stores its own state only after the base constructor, as real jobs do."""

    def __init__(self, content=None, version=1):
        super().__init__(QUEUE, version=version)
        self.content = content if content is not None else _JobContent(body="x")
        self.errors = []

    def _generate_job_content(self):
        return self.content

    def _handle_execution_error(self, message):
        self.errors.append(message)


class Recorder:
    def __init__(self, result=None, fail=None):
        self.jobs = []
        self.result = {} if result is None else result
        self.fail = fail

    def __call__(self, job):
        self.jobs.append(job)
        if self.fail is not None:
            raise self.fail
        return self.result


@pytest.fixture
def worker():
    recorder = Recorder()
    with job_worker(QUEUE, recorder):
        yield recorder


class TestExecute:
    def test_worker_receives_json_content_and_result_is_kept(self, worker):
        worker.result = {"body": "", "Results": {"n": (1, 2)}}
        job = Job(_JobContent(Model={"a": (1, (2, 3))}, command="calc", flag=True), version=2)
        job.execute(timeout=15)
        assert worker.jobs == [
            {
                "queue": QUEUE,
                "version": 2,
                "timeout": 15,
                "content": {"Model": {"a": [1, [2, 3]]}, "command": "calc", "flag": True},
            }
        ]
        assert list(worker.jobs[0]["content"]) == ["Model", "command", "flag"]
        assert job._get_result_content() == {"body": "", "Results": {"n": [1, 2]}}

    def test_constructor_runs_no_hooks(self):
        class Strict(ExternalProgram):
            def _generate_job_content(self):
                raise AssertionError("hook called by the constructor")

            def __getattr__(self, name):
                raise AssertionError(f"constructor read {name}")

        Strict("q", 1)
        Strict(queue_name="q", version=1)

    def test_failure_goes_through_hook_then_execution_error(self, worker):
        worker.fail = WorkerFailure("solver diverged")
        job = Job()
        with pytest.raises(ExecutionError) as info:
            job.execute(timeout=5)
        assert info.value.args == ("solver diverged",)
        assert job.errors == ["solver diverged"]
        with pytest.raises(ValueError, match="execute"):
            job._get_result_content()

    def test_hook_may_raise_its_own_error(self, worker):
        class Mapping(Job):
            def _handle_execution_error(self, message):
                raise ExecutionError("readable: " + message)

        worker.fail = WorkerFailure("E42")
        with pytest.raises(ExecutionError, match="^readable: E42$"):
            Mapping().execute(timeout=5)

    def test_failed_run_drops_the_previous_result(self, worker):
        job = Job()
        worker.result = {"body": "YQ=="}
        job.execute(timeout=5)
        worker.fail = WorkerFailure("boom")
        with pytest.raises(ExecutionError):
            job.execute(timeout=5)
        with pytest.raises(ValueError):
            job._get_result_content()

    def test_other_worker_errors_pass_unchanged(self, worker):
        error = TimeoutError("took too long")
        worker.fail = error
        job = Job()
        with pytest.raises(TimeoutError) as info:
            job.execute(timeout=5)
        assert info.value is error
        assert job.errors == []

    def test_missing_worker(self):
        register_job_worker(QUEUE, None)
        job = Job()
        with pytest.raises(ExecutionError, match=QUEUE):
            job.execute(timeout=5)
        assert job.errors == []

    @pytest.mark.parametrize(
        "content, error, match",
        [
            (_JobContent(body=b"bytes"), TypeError, "b'bytes'"),
            (_JobContent(body={1, 2}), TypeError, "set"),
            (_JobContent(x=float("nan")), ValueError, "JSON"),
            ({"body": "x"}, TypeError, "_JobContent"),
        ],
    )
    def test_unsendable_content_never_reaches_the_worker(self, worker, content, error, match):
        with pytest.raises(error, match=match):
            Job(content).execute(timeout=5)
        assert worker.jobs == []

    @pytest.mark.parametrize("result", [None, ["body"], {"body": object()}])
    def test_bad_worker_result(self, worker, result):
        worker.result = result
        with pytest.raises(ExecutionError, match="worker"):
            Job().execute(timeout=5)

    @pytest.mark.parametrize("timeout, error", [("10", TypeError), (True, TypeError), (0, ValueError), (-1, ValueError)])
    def test_bad_timeout(self, worker, timeout, error):
        with pytest.raises(error, match="timeout"):
            Job().execute(timeout=timeout)
        assert worker.jobs == []

    def test_default_hooks(self):
        job = ExternalProgram("q", 1)
        with pytest.raises(NotImplementedError):
            job._generate_job_content()
        assert job._handle_execution_error("anything") is None

    @pytest.mark.parametrize("args", [(None, 1), ("", 1), ("q", "1"), ("q", True)])
    def test_bad_identity(self, args):
        with pytest.raises(TypeError):
            ExternalProgram(*args)


class TestResults:
    @pytest.fixture
    def job(self, worker):
        worker.result = {"body": "aGVsbG8=", "empty": "", "none": None}
        job = Job()
        job.execute(timeout=5)
        return job

    def test_stream_and_file(self, job):
        stream = job._get_result("body")
        assert isinstance(stream, io.BytesIO) and stream.getvalue() == b"hello"
        file = job._get_result("body", as_file=True)
        assert isinstance(file, File) and file.getvalue_binary() == b"hello"

    @pytest.mark.parametrize("key", ["empty", "none", "absent"])
    @pytest.mark.parametrize("as_file", [False, True])
    def test_absent_or_empty_is_none(self, job, key, as_file):
        assert job._get_result(key, as_file=as_file) is None

    def test_before_execute(self):
        with pytest.raises(ValueError, match="execute"):
            Job()._get_result("body")

    @pytest.mark.parametrize("value", [None, "", 0, False])
    def test_file_body_keeps_false_values(self, value):
        assert _get_file_body(value) is value

    def test_file_body_decodes_standard_base64(self):
        assert _get_file_body("+/8=").getvalue() == b"\xfb\xff"

    @pytest.mark.parametrize("value, error", [("not base64!", ValueError), ("-_8=", ValueError), (b"YQ==", TypeError)])
    def test_file_body_refuses(self, value, error):
        with pytest.raises(error):
            _get_file_body(value)


class TestJobContent:
    def test_fields(self):
        content = _JobContent(body="b", return_result_xml=True, Model={"x": 1})
        assert list(content) == ["body", "return_result_xml", "Model"]
        assert content.body == "b" and content["Model"] == {"x": 1}
        assert content.to_dict() == {"body": "b", "return_result_xml": True, "Model": {"x": 1}}
        with pytest.raises(AttributeError):
            content.missing
        with pytest.raises(AttributeError):
            content.body = "other"

    def test_keywords_only(self):
        with pytest.raises(TypeError, match="keyword"):
            _JobContent({"body": "b"})
