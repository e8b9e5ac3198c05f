"""A collection numbers and stores new objects through whatever object list it holds."""
import sys

import pytest

from zandel.external import femora


class Huge(list):
    def __len__(self):
        return sys.maxsize


class Journal:
    """Not a list: numbered by its own length, grown by its own append."""

    def __init__(self, n):
        self.n, self.added = n, []

    def __len__(self):
        return self.n

    def append(self, item):
        self.added.append(item)


@pytest.mark.parametrize("objects, expected_id", [
    (lambda: Huge(), sys.maxsize + 1),
    (lambda: Journal(41), 42),
    (lambda: [object()] * 2, 3),
])
def test_new_object_numbered_and_stored_through_the_list(objects, expected_id):
    nodes = femora.NodeInterface()
    nodes._objects = held = objects()
    node = nodes.create(0, 0, 0)
    assert node.id == expected_id
    stored = held.added if isinstance(held, Journal) else list.__iter__(held)
    assert node in list(stored)


def test_error_of_the_lists_append_is_raised():
    class Refusing(Journal):
        def append(self, item):
            raise RuntimeError("full")

    nodes = femora.NodeInterface()
    nodes._objects = Refusing(0)
    with pytest.raises(RuntimeError, match="full"):
        nodes.create(0, 0, 0)
