// The signature texts that the public LowLevelModel builder and the store's record creators
// share. Written once, in the builder's form; the creator's form drops the bare `*`
// (pyrt::positional_form), so both take the same parameters in the same places and the builder
// can hand every argument on as it came.
#pragma once

namespace sectrix::signature {

inline constexpr const char* matconcrete_ec2 =
    "(self, base_material: ConcreteMaterial, name: str = None, *, "
    "e_modulus: float = 32800, g_modulus: float = 13667, poisson: float = 0.2, "
    "unit_mass: float = 2500, specific_heat: float = 0.6, "
    "thermal_expansion: float = 1e-05, thermal_conductivity: float = 45, "
    "is_default: bool = False, order_in_code: int = 1, "
    "thermal_state: ThermalState = None, fck_28: float = None, "
    "stone_diameter: float = 0.016, cement_class: ConcCementClass = ConcCementClass.R, "
    "aggregate_type: ConcAggregateType = ConcAggregateType.QUARTZITE, "
    "diagram_type: ConcDiagramType = ConcDiagramType.PARABOLIC, "
    "silica_fume: bool = False, plain_concrete_diagram: bool = False, "
    "dep_params: ConcDependentParams = None) -> MatConcreteEc2";

inline constexpr const char* matreinforcement_ec2 =
    "(self, base_material: ReinforcementMaterial, name: str = None, *, "
    "e_modulus: float = 200000, g_modulus: float = 83333, poisson: float = 0.2, "
    "unit_mass: float = 7850, specific_heat: float = 0.6, "
    "thermal_expansion: float = 1e-05, thermal_conductivity: float = 45, "
    "is_default: bool = False, order_in_code: int = 1, "
    "thermal_state: ThermalState = None, bar_surface: BarSurface = BarSurface.RIBBED, "
    "fyk: float = None, ftk_by_fyk: float = None, epsuk: float = None, "
    "ftk: float = None, class_: ReinfClass = ReinfClass.B, "
    "type_: ReinfType = ReinfType.BARS, "
    "fabrication: ReinfFabrication = ReinfFabrication.HOT_ROLLED, "
    "diagram_type: ReinfDiagramType = ReinfDiagramType.BILINEAR_INCLINED) "
    "-> MatReinforcementEc2";

inline constexpr const char* member_data_ec2 =
    "(self, member: CheckMember, member_type: MemberType, "
    "two_way_slab_type: TwoWaySlabType, *, "
    "calculation_setup: CalculationSetup = None, coeff_kx_for_wmax: float = None, "
    "exposure_class_data: ExposureClassesDataEc2 = None, "
    "creep_coefficient: float = None, relative_humidity: float = None) -> None";

// Has no keyword-only marker: both forms are this text.
inline constexpr const char* cross_section_parameter =
    "(self, cross_section_type: CrossSectionType, material: MatConcrete, "
    "name: str = None, **parameters: Any) -> CrossSectionParameter";

}  // namespace sectrix::signature
