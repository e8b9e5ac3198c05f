"""A small stand-in for the platform's ``zandel.external.external_program``
module.

It holds the job base class, the job-content record and the reader of
returned files, written so that the extension modules build, run and can be
tested in-process. Jobs never leave the process: a worker is a Python
callable plugged in per queue with :func:`register_job_worker` (or, for the
span of a ``with`` block, :func:`job_worker`).

What a job worker sees and answers:

* it is called as ``worker(job)`` with the dict ``{"queue": <queue name>,
  "version": <job version>, "timeout": <seconds>, "content": <content>}``,
  where ``content`` is the JSON round trip of the job's ``_JobContent``
  (tuples arrive as lists);
* it returns the result mapping, which must be encodable as JSON; files in
  it travel as Base64 text (standard alphabet, with padding), read back with
  :func:`_get_file_body`;
* it reports a failure of the job by raising :class:`WorkerFailure` with the
  failure text. Any other exception it raises passes through ``execute``
  unchanged, so a test can simulate, say, a time-out.
"""

import base64
import binascii
import contextlib
import io
import json
import numbers
from collections.abc import Mapping

from ..core import File
from ..errors import ExecutionError

__all__ = [
    "ExternalProgram",
    "WorkerFailure",
    "register_job_worker",
    "job_worker",
    "_JobContent",
    "_get_file_body",
]


class WorkerFailure(Exception):
    """Raised by a job worker to report that the job failed on the worker.

    ``WorkerFailure(message)``: ``message`` is the worker's failure text,
    which reaches the job's ``_handle_execution_error`` hook.
    """

    def __init__(self, message):
        if not isinstance(message, str):
            raise TypeError(
                f"WorkerFailure message must be a str, got {type(message).__name__}"
            )
        super().__init__(message)
        self.message = message


_job_workers = {}


def register_job_worker(queue_name, worker):
    """Plug in ``worker`` for the queue ``queue_name``; None removes it."""
    if not isinstance(queue_name, str):
        raise TypeError(f"queue name must be a str, got {type(queue_name).__name__}")
    if worker is None:
        _job_workers.pop(queue_name, None)
        return
    if not callable(worker):
        raise TypeError(f"job worker must be callable, got {worker!r}")
    _job_workers[queue_name] = worker


@contextlib.contextmanager
def job_worker(queue_name, worker):
    """Plug in ``worker`` for ``queue_name`` for the span of a ``with`` block,
    then restore whatever was registered before."""
    previous = _job_workers.get(queue_name)
    register_job_worker(queue_name, worker)
    try:
        yield worker
    finally:
        register_job_worker(queue_name, previous)


class _JobContent(Mapping):
    """The description of one job, built from keyword arguments only.

    The fields keep their keyword order. They read as attributes
    (``content.body``) and as a read-only mapping (``content["body"]``,
    ``to_dict()``). The values must be encodable as JSON when the job runs.
    """

    __slots__ = ("_fields",)

    def __init__(self, *args, **fields):
        if args:
            raise TypeError("_JobContent() takes keyword arguments only")
        object.__setattr__(self, "_fields", fields)

    def __getattr__(self, name):
        # Only reached for names that are not ordinary attributes.
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        raise AttributeError("_JobContent is read-only")

    def __getitem__(self, key):
        return self._fields[key]

    def __iter__(self):
        return iter(self._fields)

    def __len__(self):
        return len(self._fields)

    def to_dict(self):
        """A new dict of the fields, in order."""
        return dict(self._fields)

    def __repr__(self):
        inner = ", ".join(f"{k}={v!r}" for k, v in self._fields.items())
        return f"_JobContent({inner})"


def _encode_content(content):
    def refuse(value):
        if isinstance(value, _JobContent):
            return value.to_dict()
        raise TypeError(
            f"job content cannot be encoded as JSON: {value!r} "
            f"(of type {type(value).__name__}) is not a JSON value"
        )

    try:
        return json.dumps(content.to_dict(), default=refuse, allow_nan=False)
    except ValueError as exc:
        # Circular references and NaN or infinite numbers end up here.
        raise ValueError(f"job content cannot be encoded as JSON: {exc}") from None


