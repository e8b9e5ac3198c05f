"""No C++ exception leaves a slot of ours except as the Python error it stands for, and a
function whose default fails to evaluate keeps no reference to its parameter names."""

import sys

import pytest

from zandel._testing import _pyrt_probe as probe

# The kind of C++ exception thrown, the Python error it stands for, and that error's text.
KINDS = [
    ("bad_alloc", MemoryError, ""),
    ("runtime_error", SystemError, ": slot failed"),
    ("python_error", KeyError, "'slot key'"),
    ("python_error_unset", SystemError, ": failed without an exception"),
    ("error_already_set", LookupError, "slot lookup"),
    ("value_error", ValueError, "slot value"),
    ("unknown", SystemError, ": unknown C++ exception"),
]

SLOTS = {
    "function": lambda kind: probe.throw_in_function(kind),
    "repr": lambda kind: repr(probe.slot_thrower(kind)),
    "next": lambda kind: next(probe.slot_thrower(kind)),
    "call": lambda kind: probe.slot_thrower(kind)(1, k=2),
    "hash": lambda kind: hash(probe.slot_thrower(kind)),
    "getter": lambda kind: probe.slot_thrower(kind).value,
    "setter": lambda kind: setattr(probe.slot_thrower(kind), "value", 1),
}


@pytest.mark.parametrize("slot", SLOTS)
@pytest.mark.parametrize("kind, error, text", KINDS)
def test_cxx_exception_in_a_slot_is_the_python_error(slot, kind, error, text):
    with pytest.raises(error) as caught:
        SLOTS[slot](kind)
    assert type(caught.value) is error
    assert str(caught.value).endswith(text) and (text or not str(caught.value))


@pytest.mark.parametrize("kind, error, text", KINDS)
def test_cxx_exception_in_a_deallocator_is_unraisable(monkeypatch, kind, error, text):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    probe.slot_thrower(kind, True)
    assert [type(s.exc_value) for s in seen] == [error]
    assert str(seen[0].exc_value).endswith(text)
    assert repr(probe.slot_thrower("nothing", True)) == "<thrower>"


@pytest.mark.parametrize(
    "signature",
    [
        "(a, *, leak_probe_name, bad=undefined_default)",
        "(a, *leak_probe_name, bad=undefined_default)",
        "(a, *leak_probe_name, k, bad=undefined_default, **kw)",
    ],
)
def test_failing_default_keeps_no_parameter_name(signature):
    name = sys.intern("leak_probe_name")
    before = sys.getrefcount(name)
    for _ in range(50):
        with pytest.raises(ValueError, match="bad.*cannot be evaluated"):
            probe.make_function(signature, "f")
    assert sys.getrefcount(name) == before
