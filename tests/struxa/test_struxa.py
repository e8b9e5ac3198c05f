import base64
import inspect
import subprocess
import sys
import textwrap

import pytest

from zandel.core import File
from zandel.errors import ExecutionError, WorkerSessionAttachError
from zandel.external import _automation, _worker, python
from zandel.external.external_program import WorkerFailure, job_worker
from zandel.external.struxa import enums
from zandel.external.struxa import struxa


class SessionRecorder:
    """Stands in for _WorkerSession and remembers how it was called."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return ("session", len(self.calls))


@pytest.fixture
def recorder(monkeypatch):
    rec = SessionRecorder()
    monkeypatch.setattr(struxa, "_WorkerSession", rec)
    return rec


def test_module_globals_and_all():
    assert struxa.__all__[:4] == ["StruxaAnalysis", "StruxaConnection", "attach", "connect"]
    assert struxa.__all__[4:] == list(enums.__all__)
    assert struxa._enum_names is enums.__all__
    for name in enums.__all__:
        assert getattr(struxa, name) is getattr(enums, name)
    assert struxa._AutomationConnection is _automation._AutomationConnection
    assert struxa._WorkerSession is _worker._WorkerSession
    assert struxa.PythonAnalysis is python.PythonAnalysis
    assert sys.modules["zandel.external.struxa.struxa"] is struxa


def test_classes():
    assert struxa.StruxaAnalysis.__bases__ == (python.PythonAnalysis,)
    assert struxa.StruxaAnalysis._integration == "struxa"
    assert struxa.StruxaConnection.__bases__ == (_automation._AutomationConnection,)
    # The connection adds nothing but its documentation.
    assert set(vars(struxa.StruxaConnection)) == {"__module__", "__doc__"}
    for cls in (struxa.StruxaAnalysis, struxa.StruxaConnection):
        assert cls.__module__ == "zandel.external.struxa.struxa"
    assert struxa.StruxaAnalysis.__doc__.startswith(" ::version(14.17.0)")
    assert struxa.StruxaConnection.__doc__.startswith(" ::version(14.32.0)")
    assert (
        "Do not instantiate this class directly; obtain it from :func:`connect` or "
        ":func:`attach`." in struxa.StruxaConnection.__doc__
    )


@pytest.mark.parametrize("func, marker", [("connect", " ::version(14.32.0)"), ("attach", " ::version(14.33.0)")])
def test_function_introspection(func, marker):
    f = getattr(struxa, func)
    assert str(inspect.signature(f)) == "(timeout: 'int' = 60) -> 'StruxaConnection'"
    assert f.__defaults__ == (60,) and type(f.__defaults__[0]) is int
    assert f.__kwdefaults__ is None
    assert f.__annotations__ == {"timeout": "int", "return": "StruxaConnection"}
    assert f.__doc__.startswith(marker)
    assert (f.__name__, f.__qualname__, f.__module__) == (func, func, "zandel.external.struxa.struxa")


@pytest.mark.parametrize(
    "func, args, kwargs, expected",
    [
        ("connect", (), {}, {"worker_kind": "struxaconnect", "timeout": 60}),
        ("connect", (12.5,), {}, {"worker_kind": "struxaconnect", "timeout": 12.5}),
        ("connect", (), {"timeout": None}, {"worker_kind": "struxaconnect", "timeout": None}),
        ("attach", (30,), {}, {"worker_kind": "struxaconnect", "timeout": 30, "mode": "attach"}),
        ("attach", (), {"timeout": 30}, {"worker_kind": "struxaconnect", "timeout": 30, "mode": "attach"}),
        ("attach", (), {}, {"worker_kind": "struxaconnect", "timeout": 60, "mode": "attach"}),
    ],
)
def test_session_keywords(recorder, func, args, kwargs, expected):
    conn = getattr(struxa, func)(*args, **kwargs)
    assert recorder.calls == [((), expected)]
    assert list(recorder.calls[0][1]) == list(expected)  # keyword order as sent
    assert type(conn) is struxa.StruxaConnection
    assert conn._session == ("session", 1)


def test_globals_are_looked_up_at_each_call(recorder, monkeypatch):
    built = []
    monkeypatch.setattr(struxa, "StruxaConnection", lambda session: built.append(session) or "conn")
    assert struxa.connect(5) == "conn"
    assert built == [("session", 1)]

    monkeypatch.delattr(struxa, "StruxaConnection")
    with pytest.raises(NameError, match="name 'StruxaConnection' is not defined"):
        struxa.attach()
    assert len(recorder.calls) == 1  # no session was made for the failed call


def test_errors_propagate_unchanged(monkeypatch):
    error = WorkerSessionAttachError("no instance", reason="not-running")

    def refuse(**kwargs):
        raise error

    monkeypatch.setattr(struxa, "_WorkerSession", refuse)
    with pytest.raises(WorkerSessionAttachError) as info:
        struxa.attach()
    assert info.value is error


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: struxa.connect(1, 2), "connect() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: struxa.attach(timout=3), "attach() got an unexpected keyword argument 'timout'"),
        (lambda: struxa.attach(3, timeout=3), "attach() got multiple values for argument 'timeout'"),
    ],
)
def test_argument_errors(recorder, call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert recorder.calls == []


def run_isolated(code):
    """Runs `code` in a fresh interpreter, where the module has not been imported yet."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )


