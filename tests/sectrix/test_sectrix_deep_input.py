"""OutputFileParser.raw_results on deep documents: a result or RecursionError, never a crash,
whatever the recursion limit and in whichever thread."""

import io
import subprocess
import sys
import textwrap

import pytest

from zandel.external.sectrix import sectrix

Parser = sectrix.OutputFileParser

# Parses a document `depth` elements deep inside run() and prints the outcome of raw_results.
SCRIPT = """
import io, sys, threading
from zandel.external.sectrix import sectrix
sys.setrecursionlimit({limit})

class Overriding(sectrix.OutputFileParser):
    @classmethod
    def _element_to_dict(cls, e):
        return super()._element_to_dict(e)

parser_class = {parser}

def run():
    d = {depth}
    parser = parser_class(io.BytesIO(b"<d>" * d + b"x" + b"</d>" * d))
    try:
        result = parser.raw_results()
    except RecursionError as error:
        print("RecursionError", error)
        return
    levels = 0
    while isinstance(result, dict):
        (value,) = result.values()
        result = value[0] if isinstance(value, list) else value
        levels += 1
    print("result", levels, result)
"""

RUNNERS = {
    "main": "run()",
    "thread": "t = threading.Thread(target=run); t.start(); t.join()",
    "256 KiB thread": "threading.stack_size(256 * 1024)\n"
    "t = threading.Thread(target=run); t.start(); t.join()",
}


# Serialises a store that holds records nested `depth` deep, each one written as a mapping that
# holds the next.
STORE_SCRIPT = """
import sys, threading
from zandel.external.sectrix import sectrix
sys.setrecursionlimit(1_000_000)

class Record:
    def __init__(self, inner):
        self.inner = inner

    def _serialize(self):
        return {{"inner": self.inner}}

def run():
    record = None
    for _ in range({depth}):
        record = Record(record)
    model = sectrix._Model()
    model._check_member_list.append(record)
    try:
        model._serialize()
    except RecursionError as error:
        print("RecursionError", error)
    else:
        print("result")
"""


def run_script(code, runner):
    """What the script prints; it must end by itself, not by a signal."""
    code = textwrap.dedent(code) + RUNNERS[runner] + "\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, (done.returncode, done.stderr[-3000:])
    return done.stdout.strip()


def outcome(runner, parser, depth, limit):
    return run_script(SCRIPT.format(limit=limit, depth=depth, parser=parser), runner)


@pytest.mark.parametrize("runner", RUNNERS)
def test_our_own_conversion_gives_the_result_at_any_depth(runner):
    assert outcome(runner, "sectrix.OutputFileParser", 100_000, 1_000_000) == "result 100000 x"


@pytest.mark.parametrize("runner", RUNNERS)
def test_an_overriding_conversion_ends_in_recursion_error(runner):
    assert outcome(runner, "Overriding", 100_000, 1_000_000) == (
        "RecursionError maximum recursion depth exceeded while converting an element to a dict"
    )


@pytest.mark.parametrize("parser", ["sectrix.OutputFileParser", "Overriding"])
def test_the_default_limit_still_ends_in_recursion_error(parser):
    assert outcome("main", parser, 100_000, 1000).startswith(
        "RecursionError maximum recursion depth exceeded"
    )


@pytest.mark.parametrize(
    "runner, parser, depth, limit",
    [
        ("main", "sectrix.OutputFileParser", 500, 1000),
        ("256 KiB thread", "sectrix.OutputFileParser", 500, 1000),
        ("main", "Overriding", 500, 10_000),
        ("thread", "Overriding", 500, 10_000),
    ],
)
def test_moderate_depth_gives_the_result(runner, parser, depth, limit):
    assert outcome(runner, parser, depth, limit) == f"result {depth} x"


@pytest.mark.parametrize("runner", RUNNERS)
def test_deeply_nested_records_end_in_recursion_error(runner):
    assert run_script(STORE_SCRIPT.format(depth=100_000), runner) == (
        "RecursionError maximum recursion depth exceeded while encoding a JSON object"
    )
    assert run_script(STORE_SCRIPT.format(depth=50), runner) == "result"


class Node:
    """An element of the caller's own: children by iteration, which may run `on_iter` first."""

    def __init__(self, tag, children=(), text=None, on_iter=None):
        self.tag, self.text, self.children, self.on_iter = tag, text, list(children), on_iter

    def __iter__(self):
        if self.on_iter:
            self.on_iter()
        return iter(self.children)


def test_each_child_is_converted_by_the_method_found_for_it_then():
    class Swapping(Parser):
        pass

    def swap():
        Swapping._element_to_dict = classmethod(lambda cls, e: {"swapped": e.tag})

    parser = Swapping(io.StringIO("<a/>"))
    parser._root = Node("a", [Node("b", [Node("c", text="1")], on_iter=swap), Node("d", text="2")])
    assert parser.raw_results() == {"a": [{"b": [{"swapped": "c"}]}, {"swapped": "d"}]}


def test_an_error_midway_leaves_the_recursion_count_as_it_was():
    def fail():
        raise KeyError("midway")

    parser = Parser(io.StringIO("<a/>"))
    parser._root = Node("a", [Node("b", [Node("c", [Node("e", on_iter=fail)])])])
    limit = sys.getrecursionlimit()
    for _ in range(2 * limit):
        with pytest.raises(KeyError):
            parser.raw_results()
    assert Parser(io.StringIO("<a>" * 500 + "</a>" * 500)).raw_results()
