"""A small stand-in for the platform's ``zandel.errors`` module.

It defines the exception classes that the extension modules raise and
catch, written so that those modules build, run and can be tested
in-process. Each class is raised with one positional argument, the message.
"""

__all__ = [
    "ZandelError",
    "ModelError",
    "ExecutionError",
    "ParsingError",
    "InternalError",
    "WorkerSessionError",
    "WorkerSessionAttachError",
]


class ZandelError(Exception):
    """Common base of the platform's errors, so that callers can catch them all."""


class ModelError(ZandelError):
    """A model rule was broken (for example a duplicate name)."""


class ExecutionError(ZandelError):
    """A job or a live-session call failed; the message says more."""


class ParsingError(ZandelError):
    """An output file cannot be read or lacks a requested section."""


class InternalError(ZandelError):
    """A platform service failed (for example an add-on endpoint call)."""


class WorkerSessionError(ZandelError):
    """A live worker session was lost and cannot be resumed.

    A new session must be started; the lost one stays unusable.
    """


class WorkerSessionAttachError(ZandelError):
    """Attaching to a running program on a worker failed.

    ``WorkerSessionAttachError(message, reason=None)``: ``message`` is the
    readable text (the exception's one argument, as for the other classes);
    ``reason`` is a short text naming the cause, from an open set (for
    example "no_instance" or "wrong_product"), or None when the worker gave
    none.
    """

    def __init__(self, message, reason=None):
        super().__init__(message)
        self.reason = reason
