"""Annotation texts of every toolkit function and class are in the form Python prints.

`from __future__ import annotations` stores an annotation as the unparsed expression, so the
text of a toolkit annotation must be its own ast.unparse: "Tuple[int, ...]", single quotes
inside, no stray spaces.
"""

import ast
import importlib

import pytest

MODULES = ["zandel._testing._pyrt_probe", "zandel.external.struxa.struxa"]


def is_toolkit_function(value):
    # Every extension module links the toolkit, so each has its own function type.
    kind = type(value)
    return (kind.__module__, kind.__qualname__) == ("pyrt", "function")


def annotation_texts(module):
    """(where, key, text) for the functions and classes this module defines, nested ones too."""
    found, seen = [], set()

    def visit_namespace(owner, namespace):
        for key, value in list(namespace.items()):
            if isinstance(value, (classmethod, staticmethod)):
                value = value.__func__
            if isinstance(value, property):
                for accessor in (value.fget, value.fset, value.fdel):
                    visit(f"{owner}.{key}", accessor)
            else:
                visit(f"{owner}.{key}", value)

    def visit(where, value):
        if id(value) in seen:
            return
        if is_toolkit_function(value):
            seen.add(id(value))
            found.extend((where, key, text) for key, text in value.__annotations__.items())
        elif isinstance(value, type) and value.__module__ == module.__name__:
            seen.add(id(value))
            annotations = value.__dict__.get("__annotations__", {})
            found.extend((where, key, text) for key, text in annotations.items())
            visit_namespace(where, vars(value))

    visit_namespace(module.__name__, vars(module))
    return found


@pytest.mark.parametrize("name", MODULES)
def test_annotation_texts_are_normalised(name):
    texts = annotation_texts(importlib.import_module(name))
    assert texts, "nothing found to check"
    assert all(isinstance(text, str) for _, _, text in texts)
    wrong = [(where, key, text) for where, key, text in texts
             if ast.unparse(ast.parse(text, mode="eval")) != text]
    assert wrong == []


def test_walk_reaches_every_kind_of_member(probe):
    where = {(w.rpartition(".")[2], key) for w, key, _ in annotation_texts(probe)}
    expected = {
        ("make_function", "signature"),  # module function
        ("greet", "return"),  # method
        ("name", "return"),  # property getter
        ("unit", "return"),  # class method
        ("twice", "x"),  # static method
        ("Color", "RED"),  # class body annotation
        ("Inner", "A"),  # nested class
        ("pick", "which"),  # method of the outer class
    }
    assert expected <= where


@pytest.mark.parametrize(
    "signature, annotations",
    [
        ("(a: Tuple[int, ...]) -> Dict[str, 'Node']",
         {"a": "Tuple[int, ...]", "return": "Dict[str, 'Node']"}),
        ("(a: 'Node' = None, *args: int, k: Optional[float] = 1e-05, **kw: Any) -> None",
         {"a": "'Node'", "args": "int", "k": "Optional[float]", "kw": "Any", "return": "None"}),
        ("(a: CrossSection.Process = Color.RED)", {"a": "CrossSection.Process"}),
    ],
)
def test_annotations_are_the_texts_written(probe, make_twin, signature, annotations):
    made = probe.make_function(signature, "func")
    assert made.__annotations__ == annotations
    assert made.__annotations__ == make_twin(signature, "func").__annotations__
