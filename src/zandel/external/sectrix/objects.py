"""A small stand-in for the platform's ``zandel.external.sectrix.objects``
module.

It holds the section-check object model of the section-checking program
(records, enumerations and the two base-material tables), written so that
the extension module ``zandel.external.sectrix.sectrix`` builds, runs and can
be tested in-process. It is deliberately small: the records keep what they
are given and serialise it; nothing is validated, because validation is the
outside program's affair.

Serialisation: every record offers ``_serialize()``, which returns a dict of
its fields in creation order. Nested records and enumeration members are
left in place, so the model's JSON encoder writes members as their ``value``
and records through their own ``_serialize()``. Records that others refer to
(materials, cross-sections, reinforced cross-sections, check members and
check sections) carry their number as ``id``.
"""

from enum import Enum

__all__ = [
    "_ModelObject",
    "_ReferenceElement",
    "CheckMember",
    "CheckMember1D",
    "MatReinforcement",
    "MatConcrete",
    "MatConcreteEc2",
    "MatReinforcementEc2",
    "CrossSection",
    "CrossSectionParameter",
    "ReinforcedCrossSection",
    "ReinforcedBar",
    "Stirrup",
    "CheckSection",
    "StandardCheckSection",
    "ConcreteMemberDataEc2",
    "ExposureClassesDataEc2",
    "ThermalState",
    "BarSurface",
    "ReinfClass",
    "ReinfType",
    "ReinfDiagramType",
    "ReinfFabrication",
    "ConcDiagramType",
    "ConcAggregateType",
    "ConcCementClass",
    "ConcDependentParams",
    "CrossSectionType",
    "CheckSectionExtreme",
    "LoadingSLS",
    "LoadingULS",
    "MemberType",
    "TwoWaySlabType",
    "CalculationSetup",
    "ConcreteMaterial",
    "ReinforcementMaterial",
    "_MATERIAL_NAMES",
    "_MATERIAL_PROPERTIES",
    "CodeSettings",
    "ProjectData",
    "FatigueLoading",
    "CrossSectionComponent",
    "ResultOfInternalForces",
    "CrossSectionComponentPart",
]


# --- Enumerations: values are what the outside program expects ----------------------------------


class BarSurface(Enum):
    SMOOTH = 0
    RIBBED = 1


class ReinfClass(Enum):
    A = 0
    B = 1
    C = 2


class ReinfType(Enum):
    BARS = 0
    WIRES = 1
    FABRIC = 2


class ReinfDiagramType(Enum):
    BILINEAR_INCLINED = 0
    BILINEAR_HORIZONTAL = 1


class ReinfFabrication(Enum):
    HOT_ROLLED = 0
    COLD_WORKED = 1


class ConcDiagramType(Enum):
    PARABOLIC = 0
    BILINEAR = 1


class ConcAggregateType(Enum):
    QUARTZITE = 0
    LIMESTONE = 1
    SANDSTONE = 2
    BASALT = 3


class ConcCementClass(Enum):
    S = 0
    N = 1
    R = 2


class CrossSectionType(Enum):
    O = 0  # noqa: E741 - the program's own name for the circle
    RECT = 1
    TRAPEZOID = 2
    IGN = 3
    IGH = 4
    BEAM_SHAPE_I_HAUNCH_CHAMFER = 5
    TG = 6
    TTFH = 7
    TGREV = 8
    TCHAMFER_1 = 9
    TCHAMFER_2 = 10
    TWH = 11
    TTFHREV = 12
    TWHREV = 13
    GENERAL = 100


class MemberType(Enum):
    BEAM = 0
    COLUMN = 1
    BEAM_SLAB = 2
    ONE_WAY_SLAB = 3
    TWO_WAY_SLAB = 4


class TwoWaySlabType(Enum):
    SLAB = 0
    SHELL_AS_PLATE = 1
    SHELL_AS_WALL = 2


class ConcreteMaterial(Enum):
    C12_15 = "C12/15"
    C16_20 = "C16/20"
    C20_25 = "C20/25"
    C25_30 = "C25/30"
    C30_37 = "C30/37"
    C35_45 = "C35/45"
    C40_50 = "C40/50"
    C45_55 = "C45/55"
    C50_60 = "C50/60"
    C55_67 = "C55/67"
    C60_75 = "C60/75"
    C70_85 = "C70/85"
    C80_95 = "C80/95"
    C90_105 = "C90/105"


