"""A small stand-in for the platform's ``zandel.external.struxa.enums``
module.

It holds a few enumerations of the structural program's automation
interface, written so that the extension modules build, run and can be
tested in-process. The member values are the integers that the interface
expects; calls send the value, never the member name.
"""

import enum

__all__ = ["Units", "Selection", "ActionKind"]


class Units(enum.IntEnum):
    """Unit systems of a study: force and length."""

    NEWTON_MILLIMETRE = 31
    KILONEWTON_MILLIMETRE = 32
    KILONEWTON_METRE = 33
    MEGANEWTON_METRE = 34
    POUND_INCH = 41
    KIP_FOOT = 42


class Selection(enum.IntEnum):
    """Which objects a call acts on."""

    SINGLE = 5
    FAMILY = 6
    PICKED = 7


class ActionKind(enum.IntEnum):
    """Kinds of action that a load family stands for."""

    SELF_WEIGHT = 10
    IMPOSED = 20
    GUST = 30
    DRIFT = 40
    TREMOR = 50
    THERMAL = 60
    MISC = 90
