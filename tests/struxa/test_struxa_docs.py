import re

import pytest

from zandel.external.struxa import enums, struxa

DOCUMENTED = ["StruxaAnalysis", "StruxaConnection", "connect", "attach"]
ENUM_REFERENCE = re.compile(r"\b(" + "|".join(enums.__all__) + r")\.(\w+)")


@pytest.mark.parametrize("name", DOCUMENTED)
def test_enumeration_members_in_the_documentation_exist(name):
    for enum_name, member in ENUM_REFERENCE.findall(getattr(struxa, name).__doc__):
        assert member in getattr(enums, enum_name).__members__, f"{enum_name}.{member}"


def test_the_session_examples_pass_a_unit_system():
    for name in ("StruxaConnection", "connect"):
        used = {enum_name for enum_name, _ in ENUM_REFERENCE.findall(getattr(struxa, name).__doc__)}
        assert "Units" in used
