"""The toolkit's guard of recursions in C: RecursionError near the end of the thread's own stack,
whatever the interpreter's recursion limit, never a crash."""

import os
import resource
import subprocess
import sys
import textwrap

import pytest

# Recurses through Python and the guarded C function `depth` levels deep; prints how far it got.
SCRIPT = """
import sys, threading
from zandel._testing import _pyrt_probe as probe
sys.setrecursionlimit({limit})
reached = 0

def down(n):
    global reached
    reached = n
    if n < {depth}:
        probe.guarded_call(down, n + 1)

def run():
    try:
        down(0)
        print("result", reached)
    except RecursionError as error:
        print("RecursionError", reached, error)
"""

RUNNERS = {
    "main": "run()",
    "thread": "t = threading.Thread(target=run); t.start(); t.join()",
    "256 KiB thread": "threading.stack_size(256 * 1024)\n"
    "t = threading.Thread(target=run); t.start(); t.join()",
    "64 MiB thread": "threading.stack_size(64 * 1024 * 1024)\n"
    "t = threading.Thread(target=run); t.start(); t.join()",
}


def outcome(runner, limit=1_000_000, depth=100_000, stack_limit=None):
    """The words the script prints; it must end by itself, not by a signal."""

    def lower_stack_limit():
        resource.setrlimit(resource.RLIMIT_STACK, (stack_limit, resource.RLIM_INFINITY))

    code = SCRIPT.format(limit=limit, depth=depth) + RUNNERS[runner] + "\n"
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=300,
        preexec_fn=lower_stack_limit if stack_limit else None,
    )
    assert done.returncode == 0, (done.returncode, done.stderr[-3000:])
    return done.stdout.split(maxsplit=2)


@pytest.mark.parametrize("runner", RUNNERS)
def test_deep_recursion_in_c_ends_in_recursion_error(runner):
    word, reached, message = outcome(runner)
    assert word == "RecursionError"
    assert 0 < int(reached) < 100_000
    assert message.strip() == "maximum recursion depth exceeded in a guarded call"


def test_the_guard_follows_each_threads_own_stack():
    small = int(outcome("256 KiB thread")[1])
    large = int(outcome("64 MiB thread")[1])
    assert 8 * small < large


def test_the_main_thread_follows_its_stack_limit():
    low = outcome("main", stack_limit=2 * 1024 * 1024)
    assert low[0] == "RecursionError"
    assert int(low[1]) < int(outcome("main")[1])


@pytest.mark.parametrize("runner", ["main", "thread"])
def test_the_interpreters_limit_still_counts(runner):
    word, reached, message = outcome(runner, limit=1000)
    assert word == "RecursionError"
    assert int(reached) < 1000
    assert message.startswith("maximum recursion depth exceeded")


# The sanitizers' frames are several times larger, so a 256 KiB thread holds fewer levels there.
SMALL_THREAD_DEPTH = 50 if os.environ.get("ZANDEL_SANITIZED") == "1" else 100


@pytest.mark.parametrize(
    "runner, depth", [("main", 500), ("thread", 500), ("256 KiB thread", SMALL_THREAD_DEPTH)]
)
def test_moderate_depth_runs_to_the_end(runner, depth):
    assert outcome(runner, limit=10_000, depth=depth)[:2] == ["result", str(depth)]
