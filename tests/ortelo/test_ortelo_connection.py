import collections
import gc
import subprocess
import sys
import textwrap

import pytest

from zandel.external import _ortelo
from zandel.external._ortelo import _OrteloConnection, _OrteloProxy

NOT_SENDABLE = (
    " cannot be passed to Ortelo: arguments must be numbers, strings, booleans, Ortelo objects, "
    "or lists of those"
)


class Reshaping(_OrteloConnection):
    """Records what _reshape is given."""

    def _reshape(self, out, ret):
        self._reshaped = (out, ret)
        return "reshaped"


def handle_proxy(connection, handle=7):
    return _OrteloProxy(connection, (), handle)


class TestOperations:
    def test_call_operation_and_key_order(self, connection, session):
        session.answers.append({"ret": 3})
        assert handle_proxy(connection, 0).Item(0) == 3
        assert connection.Charts.Count() is None
        assert session.ops == [
            {"path": "Item", "args": [0], "kind": "call", "handle": 0},
            {"path": "Charts.Count", "args": [], "kind": "call"},
        ]
        assert list(session.ops[0]) == ["path", "args", "kind", "handle"]

    def test_property_writes(self, connection, session):
        handle_proxy(connection).Layer = "Walls"
        connection.Ink = "sepia"
        assert session.ops == [
            {"path": "Layer", "args": ["Walls"], "kind": "set", "handle": 7},
            {"path": "Ink", "args": ["sepia"], "kind": "set"},
        ]

    def test_underscore_attributes_stay_on_the_connection(self, connection, session):
        connection._note = 1
        assert vars(connection)["_note"] == 1
        assert session.ops == []

    def test_proxies_use_the_dispatch_call_of_the_connections_class(self, session):
        log = []

        class Logging(_OrteloConnection):
            def _dispatch_call(self, path, args, handle=None, kind="call"):
                log.append((path, args, handle, kind))
                return super()._dispatch_call(path, args, handle, kind)

        conn = Logging(worker_kind="tests-ortelo", timeout=5)
        conn._session = session
        conn.Charts.Item(1)
        handle_proxy(conn).Layer = "A"
        conn.Ink = "sepia"
        assert log == [
            ("Charts.Item", (1,), None, "call"),
            ("Layer", ("A",), 7, "set"),
            ("Ink", ("sepia",), None, "set"),
        ]
        assert len(session.ops) == 3

    def test_session_errors_propagate_unchanged(self, connection, session):
        error = TimeoutError("too slow")
        session.answers.append(error)
        with pytest.raises(TimeoutError) as raised:
            connection.Redraft()
        assert raised.value is error


class TestEncoding:
    @pytest.mark.parametrize(
        "args, wire",
        [
            ((1, (2, 3)), [1, [2, 3]]),
            (([1, (2, [3])], "a", 1.5, True, None), [[1, [2, [3]]], "a", 1.5, True, None]),
            ((), []),
        ],
    )
    def test_tuples_become_lists_at_every_depth(self, connection, session, args, wire):
        connection.Stow(*args)
        assert session.ops[-1]["args"] == wire

    def test_handle_proxies_become_markers(self, connection, session):
        first, second = handle_proxy(connection, 7), handle_proxy(connection, 0)
        connection.Bundle(first, [second, (first,)])
        assert session.ops[-1]["args"] == [
            {"__handle__": 7},
            [{"__handle__": 0}, [{"__handle__": 7}]],
        ]

    @pytest.mark.parametrize(
        "argument, action_hint",
        [
            (lambda c: handle_proxy(c).Length, "it is a remote member"),
            (lambda c: [handle_proxy(c).Length], "it is a remote member"),
            (lambda c: c.WorkingChart, "it is a remote member"),
            (lambda c: _OrteloProxy(c), "Ortelo objects live on the worker"),
        ],
    )
    def test_proxies_that_are_not_objects_are_refused(
        self, connection, session, argument, action_hint
    ):
        value = argument(connection)
        proxy = value[0] if isinstance(value, list) else value
        with pytest.raises(TypeError) as raised:
            connection.Stow(value)
        assert str(raised.value) == proxy._not_a_value("passed as an argument").args[0]
        assert action_hint in str(raised.value)
        assert session.ops == []

    @pytest.mark.parametrize(
        "argument", [{"a": 1}, [1, ({},)], type("Mapping", (dict,), {})(b=2)]
    )
    def test_dicts_are_refused_at_any_depth(self, connection, session, argument):
        inner = argument
        while not isinstance(inner, dict):
            inner = inner[-1]
        with pytest.raises(TypeError) as raised:
            connection.Stow(argument)
        assert str(raised.value) == repr(inner) + NOT_SENDABLE
        assert session.ops == []

    def test_subclasses_of_list_and_tuple_are_sequences(self, connection):
        point = collections.namedtuple("Point", "x y")(1, 2)
        encoded = connection._encode(type("Items", (list,), {})([point]))
        assert encoded == [[1, 2]] and type(encoded) is list and type(encoded[0]) is list

    def test_other_values_are_passed_unchanged(self, connection):
        value = object()
        assert connection._encode(value) is value

    def test_a_list_that_holds_itself_ends_in_recursion_error(self, connection, session):
        loop = [1]
        loop.append(loop)
        with pytest.raises(RecursionError):
            connection.Stow(loop)
        assert session.ops == []


