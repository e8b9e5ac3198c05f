"""Small result documents for the Sectrix parser tests, written from the output format."""

import io
import types

import pytest


def leaf(tag, value):
    return f"<{tag}/>" if value is None else f"<{tag}>{value}</{tag}>"


def base(**children):
    """A ConcreteCheckResultBase; dict values become elements with leaf children."""
    parts = []
    for tag, value in children.items():
        if isinstance(value, dict):
            parts.append(f"<{tag}>" + "".join(leaf(k, v) for k, v in value.items()) + f"</{tag}>")
        else:
            parts.append(leaf(tag, value))
    return "<ConcreteCheckResultBase>" + "".join(parts) + "</ConcreteCheckResultBase>"


def check(result_type, *bases, wrapper="CheckResult"):
    return (
        f"<{wrapper}><ResultType>{result_type}</ResultType>"
        f"<CheckResults>{''.join(bases)}</CheckResults></{wrapper}>"
    )


def extreme(*checks):
    return "<Extreme><Checks>" + "".join(checks) + "</Checks></Extreme>"


def section(section_id, *extremes, extreme_results=True):
    inner = f"<SectionId>{section_id}</SectionId>"
    if extreme_results:
        inner += "<ExtremeResults>" + "".join(extremes) + "</ExtremeResults>"
    return f"<SectionConcreteCheckResult>{inner}</SectionConcreteCheckResult>"


def document(*sections, root="Results"):
    return f"<{root}>" + "".join(sections) + f"</{root}>"


def utf16(text):
    return io.BytesIO(('<?xml version="1.0" encoding="utf-16"?>' + text).encode("utf-16"))


def utf8(text):
    return io.BytesIO(('<?xml version="1.0" encoding="utf-8"?>' + text).encode("utf-8"))


FORCES = {"N": "-100.0", "Qy": "0.0", "Qz": "5.0", "Mx": "0.0", "My": "210.0", "Mz": "0.0"}
SHEAR = {"Ved": "10", "Vrd": "20", "Vrdc": "30", "Vrdmax": "40", "Vrdr": "50", "Vrds": "60"}


def full_extreme(check_value="0.5"):
    """One extreme with all eight checks filled in."""
    zero = {k: "0" for k in FORCES}
    return extreme(
        check("Capacity", base(Fu=FORCES, Fu1=FORCES, Fu2=FORCES, CheckValue=check_value, Result="OK")),
        check("Shear", base(**SHEAR, CheckValue="0.5", Result="OK")),
        check("Torsion", base(Ted="1", Trdc="2", Trdmax="3", Trds="4", Trd="5", CheckValue="0.2", Result="OK")),
        check(
            "Interaction",
            base(Ned="1", Medy="2", Medz="3", Ved="4", Ted="5", CheckValue="0.1",
                 CheckValueShearAndTorsion="0.3", CheckValueShearTorsionAndBending="0.4", Result="OK"),
        ),
        check(
            "CrackWidth",
            base(Check="CrackWidthShort", N="1", My="2", Mz="3", W="0.1", Wlim="0.3", CheckValue="0.33", Result="OK"),
            base(Check="CrackWidthLong", N="1", My="2", Mz="3", W="0.2", Wlim="0.3", CheckValue="0.66", Result="OK"),
        ),
        check("Detailing", base(CheckValueLongReinf="0.7", CheckValueShearReinf="0.8", CheckValue="0.8", Result="OK")),
        check(
            "StressLimitation",
            base(Check="StressLimitationShort", TypeCheck="Check_7_2_2_Concrete_fck", Stress="12.5",
                 CheckValue="0.5", Result="OK"),
            base(Check="StressLimitationLong", TypeCheck="Check_7_2_2_Concrete_fck", Stress="8",
                 CheckValue="0.3", Result="OK"),
        ),
        check(
            "Fatigue",
            base(Check="Fatigue", CheckValue="0.9", DecissionMethod="Simplified", Result="OK",
                 InternalForceMax=FORCES, InternalForceMin=zero),
            base(Check="Shear", **SHEAR, CheckValue="0.5", Result="OK", Forces=FORCES),
        ),
    )


@pytest.fixture
def xml():
    """The document builders, as one namespace."""
    return types.SimpleNamespace(
        leaf=leaf, base=base, check=check, extreme=extreme, section=section,
        document=document, utf16=utf16, utf8=utf8, full_extreme=full_extreme,
        FORCES=FORCES, SHEAR=SHEAR,
    )
