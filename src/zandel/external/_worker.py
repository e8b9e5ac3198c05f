"""A small stand-in for the platform's ``zandel.external._worker`` module.

It holds the worker-session layer (a live session on a worker, the remote
member proxy and the connection base that turns attribute chains into
operations), written so that the extension modules build, run and can be
tested in-process. The worker is a Python object plugged in per worker kind
with :func:`register_session_worker` (or, for the span of a ``with`` block,
:func:`session_worker`).

What a session worker provides:

* a factory, called as ``factory(mode=<mode or None>, timeout=<timeout>)``
  when a session opens, that returns a handler;
* the handler's ``open()`` returns the session id (text); for mode "attach"
  it may refuse with :class:`~zandel.errors.WorkerSessionAttachError`;
* ``execute(op)`` receives one operation dict, as it would travel (its JSON
  round trip), and returns the answer mapping (for the connections here:
  "out", the list of output parameters, and "ret", the return value);
* ``close()`` ends the session; for an attached session it stands for
  detaching, which the handler knows from the mode its factory was given.

Whatever the handler raises passes through unchanged, so a worker can raise
``ExecutionError``, ``TimeoutError`` or ``WorkerSessionError`` to play the
platform's mapped errors.
"""

import contextlib
import json
from collections.abc import Mapping

from ..errors import WorkerSessionError

__all__ = [
    "register_session_worker",
    "session_worker",
    "_WorkerSession",
    "_RemoteProxy",
    "_PathTranslator",
]

_MODES = (None, "attach")

_session_factories = {}


def register_session_worker(worker_kind, factory):
    """Plug in ``factory`` for sessions of ``worker_kind``; None removes it."""
    if not isinstance(worker_kind, str):
        raise TypeError(f"worker kind must be a str, got {type(worker_kind).__name__}")
    if factory is None:
        _session_factories.pop(worker_kind, None)
        return
    if not callable(factory):
        raise TypeError(f"session worker factory must be callable, got {factory!r}")
    _session_factories[worker_kind] = factory


@contextlib.contextmanager
def session_worker(worker_kind, factory):
    """Plug in ``factory`` for ``worker_kind`` for the span of a ``with``
    block, then restore whatever was registered before."""
    previous = _session_factories.get(worker_kind)
    register_session_worker(worker_kind, factory)
    try:
        yield factory
    finally:
        register_session_worker(worker_kind, previous)


