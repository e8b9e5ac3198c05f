"""The module body of zandel.external.sectrix.sectrix and its start-up refusals."""

import base64
import ctypes
import gzip
import io
import json
import math
import subprocess
import sys
import textwrap
import types
import typing
import xml.etree.ElementTree as ET

import _xxsubinterpreters as interpreters
import pytest

from zandel import core, errors
from zandel.external import external_program
from zandel.external.sectrix import objects, sectrix

OBJECT_NAMES = [
    "_ModelObject", "_ReferenceElement", "CheckMember", "CheckMember1D", "MatReinforcement",
    "MatConcrete", "MatConcreteEc2", "MatReinforcementEc2", "CrossSection",
    "CrossSectionParameter", "ReinforcedCrossSection", "ReinforcedBar", "Stirrup", "CheckSection",
    "StandardCheckSection", "ConcreteMemberDataEc2", "ExposureClassesDataEc2", "ThermalState",
    "BarSurface", "ReinfClass", "ReinfType", "ReinfDiagramType", "ReinfFabrication",
    "ConcDiagramType", "ConcAggregateType", "ConcCementClass", "ConcDependentParams",
    "CrossSectionType", "CheckSectionExtreme", "LoadingSLS", "LoadingULS", "MemberType",
    "TwoWaySlabType", "CalculationSetup", "ConcreteMaterial", "ReinforcementMaterial",
    "_MATERIAL_NAMES", "_MATERIAL_PROPERTIES", "CodeSettings", "ProjectData", "FatigueLoading",
    "CrossSectionComponent",
]

DOCUMENTED_ALL = ["Beam", "CompressionMember", "GeneralShape", "SectrixAnalysis", "Model",
                  "OneWaySlab", "LowLevelModel", "OutputFileParser", "SectrixOutputFileParser",
                  "RectSection", "SectionPrototype1D"]


def test_globals_bound_from_their_modules():
    assert len(OBJECT_NAMES) == 42
    for name in OBJECT_NAMES:
        assert getattr(sectrix, name) is getattr(objects, name), name
    expected = {
        "base64": base64, "gzip": gzip, "json": json, "math": math, "ET": ET,
        "BytesIO": io.BytesIO, "StringIO": io.StringIO,
        "ExternalProgram": external_program.ExternalProgram,
        "_JobContent": external_program._JobContent,
        "ExecutionError": errors.ExecutionError, "ParsingError": errors.ParsingError,
        "InternalError": errors.InternalError,
        "_post_on_addon_endpoint": core._post_on_addon_endpoint, "File": core.File,
        "Iterator": typing.Iterator, "BinaryIO": typing.BinaryIO,
    }
    for name, value in expected.items():
        assert getattr(sectrix, name) is value, name
    assert sectrix.ABC.__name__ == "ABC" and sectrix.Enum.__name__ == "Enum"


def test_all_lists_the_existing_public_names_in_documented_order():
    assert sectrix.__all__ == [n for n in DOCUMENTED_ALL if hasattr(sectrix, n)]
    assert sectrix.__all__ == DOCUMENTED_ALL
    for name in sectrix.__all__:
        assert getattr(sectrix, name).__module__ == "zandel.external.sectrix.sectrix"


SOURCE_ORDER = ["SectrixAnalysis", "_Model", "_EnumEncoder", "LowLevelModel", "_SectionPrototype",
                "SectionPrototype1D", "RectSection", "GeneralShape", "_SectionPrototype2D", "Member",
                "Beam", "CompressionMember", "OneWaySlab", "Model", "SectrixOutputFileParser",
                "OutputFileParser"]


def test_classes_are_created_in_source_order():
    names = [n for n in vars(sectrix) if n in SOURCE_ORDER]
    assert names == SOURCE_ORDER


def test_a_missing_platform_name_fails_the_import(tmp_path):
    # A fresh process whose objects module lacks one name.
    code = textwrap.dedent(
        """
        import sys
        from zandel.external.sectrix import objects
        del objects.FatigueLoading
        try:
            from zandel.external.sectrix import sectrix
        except ImportError as error:
            print("ImportError", error.name)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ImportError zandel.external.sectrix.objects"


def test_second_interpreter_is_refused(tmp_path):
    report = tmp_path / "outcome.txt"
    code = textwrap.dedent(
        f"""
        import sys
        sys.path[:] = {sys.path!r}
        try:
            import zandel.external.sectrix.sectrix
        except BaseException as error:
            outcome = type(error).__name__ + ": " + str(error)
        else:
            outcome = "imported"
        open({str(report)!r}, "w").write(outcome)
        """
    )
    interpreter = interpreters.create()
    try:
        interpreters.run_string(interpreter, code)
    finally:
        interpreters.destroy(interpreter)
    assert report.read_text() == (
        "ImportError: Interpreter change detected - this module can only be loaded into one "
        "interpreter per process.")


def _exec_definition(module):
    library = ctypes.PyDLL(sectrix.__file__)
    library.PyInit_sectrix.argtypes = ()
    library.PyInit_sectrix.restype = ctypes.c_void_p
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.argtypes = (ctypes.py_object, ctypes.c_void_p)
    exec_def.restype = ctypes.c_int
    return exec_def(module, library.PyInit_sectrix())


def test_reinitialisation_is_refused_and_re_execution_does_nothing():
    other = types.ModuleType("x")
    with pytest.raises(RuntimeError) as raised:
        _exec_definition(other)
    assert str(raised.value) == (
        "Module 'sectrix' has already been imported. Re-initialisation is not supported.")
    before = dict(vars(sectrix))
    assert _exec_definition(sectrix) == 0
    assert vars(sectrix) == before