class TestDecoding:
    def test_ret_marker_becomes_a_handle_proxy(self, connection, session):
        session.answers.append({"ret": {"__handle__": 5}})
        line = connection.WorkingChart.AddLine(0, 0, 1, 1)
        assert type(line) is _OrteloProxy
        assert (line._dispatcher, line._path, line._handle) == (connection, (), 5)

    def test_markers_in_output_lists_at_any_depth(self, connection, session):
        session.answers.append({"out": [[{"__handle__": 1}], 2], "ret": 0})
        (inner,), count, status = connection.Gather()
        assert inner._handle == 1 and (count, status) == (2, 0)

    def test_subclasses_of_dict_and_list_are_decoded(self, connection):
        marker = type("Marker", (dict,), {})(__handle__=4)
        decoded = connection._decode(type("Items", (list,), {})([marker, [1]]))
        assert type(decoded) is list and decoded[0]._handle == 4 and decoded[1] == [1]

    @pytest.mark.parametrize(
        "value",
        [{"__handle__": 5, "other": 1}, ({"__handle__": 5},), {"handle": 5}, {}, "__handle__"],
    )
    def test_anything_else_comes_back_unchanged(self, connection, value):
        assert connection._decode(value) is value

    @pytest.mark.parametrize(
        "answer, out, ret",
        [
            ({}, [], None),
            ({"ret": 4}, [], 4),
            ({"out": [1]}, [1], None),
            ({"out": [1], "ret": 2, "note": 0}, [1], 2),
            ({"".join(["r", "et"]): 4}, [], 4),  # an equal text, not the same object
            ({1: "one", "ret": 4}, [], 4),
            ({type("Key", (str,), {})("ret"): 4}, [], 4),
            ({**dict.fromkeys("abcde"), "ret": 4}, [], 4),
        ],
    )
    def test_missing_entries_of_the_answer(self, session, answer, out, ret):
        conn = Reshaping(worker_kind="tests-ortelo", timeout=5)
        conn._session = session
        session.answers.append(answer)
        assert conn.Member() == "reshaped"
        assert conn._reshaped == (out, ret)

    def test_answer_is_read_with_get(self, connection, session):
        class Answer:
            def get(self, key, *default):
                self.asked = getattr(self, "asked", []) + [(key, default)]
                return {"ret": 1}.get(key, *default)

        answer = Answer()
        session.answers.append(answer)
        assert connection.Member() == 1
        assert answer.asked == [("out", ([],)), ("ret", ())]


