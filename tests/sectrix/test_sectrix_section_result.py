"""SectionResult: the per-extreme entries of the eight checks, read from one section element."""

import math
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import pytest

from zandel.external.sectrix import sectrix

SectionResult = sectrix.SectrixOutputFileParser.SectionResult

CHECKS = ["capacity", "shear", "torsion", "interaction", "crack_width", "detailing",
          "stress_limitation", "fatigue"]


def section_of(xml, *extremes):
    return SectionResult(1, ET.fromstring(xml.section(1, *extremes)))


def one(xml, operation, *checks):
    """The entry of the single extreme made of `checks`."""
    (entry,) = getattr(section_of(xml, xml.extreme(*checks)), operation)()
    return entry


def test_full_extreme_entries_in_key_order(xml):
    (combined,) = section_of(xml, xml.full_extreme()).extremes()
    assert list(combined) == CHECKS
    forces = {"N": -100.0, "Qy": 0.0, "Qz": 5.0, "Mx": 0.0, "My": 210.0, "Mz": 0.0}
    shear = {"Ved": 10.0, "Vrd": 20.0, "Vrdc": 30.0, "Vrdmax": 40.0, "Vrdr": 50.0, "Vrds": 60.0,
             "CheckValue": 0.5, "Result": "OK"}
    expected = {
        "capacity": {"Fu": forces, "Fu1": forces, "Fu2": forces, "CheckValue": 0.5, "Result": "OK"},
        "shear": shear,
        "torsion": {"Ted": 1.0, "Trdc": 2.0, "Trdmax": 3.0, "Trds": 4.0, "Trd": 5.0,
                    "CheckValue": 0.2, "Result": "OK"},
        "interaction": {"Ned": 1.0, "Medy": 2.0, "Medz": 3.0, "Ved": 4.0, "Ted": 5.0,
                        "CheckValue": 0.1, "CheckValueShearAndTorsion": 0.3,
                        "CheckValueShearTorsionAndBending": 0.4, "Result": "OK"},
        "crack_width": {
            "short": {"N": 1.0, "My": 2.0, "Mz": 3.0, "W": 0.1, "Wlim": 0.3, "CheckValue": 0.33,
                      "Result": "OK"},
            "long": {"N": 1.0, "My": 2.0, "Mz": 3.0, "W": 0.2, "Wlim": 0.3, "CheckValue": 0.66,
                     "Result": "OK"},
        },
        "detailing": {"longitudinal": 0.7, "shear": 0.8, "CheckValue": 0.8,
                      "CheckValueLongReinf": 0.7, "CheckValueShearReinf": 0.8, "Result": "OK"},
        "stress_limitation": {
            "short": {"Check_7_2_2_Concrete_fck": 12.5},
            "long": {"Check_7_2_2_Concrete_fck": 8.0},
            "Check_7_2_2_Concrete_fck": {
                "short": {"Stress": 12.5, "CheckValue": 0.5, "Result": "OK"},
                "long": {"Stress": 8.0, "CheckValue": 0.3, "Result": "OK"},
            },
            "Check_7_2_3_Concrete_fck": None,
            "Check_7_2_5_Tendons_fpk": None,
            "Check_7_2_5_ReinforcementBars_fyk": None,
            "Check_5_10_3_2_Tendons": None,
            "Check_5_10_2_1_1_Tendons": None,
        },
        "fatigue": {"fatigue": {"CheckValue": 0.9, "DecisionMethod": "Simplified", "Result": "OK"},
                    "shear": {"max": shear}},
    }
    assert combined == expected

    def key_orders(value):
        if isinstance(value, dict):
            return [list(value)] + [key_orders(v) for v in value.values()]
        return None

    assert key_orders(combined) == key_orders(expected)
    # Every operation agrees with extremes(), one entry per extreme.
    section = section_of(xml, xml.full_extreme(), xml.full_extreme("0.25"))
    assert [e["capacity"]["CheckValue"] for e in section.extremes()] == [0.5, 0.25]
    for name in CHECKS:
        assert getattr(section, name)() == [e[name] for e in section.extremes()]


