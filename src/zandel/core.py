"""A small stand-in for the platform's ``zandel.core`` module.

It offers the platform's file object and its add-on service call, written
so that the extension modules build, run and can be tested in-process.
Services are plain Python callables plugged in with
:func:`register_addon_endpoint` (or, for the span of a ``with`` block,
:func:`addon_endpoint`); nothing ever leaves the process.
"""

import contextlib
import io
import json
import os
from collections.abc import Mapping

from .errors import InternalError

__all__ = [
    "File",
    "register_addon_endpoint",
    "addon_endpoint",
    "_post_on_addon_endpoint",
]


class File:
    """The platform's file object: an immutable chunk of bytes.

    Create one with :meth:`from_data` or :meth:`from_path`; read it with
    :meth:`getvalue_binary` or :meth:`open_binary`.
    """

    __slots__ = ("_data", "_name")

    def __init__(self, data, name=None):
        # Private route; the class methods below check their input.
        self._data = data
        self._name = name

    @classmethod
    def from_data(cls, data):
        """A file holding ``data``: bytes (or another bytes-like object) or
        text, which is stored encoded as UTF-8."""
        if isinstance(data, str):
            return cls(data.encode("utf-8"))
        if isinstance(data, (bytes, bytearray, memoryview)):
            return cls(bytes(data))
        raise TypeError(
            f"File.from_data() expects bytes or str, got {type(data).__name__}"
        )

    @classmethod
    def from_path(cls, path):
        """A file holding the bytes of the local file at ``path`` (read now)."""
        if not isinstance(path, (str, os.PathLike)):
            raise TypeError(
                "File.from_path() expects a path (str or os.PathLike), "
                f"got {type(path).__name__}"
            )
        with open(path, "rb") as stream:
            data = stream.read()
        return cls(data, os.path.basename(os.fspath(path)))

    def getvalue_binary(self):
        """The whole content as bytes."""
        return self._data

    def open_binary(self):
        """A binary stream of the content, usable as a context manager
        (``with file.open_binary() as stream: ...``)."""
        # BytesIO is its own context manager and closes itself on exit.
        return io.BytesIO(self._data)

    def __repr__(self):
        size = f"{len(self._data)} bytes"
        if self._name:
            return f"<File {self._name!r} ({size})>"
        return f"<File ({size})>"


_endpoints = {}


def register_addon_endpoint(path, handler):
    """Plug in the service answering on ``path``.

    ``handler(data, timeout)`` receives the request mapping as it would
    travel (its JSON round trip, so tuples arrive as lists) and the time-out,
    and returns the reply mapping. ``handler`` None removes the endpoint.
    """
    if not isinstance(path, str):
        raise TypeError(f"endpoint path must be a str, got {type(path).__name__}")
    if handler is None:
        _endpoints.pop(path, None)
        return
    if not callable(handler):
        raise TypeError(f"endpoint handler must be callable, got {handler!r}")
    _endpoints[path] = handler


@contextlib.contextmanager
def addon_endpoint(path, handler):
    """Plug in ``handler`` for ``path`` for the span of a ``with`` block,
    then restore whatever was registered before."""
    previous = _endpoints.get(path)
    register_addon_endpoint(path, handler)
    try:
        yield handler
    finally:
        register_addon_endpoint(path, previous)


def _post_on_addon_endpoint(path, data, timeout=60):
    """Post the mapping ``data`` to the service at ``path`` and return its
    reply mapping.

    Bad arguments (a path that is not text, data that is not a mapping or
    cannot be encoded as JSON) raise TypeError. Every failure of the service
    itself raises :class:`InternalError`: no endpoint at ``path``, the
    endpoint raising, or a reply that is not a JSON-encodable mapping.
    ``timeout`` (seconds) is handed to the endpoint; it is not enforced here.
    """
    if not isinstance(path, str):
        raise TypeError(f"endpoint path must be a str, got {type(path).__name__}")
    if not isinstance(data, Mapping):
        raise TypeError(
            f"data posted to {path!r} must be a mapping, got {type(data).__name__}"
        )
    try:
        request = json.loads(json.dumps(dict(data)))
    except (TypeError, ValueError) as exc:
        raise TypeError(f"data posted to {path!r} cannot be encoded as JSON: {exc}") from None

    handler = _endpoints.get(path)
    if handler is None:
        raise InternalError(f"no add-on endpoint answers on {path!r}")
    try:
        reply = handler(request, timeout)
    except Exception as exc:
        raise InternalError(f"add-on endpoint {path!r} failed: {exc}") from exc
    if not isinstance(reply, Mapping):
        raise InternalError(
            f"add-on endpoint {path!r} replied with {type(reply).__name__}, "
            "expected a mapping"
        )
    try:
        return json.loads(json.dumps(dict(reply)))
    except (TypeError, ValueError) as exc:
        raise InternalError(
            f"add-on endpoint {path!r} replied with data that cannot travel as JSON: {exc}"
        ) from None