class ReinforcementMaterial(Enum):
    B_400A = "B 400A"
    B_400B = "B 400B"
    B_400C = "B 400C"
    B_500A = "B 500A"
    B_500B = "B 500B"
    B_500C = "B 500C"
    B_600A = "B 600A"
    B_600B = "B 600B"
    B_600C = "B 600C"


# --- Base-material tables (MPa; epsuk in units of 1e-4) -------------------------------------------

_MATERIAL_NAMES = {member: {"name": member.value} for member in ConcreteMaterial}
_MATERIAL_NAMES.update({member: {"name": member.value} for member in ReinforcementMaterial})

_MATERIAL_PROPERTIES = {
    member: {"fck": float(member.value[1:].split("/")[0])} for member in ConcreteMaterial
}
# Ductility classes A, B and C of the usual annex: ftk/fyk and the strain at maximum load.
_DUCTILITY = {"A": (1.05, 25.0), "B": (1.08, 50.0), "C": (1.15, 75.0)}
for _member in ReinforcementMaterial:
    _ratio, _strain = _DUCTILITY[_member.value[-1]]
    _MATERIAL_PROPERTIES[_member] = {
        "fyk": float(_member.value[2:5]),
        "ftk_by_fyk": _ratio,
        "epsuk": _strain,
    }
del _member, _ratio, _strain


# --- Record bases ----------------------------------------------------------------------------------


class _ModelObject:
    """Base of every record: its public fields, in the order they were set, are what it writes."""

    def _serialize(self):
        return {key: value for key, value in vars(self).items() if not key.startswith("_")}

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in self._serialize().items())
        return f"{type(self).__name__}({fields})"


class _ReferenceElement(_ModelObject):
    """A reference to another record, by its number and its type name."""

    def __init__(self, id, type_name):
        self.id = id
        self.type = type_name


class MatConcrete(_ModelObject):
    """Base of the concrete materials."""


class MatReinforcement(_ModelObject):
    """Base of the reinforcement materials."""


class CrossSection(_ModelObject):
    """Base of the cross-sections."""


class CheckMember(_ModelObject):
    """Base of the check members."""


class CheckSection(_ModelObject):
    """Base of the check sections."""


# --- Small value records ---------------------------------------------------------------------------


class ThermalState(_ModelObject):
    """The thermal state of a material (ambient unless told otherwise)."""

    def __init__(self, temperature=20.0):
        self.temperature = temperature


class ConcDependentParams(_ModelObject):
    """Concrete parameters that the program would otherwise derive from fck."""

    def __init__(self, fctm=None, ecm=None, eps_c2=None, eps_cu2=None):
        self.fctm = fctm
        self.ecm = ecm
        self.eps_c2 = eps_c2
        self.eps_cu2 = eps_cu2


class ProjectData(_ModelObject):
    def __init__(self, name="", description="", author=""):
        self.name = name
        self.description = description
        self.author = author


class CodeSettings(_ModelObject):
    def __init__(self, code="EN 1992-1-1", national_annex="Standard"):
        self.code = code
        self.national_annex = national_annex


class CalculationSetup(_ModelObject):
    """Which checks run; the defaults are the program's usual set."""

    def __init__(
        self,
        capacity=True,
        shear=True,
        torsion=False,
        interaction=True,
        stress_limitation=True,
        crack_width=True,
        detailing=True,
        fatigue=False,
    ):
        self.capacity = capacity
        self.shear = shear
        self.torsion = torsion
        self.interaction = interaction
        self.stress_limitation = stress_limitation
        self.crack_width = crack_width
        self.detailing = detailing
        self.fatigue = fatigue


class ExposureClassesDataEc2(_ModelObject):
    def __init__(self, carbonation=None, chlorides=None, chlorides_sea=None, freeze=None):
        self.carbonation = carbonation
        self.chlorides = chlorides
        self.chlorides_sea = chlorides_sea
        self.freeze = freeze


class ResultOfInternalForces(_ModelObject):
    """Internal forces of one extreme case, in N and Nm."""

    def __init__(self, N=0.0, Qy=0.0, Qz=0.0, Mx=0.0, My=0.0, Mz=0.0):
        self.N = N
        self.Qy = Qy
        self.Qz = Qz
        self.Mx = Mx
        self.My = My
        self.Mz = Mz