@pytest.mark.parametrize("extreme_results", ["", "<ExtremeResults/>"])
def test_section_without_extremes(extreme_results):
    section = SectionResult(1, ET.fromstring(
        f"<SectionConcreteCheckResult><SectionId>1</SectionId>{extreme_results}"
        "</SectionConcreteCheckResult>"))
    assert section.extremes() == []
    for name in CHECKS:
        assert getattr(section, name)() == []


def test_check_element_without_children_gives_none_for_that_check_only(xml):
    full = xml.full_extreme()
    emptied = full.replace(
        xml.check("Shear", xml.base(**xml.SHEAR, CheckValue="0.5", Result="OK")),
        xml.check("Shear", "<ConcreteCheckResultBase/>"))
    (combined,) = section_of(xml, emptied).extremes()
    assert combined["shear"] is None
    assert combined["capacity"] is not None and combined["fatigue"] is not None
    # A check that is absent altogether is None as well.
    (entry,) = section_of(xml, xml.extreme()).extremes()
    assert entry == dict.fromkeys(CHECKS)


@pytest.mark.parametrize(
    "children, expected",
    [
        ({"Fu": {"N": "1", "My": "2"}}, {"Fu": {"N": 1.0, "My": 2.0}, "Fu1": None, "Fu2": None}),
        ({"Fu": {}}, {"Fu": None, "Fu1": None, "Fu2": None}),
        # A repeated force keeps its first position and takes its last value.
        ({"Fu2": {"N": "1", "My": "2"}}, {"Fu": None, "Fu1": None, "Fu2": {"N": 1.0, "My": 2.0}}),
    ],
)
def test_capacity_forces(xml, children, expected):
    entry = one(xml, "capacity", xml.check("Capacity", xml.base(**children, CheckValue="1", Result="OK")))
    assert entry == {**expected, "CheckValue": 1.0, "Result": "OK"}
    assert list(entry) == ["Fu", "Fu1", "Fu2", "CheckValue", "Result"]


def test_capacity_repeated_force_name(xml):
    fu = "<Fu><N>1</N><My>2</My><N>3</N></Fu>"
    entry = one(xml, "capacity", xml.check(
        "Capacity", f"<ConcreteCheckResultBase>{fu}<CheckValue>1</CheckValue><Result/></ConcreteCheckResultBase>"))
    assert list(entry["Fu"].items()) == [("N", 3.0), ("My", 2.0)]
    assert entry["Result"] is None


@pytest.mark.parametrize(
    "bases, expected",
    [
        ([], {"short": None, "long": None}),
        (["long"], {"short": None, "long": "L"}),
        (["long", "short", "short2"], {"short": "S", "long": "L"}),
    ],
)
def test_crack_width_terms(xml, bases, expected):
    def crack(term, result):
        return xml.base(Check=term, N="1", My="2", Mz="3", W="0.1", Wlim="0.3", CheckValue="0.3", Result=result)

    made = {"long": crack("CrackWidthLong", "L"), "short": crack("CrackWidthShort", "S"),
            "short2": crack("CrackWidthShort", "second")}
    other = xml.base(Check="Other", N="1")  # keeps the check element non-empty
    entry = one(xml, "crack_width", xml.check("CrackWidth", other, *[made[b] for b in bases]))
    assert {k: v and v["Result"] for k, v in entry.items()} == expected
    assert list(entry) == ["short", "long"]


def test_detailing_without_shear_reinforcement(xml):
    entry = one(xml, "detailing", xml.check("Detailing", xml.base(CheckValueLongReinf="0.7", CheckValue="0.7", Result="OK")))
    assert entry == {"longitudinal": 0.7, "shear": None, "CheckValue": 0.7,
                     "CheckValueLongReinf": 0.7, "CheckValueShearReinf": None, "Result": "OK"}


def stress(xml, check, type_check, value, check_value="0.5"):
    return xml.base(Check=check, TypeCheck=type_check, Stress=value, CheckValue=check_value, Result="OK")


