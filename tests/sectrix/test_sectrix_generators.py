"""section_results() and SectionResult._iter_extreme_results(): generators of the toolkit, each
compared call by call with the Python generator it stands for."""

import collections.abc
import gc
import io
import weakref
import xml.etree.ElementTree as ET

import pytest

from zandel.external.sectrix import sectrix

Parser = sectrix.SectrixOutputFileParser
SectionResult = Parser.SectionResult


def python_extremes(self):
    extreme_results = self._element.find("ExtremeResults")
    if extreme_results is not None:
        for extreme in extreme_results:
            yield extreme


def python_sections(self):
    self._file.seek(0)
    for _, element in ET.iterparse(self._file, events=("end",)):
        if element.tag == "SectionConcreteCheckResult":
            yield self.SectionResult(int(element.find("SectionId").text), element)
            element.clear()
    self._reset_file()


OURS = {"extremes": SectionResult._iter_extreme_results, "sections": Parser.section_results}
PYTHON = {"extremes": python_extremes, "sections": python_sections}


def three_extremes():
    return ET.fromstring("<S><SectionId>1</SectionId>"
                         "<ExtremeResults><A/><B/><C/></ExtremeResults></S>")


def three_sections(xml):
    return xml.utf8(xml.document(*[xml.section(i) for i in (1, 2, 3)])).getvalue()


@pytest.fixture
def pair(xml):
    """make(kind, ours) -> (generator, label of a handed-out item), on fresh inputs."""
    data = three_sections(xml)

    def make(kind, ours):
        if kind == "extremes":
            owner, label = SectionResult(1, three_extremes()), lambda e: e.tag
        else:
            owner, label = Parser(io.BytesIO(data)), lambda s: (s.id_, len(s._element))
        return (OURS if ours else PYTHON)[kind](owner), label

    return make


def traceback_object():
    try:
        raise OSError("marker")
    except OSError as e:
        return e.__traceback__


TB = traceback_object()


def outcome(gen, op, label):
    """What one call ("next", "list(g)", or a method call, "close" meaning close()) gives."""
    if op == "next":
        code = "next(g)"
    elif op.startswith("list("):
        code = op
    else:
        code = "g." + (op if "(" in op else op + "()")
    try:
        value = eval(code, {"g": gen, "TB": TB})
    except BaseException as e:  # noqa: B902 - GeneratorExit is one of the outcomes
        cause = type(e.__cause__).__name__ if e.__cause__ is not None else None
        result = ("raised", type(e).__name__, str(e), cause)
    else:
        items = value if isinstance(value, list) else [value]
        result = ("value", [None if v is None else label(v) for v in items])
    return result, gen.gi_running, gen.gi_suspended


SEQUENCES = [
    "next next next next next",
    "send(None) send(5) list(g) send(None) send(1)",
    "send(1) next",
    "throw(KeyError) next",
    "next throw(KeyError('k')) next send(None)",
    "next throw(ValueError,'v',None) close",
    "next throw(KeyError('k'),'v') next",
    "next throw(1) throw() throw(1,2,3,4) next",
    "next throw(ValueError,None,5) next",
    "next throw(ValueError,None,TB) next",
    "next throw(StopIteration) next",
    "throw(StopIteration) next",
    "next throw(GeneratorExit) next",
    "close next close",
    "next close next send(1) throw(KeyError) close",
    "list(g) throw(KeyError) close send(None)",
]


@pytest.mark.parametrize("kind", ["extremes", "sections"])
@pytest.mark.parametrize("ops", SEQUENCES)
def test_call_sequences_answer_as_the_python_generators(pair, kind, ops):
    (ours, label), (theirs, _) = pair(kind, True), pair(kind, False)
    for op in ops.split():
        assert outcome(ours, op, label) == outcome(theirs, op, label), op


@pytest.mark.parametrize("ours", [True, False], ids=["ours", "python"])
def test_re_entering_a_running_generator_is_refused(xml, ours):
    class ReEntering(SectionResult):
        @property
        def _element(self):
            return next(self.extremes)

        @_element.setter
        def _element(self, value):
            pass

    section = ReEntering(1, None)
    section.extremes = (OURS if ours else PYTHON)["extremes"](section)
    holder = {}

    class ReadingBack(io.BytesIO):
        def read(self, *args):
            return next(holder["sections"])

    holder["sections"] = (OURS if ours else PYTHON)["sections"](Parser(ReadingBack(b"<a/>")))
    for gen in (section.extremes, holder["sections"]):
        with pytest.raises(ValueError, match="^generator already executing$"):
            next(gen)
        assert list(gen) == []


@pytest.mark.parametrize("ours", [True, False], ids=["ours", "python"])
def test_extremes_are_looked_up_at_the_first_next(ours):
    make = (OURS if ours else PYTHON)["extremes"]
    section = SectionResult(1, three_extremes())
    extremes = make(section)
    replaced = ET.fromstring("<S><ExtremeResults><D/><E/></ExtremeResults>"
                             "<ExtremeResults><F/></ExtremeResults></S>")
    section._element = replaced
    assert next(extremes).tag == "D"
    # From then on the children are walked as they stand.
    results = replaced[0]
    results.remove(results[0])
    results.append(ET.Element("G"))
    assert [e.tag for e in extremes] == ["G"]

    del section._element
    extremes = make(section)  # nothing is read yet
    with pytest.raises(AttributeError, match="_element"):
        next(extremes)
    section._element = ET.fromstring("<S/>")
    assert list(make(section)) == []


def test_one_generator_type_with_the_names_of_its_functions(xml):
    extremes = SectionResult(1, three_extremes())._iter_extreme_results()
    sections = Parser(io.BytesIO(three_sections(xml))).section_results()
    assert type(extremes) is type(sections)
    for gen, qualname in [(extremes, "SectrixOutputFileParser.SectionResult._iter_extreme_results"),
                          (sections, "SectrixOutputFileParser.section_results")]:
        assert isinstance(gen, collections.abc.Generator) and iter(gen) is gen
        assert gen.__qualname__ == qualname
        assert gen.__name__ == qualname.rpartition(".")[2]
        assert repr(gen) == f"<generator object {qualname} at {id(gen):#x}>"


def test_generators_are_collected_with_the_cycles_they_close(xml):
    section = SectionResult(1, three_extremes())
    section.walk = section._iter_extreme_results()
    next(section.walk)
    parser = Parser(io.BytesIO(three_sections(xml)))
    parser.walk = parser.section_results()
    next(parser.walk)
    refs = [weakref.ref(section), weakref.ref(parser)]
    del section, parser
    gc.collect()
    assert [r() for r in refs] == [None, None]
