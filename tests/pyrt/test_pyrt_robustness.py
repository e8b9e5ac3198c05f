"""Repeated calls leak neither memory nor references.

Each case runs 100,000 times after a warm-up. Traced memory must not grow beyond a small slack,
and the reference counts of every object the case passes, binds as a default or names as a
keyword must be what they were before.
"""

import gc
import inspect
import os
import sys
import tracemalloc
import weakref

import pytest

from zandel._testing import _pyrt_probe as probe

# Under the sanitizers a call costs tens of times more (a thrown C++ exception far more); a few
# thousand rounds still take every path under their eyes and keep the reference counts exact,
# while the plain runs keep the count that makes a slow leak of memory show.
CALLS = 5_000 if os.environ.get("ZANDEL_SANITIZED") == "1" else 100_000
SLACK = 64 * 1024


class Marker:
    """An argument whose reference count nothing else touches."""


A, B, C, K, X = (Marker() for _ in range(5))
DEFAULT_B, DEFAULT_M = Marker(), Marker()

full = probe.make_function("(a, b=2, *args, k, m=5, **kw)", "full")
full.__defaults__ = (DEFAULT_B,)
full.__kwdefaults__ = {"m": DEFAULT_M}
positional = probe.make_function("(a, b, c)", "positional")
optional = probe.make_function("(a, b=2, *, k=3)", "optional")
optional.__defaults__ = OPTIONAL_DEFAULTS = (DEFAULT_B,)
optional.__kwdefaults__ = OPTIONAL_KWDEFAULTS = {"k": DEFAULT_M}
many = probe.make_function(
    "(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r=1, *args, **kw)", "many"
)
keyword_only = probe.make_function("(a, *, k, m, n)", "keyword_only")

plain = probe.Plain()
child = probe.Child()


class GrandChild(probe.Child):
    def greet(self):
        return "grand+" + super().greet()


grandchild = GrandChild()
bound_echo = plain.echo


def _swallow(call, error):
    def run():
        try:
            call()
        except error:
            pass

    return run


CASES = {
    "defaults and kwargs": lambda: full(A, k=K, extra=X),
    "all kinds bound": lambda: full(A, B, C, A, k=K, m=B, extra=X, more=C),
    "positional exactly": lambda: positional(A, B, C),
    "positional by keyword": lambda: positional(A, c=C, b=B),
    "positional defaults": lambda: optional(A),
    "keyword-only given": lambda: optional(A, B, k=K),
    "splatted": lambda: full(*(A, B, C), **{"k": K, "extra": X}),
    "more than inline locals": lambda: many(*[A] * 17, B, C, z=X),
    "unexpected keyword": _swallow(lambda: positional(A, B, C, z=X), TypeError),
    "multiple values": _swallow(lambda: positional(A, B, a=X), TypeError),
    "too many positional": _swallow(lambda: positional(A, B, C, X), TypeError),
    "too many with keyword-only": _swallow(lambda: optional(A, B, C, k=K), TypeError),
    "missing positional": _swallow(lambda: positional(A), TypeError),
    "missing keyword-only": _swallow(lambda: keyword_only(A, m=K), TypeError),
    "keywords not strings": _swallow(lambda: full(A, **{1: X}), TypeError),
    "not a mapping": _swallow(lambda: full(A, **A), TypeError),
    "C++ exception": _swallow(probe.raise_cpp_error, SystemError),
    "pybind11 exception": _swallow(probe.raise_value_error, ValueError),
    "Python exception": _swallow(probe.raise_through_pyrt, KeyError),
    "no value": _swallow(probe.return_nothing, SystemError),
    "global lookup": probe.global_value,
    "method": lambda: plain.echo(A, scale=K),
    "bound method": lambda: bound_echo(A),
    "method error": _swallow(lambda: plain.echo(A, B), TypeError),
    "super": child.greet,
    "super from Python subclass": grandchild.greet,
    "class method": probe.Square.unit,
    "property": lambda: probe.Square().name,
    "enum default": lambda: probe.Outer().pick(flag=K),
    "attributes": lambda: (full.__defaults__, full.__kwdefaults__, full.__annotations__,
                           full.__name__, full.__qualname__, full.__doc__, full.__module__),
    "defaults reassigned": lambda: (
        setattr(optional, "__defaults__", OPTIONAL_DEFAULTS),
        setattr(optional, "__kwdefaults__", OPTIONAL_KWDEFAULTS),
        delattr(full, "__doc__"),
        setattr(full, "__qualname__", "full"),
    ),
}

# Building a Signature is slow in inspect itself; fewer rounds say as much.
SLOW_CASES = {
    "signature": lambda: inspect.signature(full),
    "signature of bound method": lambda: inspect.signature(bound_echo),
    "function made and dropped": lambda: probe.make_function("(a, b=ET.ParseError, *, k=())", "f"),
}


def _watched(case):
    objects = [A, B, C, K, X, DEFAULT_B, DEFAULT_M, full, positional, optional, many, plain]
    objects += [full.__defaults__, full.__kwdefaults__, OPTIONAL_DEFAULTS, OPTIONAL_KWDEFAULTS]
    code = getattr(case, "__code__", None)
    constants = code.co_consts if code else ()
    objects += [c for c in constants if isinstance(c, (str, tuple)) and c]
    return objects


def _run(case, rounds):
    for _ in range(rounds):
        case()


def _check(case, rounds):
    _run(case, 1000)
    watched = _watched(case)
    gc.collect()
    counts = [sys.getrefcount(o) for o in watched]
    tracemalloc.start()
    try:
        _run(case, 1000)
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        _run(case, rounds)
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert after - before < SLACK
    assert [sys.getrefcount(o) for o in watched] == counts


@pytest.mark.parametrize("name", CASES)
def test_repeated_calls_do_not_leak(name):
    _check(CASES[name], CALLS)


@pytest.mark.parametrize("name", SLOW_CASES)
def test_repeated_introspection_does_not_leak(name):
    _check(SLOW_CASES[name], CALLS // 10)


@pytest.mark.parametrize(
    "close_cycle",
    [
        lambda f: setattr(f, "me", f),
        lambda f: setattr(f, "__defaults__", (f,)),
        lambda f: setattr(f, "__kwdefaults__", {"k": f}),
        lambda f: f.__annotations__.__setitem__("a", f),
        lambda f: setattr(f, "__doc__", [f]),
        lambda f: setattr(f, "__module__", [f]),
    ],
)
def test_function_in_a_cycle_is_collected(close_cycle):
    f = probe.make_function("(a=1, *, k=2)", "f")
    close_cycle(f)
    ref = weakref.ref(f)
    del f
    gc.collect()
    assert ref() is None
