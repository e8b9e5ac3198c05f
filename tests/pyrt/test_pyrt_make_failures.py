"""A function whose making fails part-way keeps nothing it had already taken."""

import sys

import pytest

FAILING = [
    "(a=HELD, b=nowhere)",
    "(a=HELD, *, k=HELD, m=nowhere)",
    "(a=HELD, *args, k=HELD, m=Color.PURPLE, **kw)",
    "(*, k=HELD, m=(1, 2), n=nowhere)",
    "(a=HELD, b=HELD, c=1 +)",
]


@pytest.mark.parametrize("signature", FAILING)
def test_failed_make_releases_the_defaults_it_evaluated(probe, monkeypatch, signature):
    held = object()
    monkeypatch.setattr(probe, "HELD", held, raising=False)
    before = sys.getrefcount(held)
    for _ in range(20):
        with pytest.raises(ValueError, match=r"Builder\.make"):
            probe.make_function(signature, "Builder.make")
    assert sys.getrefcount(held) == before


def test_made_function_holds_its_defaults_until_it_goes(probe, monkeypatch):
    held = object()
    monkeypatch.setattr(probe, "HELD", held, raising=False)
    before = sys.getrefcount(held)
    made = probe.make_function("(a=HELD, *, k=HELD)", "Builder.make")
    assert made.__defaults__ == (held,) and made.__kwdefaults__ == {"k": held}
    assert sys.getrefcount(held) == before + 2
    del made
    assert sys.getrefcount(held) == before