@pytest.mark.parametrize(
    "enum_all, expected",
    [("[]", ["StruxaAnalysis", "StruxaConnection", "attach", "connect"]),
     ("('B', 'A')", ["StruxaAnalysis", "StruxaConnection", "attach", "connect", "B", "A"])],
)
def test_all_follows_the_enumeration_module(enum_all, expected):
    result = run_isolated(
        f"""
        import sys, types
        fake = types.ModuleType("zandel.external.struxa.enums")
        fake.A, fake.B, fake.__all__ = 1, 2, {enum_all}
        sys.modules[fake.__name__] = fake
        from zandel.external.struxa import struxa
        print(struxa.__all__, type(struxa.__all__).__name__)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"{expected} list"


@pytest.mark.parametrize(
    "setup, error",
    [
        ("fake.Units = 1", "ImportError: cannot import name '__all__' from 'zandel.external.struxa.enums'"),
        ("fake.__all__ = ['Missing']", "AttributeError: module 'zandel.external.struxa.enums' has no attribute 'Missing'"),
        ("fake.__all__ = []; import zandel.external.python as p; del p.PythonAnalysis",
         "ImportError: cannot import name 'PythonAnalysis' from 'zandel.external.python'"),
    ],
)
def test_import_fails_on_a_missing_name(setup, error):
    result = run_isolated(
        f"""
        import sys, types
        fake = types.ModuleType("zandel.external.struxa.enums")
        sys.modules[fake.__name__] = fake
        {setup}
        try:
            from zandel.external.struxa import struxa
        except Exception as e:
            print(type(e).__name__ + ": " + str(e))
        else:
            print("imported")
        # A failed import leaves nothing behind.
        print("zandel.external.struxa.struxa" in sys.modules)
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.strip().splitlines()
    assert lines[0].startswith(error)
    assert lines[1] == "False"


class FakeStruxa:
    """An in-process Struxa worker: records each operation and answers it."""

    def __init__(self, mode, timeout):
        self.mode, self.timeout, self.ops, self.closed = mode, timeout, [], False

    def open(self):
        return "session-1"

    def execute(self, op):
        self.ops.append(op)
        if op["path"] == "Study.Archive.Title":
            return {"out": [], "ret": "C:\\studies\\open.struxa"}
        if op["path"] == "Study.Joints.Where":
            return {"out": [1.0, 2.0, 3.0], "ret": 0}
        return {"ret": 0}

    def close(self):
        self.closed = True


@pytest.fixture
def fake_struxa():
    sessions = []

    def factory(*, mode, timeout):
        sessions.append(FakeStruxa(mode, timeout))
        return sessions[-1]

    with _worker.session_worker("struxaconnect", factory):
        yield sessions


def test_live_session_end_to_end(fake_struxa):
    with struxa.connect(timeout=20) as session:
        assert session.Study.Begin(struxa.Units.KILONEWTON_METRE) == 0
        assert session.Study.Joints.Where("1") == [1.0, 2.0, 3.0, 0]
    (worker,) = fake_struxa
    assert (worker.mode, worker.timeout, worker.closed) == (None, 20, True)
    assert worker.ops[0] == {
        "path": "Study.Begin",
        "args": [struxa.Units.KILONEWTON_METRE.value],
        "kind": "call",
    }


def test_attached_session(fake_struxa):
    with struxa.attach(45) as session:
        assert session.Study.Archive.Title() == "C:\\studies\\open.struxa"
    assert (fake_struxa[0].mode, fake_struxa[0].timeout) == ("attach", 45)


def test_script_job_end_to_end():
    jobs = []

    def worker(job):
        jobs.append(job)
        return {"output_files": {"result.txt": base64.b64encode(b"max moment 12.5").decode()}}

    with job_worker("python", worker):
        analysis = struxa.StruxaAnalysis(
            script=File.from_data(b"run()"),
            files=[("frame.struxa", File.from_data(b"model"))],
            output_filenames=["result.txt"],
        )
        analysis.execute(timeout=60)
    assert analysis.get_output_file("result.txt").getvalue_binary() == b"max moment 12.5"
    (job,) = jobs
    assert job["content"]["integration"] == "struxa"
    assert base64.b64decode(job["content"]["script"]) == b"run()"


def test_script_job_failure():
    def worker(job):
        raise WorkerFailure("script crashed")

    with job_worker("python", worker):
        analysis = struxa.StruxaAnalysis(script_key="nightly")
        with pytest.raises(ExecutionError, match="script crashed"):
            analysis.execute(timeout=10)