@pytest.mark.parametrize(
    "text, by_term, by_type",
    [
        ("NaN", None, None),
        ("nan", None, None),
        (None, None, None),  # empty element
        (" nan ", None, "nan-number"),
        (" 7 ", 7.0, 7.0),
        ("inf", math.inf, math.inf),
    ],
)
def test_stress_limitation_stress_values(xml, text, by_term, by_type):
    entry = one(xml, "stress_limitation", xml.check(
        "StressLimitation", stress(xml, "StressLimitationShort", "Check_7_2_3_Concrete_fck", text)))
    assert entry["short"] == ({"Check_7_2_3_Concrete_fck": by_term} if by_term is not None
                              else {"Check_7_2_3_Concrete_fck": None})
    assert entry["long"] is None
    got = entry["Check_7_2_3_Concrete_fck"]["short"]["Stress"]
    if by_type == "nan-number":
        assert math.isnan(got)
    else:
        assert got == by_type


def test_stress_limitation_collection_rules(xml):
    entry = one(xml, "stress_limitation", xml.check(
        "StressLimitation",
        stress(xml, "StressLimitationLong", "Custom_check", "3"),
        stress(xml, "StressLimitationShort", "Check_5_10_3_2_Tendons", "1", "0.1"),
        xml.base(Check="StressLimitationShort", TypeCheck="Custom_other"),  # no Stress: passed over
        xml.base(Check="StressLimitationShort", Stress="5"),  # no TypeCheck: passed over
        stress(xml, "StressLimitationLong", "Check_5_10_3_2_Tendons", "4", "0.4"),
        stress(xml, "StressLimitationShort", "Check_5_10_3_2_Tendons", "2", "0.2"),
    ))
    # A type check outside the six shows up only in the short/long mappings; repeats keep the
    # first position and the last value.
    assert entry["long"] == {"Custom_check": 3.0, "Check_5_10_3_2_Tendons": 4.0}
    assert entry["short"] == {"Check_5_10_3_2_Tendons": 2.0}
    assert "Custom_check" not in entry
    assert list(entry) == ["short", "long", "Check_7_2_2_Concrete_fck", "Check_7_2_3_Concrete_fck",
                           "Check_7_2_5_Tendons_fpk", "Check_7_2_5_ReinforcementBars_fyk",
                           "Check_5_10_3_2_Tendons", "Check_5_10_2_1_1_Tendons"]
    terms = entry["Check_5_10_3_2_Tendons"]
    assert list(terms) == ["short", "long"]
    assert terms["short"] == {"Stress": 2.0, "CheckValue": 0.2, "Result": "OK"}
    assert entry["Check_7_2_2_Concrete_fck"] is None


def test_stress_limitation_unknown_term_is_not_implemented(xml):
    section = section_of(xml, xml.extreme(xml.check(
        "StressLimitation", stress(xml, "StressLimitationMedium", "Check_7_2_2_Concrete_fck", "1"))))
    with pytest.raises(NotImplementedError) as raised:
        section.stress_limitation()
    assert raised.value.args == ()
    with pytest.raises(NotImplementedError):
        section.extremes()


def fatigue_check(xml, *shear_results, maximum=None, minimum=None):
    main = dict(Check="Fatigue", CheckValue="0.9", DecissionMethod="Exact", Result="OK")
    if maximum is not None:
        main["InternalForceMax"] = maximum
    if minimum is not None:
        main["InternalForceMin"] = minimum
    return xml.check("Fatigue", xml.base(**main), *shear_results)


def shear_result(xml, result, forces, deeper=False):
    inner = "".join(xml.leaf(k, v) for k, v in xml.SHEAR.items())
    inner += "<CheckValue>0.5</CheckValue>" + xml.leaf("Result", result)
    force_xml = "".join(xml.leaf(k, v) for k, v in forces.items())
    if deeper:
        force_xml = f"<Forces><Deeper>{force_xml}</Deeper></Forces>"
    return f"<ConcreteCheckResultBase><Check>Shear</Check>{inner}{force_xml}</ConcreteCheckResultBase>"


