"""Cost of one Ortelo remote operation on our side of the worker session.

A session whose ``_execute`` returns at once stands in for the worker, so what is measured is
our own work per operation: building the member path, encoding the arguments, building the
operation mapping, dispatching it, decoding and reshaping the answer. It is set against the
bare minimum in plain Python, the same mapping built by hand and handed to that ``_execute``
directly. For scale, the last column is the same work written as plain Python classes on the
same platform bases.

Rows: ``item(i)`` calls a member proxy made once beforehand (``item = proxy.Item``), so it is one
round trip and nothing else: encoding, dispatch, decoding and reshaping. ``proxy.Item(i)`` also
builds the member proxy at every call, and ``proxy.Layer = v`` is a property write. The target is
read off the ``item(i)`` row: our overhead, the time ours takes beyond plain (encoding, dispatch,
decoding, reshaping), at most 1.5 times the plain time. The ``ratio`` column, ours / plain, is
printed beside it.

The last row is a second baseline, not ours: the plain loop plus the call of the connection's
``_reshape(out, ret)`` on the answer's entries, as Python code has to make it. ``_reshape`` is the
platform's Python method and every operation of ours ends in a call of it, so its ratio is the
floor that the ``item(i)`` ratio cannot go below.

Run: .venv/bin/python benchmarks/ortelo_dispatch.py
"""

import time

from zandel.external._ortelo import _OrteloConnection
from zandel.external._worker import _PathTranslator, _RemoteProxy

N = 200_000
REPEATS = 9
TARGET = 1.5  # (ours - plain) / plain for one round trip (the item(i) row)


class InstantSession:
    """Answers every operation at once with the same mapping."""

    ANSWER = {"ret": 0}

    def _execute(self, op):
        return self.ANSWER


# --- the hot path written in Python, for scale only ---


class PyProxy(_RemoteProxy):
    def __init__(self, dispatcher, path=(), handle=None):
        super().__init__(dispatcher, path)
        self._handle = handle

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return type(self)(self._dispatcher, self._path + (name,), self._handle)

    def __call__(self, *args):
        return self._dispatcher._dispatch_call(".".join(self._path), args, handle=self._handle)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        path = ".".join(self._path + (name,))
        self._dispatcher._dispatch_call(path, (value,), handle=self._handle, kind="set")


class PyConnection(_PathTranslator):
    _proxy_class = PyProxy

    def _dispatch_call(self, path, args, handle=None, kind="call"):
        op = {"path": path, "args": self._encode(list(args)), "kind": kind}
        if handle is not None:
            op["handle"] = handle
        answer = self._session._execute(op)
        return self._reshape(self._decode(answer.get("out", [])), self._decode(answer.get("ret")))

    def _encode(self, value):
        if isinstance(value, PyProxy):
            return {"__handle__": value._handle}
        if isinstance(value, dict):
            raise TypeError(value)
        if isinstance(value, (list, tuple)):
            return [self._encode(v) for v in value]
        return value

    def _decode(self, value):
        if isinstance(value, dict) and len(value) == 1 and "__handle__" in value:
            return PyProxy(self, (), value["__handle__"])
        if isinstance(value, list):
            return [self._decode(v) for v in value]
        return value


# --- measuring ---


def best_ns_per_op(*loops):
    """The best time per operation of each loop, the loops taking turns so that a slower spell
    of the machine falls on all of them alike."""
    best = [None] * len(loops)
    for _ in range(REPEATS):
        for k, loop in enumerate(loops):
            start = time.perf_counter_ns()
            loop(N)
            elapsed = time.perf_counter_ns() - start
            best[k] = elapsed if best[k] is None or elapsed < best[k] else best[k]
    return [b / N for b in best]


def handle_proxy(connection_class):
    connection = connection_class(worker_kind="benchmark", timeout=60)
    connection._session = InstantSession()
    return connection._decode({"__handle__": 7})


def member_calls(proxy):
    item = proxy.Item

    def loop(n):
        for i in range(n):
            item(i)

    return loop


def calls(proxy):
    def loop(n):
        for i in range(n):
            proxy.Item(i)

    return loop


def writes(proxy):
    def loop(n):
        for i in range(n):
            proxy.Layer = i

    return loop


def main():
    execute = InstantSession()._execute

    def plain_calls(n):
        for i in range(n):
            execute({"path": "Item", "args": [i], "kind": "call", "handle": 7})

    def plain_writes(n):
        for i in range(n):
            execute({"path": "Layer", "args": [i], "kind": "set", "handle": 7})

    ours, twin = handle_proxy(_OrteloConnection), handle_proxy(PyConnection)
    reshape = ours._dispatcher._reshape

    def plain_reshaped_calls(n):
        for i in range(n):
            answer = execute({"path": "Item", "args": [i], "kind": "call", "handle": 7})
            reshape(answer.get("out", []), answer.get("ret"))

    rows = [
        ("item(i)", member_calls(ours), plain_calls, member_calls(twin)),
        ("proxy.Item(i)", calls(ours), plain_calls, calls(twin)),
        ("proxy.Layer = v", writes(ours), plain_writes, writes(twin)),
        ("plain + _reshape", plain_reshaped_calls, plain_calls, None),
    ]
    print(f"{'per operation':<18}{'ours ns':>10}{'plain ns':>10}{'ratio':>8}{'overhead':>10}"
          f"{'py twin ns':>12}")
    overheads = {}
    for label, ours_loop, plain_loop, twin_loop in rows:
        if twin_loop:
            ours_ns, plain_ns, twin_ns = best_ns_per_op(ours_loop, plain_loop, twin_loop)
            twin = f"{twin_ns:>12.1f}"
        else:
            (ours_ns, plain_ns), twin = best_ns_per_op(ours_loop, plain_loop), f"{'-':>12}"
        ratio = ours_ns / plain_ns
        overheads[label] = overhead = ratio - 1.0
        print(f"{label:<18}{ours_ns:>10.1f}{plain_ns:>10.1f}{ratio:>8.2f}{overhead:>10.2f}{twin}")
    print()
    print("ours: through _OrteloConnection and its proxies; plain: the same mapping built in")
    print("Python and handed to _execute directly; ratio: ours / plain; overhead: (ours - plain)")
    print("/ plain, the time beyond building the mapping and calling _execute; py twin: the same work")
    print("written as Python classes. item(i) calls a member proxy made once (item = proxy.Item):")
    print("encode, dispatch, decode, reshape; proxy.Item(i) also builds that member every time.")
    print("plain + _reshape is no operation of ours but the plain loop with the call of the")
    print("connection's _reshape that every operation ends in: the floor of the item(i) ratio.")
    overhead = overheads["item(i)"]
    met = "met" if overhead <= TARGET else "not met"
    print(f"target: item(i) overhead at most {TARGET:.2f} times plain: {overhead:.2f}, {met}")


if __name__ == "__main__":
    main()
