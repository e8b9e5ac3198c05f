import ctypes
import itertools
import operator
import subprocess
import sys
import textwrap

import pytest

from zandel.external import _worker
from zandel.external._ortelo import _OrteloProxy

MEMBER_HINT = (
    ": it is a remote member, not a value — property reads are calls, did you mean '.{}()'?"
)
OBJECT_HINT = (
    ": Ortelo objects live on the worker — read a property with call syntax (e.g. "
    ".ObjectName()), or pass the object itself as an argument"
)
NOT_ITERABLE = (
    " is not iterable — Ortelo collections are read one round trip at a time via .Count() and "
    ".Item(i)"
)
NOT_A_METHOD = (
    " is an Ortelo object, not a method — call a member on it instead, e.g. .ObjectName()"
)

# (path, handle) of the kinds of proxy: root, handle, member of a handle, member of the root
KINDS = {
    "root": ((), None),
    "handle": ((), 7),
    "handle member": (("Length",), 7),
    "root member": (("Item", "ObjectName"), None),
}
MEMBERS = ["handle member", "root member"]
OBJECTS = ["root", "handle"]


def make(recorder, kind):
    path, handle = KINDS[kind]
    return _OrteloProxy(recorder, path, handle)


def refusal(proxy, action):
    """The message of _not_a_value for this proxy and action."""
    hint = MEMBER_HINT.format(proxy._path[-1]) if proxy._path else OBJECT_HINT
    return f"{proxy!r} cannot be {action}{hint}"


@pytest.mark.parametrize(
    "path, handle, text",
    [
        ((), None, "<Ortelo remote member ''>"),
        (("Item", "ObjectName"), None, "<Ortelo remote member 'Item.ObjectName'>"),
        ((), 7, "<Ortelo object handle 7>"),
        (("Length",), 7, "<Ortelo object handle 7.Length>"),
        ((), 0, "<Ortelo object handle 0>"),
    ],
)
def test_representation(recorder, path, handle, text):
    assert repr(_OrteloProxy(recorder, path, handle)) == text


def test_messages_of_the_edge_cases(recorder):
    # Spelled out once, so that the texts themselves are pinned.
    handle = _OrteloProxy(recorder, (), 7)
    with pytest.raises(TypeError) as raised:
        str(handle.Length)
    assert str(raised.value) == (
        "<Ortelo object handle 7.Length> cannot be formatted as text: it is a remote member, "
        "not a value — property reads are calls, did you mean '.Length()'?"
    )
    with pytest.raises(TypeError) as raised:
        str(handle)
    assert str(raised.value) == (
        "<Ortelo object handle 7> cannot be formatted as text: Ortelo objects live on the worker "
        "— read a property with call syntax (e.g. .ObjectName()), or pass the object itself as "
        "an argument"
    )


class TestGuards:
    VALUE_USES = [
        ("formatted as text", str),
        ("formatted as text", lambda p: f"{p}"),
        ("formatted as text", lambda p: format(p, ">10")),
        ("formatted as text", lambda p: "%s" % p),
        ("converted to a number", int),
        ("converted to a number", operator.index),
        ("converted to a number", float),
        ("converted to a number", lambda p: [1, 2][p]),
    ]
    MEMBER_USES = [
        ("used as a truth value", bool),
        ("used as a truth value", lambda p: 1 if p else 0),
        ("compared", lambda p: p == p),
        ("compared", lambda p: p != 1),
        ("compared", lambda p: 1 == p),
    ]
    COLLECTION_USES = [iter, list, lambda p: 1 in p, lambda p: [x for x in p]]
    # Every kind refuses the value uses; members refuse truth and comparison too.
    REFUSED = [(kind, *refusal) for kind, refusal in itertools.product(KINDS, VALUE_USES)] + [
        (kind, *refusal) for kind, refusal in itertools.product(MEMBERS, MEMBER_USES)]

    @pytest.mark.parametrize("kind, action, use", REFUSED)
    def test_value_uses_are_refused(self, recorder, kind, action, use):
        proxy = make(recorder, kind)
        with pytest.raises(TypeError) as raised:
            use(proxy)
        assert str(raised.value) == refusal(proxy, action)
        assert recorder.calls == []

    @pytest.mark.parametrize("kind", OBJECTS)
    def test_objects_are_true_and_equal_only_to_themselves(self, recorder, kind):
        proxy = make(recorder, kind)
        twin = make(recorder, kind)
        assert bool(proxy) is True
        assert (proxy == proxy) is True and (proxy != proxy) is False
        assert (proxy == twin) is False and (proxy != twin) is True
        # Only this proxy's own path decides: comparing with a member is fine.
        assert (proxy == proxy.Length) is False
        assert repr(proxy) == f"{proxy!r}"

    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("use", COLLECTION_USES)
    def test_collection_uses_are_refused(self, recorder, kind, use):
        proxy = make(recorder, kind)
        with pytest.raises(TypeError) as raised:
            use(proxy)
        assert str(raised.value) == repr(proxy) + NOT_ITERABLE
        assert recorder.calls == []

    def test_ne_asks_the_proxys_own_eq(self, recorder):
        class Always(_OrteloProxy):
            def __eq__(self, other):
                return True

        assert (Always(recorder) != object()) is False

    def test_hash_is_identity_for_every_kind(self, recorder):
        proxies = [make(recorder, kind) for kind in KINDS]
        assert [hash(p) for p in proxies] == [object.__hash__(p) for p in proxies]
        assert len({p: 0 for p in proxies}) == 4