def test_fatigue_shear_matching(xml):
    forces = xml.FORCES
    other = {**forces, "My": "1.0"}
    entry = one(xml, "fatigue", fatigue_check(
        xml,
        shear_result(xml, "deep-max", forces, deeper=True),
        shear_result(xml, "min", other),
        shear_result(xml, "no", {**forces, "N": "-100"}),  # texts compare as strings
        maximum=forces, minimum=other))
    assert entry["fatigue"] == {"CheckValue": 0.9, "DecisionMethod": "Exact", "Result": "OK"}
    assert list(entry["shear"]) == ["max", "min"]
    assert entry["shear"]["max"]["Result"] == "deep-max"
    assert entry["shear"]["min"]["Result"] == "min"
    assert list(entry["shear"]["max"]) == ["Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "CheckValue", "Result"]


def test_fatigue_shear_equal_to_both_and_later_match_wins(xml):
    forces = xml.FORCES
    entry = one(xml, "fatigue", fatigue_check(
        xml, shear_result(xml, "first", forces), shear_result(xml, "second", forces),
        maximum=forces, minimum=forces))
    assert {k: v["Result"] for k, v in entry["shear"].items()} == {"max": "second", "min": "second"}


def test_fatigue_maximum_forces_must_be_direct_children(xml):
    inner = "".join(xml.leaf(k, v) for k, v in xml.FORCES.items())
    check = fatigue_check(xml, shear_result(xml, "r", xml.FORCES),
                          maximum={"Inner": inner}, minimum=xml.FORCES)
    assert list(one(xml, "fatigue", check)["shear"]) == ["min"]


def test_fatigue_without_shear_results_needs_no_internal_forces(xml):
    assert one(xml, "fatigue", fatigue_check(xml))["shear"] == {}
    section = section_of(xml, xml.extreme(fatigue_check(xml, shear_result(xml, "r", xml.FORCES))))
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'findtext'"):
        section.fatigue()


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("<Result>OK</Result>", AttributeError, "'NoneType' object has no attribute 'text'"),
        ("<CheckValue/><Result>OK</Result>", TypeError,
         "float() argument must be a string or a real number, not 'NoneType'"),
        ("<CheckValue>high</CheckValue><Result>OK</Result>", ValueError,
         "could not convert string to float: 'high'"),
    ],
)
def test_value_errors_are_pythons_own(xml, value, error, message):
    good = xml.check("Torsion", xml.base(Ted="1", Trdc="2", Trdmax="3", Trds="4", Trd="5", CheckValue="1", Result="OK"))
    bad = xml.check("Torsion", xml.base(Ted="1", Trdc="2", Trdmax="3", Trds="4", Trd="5")
                    .replace("</ConcreteCheckResultBase>", value + "</ConcreteCheckResultBase>"))
    section = section_of(xml, xml.extreme(good), xml.extreme(bad))
    for _ in range(2):  # nothing is cached: the second call fails the same way
        with pytest.raises(error) as raised:
            section.torsion()
        assert str(raised.value) == message
    with pytest.raises(error):
        section.extremes()


# The container lookups against the library's own ElementPath evaluation, on shapes where a
# shortcut would go wrong: the predicate reads the whole text (children and tails included, no
# trimming), a matching element without the path does not settle the search, the first match is
# the first in document order at any depth, and a check element may have several candidates.
TRICKY = [
    "<E><A><ResultType>Shear</ResultType></A><B><ResultType>Shear</ResultType>"
    "<CheckResults><ConcreteCheckResultBase>{v1}</ConcreteCheckResultBase></CheckResults></B></E>",
    "<E><X><Y><ResultType>She<i>ar</i></ResultType><CheckResults><ConcreteCheckResultBase>{v1}"
    "</ConcreteCheckResultBase></CheckResults></Y></X><Z><ResultType>Shear</ResultType><CheckResults>"
    "<ConcreteCheckResultBase>{v2}</ConcreteCheckResultBase></CheckResults></Z></E>",
    "<E><Z><ResultType> Shear</ResultType><CheckResults><ConcreteCheckResultBase>{v1}"
    "</ConcreteCheckResultBase></CheckResults></Z><Z><ResultType>Other</ResultType><ResultType>Shear"
    "</ResultType><CheckResults/><CheckResults><ConcreteCheckResultBase>{v2}</ConcreteCheckResultBase>"
    "</CheckResults></Z></E>",
    "<E><P><ResultType>Shear</ResultType><CheckResults><ConcreteCheckResultBase>{v1}"
    "</ConcreteCheckResultBase></CheckResults><Q><ResultType>Shear</ResultType><CheckResults>"
    "<ConcreteCheckResultBase>{v2}</ConcreteCheckResultBase></CheckResults></Q></P></E>",
    "<E><ResultType>Shear</ResultType><CheckResults><ConcreteCheckResultBase>{v1}"
    "</ConcreteCheckResultBase></CheckResults></E>",
]


