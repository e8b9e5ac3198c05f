"""Encoding and decoding deeply nested values: a result or RecursionError, never a crash, whatever
the recursion limit and in whichever thread."""

import subprocess
import sys
import textwrap

import pytest

# Builds a value `depth` levels deep around a handle proxy (or its marker, for decoding) inside
# run(), converts it and prints the outcome: the depth of the result and what lies at its bottom.
SCRIPT = """
import sys, threading
from zandel.external import _ortelo
sys.setrecursionlimit({limit})

class Echo:
    def _execute(self, op):
        return {{"ret": op["args"][0]}}

class Overriding(_ortelo._OrteloConnection):
    def _encode(self, value):
        return super()._encode(value)

    def _decode(self, value):
        return super()._decode(value)

class Delegating(_ortelo._OrteloConnection):
    def __getattribute__(self, name):
        return super().__getattribute__(name)

def run():
    conn = {connection}(worker_kind="deep", timeout=5)
    conn._session = Echo()
    value = {leaf}
    for _ in range({depth}):
        value = {wrap}
    try:
        result = {operation}
    except RecursionError as error:
        print("RecursionError", error)
        return
    levels = 0
    while isinstance(result, list):
        (result,) = result
        levels += 1
    print("result", levels, type(result).__name__, result["__handle__"]
          if type(result) is dict else result._handle)
"""

PROXY = "_ortelo._OrteloProxy(conn, (), 5)"
MARKER = '{"__handle__": 5}'
# operation, leaf, wrapping, bottom of the result
OPERATIONS = {
    "_encode list": ("conn._encode(value)", PROXY, "[value]", "dict 5"),
    "_encode tuple": ("conn._encode(value)", PROXY, "(value,)", "dict 5"),
    "_decode": ("conn._decode(value)", MARKER, "[value]", "_OrteloProxy 5"),
    "call": ("conn.Add(*value)", PROXY, "(value,)", "_OrteloProxy 5"),
}

RECURSION_ERROR = "RecursionError maximum recursion depth exceeded"

RUNNERS = {
    "main": "run()",
    "thread": "t = threading.Thread(target=run); t.start(); t.join()",
    "256 KiB thread": "threading.stack_size(256 * 1024)\n"
    "t = threading.Thread(target=run); t.start(); t.join()",
}


def outcome(runner, connection, operation, depth, limit):
    call, leaf, wrap, _ = OPERATIONS[operation]
    code = SCRIPT.format(
        limit=limit, depth=depth, connection=connection, operation=call, leaf=leaf, wrap=wrap
    )
    code += RUNNERS[runner] + "\n"
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, (done.returncode, done.stderr[-3000:])
    return done.stdout.strip()


def levels_of(operation, depth):
    """What the script prints for a result: a call unpacks one level into its arguments."""
    return f"result {depth - 1 if operation == 'call' else depth} {OPERATIONS[operation][3]}"


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("runner", RUNNERS)
def test_our_own_conversion_gives_the_result_at_any_depth(runner, operation):
    depth = 100_000
    got = outcome(runner, "_ortelo._OrteloConnection", operation, depth, 1_000_000)
    assert got == levels_of(operation, depth)


@pytest.mark.parametrize("operation", OPERATIONS)
def test_our_own_method_found_through_a_lookup_of_the_callers_gives_the_result(operation):
    depth = 100_000
    assert outcome("main", "Delegating", operation, depth, 1_000_000) == levels_of(operation, depth)


@pytest.mark.parametrize("operation", ["_encode list", "_decode", "call"])
@pytest.mark.parametrize("runner", RUNNERS)
def test_an_overriding_conversion_ends_in_recursion_error(runner, operation):
    assert outcome(runner, "Overriding", operation, 100_000, 1_000_000) == RECURSION_ERROR


@pytest.mark.parametrize("connection", ["_ortelo._OrteloConnection", "Overriding"])
@pytest.mark.parametrize("operation", ["_encode tuple", "_decode"])
def test_the_default_limit_still_ends_in_recursion_error(connection, operation):
    assert outcome("main", connection, operation, 100_000, 1000).startswith(RECURSION_ERROR)


@pytest.mark.parametrize(
    "runner, connection, limit",
    [
        ("main", "_ortelo._OrteloConnection", 1000),
        ("256 KiB thread", "_ortelo._OrteloConnection", 1000),
        ("main", "Overriding", 10_000),
        ("thread", "Overriding", 10_000),
    ],
)
@pytest.mark.parametrize("operation", ["_encode tuple", "call"])
def test_moderate_depth_gives_the_result(runner, connection, limit, operation):
    assert outcome(runner, connection, operation, 500, limit) == levels_of(operation, 500)


def test_an_error_midway_leaves_the_recursion_count_as_it_was(connection):
    class Failing(list):
        def __iter__(self):
            raise KeyError("midway")

    value = [[1, [2, (3,), [Failing()]]]]
    for _ in range(2 * sys.getrecursionlimit()):
        with pytest.raises(KeyError):
            connection._encode(value)
        with pytest.raises(KeyError):
            connection._decode(value)
    deep = 1
    for _ in range(500):
        deep = [deep]
    assert connection._decode(connection._encode(deep)) == deep
