"""A live session end to end: our connection over the platform's worker session and an
in-process worker that plays the CAD program (a registry of handles and a few members)."""

import math

import pytest

from zandel.errors import ExecutionError, WorkerSessionError
from zandel.external._ortelo import _OrteloConnection, _OrteloProxy
from zandel.external._worker import session_worker

KIND = "tests-ortelo-cad"


class Line:
    def __init__(self, start, end):
        self.start, self.end, self.Layer = start, end, "Sketch"


class FakeCad:
    """What the worker does: every object a call returns is registered under a handle."""

    def __init__(self, *, mode, timeout):
        self.ops = []
        self.objects = {}
        self.closed = False

    def open(self):
        return "session-1"

    def close(self):
        self.closed = True

    def register(self, obj):
        handle = len(self.objects) + 1
        self.objects[handle] = obj
        return {"__handle__": handle}

    def resolve(self, value):
        if isinstance(value, dict):
            return self.objects[value["__handle__"]]
        return value

    def execute(self, op):
        self.ops.append(op)
        path, args, kind = op["path"], [self.resolve(a) for a in op["args"]], op["kind"]
        target = self.objects[op["handle"]] if "handle" in op else self
        if kind == "set":
            setattr(target, path, args[0])
            return {}
        if path == "__open__":
            return {}
        if path == "Charts.Item":
            return {"ret": self.register({"lines": []})}
        if path == "AddLine":
            line = Line(tuple(args[0:2]), tuple(args[2:4]))
            target["lines"].append(line)
            return {"ret": self.register(line)}
        if path == "Twin":
            return {"ret": self.register(Line(args[0].start, args[0].end))}
        if path == "Length":
            return {"ret": math.dist(target.start, target.end)}
        if path == "Layer":
            return {"ret": target.Layer}
        if path == "Reach":
            return {"out": [list(target.start), list(target.end)], "ret": 0}
        raise WorkerSessionError(f"no member {path}")


@pytest.fixture
def cad():
    workers = []

    def factory(*, mode, timeout):
        workers.append(FakeCad(mode=mode, timeout=timeout))
        return workers[-1]

    with session_worker(KIND, factory):
        yield workers


def test_live_session_end_to_end(cad):
    conn = _OrteloConnection(worker_kind=KIND, timeout=30)
    assert conn.open() == "session-1"
    (worker,) = cad

    chart = conn.Charts.Item(0)
    line = chart.AddLine(0.0, 0.0, 3.0, 4.0)
    assert isinstance(line, _OrteloProxy) and repr(line) == "<Ortelo object handle 2>"
    assert line.Length() == 5.0
    line.Layer = "Walls"
    assert line.Layer() == "Walls"
    assert line.Reach() == [[0.0, 0.0], [3.0, 4.0], 0]
    twin = chart.Twin(line)
    assert twin.Length() == 5.0 and twin is not line
    conn.Ink = "sepia"

    assert worker.ops == [
        {"path": "__open__", "args": [], "kind": "call"},
        {"path": "Charts.Item", "args": [0], "kind": "call"},
        {"path": "AddLine", "args": [0.0, 0.0, 3.0, 4.0], "kind": "call", "handle": 1},
        {"path": "Length", "args": [], "kind": "call", "handle": 2},
        {"path": "Layer", "args": ["Walls"], "kind": "set", "handle": 2},
        {"path": "Layer", "args": [], "kind": "call", "handle": 2},
        {"path": "Reach", "args": [], "kind": "call", "handle": 2},
        {"path": "Twin", "args": [{"__handle__": 2}], "kind": "call", "handle": 1},
        {"path": "Length", "args": [], "kind": "call", "handle": 3},
        {"path": "Ink", "args": ["sepia"], "kind": "set"},
    ]
    assert worker.Ink == "sepia"

    conn.close()
    assert worker.closed


def test_failed_opening_closes_the_session(cad, monkeypatch):
    def refuse(self, op):
        raise ExecutionError("the program did not start")

    monkeypatch.setattr(FakeCad, "execute", refuse)
    conn = _OrteloConnection(worker_kind=KIND, timeout=30)
    with pytest.raises(ExecutionError, match="the program did not start"):
        conn.open()
    assert cad[0].closed
