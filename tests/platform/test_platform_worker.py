import pytest

from zandel.errors import ExecutionError, WorkerSessionAttachError, WorkerSessionError
from zandel.external._worker import (
    _PathTranslator,
    _RemoteProxy,
    _WorkerSession,
    session_worker,
)

KIND = "tests-kind"


class Handler:
    """A scripted worker: answers come from a list, everything is recorded."""

    def __init__(self, mode, timeout, answers=(), refuse=None):
        self.mode, self.timeout = mode, timeout
        self.answers = list(answers)
        self.refuse = refuse
        self.ops = []
        self.closed = 0

    def open(self):
        if self.refuse is not None:
            raise self.refuse
        return "session-1"

    def execute(self, op):
        self.ops.append(op)
        answer = self.answers.pop(0) if self.answers else {"ret": 0}
        if isinstance(answer, BaseException):
            raise answer
        return answer

    def close(self):
        self.closed += 1


@pytest.fixture
def worker():
    """Plugs in a factory for KIND; ``worker.handlers`` lists what it built."""

    class Factory:
        handlers = []
        answers = []
        refuse = None

        def __call__(self, *, mode, timeout):
            handler = Handler(mode, timeout, self.answers, self.refuse)
            self.handlers.append(handler)
            return handler

    factory = Factory()
    with session_worker(KIND, factory):
        yield factory


class TestWorkerSession:
    def test_lifecycle(self, worker):
        session = _WorkerSession(worker_kind=KIND, timeout=30, mode="attach")
        assert (session.worker_kind, session.timeout, session.mode) == (KIND, 30, "attach")
        assert not session.is_open and worker.handlers == []

        assert session.open() == "session-1"
        [handler] = worker.handlers
        assert (handler.mode, handler.timeout) == ("attach", 30)

        worker.handlers[0].answers.append({"out": (1, 2), "ret": 0})
        assert session._execute({"path": "A.B", "args": [(1, (2,))]}) == {"out": [1, 2], "ret": 0}
        assert handler.ops == [{"path": "A.B", "args": [[1, [2]]]}]

        session.close()
        session.close()
        assert handler.closed == 1 and not session.is_open
        with pytest.raises(WorkerSessionError, match="closed"):
            session._execute({"path": "A"})
        with pytest.raises(WorkerSessionError, match="reopened"):
            session.open()

    @pytest.mark.parametrize("timeout", [None, 2.5, "unchecked"])
    def test_timeout_is_passed_unchanged(self, worker, timeout):
        session = _WorkerSession(worker_kind=KIND, timeout=timeout)
        session.open()
        assert session.timeout is timeout and worker.handlers[0].timeout is timeout
        assert worker.handlers[0].mode is None

    def test_keywords_only_and_checked(self):
        with pytest.raises(TypeError):
            _WorkerSession(KIND, 60)
        with pytest.raises(ValueError, match="mode"):
            _WorkerSession(worker_kind=KIND, timeout=60, mode="spy")
        with pytest.raises(TypeError, match="worker_kind"):
            _WorkerSession(worker_kind=None, timeout=60)

    def test_execute_before_open(self, worker):
        with pytest.raises(WorkerSessionError, match="not open"):
            _WorkerSession(worker_kind=KIND, timeout=60)._execute({})

    def test_missing_worker_kind_fails_at_open(self):
        session = _WorkerSession(worker_kind="nobody-serves-this", timeout=60)
        with pytest.raises(WorkerSessionError, match="nobody-serves-this"):
            session.open()

    def test_attach_refusal_propagates_and_leaves_session_unopened(self, worker):
        worker.refuse = WorkerSessionAttachError("no instance running", reason="no_instance")
        session = _WorkerSession(worker_kind=KIND, timeout=30, mode="attach")
        with pytest.raises(WorkerSessionAttachError) as info:
            session.open()
        assert info.value.reason == "no_instance"
        assert info.value.args == ("no instance running",)
        assert not session.is_open

    @pytest.mark.parametrize(
        "op, match",
        [(["path"], "dict"), ({"args": [object()]}, "cannot be sent"), ({"args": {1, 2}}, "cannot be sent")],
    )
    def test_unsendable_operation(self, worker, op, match):
        session = _WorkerSession(worker_kind=KIND, timeout=60)
        session.open()
        with pytest.raises(TypeError, match=match):
            session._execute(op)
        assert worker.handlers[0].ops == []

    @pytest.mark.parametrize("answer", [None, [0], {"ret": object()}])
    def test_bad_answer(self, worker, answer):
        worker.answers = [answer]
        session = _WorkerSession(worker_kind=KIND, timeout=60)
        session.open()
        with pytest.raises(WorkerSessionError, match="answered"):
            session._execute({"path": "A"})

    @pytest.mark.parametrize("error", [ExecutionError("bad call"), TimeoutError("slow")])
    def test_worker_errors_pass_unchanged_and_session_lives_on(self, worker, error):
        worker.answers = [error]
        session = _WorkerSession(worker_kind=KIND, timeout=60)
        session.open()
        with pytest.raises(type(error)) as info:
            session._execute({"path": "A"})
        assert info.value is error
        assert session._execute({"path": "A"}) == {"ret": 0}

    def test_lost_session_cannot_be_used_again(self, worker):
        worker.answers = [WorkerSessionError("instance torn down")]
        session = _WorkerSession(worker_kind=KIND, timeout=60)
        session.open()
        with pytest.raises(WorkerSessionError, match="torn down"):
            session._execute({"path": "A"})
        with pytest.raises(WorkerSessionError, match="closed"):
            session._execute({"path": "A"})