class TestOverrides:
    """Our methods call one another through the connection, so subclasses see every step."""

    def test_encode_and_decode_of_a_subclass_see_nested_values(self, session):
        seen = []

        class Tracing(_OrteloConnection):
            def _encode(self, value):
                seen.append(("encode", value))
                return super()._encode(value)

            def _decode(self, value):
                seen.append(("decode", value))
                return super()._decode(value)

        conn = Tracing(worker_kind="tests-ortelo", timeout=5)
        conn._session = session
        session.answers.append({"out": [3], "ret": 4})
        conn.Member((1,))
        assert seen == [
            ("encode", [(1,)]),
            ("encode", (1,)),
            ("encode", 1),
            ("decode", [3]),
            ("decode", 3),
            ("decode", 4),
        ]

    def test_instance_attributes_shadow_our_methods(self, connection, session):
        connection._encode = lambda value: ["encoded"]
        connection._decode = lambda value: [] if isinstance(value, list) else "decoded"
        assert connection.Member(1) == "decoded"
        assert session.ops[-1]["args"] == ["encoded"]

    @pytest.mark.parametrize("name", ["_encode", "_decode", "_reshape", "_dispatch_call"])
    def test_instance_attributes_take_effect_after_first_use(self, connection, session, name):
        proxy = handle_proxy(connection)
        proxy.Item(0)
        seen = []
        original = getattr(connection, name)

        def traced(*args, **kwargs):
            seen.append(name)
            return original(*args, **kwargs)

        setattr(connection, name, traced)
        proxy.Item(1)
        calls = len(seen)
        assert calls > 0
        delattr(connection, name)
        proxy.Item(2)
        assert len(seen) == calls
        assert [op["args"] for op in session.ops] == [[0], [1], [2]]

    def test_class_patches_take_effect_after_first_use(self, connection, session, monkeypatch):
        proxy = handle_proxy(connection)
        proxy.Item(0)
        proxy.Layer = 0
        seen = []
        original_init = _OrteloProxy.__init__

        def init(self, *args):
            seen.append(args[1:])
            original_init(self, *args)

        monkeypatch.setattr(_OrteloProxy, "__init__", init)
        monkeypatch.setattr(_OrteloConnection, "_encode", lambda self, value: ["patched"])
        monkeypatch.setattr(_OrteloConnection, "_reshape", lambda self, out, ret: ("r", ret))
        session.answers.append({"ret": {"__handle__": 9}})
        tag, line = proxy.Item(1)
        assert seen == [(("Item",), 7), ((), 9)]
        assert tag == "r" and line._handle == 9
        assert session.ops[-1]["args"] == ["patched"]

        calls = []
        monkeypatch.setattr(
            _OrteloConnection, "_dispatch_call", lambda self, *a, **k: calls.append((a, k))
        )
        monkeypatch.setattr(
            _OrteloProxy, "__setattr__", lambda self, n, v: object.__setattr__(self, n, v)
        )
        proxy.Item(2)
        proxy.Layer = 1
        assert calls == [(("Item", (2,)), {"handle": 7})]
        assert vars(proxy)["Layer"] == 1

    def test_module_globals_are_looked_up_at_each_use(self, connection, session, monkeypatch):
        class Sub(_OrteloProxy):
            pass

        monkeypatch.setattr(_ortelo, "_HANDLE_KEY", "$ref")
        monkeypatch.setattr(_ortelo, "_OrteloProxy", Sub)
        session.answers.append({"ret": {"$ref": 2}})
        line = connection.AddLine()
        assert type(line) is Sub and line._handle == 2
        connection.Discard(line)
        assert session.ops[-1]["args"] == [{"$ref": 2}]

    @pytest.mark.parametrize("cls, value", [(int, 3), (str, "a"), (bool, True)])
    def test_the_proxy_class_global_is_asked_about_plain_values_too(
        self, connection, session, monkeypatch, cls, value
    ):
        connection.Member(value)  # a first use, before the global changes
        monkeypatch.setattr(_ortelo, "_OrteloProxy", cls)
        with pytest.raises(AttributeError, match="has no attribute '_path'"):
            connection.Member(value)
        assert len(session.ops) == 1


class FixedHandle(_OrteloProxy):
    """Its handle is a property of the class, which comes before the instance dict."""

    _handle = property(lambda self: 5, lambda self, value: None)


class Rerouted(_OrteloConnection):
    """Its session is a property of the class: the last of its routes."""

    @property
    def _session(self):
        return self._routes[-1]

    @_session.setter
    def _session(self, value):
        self._routes = [value]


