"""SectrixOutputFileParser: the result document read section by section."""

import collections.abc
import inspect
import io
import xml.etree.ElementTree as ET

import pytest

from zandel.errors import ParsingError
from zandel.external.sectrix import sectrix

Parser = sectrix.SectrixOutputFileParser


class Stream(io.BytesIO):
    """A byte stream that records how the parser moves it."""

    def __init__(self, data, start=0):
        super().__init__(data)
        self.seek(start)
        self.moves = []

    def seek(self, *args):
        if hasattr(self, "moves"):
            self.moves.append(args)
        return super().seek(*args)


def five_sections(xml, encoding="utf-16", start=0):
    doc = xml.document(*[xml.section(i, xml.full_extreme(f"0.{i}")) for i in range(1, 6)])
    data = ('<?xml version="1.0" encoding="%s"?>' % encoding + doc).encode(encoding)
    return Stream(data, start)


def test_sections_in_document_order_with_their_results(xml):
    stream = five_sections(xml)
    parser = Parser(stream)
    seen = [(s.id_, s.capacity()[0]["CheckValue"]) for s in parser.section_results()]
    assert seen == [(i, float(f"0.{i}")) for i in range(1, 6)]
    assert all(isinstance(s, Parser.SectionResult) for s in parser.section_results())


def test_utf16_and_utf8_read_alike(xml):
    def read(stream):
        return [(s.id_, s.extremes()) for s in Parser(stream).section_results()]

    assert read(five_sections(xml, "utf-16")) == read(five_sections(xml, "utf-8"))


def test_iteration_is_lazy_starts_at_zero_and_resets_to_the_remembered_position(xml):
    stream = five_sections(xml, start=100)
    parser = Parser(stream)
    assert (parser._pos, parser._file) == (100, stream)
    sections = parser.section_results()
    assert stream.moves == [] and stream.tell() == 100
    first = next(sections)
    assert stream.moves == [(0,)] and first.id_ == 1
    assert [s.id_ for s in sections] == [2, 3, 4, 5]
    assert stream.moves == [(0,), (100,)] and stream.tell() == 100
    # Another iteration starts again from offset 0.
    assert [s.id_ for s in parser.section_results()] == [1, 2, 3, 4, 5]


def test_a_section_is_emptied_when_the_next_one_is_asked_for(xml):
    parser = Parser(five_sections(xml))
    sections = parser.section_results()
    first = next(sections)
    assert len(first.extremes()) == 1
    second = next(sections)
    assert first.id_ == 1 and first.capacity() == [] and first.extremes() == []
    assert len(first._element) == 0 and first._element.text is None
    assert len(second.extremes()) == 1


def test_abandoned_iteration_keeps_the_last_section_and_the_stream_position(xml):
    stream = five_sections(xml, start=7)
    parser = Parser(stream)
    sections = parser.section_results()
    next(sections)
    kept = next(sections)
    sections.close()
    del sections
    assert kept.id_ == 2 and len(kept.extremes()) == 1
    assert stream.moves == [(0,)] and stream.tell() != 7


def test_section_result_returns_the_whole_section_and_resets(xml):
    stream = five_sections(xml, start=3)
    parser = Parser(stream)
    third = parser.section_result(3)
    assert third.id_ == 3 and third.capacity()[0]["CheckValue"] == 0.3
    assert stream.moves == [(0,), (3,)] and stream.tell() == 3


def test_section_result_empties_the_sections_before_it(xml):
    kept = []

    class Keeping(Parser):
        class SectionResult(Parser.SectionResult):
            def __init__(self, id_, element):
                super().__init__(id_, element)
                kept.append(self)

    section = Keeping(five_sections(xml)).section_result(3)
    assert [s.id_ for s in kept] == [1, 2, 3]
    assert [len(s._element) for s in kept] == [0, 0, 2]
    assert section is kept[2]


@pytest.mark.parametrize("wanted, text", [(9, "9"), ("3", "3")])
def test_section_result_for_a_missing_identifier(xml, wanted, text):
    stream = five_sections(xml, start=11)
    with pytest.raises(ParsingError) as raised:
        Parser(stream).section_result(wanted)
    assert str(raised.value) == f"section with id '{text}' is not available in the result file."
    assert raised.value.__cause__ is None
    assert stream.tell() == 11


