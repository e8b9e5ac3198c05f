"""Signature texts: what Python accepts in a def is read as Python reads it; the rest is refused."""

import inspect

import pytest

ACCEPTED = [
    "( )",
    "(a,)",
    "(a, b = 2 ,)",
    "(*args,)",
    "(**kw,)",
    "(*, k,)",
    "(a: Dict[str, int] = None, b: Callable[[int, str], Tuple[int, ...]] = None)",
    "(a='x, y', b=')', c=\"(\", d='=', e: 'a=b' = ':')",
    "(a='it\\'s', b=\"say \\\"hi\\\"\", c='tab\\there\\nnext\\\\', d='K\u00f6ln')",
    "(a=+1, b=-2, c=1_000, d=.5, e=1., f=-0.0, g=1E3, h=2.5e-3)",
    "(a=(), b=(1,), c=(1), d=((),), e=(None, True, (False, 'x')))",
    "(a=Color.RED, b=Outer.Inner.A, c=len, d=TARGET, e=ET)",
    "(a=None, *args: 'int', b, c=None, **kwargs: 'str') -> 'Tuple[int, str]'",
]

REFUSED = [
    "",
    "a, b",
    "(a",
    "(a))",
    "(a) extra",
    "(a) ->",
    "(,)",
    "(a,,b)",
    "(a=1, b)",
    "(a, a)",
    "(a, *, k, k)",
    "(*)",
    "(*, **kw)",
    "(*,)",
    "(a, *, *, b)",
    "(*a, *b)",
    "(*a, *, b)",
    "(**kw, a)",
    "(**kw, **other)",
    "(*args=1)",
    "(**kw=())",
    "(1a)",
    "(a b)",
    "(def)",
    "(None)",
    "(a:)",
    "(a=)",
    "(a='unterminated)",
]


@pytest.mark.parametrize("signature", ACCEPTED)
def test_accepted_text_reads_as_def(probe, make_twin, outcome, signature):
    made = probe.make_function(signature, "func")
    twin = make_twin(signature, "func")
    assert inspect.signature(made) == inspect.signature(twin)
    assert made.__annotations__ == twin.__annotations__
    assert made.__defaults__ == twin.__defaults__ and made.__kwdefaults__ == twin.__kwdefaults__
    for mine, theirs in zip(made.__defaults__ or (), twin.__defaults__ or ()):
        assert type(mine) is type(theirs) and repr(mine) == repr(theirs)  # 1 vs 1.0, -0.0 vs 0.0
    assert outcome(lambda: made(1, b=2, k=3)) == outcome(lambda: twin(1, b=2, k=3))


@pytest.mark.parametrize("signature", REFUSED)
def test_refused_text_names_the_function(probe, signature):
    with pytest.raises(SyntaxError):
        compile(f"def f{signature}: pass", "<check>", "exec")
    with pytest.raises(ValueError, match=r"Builder\.make"):
        probe.make_function(signature, "Builder.make")


@pytest.mark.parametrize("signature", ["(a, /)", "(a, /, b)", "(a, /, *, k)"])
def test_positional_only_is_refused(probe, signature):
    with pytest.raises(ValueError, match=r"Builder\.make.*positional-only"):
        probe.make_function(signature, "Builder.make")


def test_default_that_cannot_be_evaluated(probe):
    with pytest.raises(ValueError, match=r"Builder\.make.*'nowhere' is not defined") as raised:
        probe.make_function("(a=nowhere)", "Builder.make")
    assert isinstance(raised.value.__cause__, NameError)
    with pytest.raises(ValueError, match=r"Builder\.make") as raised:
        probe.make_function("(a=Color.PURPLE)", "Builder.make")
    assert isinstance(raised.value.__cause__, AttributeError)


def test_dotted_default_is_looked_up_when_made(probe, monkeypatch):
    monkeypatch.setattr(probe, "TARGET", 5)
    made = probe.make_function("(a=TARGET)", "func")
    monkeypatch.setattr(probe, "TARGET", 6)
    assert made.__defaults__ == (5,)
    assert probe.make_function("(a=Color.CRIMSON)", "func").__defaults__[0] is probe.Color.RED