class TestRepeatedOperations:
    """What one operation finds out about a proxy, its connection and its session is never taken
    for granted by the next."""

    @pytest.fixture
    def other(self, session):
        """A second connection, with a session of its own."""
        conn = _OrteloConnection(worker_kind="tests-ortelo", timeout=5)
        conn._session = type(session)()
        return conn

    # The change made after two calls of a member proxy that the caller keeps; whether the next
    # call then goes to the other session; the path and the handle it is sent with.
    CHANGES = {
        "handle": (lambda item, other: setattr(item, "_handle", 8), False, "Item", 8),
        "path": (lambda item, other: setattr(item, "_path", ("A", "B")), False, "A.B", 7),
        "dispatcher": (lambda item, other: setattr(item, "_dispatcher", other), True, "Item", 7),
        "proxy dict": (
            lambda item, other: setattr(
                item, "__dict__", {"_dispatcher": other, "_path": ("New",), "_handle": 1}
            ),
            True,
            "New",
            1,
        ),
        "key that is no text": (lambda item, other: vars(item).update({1: 2}), False, "Item", 7),
        "session": (
            lambda item, other: setattr(item._dispatcher, "_session", other._session),
            True,
            "Item",
            7,
        ),
        "connection dict": (
            lambda item, other: setattr(item._dispatcher, "__dict__", {"_session": other._session}),
            True,
            "Item",
            7,
        ),
    }

    @pytest.mark.parametrize("change, rerouted, path, handle", CHANGES.values(), ids=CHANGES)
    def test_changes_after_a_call_take_effect(
        self, connection, session, other, change, rerouted, path, handle
    ):
        item = handle_proxy(connection).Item
        item(0)
        item(1)
        change(item, other)
        item(2)
        assert (len(session.ops), len(other._session.ops)) == ((2, 1) if rerouted else (3, 0))
        last = (other._session if rerouted else session).ops[-1]
        assert last == {"path": path, "args": [2], "kind": "call", "handle": handle}

    def test_class_attributes_come_before_the_instance_dict(self, session, other):
        conn = Rerouted(worker_kind="tests-ortelo", timeout=5)
        conn._session = session
        proxy = FixedHandle(conn, (), 9)
        # Entries that the properties hide.
        vars(conn)["_session"] = type(session)()
        vars(proxy)["_handle"] = 9
        item = proxy.Item
        item(0)
        proxy.Layer = 1
        conn._routes.append(other._session)
        item(2)
        conn.Bundle(proxy)
        assert [op["handle"] for op in session.ops] == [5, 5]
        assert [op.get("handle") for op in other._session.ops] == [5, None]
        assert other._session.ops[-1]["args"] == [{"__handle__": 5}]

    @pytest.mark.parametrize("where", ["instance", "class"])
    def test_execute_is_looked_up_at_each_operation(
        self, connection, session, monkeypatch, where
    ):
        connection.Member(0)
        target = session if where == "instance" else type(session)
        monkeypatch.setattr(target, "_execute", lambda *args: {"ret": "patched"})
        assert connection.Member(1) == "patched"
        assert len(session.ops) == 1

    @pytest.mark.parametrize(
        "session_class",
        [
            type("Slotted", (), {"__slots__": (), "_execute": lambda self, op: {"ret": op}}),
            type("Hooked", (), {"__getattr__": lambda self, name: lambda op: {"ret": op}}),
            type("Bound", (), {"_execute": staticmethod(lambda op: {"ret": op})}),
        ],
        ids=["no dict", "__getattr__", "staticmethod"],
    )
    def test_sessions_of_any_shape(self, connection, session_class):
        connection._session = session_class()
        item = handle_proxy(connection).Item
        assert [item(i)["args"] for i in range(3)] == [[0], [1], [2]]

    def test_every_operation_is_a_mapping_of_its_own(self, connection):
        seen = []

        class Spoiling:
            def _execute(self, op):
                seen.append((op, list(op.items())))
                op.clear()
                op["spoilt"] = True
                return {}

        connection._session = Spoiling()
        item = handle_proxy(connection).Item
        for i in range(3):
            item(i)
        handle_proxy(connection).Layer = 5
        assert len({id(op) for op, _ in seen}) == 4
        assert [items for _, items in seen] == [
            [("path", "Item"), ("args", [i]), ("kind", "call"), ("handle", 7)] for i in range(3)
        ] + [[("path", "Layer"), ("args", [5]), ("kind", "set"), ("handle", 7)]]


