"""What introspection sees of a toolkit function: the same as of its twin def."""

import abc
import copy
import functools
import inspect
import pickle
import re
import weakref

import pytest

SIGNATURES = [
    "()",
    "(a)",
    "(self, a, b=2)",
    "(a, b=2, *args, c, d: int = 4, **kw) -> int",
    "(*, k)",
    "(*, k: 'Node' = None)",
    "(*args: int, **kwargs: Dict[str, Any])",
    "(x: float, y: float, z: float) -> Node",
    "(a: Tuple[int, ...] = (), b: str = 'call', c: float = 1e-05, d: bool = True, e=False)",
    "(a=-1, b=0.0, c='', d=(1, ('x', None)), e=(2,), f=ET.ParseError, g=Color.BLUE)",
    "(which: Outer.Inner = Outer.Inner.B, *, flag: bool = False) -> Optional['Outer']",
]

DELETE = object()


def _state(f):
    """Everything a caller or an introspecting tool can see of a function."""
    return {
        "__name__": f.__name__,
        "__qualname__": f.__qualname__,
        "__module__": f.__module__,
        "__doc__": f.__doc__,
        "__defaults__": f.__defaults__,
        "__kwdefaults__": f.__kwdefaults__,
        "__annotations__": f.__annotations__,
        "vars": vars(f),
        "signature": inspect.signature(f),
        "getdoc": inspect.getdoc(f),
    }


@pytest.mark.parametrize("signature", SIGNATURES)
def test_introspection_matches_def(probe, make_twin, signature):
    made = probe.make_function(signature, "Holder.func")
    twin = make_twin(signature, "Holder.func")
    assert _state(made) == _state(twin)
    assert str(inspect.signature(made)) == str(inspect.signature(twin))
    # Defaults are the objects a def would hold, not copies.
    for mine, theirs in zip(made.__defaults__ or (), twin.__defaults__ or ()):
        assert type(mine) is type(theirs)
        if not isinstance(mine, (int, float, str, tuple)):
            assert mine is theirs


def test_names_and_place(probe):
    made = probe.make_function("(a)", "Outer.Inner.method")
    assert made.__name__ == "method"
    assert made.__qualname__ == "Outer.Inner.method"
    assert made.__module__ == "zandel._testing._pyrt_probe"
    assert made.__globals__ is vars(probe)
    assert repr(made) == f"<function Outer.Inner.method at {id(made):#x}>"
    assert re.fullmatch(r"<function returns_none at 0x[0-9a-f]+>", repr(probe.returns_none))


@pytest.mark.parametrize("doc", [None, "", "One line.", "\n    Indented,\n    two lines.\n    "])
def test_doc_is_kept_exactly(probe, doc):
    made = probe.make_function("(a)", "func", doc)
    assert made.__doc__ == doc
    assert inspect.getdoc(made) == (inspect.cleandoc(doc) if doc is not None else None)


@pytest.mark.parametrize(
    "name, value",
    [
        ("__name__", "renamed"),
        ("__name__", 1),
        ("__name__", DELETE),
        ("__qualname__", "Elsewhere.renamed"),
        ("__qualname__", None),
        ("__qualname__", DELETE),
        ("__module__", "other.module"),
        ("__module__", DELETE),
        ("__doc__", "New text."),
        ("__doc__", DELETE),
        ("__defaults__", (5, 6)),
        ("__defaults__", ()),
        ("__defaults__", None),
        ("__defaults__", [5]),
        ("__defaults__", DELETE),
        ("__kwdefaults__", {"k": 9}),
        ("__kwdefaults__", {}),
        ("__kwdefaults__", None),
        ("__kwdefaults__", [("k", 9)]),
        ("__kwdefaults__", DELETE),
        ("__annotations__", {"a": "x", "return": "None"}),
        ("__annotations__", None),
        ("__annotations__", ()),
        ("__annotations__", DELETE),
        ("__dict__", {"note": 1}),
        ("__dict__", 5),
        ("__dict__", DELETE),
        ("note", "anything"),
    ],
)
def test_assignment_matches_def(probe, make_twin, outcome, name, value):
    """Assigning or deleting an attribute: same error, and the same function afterwards."""
    signature = "(a, b=2, *, k=1, **kw) -> int"
    made = probe.make_function(signature, "Holder.func")
    twin = make_twin(signature, "Holder.func")

    def change(f):
        if value is DELETE:
            delattr(f, name)
        else:
            setattr(f, name, value)

    assert outcome(lambda: change(made)) == outcome(lambda: change(twin))
    assert _state(made) == _state(twin)
    for call in [lambda f: f(), lambda f: f(1), lambda f: f(1, 2, 3), lambda f: f(**1)]:
        assert outcome(lambda: call(made)) == outcome(lambda: call(twin))


