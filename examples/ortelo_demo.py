"""Ortelo through the in-process session worker: a live session with the CAD program.

The worker here plays the CAD program behind its automation interface: every object that a
call returns is registered under a handle, and the handle travels in its place. On our side the
connection turns attribute chains into operations and handles back into object proxies.
"""

import json
import math

from zandel.errors import ExecutionError
from zandel.external._ortelo import _OrteloConnection
from zandel.external._worker import session_worker

WORKER_KIND = "ortelo"


def show(label, value):
    print(f"  {label:10} {value}")


class Entity:
    def __init__(self, kind, points):
        self.kind, self.points, self.Layer = kind, points, "Sketch"


class OrteloInstance:
    """A tiny stand-in for the program on the worker, with its registry of handles."""

    def __init__(self, *, mode, timeout):
        self.handles = {}

    def open(self):
        show("opened", "fresh instance")
        return "ortelo-session-1"

    def register(self, obj):
        handle = len(self.handles) + 1
        self.handles[handle] = obj
        return {"__handle__": handle}

    def resolve(self, value):
        return self.handles[value["__handle__"]] if isinstance(value, dict) else value

    def execute(self, op):
        show("sent", json.dumps(op))
        target = self.handles.get(op.get("handle"), self)
        path, args = op["path"], [self.resolve(a) for a in op["args"]]
        if op["kind"] == "set":
            setattr(target, path, args[0])
            return {}
        if path == "__open__":
            return {}
        if path == "WorkingChart":
            return {"ret": self.register({"entities": []})}
        if path == "AddLine":
            entity = Entity("Line", args)
            target["entities"].append(entity)
            return {"ret": self.register(entity)}
        if path == "Count":
            return {"ret": len(target["entities"])}
        if path == "Item":
            return {"ret": self.register(target["entities"][args[0]])}
        if path == "Length":
            x1, y1, x2, y2 = target.points
            return {"ret": math.hypot(x2 - x1, y2 - y1)}
        if path == "Layer":
            return {"ret": target.Layer}
        if path == "Reach":
            x1, y1, x2, y2 = target.points
            return {"out": [[min(x1, x2), min(y1, y2)], [max(x1, x2), max(y1, y2)]], "ret": 0}
        if path == "Shadow":
            source, distance = args
            x1, y1, x2, y2 = source.points
            entity = Entity(source.kind, [x1, y1 + distance, x2, y2 + distance])
            target["entities"].append(entity)
            return {"ret": self.register(entity)}
        raise ExecutionError(f"Ortelo has no member {path!r}")

    def close(self):
        show("closed", "program ended")


def main():
    print("Ortelo live session")
    with session_worker(WORKER_KIND, OrteloInstance):
        connection = _OrteloConnection(worker_kind=WORKER_KIND, timeout=60)
        with connection:
            chart = connection.WorkingChart()
            show("got", repr(chart))
            line = chart.AddLine(0.0, 0.0, 3.0, 4.0)
            show("got", repr(line))
            show("got", line.Length())
            line.Layer = "Walls"
            show("got", line.Layer())
            show("got", line.Reach())
            shadow = chart.Shadow(line, 2.5)
            show("got", repr(shadow))
            for i in range(chart.Count()):
                show("got", f"{i}: {chart.Item(i).Layer()!r}")
            connection.Ink = "sepia"
            try:
                str(line.Length)
            except TypeError as refused:
                show("refused", refused)
            try:
                chart.Unfold()
            except ExecutionError as failed:
                show("failed", failed)


if __name__ == "__main__":
    main()
