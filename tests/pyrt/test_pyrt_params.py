"""Arguments read by name, the toolkit's calls of any length, and the positional form of a
signature."""

import pytest

from zandel._testing import _pyrt_probe as probe


def twin(a, b=2, *args, c, d=4, **kw):
    return a, b, c, d, args, kw


@pytest.mark.parametrize("args, kwargs", [
    ((1,), {"c": 3}),
    ((1, 5, 6, 7), {"c": 3, "d": 8}),
    ((), {"a": 1, "b": 5, "c": 3, "x": 9}),
    ((1,), {"d": 8, "c": 3, "z": 0, "y": 1}),
])
def test_each_kind_of_parameter_is_read_by_its_name(args, kwargs):
    assert probe.read_by_name(*args, **kwargs) == twin(*args, **kwargs)


@pytest.mark.parametrize("signature", [
    "(a, b=2, *args, c, d=4, **kw)",
    # Other defaults and annotations leave every name where it was.
    "(a: int = 0, b=None, *args, c=1, d, **kw) -> tuple",
])
def test_a_function_of_the_same_layout_shares_the_group(signature):
    reader = probe.make_reader(signature)
    assert reader(1, 5, 6, c=3, d=8, e=9) == (1, 5, 3, 8, (6,), {"e": 9})
    assert probe.read_by_name(1, c=3) == twin(1, c=3)


@pytest.mark.parametrize("signature, message", [
    ("(a, b, *args, c, e, **kw)", "no parameter 'd' in reader()"),
    ("(a, b, *args, c, d)", "no parameter 'kw' in reader()"),
    ("(b, a, *args, c, d, **kw)",
     "parameter 'a' of reader() is at position 1, but at 0 in another function that reads it"),
    ("(a, b, *args, d, c, **kw)",
     "parameter 'c' of reader() is at position 3, but at 2 in another function that reads it"),
])
def test_a_name_that_is_missing_or_elsewhere_refuses_the_function(signature, message):
    with pytest.raises(ValueError) as raised:
        probe.make_reader(signature)
    assert str(raised.value) == message
    # The refusal left the positions as they were for the functions already made.
    assert probe.read_by_name(1, 5, 6, c=3) == twin(1, 5, 6, c=3)


class Taker:
    def take(self, *args):
        return args


@pytest.mark.parametrize("count", [0, 1, 15, 16, 17, 40])
def test_calls_of_any_length(count):
    args = tuple(range(count))
    assert probe.call_with(lambda *a: a, *args) == args
    assert probe.call_take(Taker(), *args) == args


@pytest.mark.parametrize("signature, positional", [
    ("(self, a, *, b: int = 1) -> None", "(self, a, b: int = 1) -> None"),
    ("(*, b)", "(b)"),
    ("(a, s='*, ', *, b)", "(a, s='*, ', b)"),
])
def test_positional_form_drops_the_bare_star(signature, positional):
    assert probe.positional_form(signature) == positional


@pytest.mark.parametrize("signature", ["(a, b)", "(a, *args, b)", "(a, s='*, ')"])
def test_positional_form_needs_a_bare_star(signature):
    with pytest.raises(ValueError, match="without a bare"):
        probe.positional_form(signature)
