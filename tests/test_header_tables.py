"""Each module's shared header opens with a table from its classes to the files that make them;
the table must name every class (and module function) and send the reader to the right file."""

import enum
import importlib
import pathlib
import re

import pytest

NATIVE = pathlib.Path(__file__).resolve().parent.parent / "native"


def table_of(header):
    lines = header.read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("// Where each"))
    rows = []
    for line in lines[start + 1 :]:
        if not line.startswith("//   "):
            break
        rows.append(line)
    return "\n".join(rows)


def own_names(module):
    """Classes (nested ones too, enumerations aside) and functions that the module itself made."""
    names = []
    pending = [
        v for v in vars(module).values() if getattr(v, "__module__", None) == module.__name__
    ]
    while pending:
        obj = pending.pop()
        if isinstance(obj, type):
            if issubclass(obj, enum.Enum):
                continue
            names.append(obj.__qualname__)
            pending += [
                v
                for v in vars(obj).values()
                if isinstance(v, type) and v.__qualname__.startswith(obj.__qualname__ + ".")
            ]
        elif callable(obj):
            names.append(obj.__qualname__)
    return names


@pytest.mark.parametrize(
    "module_name, folder",
    [
        ("zandel.external.femora", "femora"),
        ("zandel.external.sectrix.sectrix", "sectrix"),
        ("zandel.external._ortelo", "ortelo"),
    ],
)
def test_header_table_sends_each_name_to_the_file_that_makes_it(module_name, folder):
    module = importlib.import_module(module_name)
    table = table_of(NATIVE / folder / f"{folder}.hpp")
    names = own_names(module)
    assert names
    for qualname in names:
        short = qualname.rsplit(".", 1)[-1]
        found = re.search(rf"(?<![\w.]){re.escape(qualname)}\b", table)
        assert found, f"{qualname} is missing from the table of {folder}.hpp"
        source = re.compile(r"\b\w+\.cpp\b").search(table, found.end())
        assert source, f"no file named after {qualname}"
        text = (NATIVE / folder / source.group()).read_text()
        assert f'"{short}"' in text, f"{source.group()} does not make {qualname}"