class Proxy(_RemoteProxy):
    """Like the C++ proxies: extra state, and its own __setattr__ routing."""

    def __init__(self, dispatcher, path=(), handle=None):
        super().__init__(dispatcher, path)
        self._handle = handle

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
        else:
            self._dispatcher._dispatch_call(".".join(self._path + (name,)), (value,), kind="set")


class Connection(_PathTranslator):
    _proxy_class = Proxy

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
        else:
            self._dispatch_call(name, (value,), kind="set")


class TestPathTranslator:
    @pytest.fixture
    def conn(self, worker):
        with Connection(worker_kind=KIND, timeout=12) as conn:
            yield conn
        assert worker.handlers[0].closed == 1

    def ops(self, worker):
        return worker.handlers[0].ops

    def test_construction_sends_nothing_and_session_is_configured(self, worker):
        conn = Connection(worker_kind=KIND, timeout=12, mode="attach")
        assert (conn._session.worker_kind, conn._session.timeout, conn._session.mode) == (KIND, 12, "attach")
        assert worker.handlers == []
        assert conn.open() == "session-1"
        conn.close()
        assert _PathTranslator(worker_kind=KIND)._session.timeout == 60

    def test_chain_calls_and_writes(self, conn, worker):
        member = conn.Document.Layers.Item
        assert type(member) is Proxy and member._path == ("Document", "Layers", "Item")
        assert repr(member) == "<remote member 'Document.Layers.Item'>"
        assert self.ops(worker) == []

        assert member(1, (2, 3)) == 0
        conn.Visible = True
        conn.Document.Name = "plan"
        assert self.ops(worker) == [
            {"path": "Document.Layers.Item", "args": [1, [2, 3]], "kind": "call"},
            {"path": "Visible", "args": [True], "kind": "set"},
            {"path": "Document.Name", "args": ["plan"], "kind": "set"},
        ]

    @pytest.mark.parametrize(
        "answer, result",
        [
            ({"ret": 0}, 0),
            ({}, None),
            ({"out": [], "ret": 3}, 3),
            ({"out": [1.5, "a"], "ret": 0}, [1.5, "a", 0]),
            ({"out": [[1, 2]]}, [[1, 2], None]),
        ],
    )
    def test_answers_are_reshaped(self, conn, worker, answer, result):
        worker.handlers[0].answers.append(answer)
        assert conn.GetPoint() == result

    @pytest.mark.parametrize("handle, sent", [(None, {}), (0, {"handle": 0}), (7, {"handle": 7})])
    def test_handle_is_sent_only_when_given(self, conn, worker, handle, sent):
        conn._dispatch_call("Length", (), handle=handle)
        assert self.ops(worker) == [{"path": "Length", "args": [], "kind": "call", **sent}]

    def test_underscore_names_are_never_remote(self, conn, worker):
        for target in (conn, conn.Document):
            with pytest.raises(AttributeError, match="_secret"):
                target._secret
        assert self.ops(worker) == []

    def test_root_proxy_cannot_be_called(self, conn):
        with pytest.raises(TypeError, match="cannot be called"):
            _RemoteProxy(conn, ())()

    @pytest.mark.parametrize("out, ret, result", [([], 1, 1), ((), None, None), ((4,), 1, [4, 1])])
    def test_reshape(self, out, ret, result):
        assert _PathTranslator(worker_kind=KIND)._reshape(out, ret) == result