class _WorkerSession:
    """One live session on a worker of kind ``worker_kind``.

    ``timeout`` (seconds per call) is handed to the worker unchanged;
    ``mode`` is None for a fresh program instance or "attach" to act on the
    instance already running on the worker. A session is opened once and,
    once closed, cannot be used again; a ``WorkerSessionError`` from the
    worker during a call also leaves it closed (the session was lost).
    """

    def __init__(self, *, worker_kind, timeout, mode=None):
        if not isinstance(worker_kind, str) or not worker_kind:
            raise TypeError(f"worker_kind must be a non-empty str, got {worker_kind!r}")
        if mode not in _MODES:
            raise ValueError(f"mode must be None or 'attach', got {mode!r}")
        self._worker_kind = worker_kind
        self._timeout = timeout
        self._mode = mode
        self._handler = None
        self._session_id = None
        self._closed = False

    worker_kind = property(lambda self: self._worker_kind, doc="The worker kind.")
    timeout = property(lambda self: self._timeout, doc="The per-call time-out.")
    mode = property(lambda self: self._mode, doc="None or 'attach'.")
    session_id = property(
        lambda self: self._session_id, doc="The id given by open(), else None."
    )

    @property
    def is_open(self):
        """Whether the session has been opened and not closed."""
        return self._handler is not None and not self._closed

    def open(self):
        """Start the session on a worker and return its id."""
        if self._closed:
            raise WorkerSessionError("this worker session was closed and cannot be reopened")
        if self._handler is not None:
            raise WorkerSessionError("this worker session is already open")
        factory = _session_factories.get(self._worker_kind)
        if factory is None:
            raise WorkerSessionError(
                f"no worker of kind {self._worker_kind!r} is available"
            )
        handler = factory(mode=self._mode, timeout=self._timeout)
        session_id = handler.open()
        if not isinstance(session_id, str):
            raise WorkerSessionError(
                f"the worker gave a session id of type {type(session_id).__name__}, "
                "expected a str"
            )
        self._handler = handler
        self._session_id = session_id
        return session_id

    def _execute(self, op):
        """Carry one operation mapping to the worker and return its answer."""
        if not self.is_open:
            state = "closed" if self._closed else "not open"
            raise WorkerSessionError(f"the worker session is {state}")
        if not isinstance(op, dict):
            raise TypeError(f"an operation must be a dict, got {type(op).__name__}")
        try:
            wire = json.loads(json.dumps(op, allow_nan=False))
        except (TypeError, ValueError) as exc:
            raise TypeError(f"operation {op!r} cannot be sent to the worker: {exc}") from None

        try:
            answer = self._handler.execute(wire)
        except WorkerSessionError:
            # The worker says the session is gone; it cannot be resumed.
            self._closed = True
            self._handler = None
            raise
        if not isinstance(answer, Mapping):
            raise WorkerSessionError(
                f"the worker answered with {type(answer).__name__}, expected a mapping"
            )
        try:
            return json.loads(json.dumps(dict(answer), allow_nan=False))
        except (TypeError, ValueError) as exc:
            raise WorkerSessionError(
                f"the worker answered with data that cannot travel as JSON: {exc}"
            ) from None

    def close(self):
        """End the session (detach, for mode "attach"); closing twice is harmless."""
        if self._closed:
            return
        self._closed = True
        handler, self._handler = self._handler, None
        if handler is not None:
            handler.close()

    def __repr__(self):
        state = "open" if self.is_open else ("closed" if self._closed else "new")
        mode = f", mode={self._mode!r}" if self._mode else ""
        return f"<_WorkerSession {self._worker_kind!r}{mode} {state}>"


class _RemoteProxy:
    """A member path on the remote program, built by attribute access.

    Nothing is sent until the proxy is called. Subclasses may add their own
    state; the base keeps only ``_dispatcher`` and ``_path`` (a tuple of
    member names) and defines no public names, so every public name is
    free to be a remote member.
    """

    def __init__(self, dispatcher, path):
        self._dispatcher = dispatcher
        self._path = path

    def __getattr__(self, name):
        # Reached only for names that ordinary lookup does not find.
        if name.startswith("_"):
            raise AttributeError(name)
        return type(self)(self._dispatcher, self._path + (name,))

    def __call__(self, *args):
        if not self._path:
            raise TypeError(f"{self!r} is not a member and cannot be called")
        return self._dispatcher._dispatch_call(".".join(self._path), args)

    def __repr__(self):
        return f"<remote member {'.'.join(self._path)!r}>"


class _PathTranslator:
    """Base of live-session connections.

    ``_PathTranslator(*, worker_kind, timeout=60, mode=None)`` creates the
    worker session ``_session``. Attribute chains on the connection give
    ``_proxy_class`` proxies rooted at the session's application object;
    calling one goes through ``_dispatch_call``. The state lives under
    names that begin with "_", and the base assigns it the ordinary way, so
    a subclass may route other names through its own ``__setattr__``.
    """

    _proxy_class = _RemoteProxy

    def __init__(self, *, worker_kind, timeout=60, mode=None):
        self._session = _WorkerSession(worker_kind=worker_kind, timeout=timeout, mode=mode)

    def open(self):
        """Open the worker session and return its id."""
        return self._session.open()

    def close(self):
        """Close the worker session."""
        self._session.close()

    def __getattr__(self, name):
        # Also guards lookups of "_session" before __init__ has set it.
        if name.startswith("_"):
            raise AttributeError(name)
        return self._proxy_class(self, (name,))

    def _reshape(self, out, ret):
        """The result of a call: ``ret`` alone without output parameters,
        else the output parameters followed by ``ret``."""
        if not out:
            return ret
        return list(out) + [ret]

    def _dispatch_call(self, path, args, handle=None, kind="call"):
        op = {"path": path, "args": list(args), "kind": kind}
        if handle is not None:
            op["handle"] = handle
        answer = self._session._execute(op)
        return self._reshape(answer.get("out", []), answer.get("ret"))

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close()
