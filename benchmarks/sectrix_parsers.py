"""Figures for the two Sectrix result parsers.

Result documents of 100, 1,000 and 5,000 sections, 4 extremes each with all eight checks,
encoded in UTF-16 as the program writes them, are read by

* the streaming parser: a full ``section_results()`` iteration calling ``extremes()`` on each
  section;
* the whole-tree parser: parsing, ``section_ids``, and the six result operations for up to 100
  sections spread over the document (each lookup by identifier walks the root's children, so
  asking for every section would only measure that walk);

and, in the same run, by plain ``xml.etree.ElementTree`` code in Python evaluating the same
ElementPath expressions: the figure to beat. Peak memory of a full streaming iteration is
measured with ``tracemalloc`` against the size of the document.

A last row reads a hostile document, one whose root start tag carries a single huge attribute
(8, 16 and 32 MB of UTF-16 bytes, followed by a few sections), with the streaming parser and with
the whole-tree parser, and prints their ratio: one token must not make the incremental parse
quadratic (the target is at most 4x the whole-tree parse at 32 MB).
"""

import gc
import io
import math
import time
import tracemalloc
import xml.etree.ElementTree as ET

from zandel.external.sectrix.sectrix import OutputFileParser, SectrixOutputFileParser

SIZES = (100, 1_000, 5_000)
EXTREMES = 4
SAMPLED_SECTIONS = 100
TOKEN_MB = (8, 16, 32)
TOKEN_SECTIONS = 3
TOKEN_TARGET = 4.0


# --- documents -----------------------------------------------------------------------------------


def _leaves(**values):
    return "".join(f"<{k}>{v}</{k}>" for k, v in values.items())


def _base(inner):
    return f"<ConcreteCheckResultBase>{inner}</ConcreteCheckResultBase>"


def _check(kind, *bases):
    return (f"<CheckResult><ResultType>{kind}</ResultType>"
            f"<CheckResults>{''.join(bases)}</CheckResults></CheckResult>")


def _extreme(section, i):
    forces = _leaves(N=-100.0 - i, Qy=0.0, Qz=12.5, Mx=0.0, My=210.0 + section % 7, Mz=0.0)
    zero = _leaves(N=0, Qy=0, Qz=0, Mx=0, My=0, Mz=0)
    shear = _leaves(Ved=95.0, Vrd=180.0, Vrdc=120.0, Vrdmax=640.0, Vrdr=0.0, Vrds=180.0)
    checks = [
        _check("Capacity", _base(f"<Fu>{forces}</Fu><Fu1>{forces}</Fu1><Fu2>{forces}</Fu2>"
                                 + _leaves(CheckValue=0.61, Result="OK"))),
        _check("Shear", _base(shear + _leaves(CheckValue=0.53, Result="OK"))),
        _check("Torsion", _base(_leaves(Ted=4.0, Trdc=20.0, Trdmax=60.0, Trds=25.0, Trd=25.0,
                                        CheckValue=0.16, Result="OK"))),
        _check("Interaction", _base(_leaves(Ned=-100.0, Medy=210.0, Medz=0.0, Ved=95.0, Ted=4.0,
                                            CheckValue=0.7, CheckValueShearAndTorsion=0.69,
                                            CheckValueShearTorsionAndBending=0.8, Result="OK"))),
        _check("CrackWidth",
               _base(_leaves(Check="CrackWidthShort", N=-100, My=150, Mz=0, W=0.12, Wlim=0.3,
                             CheckValue=0.4, Result="OK")),
               _base(_leaves(Check="CrackWidthLong", N=-100, My=150, Mz=0, W=0.18, Wlim=0.3,
                             CheckValue=0.6, Result="OK"))),
        _check("Detailing", _base(_leaves(CheckValueLongReinf=0.45, CheckValueShearReinf=0.3,
                                          CheckValue=0.45, Result="OK"))),
        _check("StressLimitation",
               _base(_leaves(Check="StressLimitationShort", TypeCheck="Check_7_2_2_Concrete_fck",
                             Stress=14.2, CheckValue=0.79, Result="OK")),
               _base(_leaves(Check="StressLimitationLong", TypeCheck="Check_7_2_3_Concrete_fck",
                             Stress="NaN", CheckValue=0.0, Result="OK")),
               _base(_leaves(Check="StressLimitationShort",
                             TypeCheck="Check_7_2_5_ReinforcementBars_fyk", Stress=280.0,
                             CheckValue=0.7, Result="OK"))),
        _check("Fatigue",
               _base(_leaves(Check="Fatigue", CheckValue=0.35, DecissionMethod="Simplified",
                             Result="OK") + f"<InternalForceMax>{forces}</InternalForceMax>"
                     f"<InternalForceMin>{zero}</InternalForceMin>"),
               _base(_leaves(Check="Shear") + shear + _leaves(CheckValue=0.5, Result="OK")
                     + f"<Forces>{forces}</Forces>")),
    ]
    return (f"<CheckSectionExtremeResult><Description>S{section} - E {i + 1}</Description>"
            f"<Checks>{''.join(checks)}</Checks></CheckSectionExtremeResult>")


