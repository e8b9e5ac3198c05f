"""OutputFileParser: the whole result document as one tree."""

import inspect
import io
import xml.etree.ElementTree as ET

import pytest

from zandel.errors import ParsingError
from zandel.external.sectrix import sectrix

Parser = sectrix.OutputFileParser
OPERATIONS = {"capacity_results": "capacity", "shear_results": "shear",
              "crack_width_results": "crack_width", "detailing_results": "detailing",
              "stress_limitation_results": "stress_limitation", "fatigue_results": "fatigue"}


def sample(xml):
    return xml.document(
        xml.section(3, xml.full_extreme("0.3"), xml.full_extreme("0.4")),
        "<Group>" + xml.section(8, xml.full_extreme()) + "</Group>",  # not a direct section
        xml.section(5, xml.full_extreme("0.5")),
    )


@pytest.mark.parametrize(
    "make",
    [
        lambda text: io.BytesIO(('<?xml version="1.0" encoding="utf-16"?>' + text).encode("utf-16")),
        lambda text: io.BytesIO(text.encode("utf-8")),
        lambda text: io.StringIO(text),
    ],
    ids=["utf-16", "utf-8", "text"],
)
def test_results_match_the_section_results_in_every_encoding(xml, make):
    parser = Parser(make(sample(xml)))
    assert parser.section_ids == [3, 5]
    root = ET.fromstring(sample(xml))
    for method, check in OPERATIONS.items():
        got = getattr(parser, method)(3)
        assert got == getattr(sectrix.SectrixOutputFileParser.SectionResult(3, root[0]), check)()
        assert len(got) == 2
        assert got == getattr(parser, method)(3)  # the tree is never emptied
    assert parser.capacity_results(5)[0]["CheckValue"] == 0.5
    assert not hasattr(parser, "torsion_results") and not hasattr(parser, "interaction_results")


@pytest.mark.parametrize("wanted, text", [(1, "1"), (8, "8"), ("3", "3")])
def test_missing_sections(xml, wanted, text):
    parser = Parser(io.StringIO(sample(xml)))
    for method in OPERATIONS:
        with pytest.raises(ParsingError) as raised:
            getattr(parser, method)(wanted)
        assert str(raised.value) == (
            f"section with id 'section_id = {text}' is not available in the result file.")
        assert raised.value.__cause__ is None
    empty = Parser(io.StringIO("<Results/>"))
    assert empty.section_ids == []
    with pytest.raises(ParsingError):
        empty.capacity_results(1)


@pytest.mark.parametrize("value", [b"", b"<a><b></a>", "<?xml version='1.0'?>", b"\xff\xfe<\x00"])
def test_invalid_xml_is_a_parsing_error_caused_by_the_parse_error(value):
    class Source:
        def getvalue(self):
            return value

    with pytest.raises(ParsingError) as raised:
        Parser(Source())
    assert str(raised.value) == "Provided 'xml_file' is not a valid XML file."
    assert isinstance(raised.value.__cause__, ET.ParseError)
    assert raised.value.__suppress_context__


@pytest.mark.parametrize("source, error", [(object(), AttributeError), (io.BytesIO(), None)])
def test_other_errors_pass_unchanged(source, error):
    if error is None:
        with pytest.raises(ParsingError):  # the empty value is no document
            Parser(source)
    else:
        with pytest.raises(error):
            Parser(source)

    class Number:
        def getvalue(self):
            return 5

    with pytest.raises(TypeError):
        Parser(Number())


def test_raw_results():
    assert Parser(io.StringIO("<a><b>1</b><c/></a>")).raw_results() == {"a": [{"b": "1"}, {"c": None}]}
    assert Parser(io.StringIO("<a>x</a>")).raw_results() == {"a": "x"}
    assert Parser(io.StringIO("<a>t<b> 1 </b>tail</a>")).raw_results() == {"a": [{"b": " 1 "}]}
    # The recursion goes through the class.
    calls = []

    class Counting(Parser):
        @classmethod
        def _element_to_dict(cls, e):
            calls.append(e.tag)
            return super()._element_to_dict.__func__(cls, e)

    Counting(io.StringIO("<a><b><c/></b></a>")).raw_results()
    assert calls == ["a", "b", "c"]


def test_deep_raw_results_raise_recursion_error_instead_of_crashing():
    depth = 50_000
    parser = Parser(io.StringIO("<d>" * depth + "</d>" * depth))
    with pytest.raises(RecursionError):
        parser.raw_results()


@pytest.mark.parametrize(
    "section_id, error",
    [(None, AttributeError), ("", TypeError), ("three", ValueError)],
)
def test_bad_identifiers_before_the_wanted_section(xml, section_id, error):
    bad = ("<SectionConcreteCheckResult/>" if section_id is None
           else f"<SectionConcreteCheckResult><SectionId>{section_id}</SectionId></SectionConcreteCheckResult>")
    parser = Parser(io.StringIO(xml.document(xml.section(1), bad, xml.section(2))))
    assert parser.capacity_results(1) == []
    with pytest.raises(error):
        parser.capacity_results(2)
    with pytest.raises(error):
        parser.section_ids


def test_the_section_class_is_looked_up_at_each_call(xml, monkeypatch):
    made = []

    class Recording(sectrix.SectrixOutputFileParser.SectionResult):
        def capacity(self):
            made.append((self.id_, self._element.tag))
            return "mine"

    class Stand:
        SectionResult = Recording

    monkeypatch.setattr(sectrix, "SectrixOutputFileParser", Stand)
    parser = Parser(io.StringIO(sample(xml)))
    assert parser.capacity_results(3) == "mine"
    assert made == [(3, "SectionConcreteCheckResult")]


def test_the_caller_identifier_is_handed_on(xml, monkeypatch):
    seen = []

    class Recording(sectrix.SectrixOutputFileParser.SectionResult):
        def shear(self):
            seen.append(self.id_)
            return []

    monkeypatch.setattr(sectrix.SectrixOutputFileParser, "SectionResult", Recording)
    Parser(io.StringIO(sample(xml))).shear_results(3.0)
    assert seen == [3.0] and type(seen[0]) is float


def test_introspection():
    assert Parser.__doc__ is None
    assert str(inspect.signature(Parser)) == "(xml_file: 'StringIO')"
    assert "SectrixOutputFileParser" in Parser.__init__.__doc__
    assert Parser.section_ids.__doc__ == (
        " Get all section ids for which results are present in the result file. ")
    assert str(inspect.signature(Parser.crack_width_results)) == (
        "(self, section_id: 'int') -> 'List[Optional[Dict[str, Optional[Dict[str, Any]]]]]'")
    assert ":raises ParsingError: if 'section_id' is not present in output file." in (
        Parser.fatigue_results.__doc__)
    assert isinstance(vars(Parser)["_element_to_dict"], classmethod)
