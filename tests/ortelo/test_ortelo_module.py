import ctypes
import inspect
import types
import typing

import pytest

from zandel.external import _ortelo, _worker
from zandel.external._ortelo import _OrteloConnection, _OrteloProxy

PROXY_METHODS = {
    "__init__": "(self, dispatcher: Any, path: tuple = (), handle: Optional[int] = None)",
    "__getattr__": "(self, name: str) -> '_OrteloProxy'",
    "__call__": "(self, *args: Any) -> Any",
    "__setattr__": "(self, name: str, value: Any) -> None",
    "__repr__": "(self) -> str",
    "_not_a_value": "(self, action: str) -> TypeError",
    "__str__": "(self) -> str",
    "__format__": "(self, format_spec: str) -> str",
    "__int__": "(self) -> int",
    "__index__": "(self) -> int",
    "__float__": "(self) -> float",
    "__bool__": "(self) -> bool",
    "__eq__": "(self, other: Any) -> bool",
    "__ne__": "(self, other: Any) -> bool",
    "__iter__": "(self) -> Any",
    "__contains__": "(self, item: Any) -> bool",
    "_not_iterable": "(self) -> TypeError",
}

CONNECTION_METHODS = {
    "__setattr__": "(self, name: str, value: Any) -> None",
    "open": "(self) -> str",
    "_dispatch_call": (
        "(self, path: str, args: tuple, handle: Optional[int] = None, kind: str = 'call') -> Any"
    ),
    "_encode": "(self, value: Any) -> Any",
    "_decode": "(self, value: Any) -> Any",
}

METHODS = [(_OrteloProxy, n, s) for n, s in PROXY_METHODS.items()] + [
    (_OrteloConnection, n, s) for n, s in CONNECTION_METHODS.items()
]


def twin(signature):
    """The def that Python would make from the same signature text (annotations kept as text)."""
    namespace = {}
    exec(f"from __future__ import annotations\ndef f{signature}: pass", namespace)
    return namespace["f"]


def test_module_body():
    assert _ortelo._HANDLE_KEY == "__handle__"
    assert _ortelo._OPEN_OP == "__open__"
    assert _ortelo.Any is typing.Any and _ortelo.Optional is typing.Optional
    assert _ortelo._PathTranslator is _worker._PathTranslator
    assert _ortelo._RemoteProxy is _worker._RemoteProxy
    assert not hasattr(_ortelo, "__all__")
    assert _ortelo.__doc__
    assert _OrteloProxy.__bases__ == (_worker._RemoteProxy,)
    assert _OrteloConnection.__bases__ == (_worker._PathTranslator,)
    assert _OrteloConnection._proxy_class is _OrteloProxy
    assert vars(_OrteloProxy)["__hash__"] is object.__hash__
    for cls in (_OrteloProxy, _OrteloConnection):
        assert cls.__module__ == "zandel.external._ortelo"
        assert cls.__doc__


@pytest.mark.parametrize("cls, name, signature", METHODS)
def test_method_introspection_matches_the_def(cls, name, signature):
    method = vars(cls)[name]
    expected = twin(signature)
    assert inspect.signature(method) == inspect.signature(expected)
    assert method.__annotations__ == expected.__annotations__
    assert method.__defaults__ == expected.__defaults__
    assert method.__qualname__ == f"{cls.__name__}.{name}"
    assert method.__module__ == "zandel.external._ortelo"
    assert method.__doc__


@pytest.mark.parametrize(
    "cls, table", [(_OrteloProxy, PROXY_METHODS), (_OrteloConnection, CONNECTION_METHODS)]
)
def test_methods_in_source_order(cls, table):
    assert [n for n in vars(cls) if n in table] == list(table)


def test_wrong_argument_counts_are_pythons():
    conn = _OrteloConnection.__new__(_OrteloConnection)
    with pytest.raises(TypeError) as raised:
        conn._dispatch_call("Item")
    assert str(raised.value) == (
        "_OrteloConnection._dispatch_call() missing 1 required positional argument: 'args'"
    )
    with pytest.raises(TypeError) as raised:
        _OrteloProxy(None, ("Item",))(x=1)
    assert str(raised.value) == "_OrteloProxy.__call__() got an unexpected keyword argument 'x'"


def test_second_module_object_is_refused():
    library = ctypes.PyDLL(_ortelo.__file__)
    init = library.PyInit__ortelo
    init.restype = ctypes.c_void_p
    definition = init()
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.argtypes = (ctypes.py_object, ctypes.c_void_p)
    exec_def.restype = ctypes.c_int
    with pytest.raises(RuntimeError) as raised:
        exec_def(types.ModuleType("x"), definition)
    assert str(raised.value) == (
        "Module '_ortelo' has already been imported. Re-initialisation is not supported."
    )