def test_duplicate_identifiers_nested_sections_and_the_root(xml):
    inner = xml.section(2) + "<Group>" + xml.section(2) + "</Group>"
    doc = f"<SectionConcreteCheckResult><SectionId>9</SectionId>{inner}" \
          "<ns:SectionConcreteCheckResult xmlns:ns='urn:x'><SectionId>5</SectionId>" \
          "</ns:SectionConcreteCheckResult></SectionConcreteCheckResult>"
    parser = Parser(xml.utf8(doc))
    # End events: nested sections first, the root last; a namespaced element is no section.
    assert [s.id_ for s in parser.section_results()] == [2, 2, 9]
    first = parser.section_result(2)
    assert first._element.find("ExtremeResults") is not None


@pytest.mark.parametrize(
    "section_id, error, message",
    [
        (None, AttributeError, "'NoneType' object has no attribute 'text'"),
        ("", TypeError,
         "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
        ("x3", ValueError, "invalid literal for int() with base 10: 'x3'"),
    ],
)
def test_bad_section_identifiers_fail_the_iteration(xml, section_id, error, message):
    bad = ("<SectionConcreteCheckResult/>" if section_id is None
           else f"<SectionConcreteCheckResult><SectionId>{section_id}</SectionId></SectionConcreteCheckResult>")
    stream = xml.utf16(xml.document(xml.section(" 1 "), bad, xml.section(3)))
    stream.seek(5)
    sections = Parser(stream).section_results()
    assert next(sections).id_ == 1
    with pytest.raises(error) as raised:
        next(sections)
    assert str(raised.value) == message
    assert stream.tell() != 5
    assert list(sections) == []  # the iteration has ended


def test_malformed_document_fails_at_the_fault(xml):
    doc = xml.document(xml.section(1), xml.section(2)).replace("</Results>", "<broken></Results>")
    stream = xml.utf16(doc)
    sections = Parser(stream).section_results()
    assert [next(sections).id_ for _ in range(2)] == [1, 2]
    with pytest.raises(ET.ParseError):
        next(sections)
    for data in (b"", b"\x00\xff garbage", "<a><b></a>".encode("utf-16")):
        with pytest.raises(ET.ParseError):
            Parser(io.BytesIO(data)).section_result(1)


def test_a_stream_that_cannot_tell_is_refused():
    class NoTell:
        def tell(self):
            raise OSError("not seekable")

    with pytest.raises(OSError, match="not seekable"):
        Parser(NoTell())


def test_section_results_keeps_the_generator_protocol(xml):
    parser = Parser(five_sections(xml))
    sections = parser.section_results()
    assert isinstance(sections, collections.abc.Generator)
    assert iter(sections) is sections
    assert sections.__name__ == "section_results"
    assert sections.__qualname__ == "SectrixOutputFileParser.section_results"
    with pytest.raises(TypeError, match="can't send non-None value to a just-started generator"):
        sections.send(1)
    assert sections.send(None).id_ == 1
    with pytest.raises(KeyError):
        sections.throw(KeyError("stop"))
    assert list(sections) == []
    # A stream that re-enters the running iteration gets the generator's error, not a crash.
    holder = {}

    class Reentrant(io.BytesIO):
        def read(self, *args):
            return next(holder["it"])

    holder["it"] = Parser(Reentrant(b"<a/>")).section_results()
    with pytest.raises(ValueError, match="generator already executing"):
        next(holder["it"])


def test_globals_and_the_section_class_are_looked_up_at_each_use(xml, monkeypatch):
    class Other(Exception):
        pass

    monkeypatch.setattr(sectrix, "ParsingError", Other)
    parser = Parser(five_sections(xml))
    with pytest.raises(Other):
        parser.section_result(42)
    parser.SectionResult = lambda id_, element: ("made", id_)
    assert next(parser.section_results()) == ("made", 1)


def test_introspection():
    assert str(inspect.signature(Parser)) == "(xml_file: 'BinaryIO')"
    assert Parser.section_results.__doc__.startswith(" Iterates through all section results.")
    assert Parser.section_result.__doc__ == " Retrieve the section result of the provided id. "
    assert str(inspect.signature(Parser.section_result)).startswith("(self, id_: 'int')")
    assert "(new in v13.4.0)" in Parser.__doc__
    assert Parser.__module__ == "zandel.external.sectrix.sectrix"
