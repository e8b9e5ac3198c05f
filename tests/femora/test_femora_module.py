import abc
import enum
import io
import sys
import typing

import pytest
from femora_support import run_isolated

from zandel import core, errors
from zandel.external import external_program, femora

CLASS_ORDER = [
    "FemoraAnalysis",
    "_Point3D", "CircleArc", "_InstructionList", "Object", "Reference", "_ReferencePoint",
    "_ReferenceVector", "_ReferenceAxis", "_ReferencePlane", "_ReferenceAngle", "_ReferenceData",
    "Material", "Node", "CrossSection", "Line", "Member", "Domain", "NodeSupport", "LineSupport",
    "LoadCase", "Load", "LoadCombination", "_Calculation", "Section",
    "_Interface", "ReferenceInterface", "MaterialInterface", "NodeInterface",
    "CrossSectionInterface", "LineInterface", "DomainInterface", "NodeSupportInterface",
    "LineSupportInterface", "LoadCaseInterface", "LoadInterface", "LoadCombinationInterface",
    "SectionInterface", "ResultInterface", "_CalculationInterface", "Model",
]


def test_imports_become_globals_in_order():
    names = list(vars(femora))
    imported = ["base64", "ABC", "abstractmethod", "List", "Tuple", "Any", "Dict", "Optional",
                "Iterator", "Union", "Enum", "auto", "BytesIO", "ExternalProgram", "_JobContent",
                "_get_file_body", "File", "ModelError"]
    positions = [names.index(n) for n in imported]
    assert positions == sorted(positions)
    assert femora.ABC is abc.ABC and femora.Iterator is typing.Iterator
    assert femora.Enum is enum.Enum and femora.BytesIO is io.BytesIO
    assert femora.ExternalProgram is external_program.ExternalProgram
    assert femora._get_file_body is external_program._get_file_body
    assert femora.File is core.File and femora.ModelError is errors.ModelError
    assert sys.modules["zandel.external.femora"] is femora


def test_all_and_class_order():
    part_order = [
        "FemoraAnalysis", "CircleArc", "CrossSection", "CrossSectionInterface", "Domain",
        "DomainInterface", "Line", "LineInterface", "LineSupport", "LineSupportInterface", "Load",
        "LoadCase", "LoadCaseInterface", "LoadCombination", "LoadCombinationInterface",
        "LoadInterface", "Material", "MaterialInterface", "Member", "Model", "Node",
        "NodeInterface", "NodeSupport", "NodeSupportInterface", "Object", "Reference",
        "ReferenceInterface", "ResultInterface", "Section", "SectionInterface",
    ]
    assert femora.__all__ == part_order
    names = list(vars(femora))
    assert [n for n in names if n in CLASS_ORDER] == CLASS_ORDER
    assert names.index("__all__") < names.index("FemoraAnalysis")
    for n in CLASS_ORDER:
        assert getattr(femora, n).__module__ == "zandel.external.femora"


@pytest.mark.parametrize("name, bases", [
    ("_Point3D", (object,)), ("CircleArc", (object,)), ("_InstructionList", (object,)),
    ("Object", (abc.ABC,)), ("Reference", ("Object", abc.ABC)), ("_ReferencePoint", ("Reference",)),
    ("_ReferenceAngle", ("Reference",)), ("_ReferenceData", (object,)), ("Material", ("Object",)),
    ("Node", ("Object",)), ("Line", ("Object",)), ("Member", ("Object",)),
    ("NodeSupport", ("Object",)), ("_Interface", (abc.ABC,)),
    ("NodeInterface", ("_Interface",)), ("LineSupportInterface", ("_Interface",)),
])
def test_bases(name, bases):
    expected = tuple(getattr(femora, b) if isinstance(b, str) else b for b in bases)
    assert getattr(femora, name).__bases__ == expected


def test_reinitialisation_and_outside_package_are_refused():
    result = run_isolated("""
        import ctypes, importlib.machinery, sys
        from zandel.external import femora
        lib = ctypes.PyDLL(femora.__file__)
        lib.PyInit_femora.restype = ctypes.c_void_p
        definition = lib.PyInit_femora()
        spec = importlib.machinery.ModuleSpec("other", None)
        api = ctypes.pythonapi
        api.PyModule_FromDefAndSpec2.restype = ctypes.py_object
        api.PyModule_FromDefAndSpec2.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        module = api.PyModule_FromDefAndSpec2(definition, spec, 1013)
        assert module is femora  # the module initialised first is handed back
        fresh = type(sys)("fresh")
        try:
            api.PyModule_ExecDef(fresh, definition)
        except RuntimeError as e:
            print("refused:", e)
        api.PyModule_ExecDef(femora, definition)  # its own module: nothing happens
        print("again ok", femora.Node is femora.Node)
    """)
    assert "refused: Module 'femora' has already been imported. Re-initialisation is not " \
           "supported." in result.stdout, result.stderr
    assert "again ok True" in result.stdout

    outside = run_isolated("""
        import importlib.util, zandel.external
        path = zandel.external.__path__[0]
        import glob
        so = glob.glob(path + "/femora*.so")[0]
        spec = importlib.util.spec_from_file_location("femora", so)
        try:
            spec.loader.exec_module(importlib.util.module_from_spec(spec))
        except ImportError as e:
            print("import failed:", e)
    """)
    assert "import failed: attempted relative import with no known parent package" in \
           outside.stdout, outside.stderr


def test_second_interpreter_is_refused():
    result = run_isolated("""
        import _xxsubinterpreters as interpreters
        from zandel.external import femora
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "from zandel.external import femora")
        except interpreters.RunFailedError as e:
            print("failed:", e)
    """)
    assert "Interpreter change detected - this module can only be loaded into one interpreter " \
           "per process." in result.stdout, result.stderr