class LoadingSLS(_ModelObject):
    """A serviceability loading: the internal forces of one combination."""

    def __init__(self, internal_forces):
        self.internal_forces = internal_forces


class LoadingULS(_ModelObject):
    """An ultimate-limit-state loading: the internal forces of one combination."""

    def __init__(self, internal_forces):
        self.internal_forces = internal_forces


class FatigueLoading(_ModelObject):
    """The cycle of a fatigue check: maximum and minimum internal forces."""

    def __init__(self, max_forces, min_forces, cycles=None):
        self.max_forces = max_forces
        self.min_forces = min_forces
        self.cycles = cycles


# --- Materials -------------------------------------------------------------------------------------


class MatConcreteEc2(MatConcrete):
    def __init__(
        self,
        id,
        name,
        e_modulus,
        g_modulus,
        poisson,
        unit_mass,
        specific_heat,
        thermal_expansion,
        thermal_conductivity,
        is_default,
        order_in_code,
        thermal_state,
        fck,
        stone_diameter,
        cement_class,
        aggregate_type,
        diagram_type,
        silica_fume,
        plain_concrete_diagram,
        dep_params,
    ):
        self.id = id
        self.name = name
        self.e_modulus = e_modulus
        self.g_modulus = g_modulus
        self.poisson = poisson
        self.unit_mass = unit_mass
        self.specific_heat = specific_heat
        self.thermal_expansion = thermal_expansion
        self.thermal_conductivity = thermal_conductivity
        self.is_default = is_default
        self.order_in_code = order_in_code
        self.thermal_state = thermal_state
        self.fck = fck
        self.stone_diameter = stone_diameter
        self.cement_class = cement_class
        self.aggregate_type = aggregate_type
        self.diagram_type = diagram_type
        self.silica_fume = silica_fume
        self.plain_concrete_diagram = plain_concrete_diagram
        self.dep_params = dep_params


class MatReinforcementEc2(MatReinforcement):
    def __init__(
        self,
        id,
        name,
        e_modulus,
        g_modulus,
        poisson,
        unit_mass,
        specific_heat,
        thermal_expansion,
        thermal_conductivity,
        is_default,
        order_in_code,
        thermal_state,
        bar_surface,
        fyk,
        ftk_by_fyk,
        epsuk,
        ftk,
        class_,
        type_,
        fabrication,
        diagram_type,
    ):
        self.id = id
        self.name = name
        self.e_modulus = e_modulus
        self.g_modulus = g_modulus
        self.poisson = poisson
        self.unit_mass = unit_mass
        self.specific_heat = specific_heat
        self.thermal_expansion = thermal_expansion
        self.thermal_conductivity = thermal_conductivity
        self.is_default = is_default
        self.order_in_code = order_in_code
        self.thermal_state = thermal_state
        self.bar_surface = bar_surface
        self.fyk = fyk
        self.ftk_by_fyk = ftk_by_fyk
        self.epsuk = epsuk
        self.ftk = ftk
        self.class_ = class_
        self.type_ = type_
        self.fabrication = fabrication
        self.diagram_type = diagram_type


def _material_reference(material):
    return _ReferenceElement(material.id, "MatReinforcement")


# --- Cross-sections --------------------------------------------------------------------------------


class CrossSectionComponentPart(_ModelObject):
    """One component of a component cross-section: an outline with optional openings."""

    def __init__(self, outline, material, openings=None):
        self.outline = [tuple(p) for p in outline]
        self.material = _ReferenceElement(material.id, "MatConcrete")
        self.openings = None if openings is None else [[tuple(p) for p in o] for o in openings]


class CrossSectionComponent(CrossSection):
    def __init__(self, id, name):
        self.id = id
        self.name = name
        self.components = []

    def create_component(self, outline, material, openings=None):
        component = CrossSectionComponentPart(outline, material, openings)
        self.components.append(component)
        return component


class CrossSectionParameter(CrossSection):
    def __init__(self, id, name, cross_section_type, material, **parameters):
        self.id = id
        self.name = name
        self.cross_section_type = cross_section_type
        self.material = material
        self.parameters = dict(parameters)