class TestConstruction:
    def test_base_constructor_is_reached_through_the_mro(self, recorder):
        seen = []

        class Mixin(_worker._RemoteProxy):
            def __init__(self, dispatcher, path):
                seen.append((dispatcher, path))
                super().__init__(dispatcher, path)

        class Proxy(_OrteloProxy, Mixin):
            pass

        proxy = Proxy(recorder, ("A",), 3)
        member = proxy.B
        assert seen == [(recorder, ("A",)), (recorder, ("A", "B"))]
        assert (member._dispatcher, member._path, member._handle) == (recorder, ("A", "B"), 3)

    def test_init_on_a_foreign_object_fails_as_super_does(self, recorder):
        with pytest.raises(TypeError, match=r"^super\(type, obj\): obj must be an instance"):
            _OrteloProxy.__init__(object(), recorder)


class TestMemberPaths:
    def test_attribute_chain_builds_a_path_without_sending(self, recorder):
        root = _OrteloProxy(recorder)
        member = root.Charts.Item
        assert (member._dispatcher, member._path, member._handle) == (
            recorder,
            ("Charts", "Item"),
            None,
        )
        assert _OrteloProxy(recorder, (), 7).Item._handle == 7
        assert root._path == ()
        assert recorder.calls == []

    def test_each_read_is_a_new_proxy_of_the_same_class(self, recorder):
        class Sub(_OrteloProxy):
            pass

        proxy = Sub(recorder, (), 3)
        first, second = proxy.Item, proxy.Item
        assert first is not second
        assert type(first) is Sub and first._handle == 3

    @pytest.mark.parametrize("name", ["_missing", "__wrapped__", "_"])
    def test_underscore_names_are_never_members(self, recorder, name):
        with pytest.raises(AttributeError) as raised:
            getattr(_OrteloProxy(recorder, (), 7), name)
        assert raised.value.args == (name,)
        assert recorder.calls == []

    def test_names_that_lookup_finds_stay_local(self, recorder):
        class Sub(_OrteloProxy):
            Layer = "local"

        proxy = Sub(recorder)
        assert proxy.Layer == "local"
        assert proxy._not_a_value("x").__class__ is TypeError


class TestCallsAndWrites:
    def test_call_forwards_path_arguments_and_handle(self, recorder):
        assert _OrteloProxy(recorder, (), 7).Item(0) == "answer"
        _OrteloProxy(recorder).Charts.Item(1, "a")
        assert recorder.calls == [
            (("Item", (0,)), {"handle": 7}),
            (("Charts.Item", (1, "a")), {"handle": None}),
        ]

    @pytest.mark.parametrize("kind", OBJECTS)
    def test_calling_an_object_is_refused(self, recorder, kind):
        proxy = make(recorder, kind)
        with pytest.raises(TypeError) as raised:
            proxy(1)
        assert str(raised.value) == repr(proxy) + NOT_A_METHOD
        assert recorder.calls == []

    def test_property_write_sends_and_leaves_the_proxy_alone(self, recorder):
        handle = _OrteloProxy(recorder, (), 7)
        handle.Layer = "Walls"
        chart = _OrteloProxy(recorder).WorkingChart
        assert chart.__setattr__("Ink", "sepia") is None
        assert recorder.calls == [
            (("Layer", ("Walls",)), {"handle": 7, "kind": "set"}),
            (("WorkingChart.Ink", ("sepia",)), {"handle": None, "kind": "set"}),
        ]
        assert chart._path == ("WorkingChart",) and "Ink" not in vars(chart)

    def test_underscore_writes_stay_on_the_proxy(self, recorder):
        proxy = _OrteloProxy(recorder, (), 7)
        proxy._note = 1
        assert vars(proxy)["_note"] == 1
        assert recorder.calls == []

    def test_dispatcher_errors_propagate_unchanged(self):
        error = LookupError("worker said no")

        class Failing:
            def _dispatch_call(self, *args, **kwargs):
                raise error

        proxy = _OrteloProxy(Failing(), (), 7)
        with pytest.raises(LookupError) as raised:
            proxy.Item(0)
        assert raised.value is error
        with pytest.raises(LookupError) as raised:
            proxy.Layer = 1
        assert raised.value is error


class Sub(_OrteloProxy):
    pass


# The class itself and a subclass: type creation gives the subclass CPython's own slots, so both
# ways into __getattr__ and __call__ are covered.
PROXY_CLASSES = pytest.mark.parametrize("cls", [_OrteloProxy, Sub], ids=["class", "subclass"])


