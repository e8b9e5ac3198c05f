"""Argument binding of toolkit functions, compared call by call with real defs.

Every signature is called in every shape, on the toolkit function and on its twin def; the two
must agree on the bound values or on the exception's type and text, word for word.
"""

import functools
import types

import pytest

SIGNATURES = [
    "()",
    "(a)",
    "(a, b)",
    "(a, b, c, d)",
    "(a, b=2)",
    "(a, b, c=3, d=4)",
    "(a=1, b=2)",
    "(*args)",
    "(**kw)",
    "(*args, **kw)",
    "(a, *args)",
    "(a, *args, k=1)",
    "(*, k)",
    "(*, k, m, n)",
    "(*, k=1, m=2)",
    "(a, *, k)",
    "(a, b=2, *, k, m=5)",
    "(a, b, c, d, *, k, m, n, o)",
    "(a, b=2, *args, k, m=5, **kw)",
    "(self, a, b=2)",
    "(a: int, b: 'str' = 'x', *args: int, k: float = 1e-05, **kw: dict) -> None",
    "(a, b=(), *, k=None, m='x', n=ET.ParseError, o=(1, 'two', 3.5, True))",
    "(alpha, beta=2, *gammas, delta, epsilon=5, **zetas)",
]

# Call shapes, as the text after the callee. N() makes a keyword name that is equal to, but not
# the same object as, the parameter's interned name; S is a str subclass.
CALLS = [
    "()",
    "(1)",
    "(1, 2)",
    "(1, 2, 3)",
    "(1, 2, 3, 4)",
    "(1, 2, 3, 4, 5)",
    "(1, 2, 3, 4, 5, k=6)",
    "(1, 2, 3, 4, 5, k=6, m=7)",
    "(1, 2, 3, 4, 5, z=6)",
    "(*range(18))",
    "(1, k=2)",
    "(k=1)",
    "(n=1)",
    "(k=1, m=2, n=3)",
    "(1, 2, 3, 4, k=5)",
    "(1, 2, 3, 4, k=5, m=6)",
    "(1, 2, 3, 4, k=5, m=6, n=7, o=8)",
    "(a=1)",
    "(b=2)",
    "(d=4)",
    "(a=1, b=2, c=3, d=4)",
    "(1, a=2)",
    "(1, 2, b=3)",
    "(z=1)",
    "(z=1, a=2)",
    "(1, z=2, a=3)",
    "(1, a=2, z=3)",
    "(1, k=2, z=3)",
    "(self=1)",
    "(1, self=2)",
    "(**{'args': 1})",
    "(1, 2, kw={}, args=())",
    "(**{1: 2})",
    "(1, **{'k': 2, 3: 4})",
    "(**1)",
    "(*1)",
    "(a=1, **{'a': 2})",
    "(*(1, 2), **{'k': 3, 'm': 4})",
    "(**{N('a'): 1, N('k'): 2})",
    "(**{N('alpha'): 1, N('delta'): 2, N('omega'): 3})",
    "(1, **{N('alpha'): 2})",
    "(S('alpha'), delta=S('delta'))",
    "(**{S('alpha'): 1, S('delta'): 2})",
    "(**{S('unknown'): 1})",
]


class S(str):
    pass


def N(text):
    return "".join(list(text))


@pytest.fixture(scope="module")
def pair(probe, make_twin):
    """The toolkit function and the twin def of a signature, made once per signature."""

    @functools.cache
    def get(signature, qualname="Holder.func"):
        return probe.make_function(signature, qualname), make_twin(signature, qualname)

    return get


def _call(callee, shape):
    return eval(f"f{shape}", {"f": callee, "N": N, "S": S})


@pytest.mark.parametrize("shape", CALLS)
@pytest.mark.parametrize("signature", SIGNATURES)
def test_binds_as_def(pair, outcome, signature, shape):
    made, twin = pair(signature)
    assert outcome(lambda: _call(made, shape)) == outcome(lambda: _call(twin, shape))


METHOD_SIGNATURES = [
    "()",
    "(self)",
    "(self, a)",
    "(self, a, b=2)",
    "(self=0, a=1)",
    "(*args)",
    "(self, *args, **kw)",
    "(self, a, *, k)",
    "(self, a, b, c, *, k, m)",
    "(self, a, b=2, *args, k, m=5, **kw)",
]

METHOD_CALLS = [
    "()",
    "(1)",
    "(1, 2)",
    "(1, 2, 3)",
    "(1, 2, 3, 4)",
    "(1, 2, 3, 4, k=5)",
    "(k=1)",
    "(a=1)",
    "(self=1)",
    "(1, a=2)",
    "(z=1)",
    "(**1)",
    "(*1)",
]


@pytest.fixture(scope="module")
def method_class(probe, make_twin):
    """Holds, per signature, the toolkit function and its twin as methods of one class "C"."""

    class C:
        pass

    @functools.cache
    def get(signature):
        made = probe.make_function(signature, "C.m")
        twin = make_twin(signature, "C.m")
        index = len(C.__dict__)
        setattr(C, f"made{index}", made)
        setattr(C, f"twin{index}", twin)
        return C, f"made{index}", f"twin{index}"

    return get


@pytest.mark.parametrize("shape", METHOD_CALLS)
@pytest.mark.parametrize("signature", METHOD_SIGNATURES)
@pytest.mark.parametrize(
    "callee",
    [
        "o.{}",  # the method call the compiler emits for obj.m(...)
        "bound",  # a bound method object
        "C.{}",  # through the class: self is an ordinary argument
    ],
)
def test_method_binds_as_def(method_class, outcome, signature, shape, callee):
    C, made, twin = method_class(signature)
    o = C()

    def run(attr):
        text = callee.format(attr)
        namespace = {"o": o, "C": C, "bound": getattr(o, attr)}
        return outcome(lambda: eval(text + shape, namespace))

    assert run(made) == run(twin)


def test_method_lookup_gives_a_bound_method(probe):
    made = probe.make_function("(self, a)", "C.m")
    C = type("C", (), {"m": made})
    o = C()
    bound = o.m
    assert type(bound) is types.MethodType
    assert bound.__self__ is o and bound.__func__ is made
    assert C.m is made
    assert made.__get__(None, C) is made
    assert bound(5) == (o, 5)


def test_bound_values_are_the_objects_passed(probe, make_twin):
    a, b, k, x, key = object(), object(), object(), object(), S("extra")
    for f in (probe.make_function("(a, b=2, *args, k, **kw)", "f"),
              make_twin("(a, b=2, *args, k, **kw)", "f")):
        bound = f(a, b, x, k=k, **{key: x})
        assert [v is w for v, w in zip(bound[:3], (a, b, k))] == [True] * 3
        assert bound[3][0] is x
        (name, value), = bound[4].items()
        assert name is key and value is x