class ReinforcedBar(_ModelObject):
    def __init__(self, coordinates, diameter, material):
        self.coordinates = tuple(coordinates)
        self.diameter = diameter
        self.material = _material_reference(material)


class Stirrup(_ModelObject):
    def __init__(
        self,
        points,
        diameter,
        material,
        distance,
        shear_check=None,
        torsion_check=None,
        mandrel_diameter_factor=None,
        anchorage_length=None,
    ):
        self.points = [tuple(p) for p in points]
        self.diameter = diameter
        self.material = _material_reference(material)
        self.distance = distance
        self.shear_check = shear_check
        self.torsion_check = torsion_check
        self.mandrel_diameter_factor = mandrel_diameter_factor
        self.anchorage_length = anchorage_length


class ReinforcedCrossSection(_ModelObject):
    def __init__(self, id, name, cross_section):
        self.id = id
        self.name = name
        self.cross_section = cross_section
        self.bars = []
        self.stirrups = []

    def create_bar(self, coordinates, diameter, material):
        bar = ReinforcedBar(coordinates, diameter, material)
        self.bars.append(bar)
        return bar

    def create_bar_layer(
        self, *, origin, diameter, material, number_of_bars, delta_y=None, delta_z=None
    ):
        """Bars evenly spaced from ``origin`` to ``origin + (delta_y, delta_z)``."""
        dy = delta_y or 0.0
        dz = delta_z or 0.0
        steps = max(number_of_bars - 1, 1)
        y0, z0 = origin
        bars = [
            self.create_bar((y0 + dy * i / steps, z0 + dz * i / steps), diameter, material)
            for i in range(number_of_bars)
        ]
        return bars

    def create_stirrup(
        self,
        points,
        diameter,
        material,
        distance,
        shear_check=None,
        torsion_check=None,
        mandrel_diameter_factor=None,
        anchorage_length=None,
    ):
        stirrup = Stirrup(
            points,
            diameter,
            material,
            distance,
            shear_check,
            torsion_check,
            mandrel_diameter_factor,
            anchorage_length,
        )
        self.stirrups.append(stirrup)
        return stirrup


# --- Members and check sections --------------------------------------------------------------------


class CheckMember1D(CheckMember):
    def __init__(self, id, name):
        self.id = id
        self.name = name


class CheckSectionExtreme(_ModelObject):
    def __init__(
        self,
        description=None,
        accidental=None,
        fatigue=None,
        frequent=None,
        fundamental=None,
        characteristic=None,
        quasi_permanent=None,
    ):
        self.description = description
        self.accidental = accidental
        self.fatigue = fatigue
        self.frequent = frequent
        self.fundamental = fundamental
        self.characteristic = characteristic
        self.quasi_permanent = quasi_permanent


class StandardCheckSection(CheckSection):
    def __init__(self, id, description, member, reinforced_cross_section):
        self.id = id
        self.description = description
        self.member = member
        self.reinforced_cross_section = reinforced_cross_section
        self.extremes = []

    def create_extreme(
        self,
        *,
        description=None,
        accidental=None,
        fatigue=None,
        frequent=None,
        fundamental=None,
        characteristic=None,
        quasi_permanent=None,
    ):
        if description is None:
            description = f"{self.description} - E {len(self.extremes) + 1}"
        extreme = CheckSectionExtreme(
            description,
            accidental,
            fatigue,
            frequent,
            fundamental,
            characteristic,
            quasi_permanent,
        )
        self.extremes.append(extreme)
        return extreme


class ConcreteMemberDataEc2(_ModelObject):
    """Member data of the Ec2 kind; None settings are left to the program's defaults."""

    def __init__(
        self,
        member,
        member_type,
        two_way_slab_type,
        calculation_setup=None,
        coeff_kx_for_wmax=None,
        exposure_class_data=None,
        creep_coefficient=None,
        relative_humidity=None,
    ):
        self.member = member
        self.member_type = member_type
        self.two_way_slab_type = two_way_slab_type
        self.calculation_setup = calculation_setup
        self.coeff_kx_for_wmax = coeff_kx_for_wmax
        self.exposure_class_data = exposure_class_data
        self.creep_coefficient = creep_coefficient
        self.relative_humidity = relative_humidity
