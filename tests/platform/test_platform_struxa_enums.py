import enum

from zandel.external.struxa import enums


def test_all_lists_exactly_the_enumerations():
    defined = {
        name
        for name, value in vars(enums).items()
        if isinstance(value, type) and issubclass(value, enum.Enum) and value.__module__ == enums.__name__
    }
    assert sorted(enums.__all__) == sorted(defined)
    assert len(enums.__all__) == len(set(enums.__all__))
    assert "Units" in enums.__all__


def test_star_import_gives_the_enumerations():
    namespace = {}
    exec("from zandel.external.struxa.enums import *", namespace)
    assert {name for name in namespace if name != "__builtins__"} == set(enums.__all__)


def test_members_carry_integer_values():
    for name in enums.__all__:
        assert all(type(member.value) is int for member in getattr(enums, name))
    units = enums.Units
    picked = (units.NEWTON_MILLIMETRE, units.KILONEWTON_METRE, units.KIP_FOOT)
    assert [member.value for member in picked] == [31, 33, 42]
