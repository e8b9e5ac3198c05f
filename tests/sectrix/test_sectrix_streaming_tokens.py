"""The streaming parser on documents with one huge token: the same sections, in the same order,
with reads that grow only while nothing ends."""

import io
import xml.etree.ElementTree as ET

import pytest

from zandel.external.sectrix import sectrix

Parser = sectrix.SectrixOutputFileParser
BIG = "x" * 8_000_000


class Recording(io.BytesIO):
    """A byte stream that records the size of every read."""

    def __init__(self, data):
        super().__init__(data)
        self.sizes = []

    def read(self, size=-1):
        self.sizes.append(size)
        return super().read(size)


def sections(xml, ids):
    return [xml.section(i, xml.full_extreme(f"0.{i}")) for i in ids]


def with_huge_attribute(xml, where):
    parts = sections(xml, range(1, 5))
    if where == "section":
        parts[2] = parts[2].replace("<Extreme>", f'<Extreme note="{BIG}">', 1)
    elif where == "between":
        parts.insert(2, f'<Marker note="{BIG}"/>')
    root = f'<Results note="{BIG}">' if where == "root" else "<Results>"
    return root + "".join(parts) + "</Results>"


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16"])
@pytest.mark.parametrize("where", ["root", "between", "section"])
def test_a_huge_attribute_gives_the_same_sections(xml, where, encoding):
    doc = with_huge_attribute(xml, where)
    data = (f'<?xml version="1.0" encoding="{encoding}"?>' + doc).encode(encoding)
    stream = Recording(data)
    seen = []
    for section in Parser(stream).section_results():
        (extreme,) = section._iter_extreme_results()
        seen.append((section.id_, section.capacity()[0]["CheckValue"], extreme.get("note")))
    notes = [BIG if where == "section" and i == 3 else None for i in range(1, 5)]
    assert seen == [(i, float(f"0.{i}"), note) for i, note in zip(range(1, 5), notes)]
    assert stream.tell() == 0
    # Geometric reads: a handful while the token lasts, instead of one per 16 KiB of it.
    assert len(stream.sizes) < 40
    assert sum(stream.sizes) < 4 * len(data) + 10 * stream.sizes[0]


def test_reads_grow_while_no_element_ends_and_shrink_back(xml):
    # More sections after the token than the largest read can take in, so that reading goes on
    # after it.
    token = "x" * 1_000_000
    ids = range(1, 700)
    doc = ("<Results><Lead/>" + f'<Marker note="{token}"/>' + "".join(sections(xml, ids))
           + "</Results>")
    stream = Recording(doc.encode())
    assert [s.id_ for s in Parser(stream).section_results()] == list(ids)
    sizes = stream.sizes
    normal = sizes[0]
    peak = sizes.index(max(sizes))
    assert max(sizes) >= len(token) // 4
    assert sizes[1:peak + 1] == sorted(sizes[1:peak + 1])
    # Once elements end again, reads are back to the normal size.
    assert len(sizes) - peak > 10 and set(sizes[peak + 1:]) == {normal}


def test_a_fault_after_a_huge_token_comes_after_the_sections_before_it(xml):
    parts = sections(xml, (1, 2)) + [f'<Marker note="{BIG}"/>'] + sections(xml, (3,))
    doc = "<Results>" + "".join(parts) + "<broken></Results>"
    iteration = Parser(io.BytesIO(doc.encode())).section_results()
    assert [next(iteration).id_ for _ in range(3)] == [1, 2, 3]
    with pytest.raises(ET.ParseError):
        next(iteration)
