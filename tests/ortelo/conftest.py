"""Shared pieces of the Ortelo tests: a recording dispatcher, a scripted session, a connection."""

import pytest

from zandel.external import _ortelo


class Recorder:
    """A dispatcher for proxies: records each _dispatch_call and answers with `result`."""

    def __init__(self, result="answer"):
        self.calls = []
        self.result = result

    def _dispatch_call(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


class Session:
    """Stands in for the worker session: records every operation, answers from a script."""

    def __init__(self):
        self.ops = []
        self.answers = []

    def _execute(self, op):
        self.ops.append(op)
        answer = self.answers.pop(0) if self.answers else {"ret": None}
        if isinstance(answer, BaseException):
            raise answer
        return answer


@pytest.fixture
def recorder():
    return Recorder()


@pytest.fixture
def session():
    return Session()


@pytest.fixture
def connection(session):
    """A connection built by the base constructor, its session replaced by the script."""
    conn = _ortelo._OrteloConnection(worker_kind="tests-ortelo", timeout=5)
    conn._session = session
    return conn