@pytest.mark.parametrize("shape", TRICKY)
def test_container_is_the_elementpath_first_match(shape):
    values = "".join(f"<{k}>{{n}}</{k}>" for k in ("Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "CheckValue"))
    values += "<Result>{n}</Result>"
    doc = shape.format(v1=values.format(n=1), v2=values.format(n=2))
    element = ET.fromstring(f"<S><ExtremeResults>{doc}</ExtremeResults></S>")
    extreme = element[0][0]
    expected = extreme.find('.//*[ResultType="Shear"]/CheckResults/ConcreteCheckResultBase')
    (entry,) = SectionResult(1, element).shear()
    (combined,) = SectionResult(1, element).extremes()
    if expected is None:
        assert entry is None and combined["shear"] is None
    else:
        assert entry["Result"] == expected.find("Result").text
        assert combined["shear"] == entry


def test_extreme_is_any_child_of_the_first_extreme_results(xml):
    doc = ET.fromstring(
        "<S><ExtremeResults><One/><Two>" + xml.full_extreme()[len("<Extreme>"):-len("</Extreme>")] +
        "</Two></ExtremeResults><ExtremeResults>" + xml.full_extreme() + "</ExtremeResults></S>")
    section = SectionResult(7, doc)
    assert section.id_ == 7
    assert [e["capacity"] is None for e in section.extremes()] == [True, False]
    assert list(section._iter_extreme_results()) == list(doc[0])


def test_extremes_uses_overridden_operations(xml):
    class Custom(SectionResult):
        def capacity(self):
            return ["mine"] * len(super().capacity())

    section = Custom(1, ET.fromstring(xml.section(1, xml.full_extreme())))
    (combined,) = section.extremes()
    assert combined["capacity"] == "mine"
    assert combined["shear"]["Vrd"] == 20.0


@pytest.mark.parametrize("operation", CHECKS + ["extremes"])
def test_overridden_iter_extreme_results_chooses_the_extremes(xml, operation):
    class FirstOnly(SectionResult):
        def _iter_extreme_results(self):
            yield next(super()._iter_extreme_results())

    element = ET.fromstring(xml.section(1, xml.full_extreme(), xml.full_extreme()))
    expected = getattr(SectionResult(1, element), operation)()[:1]
    assert getattr(FirstOnly(1, element), operation)() == expected

    section = SectionResult(1, element)
    section._iter_extreme_results = lambda: iter(())
    assert getattr(section, operation)() == []


def test_extremes_survives_the_collector_shortening_its_lists():
    # A gc callback that finds the per-check lists while the combined mappings are made and
    # empties them: the join stops there, as zip() would, instead of reading past the end.
    code = """
        import gc, xml.etree.ElementTree as ET
        from zandel.external.sectrix import sectrix
        K = 37
        element = ET.fromstring("<S><ExtremeResults>" + "<E/>" * K + "</ExtremeResults></S>")
        section = sectrix.SectrixOutputFileParser.SectionResult(1, element)
        armed = False
        def shorten(phase, info):
            if armed and phase == "start":
                for o in gc.get_objects(0):
                    if type(o) is list and len(o) == K and all(x is None for x in o):
                        o.clear()
        gc.callbacks.append(shorten)
        gc.set_threshold(1, 1, 1)
        armed = True
        lengths = {len(section.extremes()) for _ in range(50)}
        armed = False
        assert lengths <= set(range(K + 1)), lengths
        print("ok")
    """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                            capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout.strip()) == (0, "ok"), result.stderr


def test_deep_document_does_not_exhaust_the_stack():
    depth = 200_000
    doc = "<S><ExtremeResults><E>" + "<d>" * depth + "</d>" * depth + "</E></ExtremeResults></S>"
    section = SectionResult(1, ET.fromstring(doc))
    assert section.extremes() == [dict.fromkeys(CHECKS)]


def test_introspection():
    import inspect

    assert SectionResult.__qualname__ == "SectrixOutputFileParser.SectionResult"
    assert SectionResult.__doc__ == " Parsed result section, on which specific results can be retrieved. "
    assert str(inspect.signature(SectionResult)) == "(id_: 'int', element: 'ET.Element')"
    assert SectionResult.__init__.__doc__ == (
        "Do not instantiate this object directly, but retrieve it through "
        ":meth:`SectrixOutputFileParser.section_results`.")
    assert SectionResult.id_.__doc__ == " Returns the 'SectionId' of current section. "
    assert SectionResult.extremes.__annotations__ == {"return": "List[dict]"}
    for name in CHECKS:
        assert getattr(SectionResult, name).__annotations__ == {"return": "List[Optional[dict]]"}
    assert SectionResult.torsion.__doc__.startswith(" ::version(v13.4.0)")
    assert SectionResult.interaction.__doc__.startswith(" ::version(v13.4.0)")


@pytest.mark.parametrize("inside", ["a", "ResultType"])
def test_an_element_that_contains_itself_is_refused_not_walked_forever(inside):
    element = ET.fromstring(f"<S><ExtremeResults><E><{inside}/></E></ExtremeResults></S>")
    extreme = element[0][0]
    extreme[0].append(extreme)
    with pytest.raises(RecursionError):
        SectionResult(1, element).extremes()


def test_predicate_text_includes_comments_as_the_library_does(xml):
    element = ET.fromstring(xml.section(1, xml.extreme(xml.check(
        "Other", xml.base(Ted="1", Trdc="2", Trdmax="3", Trds="4", Trd="5", CheckValue="1", Result="OK")))))
    result_type = element.find(".//ResultType")
    result_type.text = "Tor"
    comment = ET.Comment("si")
    comment.tail = "on"
    result_type.append(comment)
    extreme = element[1][0]
    assert extreme.find('.//*[ResultType="Torsion"]/CheckResults/ConcreteCheckResultBase') is not None
    (entry,) = SectionResult(1, element).torsion()
    assert entry["Trd"] == 5.0


def test_math_is_looked_up_at_each_use(xml, monkeypatch):
    class AlwaysNan:
        @staticmethod
        def isnan(value):
            return True

    monkeypatch.setattr(sectrix, "math", AlwaysNan)
    (entry,) = section_of(xml, xml.full_extreme()).stress_limitation()
    assert entry["short"] == {"Check_7_2_2_Concrete_fck": None}
    # The per-type-check stresses do not go through isnan.
    assert entry["Check_7_2_2_Concrete_fck"]["short"]["Stress"] == 12.5


def test_other_element_kinds_read_alike(xml):
    text = xml.section(1, xml.full_extreme(), xml.extreme(xml.check("Shear", "<ConcreteCheckResultBase/>")))
    builder = ET.TreeBuilder(element_factory=ET._Element_Py)  # the library's pure-Python element
    parser = ET.XMLParser(target=builder)
    parser.feed(text)
    python_tree = parser.close()
    assert type(python_tree) is not type(ET.fromstring(text))
    ours = SectionResult(1, ET.fromstring(text))
    theirs = SectionResult(1, python_tree)
    assert theirs.extremes() == ours.extremes()
    for name in CHECKS:
        assert getattr(theirs, name)() == getattr(ours, name)()
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'find'"):
        SectionResult(1, None).capacity()