class TestCodeThatRunsMidway:
    """Encoding, decoding and reading an answer can run Python code: every lookup that follows is
    made afresh, in the order in which the methods make them."""

    @staticmethod
    def replacing(target, name, value, base):
        """An instance of `base` whose first class test sets target.<name> = value."""

        class Replacing(base):
            @property
            def __class__(self):
                setattr(target, name, value)
                return base

        return Replacing

    @pytest.fixture
    def own_class(self, session):
        """A connection of a class of its own, which the tests may change."""

        class Conn(_OrteloConnection):
            pass

        conn = Conn(worker_kind="tests-ortelo", timeout=5)
        conn._session = session
        return conn

    def test_each_element_is_encoded_by_the_method_that_lookup_finds_then(
        self, own_class, session
    ):
        marker = self.replacing(
            type(own_class), "_encode", lambda self, value: ("new", value), object
        )
        inner = marker()
        own_class.Member([1, inner, 2], (3, 4))
        assert session.ops[-1]["args"] == [[1, inner, ("new", 2)], ("new", (3, 4))]

    def test_each_element_is_decoded_by_the_method_that_lookup_finds_then(
        self, own_class, session
    ):
        class Replacing(dict):
            def __len__(self):
                type(own_class)._decode = lambda self, value: ("new", value)
                return dict.__len__(self)

        session.answers.append({"out": [Replacing(a=1), 2, [3]], "ret": 4})
        assert own_class.Member() == [{"a": 1}, ("new", 2), ("new", [3]), ("new", 4)]

    # Whose _decode comes first, the entry whose reading replaces it, and the decoded entries.
    # The entry being read is still decoded by the method looked up before; our own method looks
    # its own name up again for each element of a list.
    @pytest.mark.parametrize(
        "first, entry, decoded",
        [
            ("ours", "out", ([("new", 1)], ("new", 2))),
            ("ours", "ret", ([1], 2)),
            ("replaced", "out", (("first", [1]), ("new", 2))),
            ("replaced", "ret", (("first", [1]), ("first", 2))),
        ],
    )
    def test_decode_is_looked_up_before_the_entry_is_read(
        self, own_class, session, first, entry, decoded
    ):
        cls = type(own_class)
        cls._reshape = lambda self, out, ret: (out, ret)
        if first == "replaced":
            cls._decode = lambda self, value: ("first", value)

        class Answer(dict):
            def get(self, key, *default):
                if key == entry:
                    cls._decode = lambda self, value: ("new", value)
                return dict.get(self, key, *default)

        session.answers.append(Answer(out=[1], ret=2))
        assert own_class.Member() == decoded

    def test_encode_is_looked_up_before_the_arguments_are_listed(self, own_class, session):
        cls = type(own_class)

        def arguments():
            cls._encode = lambda self, value: ["new"]
            yield 1

        seen = []
        cls._encode = lambda self, value: seen.append(value) or ["first"]
        own_class._dispatch_call("Member", arguments())
        assert seen == [[1]] and session.ops[-1]["args"] == ["first"]

    @pytest.mark.parametrize("write", [False, True], ids=["call", "property write"])
    def test_dispatch_call_is_looked_up_before_path_and_handle_are_read(self, write):
        calls = []

        class Dispatcher:
            @property
            def _dispatch_call(self):
                self.proxy._handle = 9
                self.proxy._path = ("Other",)
                return lambda *args, **kwargs: calls.append((args, kwargs))

        dispatcher = Dispatcher()
        dispatcher.proxy = proxy = _OrteloProxy(dispatcher, ("Item",), 7)
        if write:
            proxy.Layer = 1
        else:
            proxy(1)
        assert calls == [
            (("Other.Layer", (1,)), {"handle": 9, "kind": "set"})
            if write
            else (("Other", (1,)), {"handle": 9})
        ]

    def test_a_missing_dispatch_call_is_reported_before_the_path_is_joined(self):
        proxy = _OrteloProxy(object(), ("Item", 3), 7)
        message = "'object' object has no attribute '_dispatch_call'"
        with pytest.raises(AttributeError, match=message):
            proxy()

    def test_a_tuple_argument_is_never_seen_half_encoded(self, connection, session):
        class Looking:
            # Code that runs while the tuple is encoded walks every list the collector knows.
            @property
            def __class__(self):
                for obj in gc.get_objects():
                    if type(obj) is list:
                        len(obj), list(obj)
                return Looking

        looking = Looking()
        connection.Member((1, looking, 3))
        connection.Member(1, looking, 3)
        assert [op["args"] for op in session.ops] == [[[1, looking, 3]], [1, looking, 3]]

    def test_a_collection_that_changes_the_session_class_on_first_sight(self):
        # Asking for a fresh object's dict can run a collection, and with it code that takes
        # _execute off the session's class; what was found before that must not be called.
        script = textwrap.dedent(
            """
            import gc
            from zandel.external import _ortelo

            for threshold in range(1, 7):
                for _ in range(3):
                    state = {"armed": False, "keep": None}

                    class Session:
                        def __init__(self):
                            self.n = 0

                        def _execute(self, op):
                            return {"ret": "old"}

                    Session(), Session()

                    def strip(phase, info, Session=Session, state=state):
                        if phase == "start" and state["armed"]:
                            state["armed"] = False
                            del Session._execute

                    class Arming:
                        @property
                        def __class__(self, state=state, threshold=threshold):
                            if state["keep"] is None:
                                state["keep"] = [{} for _ in range(100)]
                                gc.collect()
                                state["armed"] = True
                                gc.set_threshold(threshold)
                            return Arming

                    conn = _ortelo._OrteloConnection(worker_kind="x", timeout=1)
                    conn._session = Session()
                    conn.Warm()
                    conn._session = Session()
                    gc.callbacks.append(strip)
                    try:
                        assert conn.Item(Arming()) == "old"
                    except AttributeError:
                        pass
                    finally:
                        gc.set_threshold(700)
                        gc.callbacks.remove(strip)
            print("done")
            """
        )
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        assert (run.returncode, run.stdout) == (0, "done\n"), run.stderr