def make_document(sections):
    parts = ['<?xml version="1.0" encoding="utf-16"?><SectionCheckResults>']
    for s in range(1, sections + 1):
        parts.append(f"<SectionConcreteCheckResult><SectionId>{s}</SectionId><ExtremeResults>")
        parts.extend(_extreme(s, i) for i in range(EXTREMES))
        parts.append("</ExtremeResults></SectionConcreteCheckResult>")
    parts.append("</SectionCheckResults>")
    return "".join(parts).encode("utf-16")


# --- the same expressions in plain Python ----------------------------------------------------------


def _num(e, name):
    return float(e.find(name).text)


def _text(e, name):
    return e.find(name).text


def _with_result(e, names):
    entry = {name: _num(e, name) for name in names}
    entry["Result"] = _text(e, "Result")
    return entry


def _forces(check, key):
    fu = check.find(key)
    if fu is None or len(fu) == 0:
        return None
    return {child.tag: float(child.text) for child in fu}


SHEAR = ("Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "CheckValue")
TYPE_CHECKS = ("Check_7_2_2_Concrete_fck", "Check_7_2_3_Concrete_fck", "Check_7_2_5_Tendons_fpk",
               "Check_7_2_5_ReinforcementBars_fyk", "Check_5_10_3_2_Tendons",
               "Check_5_10_2_1_1_Tendons")


def _capacity(c):
    return {"Fu": _forces(c, "Fu"), "Fu1": _forces(c, "Fu1"), "Fu2": _forces(c, "Fu2"),
            "CheckValue": _num(c, "CheckValue"), "Result": _text(c, "Result")}


def _crack_width(c):
    entry = {}
    for key, term in (("short", "CrackWidthShort"), ("long", "CrackWidthLong")):
        b = c.find(f'ConcreteCheckResultBase[Check="{term}"]')
        entry[key] = None if b is None else _with_result(b, ("N", "My", "Mz", "W", "Wlim", "CheckValue"))
    return entry


def _detailing(c):
    lo, sh = c.find("CheckValueLongReinf"), c.find("CheckValueShearReinf")
    lo = None if lo is None else float(lo.text)
    sh = None if sh is None else float(sh.text)
    return {"longitudinal": lo, "shear": sh, "CheckValue": _num(c, "CheckValue"),
            "CheckValueLongReinf": lo, "CheckValueShearReinf": sh, "Result": _text(c, "Result")}


def _stress_limitation(c):
    entry = {}
    for key, term in (("short", "StressLimitationShort"), ("long", "StressLimitationLong")):
        stresses = {}
        for e in c.findall(f'ConcreteCheckResultBase[Check="{term}"]'):
            type_check, stress = e.find("TypeCheck"), e.find("Stress")
            if type_check is None or stress is None:
                continue
            value = float(stress.text or "nan")
            stresses[type_check.text] = None if math.isnan(value) else value
        entry[key] = stresses or None
    for name in TYPE_CHECKS:
        entry[name] = None
        for e in c.findall(f'ConcreteCheckResultBase[TypeCheck="{name}"]'):
            check = e.find("Check").text
            if check == "StressLimitationShort":
                term = "short"
            elif check == "StressLimitationLong":
                term = "long"
            else:
                raise NotImplementedError
            if entry[name] is None:
                entry[name] = {}
            text = e.find("Stress").text
            stress = None if not text or text.lower() == "nan" else float(text)
            entry[name][term] = {"Stress": stress, "CheckValue": _num(e, "CheckValue"),
                                 "Result": _text(e, "Result")}
    return entry


def _fatigue(c):
    entry = {"fatigue": {}, "shear": {}}
    maximum = c.find('ConcreteCheckResultBase[Check="Fatigue"]/InternalForceMax')
    minimum = c.find('ConcreteCheckResultBase[Check="Fatigue"]/InternalForceMin')
    entry["fatigue"] = {
        "CheckValue": float(c.find('ConcreteCheckResultBase[Check="Fatigue"]/CheckValue').text),
        "DecisionMethod": c.find('ConcreteCheckResultBase[Check="Fatigue"]/DecissionMethod').text,
        "Result": c.find('ConcreteCheckResultBase[Check="Fatigue"]/Result').text,
    }
    for s in c.findall('ConcreteCheckResultBase[Check="Shear"]'):
        for key, forces in (("max", maximum), ("min", minimum)):
            if all(s.findtext(".//" + f) == forces.findtext(f) for f in ("N", "Qy", "Qz", "Mx", "My", "Mz")):
                entry["shear"][key] = _with_result(s, SHEAR)
    return entry


CHECKS = [
    ("capacity", './/*[ResultType="Capacity"]/CheckResults/ConcreteCheckResultBase', _capacity),
    ("shear", './/*[ResultType="Shear"]/CheckResults/ConcreteCheckResultBase',
     lambda c: _with_result(c, SHEAR)),
    ("torsion", './/*[ResultType="Torsion"]/CheckResults/ConcreteCheckResultBase',
     lambda c: _with_result(c, ("Ted", "Trdc", "Trdmax", "Trds", "Trd", "CheckValue"))),
    ("interaction", './/*[ResultType="Interaction"]/CheckResults/ConcreteCheckResultBase',
     lambda c: _with_result(c, ("Ned", "Medy", "Medz", "Ved", "Ted", "CheckValue",
                                "CheckValueShearAndTorsion", "CheckValueShearTorsionAndBending"))),
    ("crack_width", './/*[ResultType="CrackWidth"]/CheckResults', _crack_width),
    ("detailing", './/*[ResultType="Detailing"]/CheckResults/ConcreteCheckResultBase', _detailing),
    ("stress_limitation", './/*[ResultType="StressLimitation"]/CheckResults', _stress_limitation),
    ("fatigue", './/*[ResultType="Fatigue"]/CheckResults', _fatigue),
]
CHECK_BY_NAME = {name: (expr, build) for name, expr, build in CHECKS}


def python_check(section, name):
    expr, build = CHECK_BY_NAME[name]
    results = section.find("ExtremeResults")
    out = []
    for extreme in (results if results is not None else ()):
        check = extreme.find(expr)
        out.append(build(check) if check is not None and len(check) else None)
    return out


def python_extremes(section):
    lists = [python_check(section, name) for name, _, _ in CHECKS]
    return [dict(zip(CHECK_BY_NAME, row)) for row in zip(*lists)]


def python_streaming(stream):
    count = 0
    stream.seek(0)
    for _, element in ET.iterparse(stream, events=("end",)):
        if element.tag == "SectionConcreteCheckResult":
            int(element.find("SectionId").text)
            count += len(python_extremes(element))
            element.clear()
    return count


TREE_OPERATIONS = ("capacity", "shear", "crack_width", "detailing", "stress_limitation", "fatigue")


def python_tree(data):
    root = ET.fromstring(data)
    ids = [int(s.find("SectionId").text) for s in root if s.tag == "SectionConcreteCheckResult"]
    count = 0
    for wanted in ids[:: max(1, len(ids) // SAMPLED_SECTIONS)]:
        for name in TREE_OPERATIONS:
            section = next(s for s in root if s.tag == "SectionConcreteCheckResult"
                           and int(s.find("SectionId").text) == wanted)
            count += len(python_check(section, name))
    return count


# --- our parsers ----------------------------------------------------------------------------------


def streaming(stream):
    count = 0
    for section in SectrixOutputFileParser(stream).section_results():
        count += len(section.extremes())
    return count


def tree(data):
    parser = OutputFileParser(io.BytesIO(data))
    ids = parser.section_ids
    count = 0
    for wanted in ids[:: max(1, len(ids) // SAMPLED_SECTIONS)]:
        for name in TREE_OPERATIONS:
            count += len(getattr(parser, f"{name}_results")(wanted))
    return count


def best_of(runs, work, *args):
    best, result = math.inf, None
    for _ in range(runs):
        gc.collect()
        start = time.perf_counter()
        result = work(*args)
        best = min(best, time.perf_counter() - start)
    return best, result


def peak_memory(work, *args):
    gc.collect()
    tracemalloc.start()
    try:
        work(*args)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def make_token_document(megabytes):
    """A document whose root start tag is one token of about `megabytes` MB (UTF-16)."""
    value = "x" * (megabytes * 1_000_000 // 2)
    sections = "".join(
        f"<SectionConcreteCheckResult><SectionId>{s}</SectionId><ExtremeResults>"
        f"{_extreme(s, 0)}</ExtremeResults></SectionConcreteCheckResult>"
        for s in range(1, TOKEN_SECTIONS + 1))
    text = (f'<?xml version="1.0" encoding="utf-16"?><SectionCheckResults note="{value}">'
            f"{sections}</SectionCheckResults>")
    return text.encode("utf-16")


def token_streaming(data):
    return [s.id_ for s in SectrixOutputFileParser(io.BytesIO(data)).section_results()]


def token_tree(data):
    return OutputFileParser(io.BytesIO(data)).section_ids


def token_rows():
    print(f"\nOne huge token (an attribute of the root), {TOKEN_SECTIONS} sections after it, UTF-16:")
    header = f"{'token MB':>8} {'doc MB':>7} | {'streaming s':>11} {'tree s':>8} {'ratio':>7}"
    print(header)
    print("-" * len(header))
    worst = 0.0
    for megabytes in TOKEN_MB:
        data = make_token_document(megabytes)
        stream, ids = best_of(2, token_streaming, data)
        whole, tree_ids = best_of(2, token_tree, data)
        assert ids == tree_ids == list(range(1, TOKEN_SECTIONS + 1))
        worst = stream / whole if megabytes == max(TOKEN_MB) else worst
        print(f"{megabytes:>8} {len(data) / 1e6:>7.1f} | {stream:>11.3f} {whole:>8.3f} "
              f"{stream / whole:>6.1f}x")
    verdict = "within" if worst <= TOKEN_TARGET else "OVER"
    print(f"(streaming at {max(TOKEN_MB)} MB: {worst:.1f}x the whole-tree parse, {verdict} the "
          f"{TOKEN_TARGET:.0f}x target)")


def check_results_agree(data):
    ours = [s.extremes() for s in SectrixOutputFileParser(io.BytesIO(data)).section_results()]
    stream = io.BytesIO(data)
    theirs = []
    for _, element in ET.iterparse(stream, events=("end",)):
        if element.tag == "SectionConcreteCheckResult":
            theirs.append(python_extremes(element))
            element.clear()
    assert ours == theirs, "the streaming parser and the Python expressions disagree"


def main():
    print(__doc__.strip().splitlines()[0])
    print(f"{EXTREMES} extremes per section, all eight checks, UTF-16\n")
    check_results_agree(make_document(20))
    header = (f"{'sections':>8} {'doc MB':>7} | {'parser':<10} {'ours s':>8} {'sect/s':>9} "
              f"{'python s':>9} {'sect/s':>9} {'speed-up':>8}")
    print(header)
    print("-" * len(header))
    memory = []
    for n in SIZES:
        data = make_document(n)
        runs = 3 if n <= 1_000 else 2
        ours, count = best_of(runs, lambda: streaming(io.BytesIO(data)))
        base, base_count = best_of(runs, lambda: python_streaming(io.BytesIO(data)))
        assert count == base_count == n * EXTREMES
        print(f"{n:>8} {len(data) / 1e6:>7.1f} | {'streaming':<10} {ours:>8.3f} {n / ours:>9.0f} "
              f"{base:>9.3f} {n / base:>9.0f} {base / ours:>7.1f}x")
        sampled = len(range(0, n, max(1, n // SAMPLED_SECTIONS)))
        ours, count = best_of(runs, tree, data)
        base, base_count = best_of(runs, python_tree, data)
        assert count == base_count
        print(f"{'':>8} {'':>7} | {'tree':<10} {ours:>8.3f} {sampled / ours:>9.0f} "
              f"{base:>9.3f} {sampled / base:>9.0f} {base / ours:>7.1f}x")
        memory.append((n, len(data), peak_memory(lambda: streaming(io.BytesIO(data))),
                       peak_memory(tree, data)))
    print(f"\n(tree: sections per second counts the {SAMPLED_SECTIONS} sampled sections, six "
          "operations each, parsing included)\n")
    print("Peak traced memory (tracemalloc), document held by the caller not counted:")
    print(f"{'sections':>8} {'doc MB':>7} {'streaming MB':>13} {'per section B':>14} {'tree MB':>9}")
    for n, size, stream_peak, tree_peak in memory:
        print(f"{n:>8} {size / 1e6:>7.1f} {stream_peak / 1e6:>13.2f} {stream_peak / n:>14.0f} "
              f"{tree_peak / 1e6:>9.1f}")
    token_rows()


if __name__ == "__main__":
    main()
