"""A small stand-in for the platform's ``zandel.external.python`` module.

It holds the script job, written so that the extension modules build, run
and can be tested in-process. Every script job goes to the one queue
``"python"``; the worker plugged in for it (see
:func:`zandel.external.external_program.register_job_worker`) serves all
integrations and reads which one a job is for from its content:

``{"integration": <name>, "script": <Base64 text or None>,
"script_key": <text or None>, "files": [{"name": ..., "body": <Base64>}, ...],
"output_filenames": [<name>, ...]}``

It answers with ``{"output_files": {<name>: <Base64 text>, ...}}`` and
reports a failed script by raising
:class:`~zandel.external.external_program.WorkerFailure`.
"""

import base64
from collections.abc import Mapping

from ..core import File
from ..errors import ExecutionError
from .external_program import ExternalProgram, _JobContent, _get_file_body

__all__ = ["PythonAnalysis"]

_QUEUE = "python"
_VERSION = 1


def _base64(file):
    return base64.b64encode(file.getvalue_binary()).decode("utf-8")


def _check_file(file, what):
    if not isinstance(file, File):
        raise TypeError(f"{what} must be a File, got {type(file).__name__}")


def _check_name(name, what):
    if not isinstance(name, str) or not name:
        raise TypeError(f"{what} must be a non-empty str, got {name!r}")


def _check_unique(names, what):
    seen = set()
    for name in names:
        if name in seen:
            raise ValueError(f"{what} {name!r} is given twice")
        seen.add(name)


class PythonAnalysis(ExternalProgram):
    """A Python automation script of an integrated program, run on a worker.

    Give either ``script`` (a ``File`` sent to the worker) or ``script_key``
    (the name of a script configured on the worker), not both. ``files`` is
    a list of (file name, ``File``) pairs, the input files; ``output_filenames``
    names the files to bring back, read after ``execute`` with
    :meth:`get_output_file`.

    A subclass names its integration in the class attribute ``_integration``;
    this class itself cannot be instantiated.
    """

    _integration = None

    def __init__(self, script=None, files=None, output_filenames=None, script_key=None):
        super().__init__(_QUEUE, _VERSION)
        integration = type(self)._integration
        if not isinstance(integration, str) or not integration:
            raise TypeError(
                f"{type(self).__name__} names no integration: a subclass of "
                "PythonAnalysis must set _integration to the integration's name"
            )
        if (script is None) == (script_key is None):
            raise ValueError("give exactly one of script and script_key")
        if script is not None:
            _check_file(script, "script")
        else:
            _check_name(script_key, "script_key")

        pairs = []
        for pair in files or ():
            if not isinstance(pair, (tuple, list)) or len(pair) != 2:
                raise TypeError(f"files must hold (file name, File) pairs, got {pair!r}")
            name, file = pair
            _check_name(name, "an input file name")
            _check_file(file, f"input file {name!r}")
            pairs.append((name, file))
        _check_unique([name for name, _ in pairs], "input file")

        names = list(output_filenames or ())
        for name in names:
            _check_name(name, "an output file name")
        _check_unique(names, "output file")

        self._script = script
        self._script_key = script_key
        self._files = pairs
        self._output_filenames = names

    def _generate_job_content(self):
        return _JobContent(
            integration=type(self)._integration,
            script=None if self._script is None else _base64(self._script),
            script_key=self._script_key,
            files=[{"name": name, "body": _base64(file)} for name, file in self._files],
            output_filenames=list(self._output_filenames),
        )

    def get_output_file(self, name):
        """The output file ``name`` as a ``File``.

        ValueError when ``name`` was not among ``output_filenames`` or
        ``execute`` has not run successfully; ExecutionError when the worker
        did not bring the file back.
        """
        if name not in self._output_filenames:
            raise ValueError(f"{name!r} is not one of the requested output files")
        outputs = self._get_result_content().get("output_files")
        if not isinstance(outputs, Mapping):
            raise ExecutionError("the worker returned no output files")
        entry = outputs.get(name)
        if entry is None:
            raise ExecutionError(f"the worker did not return the output file {name!r}")
        # An empty text is an empty file, not a missing one.
        body = _get_file_body(entry)
        return File.from_data(body.getvalue() if body else b"")
