"""Module start-up: one interpreter per process, one module object per process, body run once."""

import ctypes
import importlib
import importlib.util
import sys
import types

import _xxsubinterpreters as interpreters
import pytest

MODULES = [
    ("zandel.external.struxa.struxa", "struxa"),
    ("zandel._testing._pyrt_probe", "_pyrt_probe"),
]

IN_SECOND_INTERPRETER = """
import sys
sys.path[:] = {path!r}
try:
    import {name}
except BaseException as error:
    outcome = type(error).__name__ + ": " + str(error)
else:
    outcome = "imported"
with open({report!r}, "w") as report:
    report.write(outcome)
"""


@pytest.mark.parametrize("full_name, short_name", MODULES)
def test_second_interpreter_is_refused(full_name, short_name, tmp_path):
    module = importlib.import_module(full_name)
    report = tmp_path / "outcome.txt"
    code = IN_SECOND_INTERPRETER.format(path=sys.path, name=full_name, report=str(report))
    interpreter = interpreters.create()
    try:
        interpreters.run_string(interpreter, code)
    finally:
        interpreters.destroy(interpreter)
    assert report.read_text() == (
        "ImportError: Interpreter change detected - this module can only be loaded into one "
        "interpreter per process."
    )
    assert sys.modules[full_name] is module


@pytest.mark.parametrize("full_name, short_name", MODULES)
def test_module_is_registered_under_its_full_name(full_name, short_name):
    module = importlib.import_module(full_name)
    assert sys.modules[full_name] is module
    assert module.__name__ == full_name
    assert module.__spec__.name == full_name
    package, _, attr = full_name.rpartition(".")
    assert getattr(sys.modules[package], attr) is module


@pytest.mark.parametrize("full_name, short_name", MODULES)
def test_module_from_spec_gives_the_same_module(full_name, short_name):
    module = importlib.import_module(full_name)
    assert importlib.util.module_from_spec(module.__spec__) is module


def test_reload_keeps_the_module_and_does_not_rerun_the_body(probe, monkeypatch):
    monkeypatch.setattr(probe, "TARGET", 5)
    functions = probe.returns_none, probe.Square
    assert importlib.reload(probe) is probe
    assert probe.TARGET == 5 and probe.global_value() == 5
    assert (probe.returns_none, probe.Square) == functions


def _exec_definition(path, short_name, module):
    library = ctypes.PyDLL(path)
    init = getattr(library, f"PyInit_{short_name}")
    init.argtypes = ()
    init.restype = ctypes.c_void_p  # a borrowed PyModuleDef*
    definition = init()
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.argtypes = (ctypes.py_object, ctypes.c_void_p)
    exec_def.restype = ctypes.c_int
    return exec_def(module, definition)


@pytest.mark.parametrize("full_name, short_name", MODULES)
def test_executing_another_module_object_is_refused(full_name, short_name):
    module = importlib.import_module(full_name)
    other = types.ModuleType("x")
    with pytest.raises(RuntimeError) as raised:
        _exec_definition(module.__file__, short_name, other)
    assert str(raised.value) == (
        f"Module '{short_name}' has already been imported. Re-initialisation is not supported."
    )
    assert vars(other).keys() == {"__name__", "__doc__", "__package__", "__loader__", "__spec__"}
    assert sys.modules[full_name] is module


@pytest.mark.parametrize("full_name, short_name", MODULES)
def test_executing_the_module_again_does_nothing(full_name, short_name):
    module = importlib.import_module(full_name)
    before = dict(vars(module))
    assert _exec_definition(module.__file__, short_name, module) == 0
    assert vars(module) == before


def test_globals_are_looked_up_at_each_call(probe, monkeypatch):
    # Repeated lookups are answered from the module dict's version; every change must show.
    assert probe.global_value() == probe.global_value() == 1
    monkeypatch.setattr(probe, "TARGET", "replaced")
    assert probe.global_value() == "replaced"
    monkeypatch.setitem(vars(probe), 12345, "a key that is not a text")
    monkeypatch.setattr(probe, "TARGET", 7)
    assert probe.global_value() == 7
    monkeypatch.delattr(probe, "TARGET")
    with pytest.raises(NameError, match="name 'TARGET' is not defined"):
        probe.global_value()
    monkeypatch.setattr("builtins.TARGET", "builtin", raising=False)
    assert probe.global_value() == "builtin"
