"""Shared pieces of the toolkit tests: the probe module and Python twins of its functions.

A twin is a real `def` with the same signature text, `__qualname__` and `__module__` as a
toolkit function, compiled under `from __future__ import annotations` (so that its annotations
are texts too) and returning its bound values in the order the toolkit reports them.
"""

import ast

import pytest

from zandel._testing import _pyrt_probe


def _bound_names(signature):
    args = ast.parse(f"def f{signature}: pass").body[0].args
    names = [a.arg for a in args.args] + [a.arg for a in args.kwonlyargs]
    names += [a.arg for a in (args.vararg, args.kwarg) if a is not None]
    return names


def _make_twin(signature, qualname):
    """A def with this signature, named and placed like `_pyrt_probe.make_function` names it."""
    name = qualname.rpartition(".")[2]
    body = "".join(f"{n}, " for n in _bound_names(signature))
    source = f"from __future__ import annotations\ndef {name}{signature}:\n    return ({body})\n"
    namespace = {k: v for k, v in vars(_pyrt_probe).items() if not k.startswith("__")}
    namespace["__name__"] = _pyrt_probe.__name__
    exec(compile(source, "<twin>", "exec"), namespace)
    twin = namespace[name]
    twin.__qualname__ = qualname
    return twin


def _outcome(call):
    """What a call produces: ("ok", result) or (exception type, message)."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - the comparison is the point
        return (type(error), str(error))


@pytest.fixture(scope="session")
def probe():
    return _pyrt_probe


@pytest.fixture(scope="session")
def make_twin():
    return _make_twin


@pytest.fixture(scope="session")
def outcome():
    return _outcome
