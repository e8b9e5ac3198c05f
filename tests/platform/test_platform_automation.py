import enum

import pytest

from zandel.external._automation import _AutomationConnection
from zandel.external._worker import _WorkerSession, session_worker
from zandel.external.struxa.enums import Selection, Units

KIND = "tests-automation"


class Colour(enum.Enum):
    RED = "red"


class Handler:
    def __init__(self, mode):
        self.mode = mode
        self.ops = []
        self.answers = []
        self.closed_as = []

    def open(self):
        return "s-1"

    def execute(self, op):
        self.ops.append(op)
        return self.answers.pop(0) if self.answers else {"ret": 0}

    def close(self):
        self.closed_as.append("detach" if self.mode == "attach" else "end")


@pytest.fixture
def handlers():
    built = []

    def factory(*, mode, timeout):
        built.append(Handler(mode))
        return built[-1]

    with session_worker(KIND, factory):
        yield built


def connection(mode=None):
    return _AutomationConnection(_WorkerSession(worker_kind=KIND, timeout=60, mode=mode))


@pytest.fixture
def conn(handlers):
    with connection() as conn:
        yield conn


def test_calls_send_one_operation_with_encoded_arguments(conn, handlers):
    assert conn.Model.Create(Units.KILONEWTON_METRE) == 0
    conn.Model.Assign("G1", Selection.FAMILY, [Colour.RED, (1, (2.5, Units.NEWTON_MILLIMETRE))])
    assert handlers[0].ops == [
        {"path": "Model.Create", "args": [33], "kind": "call"},
        {"path": "Model.Assign", "args": ["G1", 6, ["red", [1, [2.5, 31]]]], "kind": "call"},
    ]
    assert type(handlers[0].ops[0]["args"][0]) is int


@pytest.mark.parametrize(
    "answer, result",
    [({"ret": 0}, 0), ({"out": [], "ret": 1}, 1), ({"out": [3, ["a", "b"]], "ret": 0}, [3, ["a", "b"], 0])],
)
def test_result_is_status_or_out_params_then_status(conn, handlers, answer, result):
    handlers[0].answers.append(answer)
    assert conn.Model.Points.GetNames() == result


@pytest.mark.parametrize("mode, closed_as", [(None, ["end"]), ("attach", ["detach"])])
def test_context_manager_opens_and_closes(handlers, mode, closed_as):
    conn = connection(mode)
    assert handlers == []
    with conn as entered:
        assert entered is conn and conn._session.is_open
        assert handlers[0].closed_as == []
    assert handlers[0].closed_as == closed_as and not conn._session.is_open


def test_already_open_session_is_not_reopened(handlers):
    session = _WorkerSession(worker_kind=KIND, timeout=60)
    session.open()
    with _AutomationConnection(session) as conn:
        conn.Hide()
    assert len(handlers) == 1 and handlers[0].closed_as == ["end"]


def test_assignment_and_member_arguments_are_refused(conn, handlers):
    with pytest.raises(TypeError, match="calls only"):
        conn.Visible = True
    with pytest.raises(TypeError, match="calls only"):
        conn.Model.Name = "x"
    with pytest.raises(TypeError, match="cannot be passed"):
        conn.Model.Select(conn.Model.Points)
    with pytest.raises(TypeError, match="cannot be sent"):
        conn.Model.Select(object())
    assert handlers[0].ops == []


def test_underscore_names_are_local(conn, handlers):
    conn._note = "kept"
    assert conn._note == "kept"
    with pytest.raises(AttributeError):
        conn.Model._private
    assert handlers[0].ops == []