def _get_file_body(value):
    """Turn one returned file entry into an in-memory byte stream.

    Returned files travel as Base64 text (standard alphabet, with padding);
    the result is a ``BytesIO`` whose ``getvalue()`` gives the decoded bytes.
    A false value (None, "") means that no file came back and is returned
    unchanged.
    """
    if not value:
        return value
    if not isinstance(value, str):
        raise TypeError(
            f"a returned file entry must be Base64 text, got {type(value).__name__}"
        )
    try:
        return io.BytesIO(base64.b64decode(value, validate=True))
    except (binascii.Error, ValueError):
        raise ValueError("a returned file entry is not valid Base64 text") from None


class ExternalProgram:
    """Base class of jobs that run an external program on a worker.

    A subclass calls ``super().__init__(queue_name, version)`` first and
    supplies ``_generate_job_content()``; it may supply
    ``_handle_execution_error(message)`` to turn known failure texts into
    readable errors. The constructor only records the queue and the version,
    so it is safe to call before the subclass has set anything.
    """

    def __init__(self, queue_name, version):
        if not isinstance(queue_name, str) or not queue_name:
            raise TypeError(f"queue_name must be a non-empty str, got {queue_name!r}")
        if isinstance(version, bool) or not isinstance(version, int):
            raise TypeError(f"version must be an int, got {version!r}")
        # Name-mangled, so that no subclass attribute can clash with them.
        self.__queue_name = queue_name
        self.__version = version
        self.__result = None

    def execute(self, timeout=60):
        """Run the job on a worker of its queue and wait for it.

        ``timeout`` is in seconds (a positive number, default 60); it is
        handed to the worker, which may raise ``TimeoutError``. A failure
        reported by the worker goes to ``_handle_execution_error(message)``;
        when that returns, :class:`ExecutionError` is raised with the same
        message. A queue without a worker also raises ``ExecutionError``.
        """
        if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
            raise TypeError(f"timeout must be a number of seconds, got {timeout!r}")
        if not timeout > 0:
            raise ValueError(f"timeout must be positive, got {timeout!r}")
        self.__result = None

        content = self._generate_job_content()
        if not isinstance(content, _JobContent):
            raise TypeError(
                "_generate_job_content() must return a _JobContent, "
                f"got {type(content).__name__}"
            )
        job = {
            "queue": self.__queue_name,
            "version": self.__version,
            "timeout": timeout,
            "content": json.loads(_encode_content(content)),
        }

        worker = _job_workers.get(self.__queue_name)
        if worker is None:
            raise ExecutionError(
                f"no worker is available for the queue {self.__queue_name!r}"
            )
        try:
            result = worker(job)
        except WorkerFailure as failure:
            message = failure.message
        else:
            self.__result = self.__accept(result)
            return
        # Outside the except block, so the worker's traceback is not chained.
        self._handle_execution_error(message)
        raise ExecutionError(message)

    def __accept(self, result):
        if not isinstance(result, Mapping):
            raise ExecutionError(
                f"the worker for the queue {self.__queue_name!r} returned "
                f"{type(result).__name__}, expected a mapping"
            )
        try:
            return json.loads(json.dumps(dict(result), allow_nan=False))
        except (TypeError, ValueError) as exc:
            raise ExecutionError(
                f"the worker for the queue {self.__queue_name!r} returned a "
                f"result that cannot travel as JSON: {exc}"
            ) from None

    def _generate_job_content(self):
        """Return the job's ``_JobContent``; subclasses must supply it."""
        raise NotImplementedError

    def _handle_execution_error(self, message):
        """Called with the worker's failure text before ``ExecutionError`` is
        raised; a subclass may raise a more telling error instead."""
        return None

    def _get_result_content(self):
        """The result mapping that the worker returned.

        Before a successful ``execute`` (or after a failed one) there is no
        result: ValueError is raised.
        """
        if self.__result is None:
            raise ValueError("the job has no result: call execute() first")
        return self.__result

    def _get_result(self, key, as_file=False):
        """The returned file under ``key``: a ``BytesIO``, or a ``File`` when
        ``as_file`` is true, or None when the entry is absent or empty."""
        body = _get_file_body(self._get_result_content().get(key))
        if not body:
            return None
        if as_file:
            return File.from_data(body.getvalue())
        return body