@PROXY_CLASSES
class TestOrdinaryLookupComesFirst:
    def test_instance_attributes_shadow_members(self, recorder, cls):
        proxy = cls(recorder, (), 7)
        vars(proxy)["Layer"] = "local"
        proxy._note = 1
        assert (proxy.Layer, proxy._note) == ("local", 1)
        assert recorder.calls == []

    def test_attributes_of_the_base(self, recorder, cls, monkeypatch):
        monkeypatch.setattr(_worker._RemoteProxy, "Tag", "base", raising=False)
        monkeypatch.setattr(_worker._RemoteProxy, "Name", lambda self: self, raising=False)
        proxy = cls(recorder)
        assert proxy.Tag == "base" and proxy.Name() is proxy
        assert recorder.calls == []

    def test_a_descriptor_that_raises_attribute_error_falls_back_to_getattr(
        self, recorder, cls, monkeypatch
    ):
        def broken(self):
            raise AttributeError("inner")

        monkeypatch.setattr(_worker._RemoteProxy, "Broken", property(broken), raising=False)
        monkeypatch.setattr(_worker._RemoteProxy, "_broken", property(broken), raising=False)
        proxy = cls(recorder, (), 7)
        member = proxy.Broken
        assert type(member) is cls and (member._path, member._handle) == (("Broken",), 7)
        with pytest.raises(AttributeError) as raised:
            proxy._broken
        assert raised.value.args == ("_broken",)

    def test_other_errors_of_a_descriptor_propagate(self, recorder, cls, monkeypatch):
        error = LookupError("inner")

        def failing(self):
            raise error

        monkeypatch.setattr(_worker._RemoteProxy, "Failing", property(failing), raising=False)
        with pytest.raises(LookupError) as raised:
            cls(recorder).Failing
        assert raised.value is error

    @pytest.mark.parametrize("name", ["_missing", "__wrapped__"])
    def test_missing_underscore_names_with_defaults(self, recorder, cls, name):
        proxy = cls(recorder, (), 7)
        default = object()
        assert hasattr(proxy, name) is False
        assert getattr(proxy, name, default) is default
        assert hasattr(proxy, "Item") is True
        assert recorder.calls == []

    def test_non_text_names_fail_as_for_any_object(self, recorder, cls):
        with pytest.raises(TypeError, match="attribute name must be string"):
            getattr(cls(recorder), 1)


@PROXY_CLASSES
class TestCallSlot:
    def test_keywords_are_refused_as_by_the_method(self, recorder, cls):
        member = cls(recorder, (), 7).Item
        with pytest.raises(TypeError) as direct:
            cls.__call__(member, 1, index=2)
        with pytest.raises(TypeError) as called:
            member(1, index=2)
        assert str(called.value) == str(direct.value)
        assert "unexpected keyword argument 'index'" in str(called.value)
        assert recorder.calls == []

    def test_a_tuple_held_by_the_caller_is_not_handed_on(self, recorder, cls):
        call = ctypes.pythonapi.PyObject_Call
        call.argtypes = (ctypes.py_object, ctypes.py_object, ctypes.py_object)
        call.restype = ctypes.py_object
        member = cls(recorder, (), 7).Item
        args = (1, "a")
        assert call(member, args, {}) == "answer"
        (sent, _), = recorder.calls
        assert sent == ("Item", args) and sent[1] is not args

    def test_object_setattr_still_applies(self, recorder, cls):
        proxy = cls(recorder, (), 7)
        object.__setattr__(proxy, "Layer", 1)
        object.__setattr__(proxy, "_note", 2)
        assert vars(proxy)["Layer"] == 1 and proxy._note == 2
        assert recorder.calls == []


# Assigning a special method on a class gives it CPython's slot for good, so each case runs in a
# fresh interpreter and leaves this one as it was.
CLASS_PATCHES = {
    "__getattr__ replaced": """
        _OrteloProxy.__getattr__ = lambda self, name: ("hooked", name)
        assert proxy.Item == ("hooked", "Item") and proxy._path == ()
    """,
    "__getattr__ deleted": """
        del _OrteloProxy.__getattr__
        member = proxy.Item  # the base's __getattr__, which drops the handle
        assert (type(member), member._path, member._handle) == (_OrteloProxy, ("Item",), None)
    """,
    "__getattribute__ on the base": """
        def getattribute(self, name):
            if name == "Item":
                raise AttributeError(name)
            return object.__getattribute__(self, name)
        _worker._RemoteProxy.__getattribute__ = getattribute
        assert proxy.Item._path == ("Item",) and proxy._handle == 7
    """,
    "__call__ replaced": """
        _OrteloProxy.__call__ = lambda self, *args, **kwargs: (args, kwargs)
        assert proxy.Item(1, index=2) == ((1,), {"index": 2})
    """,
}


@pytest.mark.parametrize("patch", CLASS_PATCHES.values(), ids=CLASS_PATCHES)
def test_class_patches_of_special_methods(patch):
    code = "\n".join(
        [
            "from zandel.external import _worker",
            "from zandel.external._ortelo import _OrteloProxy",
            "proxy = _OrteloProxy(None, (), 7)",
            textwrap.dedent(patch),
        ]
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