def test_reassigned_defaults_are_used_by_binding_and_signature(probe):
    f = probe.make_function("(a, b=2, *, k, m=4)", "func")
    assert f(1, k=3) == (1, 2, 3, 4)
    f.__defaults__ = (10, 20)
    f.__kwdefaults__ = {"k": 30}
    assert str(inspect.signature(f)) == "(a=10, b=20, *, k=30, m)"
    missing_m = r"^func\(\) missing 1 required keyword-only argument: 'm'$"
    with pytest.raises(TypeError, match=missing_m):
        f()
    assert f(m=40) == (10, 20, 30, 40)
    f.__defaults__ = None
    f.__kwdefaults__ = None
    assert str(inspect.signature(f)) == "(a, b, *, k, m)"
    with pytest.raises(TypeError, match=r"missing 2 required positional arguments: 'a' and 'b'$"):
        f()


@pytest.mark.parametrize("call", [lambda f: f(1), lambda f: f(a=1), lambda f: f(*[1])])
def test_defaults_changed_in_place_are_used(probe, call):
    f = probe.make_function("(a, b=2, *, k=3)", "func")
    assert call(f) == (1, 2, 3)
    f.__kwdefaults__["k"] = 30
    assert call(f) == (1, 2, 30)
    f.__kwdefaults__ = {"k": 300}
    assert call(f) == (1, 2, 300)
    f.__defaults__ = (20,)
    assert call(f) == (1, 20, 300)
    del f.__kwdefaults__["k"]
    missing_k = r"^func\(\) missing 1 required keyword-only argument: 'k'$"
    with pytest.raises(TypeError, match=missing_k):
        call(f)
    f.__kwdefaults__["k"] = 3000
    assert call(f) == (1, 20, 3000)


def test_annotation_changes_show_in_signature(probe):
    f = probe.make_function("(a: int) -> int", "func")
    f.__annotations__["a"] = "float"
    del f.__annotations__["return"]
    assert str(inspect.signature(f)) == "(a: 'float')"


def test_wrapping_helpers(probe, make_twin):
    made = probe.make_function("(self, a: int = 1) -> str", "C.m", "Text.")
    twin = make_twin("(self, a: int = 1) -> str", "C.m")
    twin.__doc__ = "Text."

    assert abc.abstractmethod(made) is made
    assert made.__isabstractmethod__ is True
    assert property(made).__isabstractmethod__ is True
    assert classmethod(made).__isabstractmethod__ is True
    assert staticmethod(made).__isabstractmethod__ is True

    wrapper = functools.wraps(made)(lambda *args, **kwargs: made(*args, **kwargs))
    assert wrapper.__wrapped__ is made
    assert (wrapper.__name__, wrapper.__qualname__, wrapper.__doc__) == ("m", "C.m", "Text.")
    assert inspect.signature(wrapper) == inspect.signature(twin)

    assert weakref.ref(made)() is made
    assert inspect.isroutine(made) and callable(made)


@pytest.mark.parametrize("wrap", [classmethod, staticmethod])
@pytest.mark.parametrize("shape", ["()", "(1)", "(1, 2)", "(1, 2, 3)", "(b=1)", "(x=1)", "(**1)"])
def test_class_and_static_method_wrapping(probe, make_twin, outcome, wrap, shape):
    class C:
        made = wrap(probe.make_function("(a, b=2)", "C.m"))
        twin = wrap(make_twin("(a, b=2)", "C.m"))

    for target in (C, C()):
        assert outcome(lambda: eval(f"t.made{shape}", {"t": target})) == outcome(
            lambda: eval(f"t.twin{shape}", {"t": target})
        )
    assert inspect.signature(C.made) == inspect.signature(C.twin)


def test_kwargs_dict_and_args_tuple_are_fresh(probe):
    f = probe.make_function("(*args, **kw)", "func")
    given = {"x": 1}
    args, kw = f(*[1, 2], **given)
    assert type(args) is tuple and type(kw) is dict
    assert kw == given and kw is not given
    kw["y"] = 2
    assert f(**given) == ((), {"x": 1})


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickled_and_copied_by_reference(probe, protocol):
    for f in (probe.returns_none, probe.Square.area, probe.Outer.pick):
        assert pickle.loads(pickle.dumps(f, protocol)) is f
        assert copy.copy(f) is f
        assert copy.deepcopy(f) is f


def test_unreachable_function_cannot_be_pickled_like_def(probe, make_twin):
    made = probe.make_function("(a)", "Nowhere.func")
    twin = make_twin("(a)", "Nowhere.func")
    for f in (made, twin):
        with pytest.raises(pickle.PicklingError):
            pickle.dumps(f)


@pytest.mark.xfail(
    strict=True,
    reason="inspect returns __signature__ as it is and never evaluates string annotations",
)
def test_signature_with_evaluated_annotations(probe, make_twin):
    made = probe.make_function("(a: int) -> Color", "func")
    twin = make_twin("(a: int) -> Color", "func")
    assert inspect.signature(made, eval_str=True) == inspect.signature(twin, eval_str=True)