class TestOpen:
    @pytest.fixture
    def opened(self, monkeypatch):
        """A connection whose base open() and close() are recorded."""
        log = []
        monkeypatch.setattr(
            _ortelo._PathTranslator, "open", lambda self: log.append("open") or "s-1"
        )
        monkeypatch.setattr(_ortelo._PathTranslator, "close", lambda self: log.append("close"))
        return log

    def test_open_sends_the_opening_operation(self, connection, session, opened):
        assert connection.open() == "s-1"
        assert session.ops == [{"path": "__open__", "args": [], "kind": "call"}]
        assert opened == ["open"]

    def test_opening_path_is_the_module_global(self, connection, session, opened, monkeypatch):
        monkeypatch.setattr(_ortelo, "_OPEN_OP", "__hello__")
        connection.open()
        assert session.ops[0]["path"] == "__hello__"

    def test_failed_opening_closes_and_raises_the_same_error(self, connection, session, opened):
        error = ConnectionError("worker gone")
        session.answers.append(error)
        with pytest.raises(ConnectionError) as raised:
            connection.open()
        assert raised.value is error
        assert opened == ["open", "close"]

    def test_interrupts_are_not_closed(self, connection, session, opened):
        session.answers.append(KeyboardInterrupt())
        with pytest.raises(KeyboardInterrupt):
            connection.open()
        assert opened == ["open"]

    def test_an_error_of_close_wins_and_keeps_the_first_as_context(
        self, connection, session, monkeypatch
    ):
        first, second = ConnectionError("open failed"), OSError("close failed")
        monkeypatch.setattr(_ortelo._PathTranslator, "open", lambda self: "s-1")

        def close(self):
            raise second

        monkeypatch.setattr(_ortelo._PathTranslator, "close", close)
        session.answers.append(first)
        with pytest.raises(OSError) as raised:
            connection.open()
        assert raised.value is second and second.__context__ is first
