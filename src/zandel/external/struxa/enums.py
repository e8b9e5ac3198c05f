"""A small stand-in for the platform's ``zandel.external.struxa.enums``
module.

It holds a few enumerations of the structural program's automation
interface, written so that the extension modules build, run and can be
tested in-process. The member values are the integers that the interface
expects; calls send the value, never the member name.
"""

import enum

__all__ = ["Units", "ItemType", "LoadPatternType"]


class Units(enum.IntEnum):
    """Unit systems: force, length and temperature."""

    lb_in_F = 1
    lb_ft_F = 2
    kip_in_F = 3
    kip_ft_F = 4
    kN_mm_C = 5
    kN_m_C = 6
    kgf_mm_C = 7
    kgf_m_C = 8
    N_mm_C = 9
    N_m_C = 10


class ItemType(enum.IntEnum):
    """Which objects a call acts on."""

    Object = 0
    Group = 1
    Selection = 2


class LoadPatternType(enum.IntEnum):
    """Kinds of load pattern."""

    Dead = 1
    Live = 2
    Wind = 3
    Snow = 4
    Seismic = 5
    Temperature = 6
    Other = 7
