"""A small stand-in for the platform's ``zandel.external._automation``
module.

It holds the live-session object for a program driven on a worker through
its automation interface, written so that the extension modules build, run
and can be tested in-process (with a session worker plugged in through
:mod:`zandel.external._worker`).

Calls follow the style of COM automation from Python: ``conn.A.B.C(x, y)``
sends the operation ``{"path": "A.B.C", "args": [x, y], "kind": "call"}``
and gives the interface's result, the return value (status code) alone, or
the list of output parameters followed by it.
"""

import enum

from ._worker import _PathTranslator, _RemoteProxy

__all__ = ["_AutomationConnection"]


def _refuse_assignment(target, name):
    return TypeError(
        f"cannot set {name!r} on {target!r}: the automation interface is "
        "driven by calls only"
    )


class _AutomationMember(_RemoteProxy):
    """A member path of the automation interface; calling it sends one call."""

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        raise _refuse_assignment(self, name)

    def __repr__(self):
        return f"<automation member {'.'.join(self._path)!r}>"


def _encode(value):
    # Enumeration members travel as their value, tuples as lists; what the
    # session cannot encode as JSON it refuses itself.
    if isinstance(value, enum.Enum):
        return value.value
    if isinstance(value, (list, tuple)):
        return [_encode(item) for item in value]
    if isinstance(value, dict):
        return {key: _encode(item) for key, item in value.items()}
    if isinstance(value, (_RemoteProxy, _AutomationConnection)):
        raise TypeError(f"{value!r} is a remote member and cannot be passed as an argument")
    return value


class _AutomationConnection(_PathTranslator):
    """A live session on a program's automation interface.

    ``_AutomationConnection(session)`` takes the worker session (a
    ``_WorkerSession``, or any object with ``open()``, ``close()``,
    ``_execute(op)`` and ``is_open``); nothing is checked until it is used.
    Used as a context manager, it opens the session on entry unless it is
    already open, and closes it on exit. For a session opened with mode
    "attach" closing means detaching: the worker's handler is closed either
    way and tells the two apart by the mode it was created with.

    Assigning a public attribute (on the connection or a member path) is
    refused with TypeError, as the interface is driven through calls.
    """

    _proxy_class = _AutomationMember

    def __init__(self, session):
        object.__setattr__(self, "_session", session)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        raise _refuse_assignment(self, name)

    def _dispatch_call(self, path, args, handle=None, kind="call"):
        return super()._dispatch_call(path, [_encode(arg) for arg in args], handle, kind)

    def __enter__(self):
        if not self._session.is_open:
            self.open()
        return self

    def __repr__(self):
        return f"<{type(self).__name__} on {self._session!r}>"
