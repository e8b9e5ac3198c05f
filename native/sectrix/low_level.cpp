// LowLevelModel: the public builder that follows Sectrix's own object model record for record.
// Every method hands its arguments on to the store's creator of the same name.
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

static py::object init(pyrt::Call& call) {
    call.super_call(name::init, {call[1], call[2]});
    return py::none();
}

static py::object create_matconcrete_ec2(pyrt::Call& call) {
    return call_method_positional(
        call.self(), name::create_matconcrete_ec2,
        {call[1],  call[2],  call[3],  call[4],  call[5],  call[6],  call[7],
         call[8],  call[9],  call[10], call[11], call[12], call[13], call[14],
         call[15], call[16], call[17], call[18], call[19], call[20]});
}

static py::object create_matreinforcement_ec2(pyrt::Call& call) {
    return call_method_positional(
        call.self(), name::create_matreinforcement_ec2,
        {call[1],  call[2],  call[3],  call[4],  call[5],  call[6],  call[7],
         call[8],  call[9],  call[10], call[11], call[12], call[13], call[14],
         call[15], call[16], call[17], call[18], call[19], call[20], call[21]});
}

static py::object create_cross_section_component(pyrt::Call& call) {
    return pyrt::call_method(call.self(), name::create_cross_section_component, {call[1]});
}

static py::object create_cross_section_parameter(pyrt::Call& call) {
    py::object create = pyrt::getattr(call.self(), name::create_cross_section_parameter);
    return call_with_mapping(create, py::make_tuple(call[1], call[2], call[3]), call[4]);
}

static py::object create_reinforced_cross_section(pyrt::Call& call) {
    return pyrt::call_method(call.self(), name::create_reinforced_cross_section,
                             {call[1], call[2]});
}

static py::object create_check_member1d(pyrt::Call& call) {
    return pyrt::call_method(call.self(), name::create_check_member1d, {call[1]});
}

static py::object add_check_section(pyrt::Call& call) {
    return pyrt::call_method(call.self(), name::add_check_section, {call[1], call[2], call[3]});
}

static py::object add_member_data_ec2(pyrt::Call& call) {
    pyrt::call_method(call.self(), name::add_member_data_ec2,
                      {call[1], call[2], call[3], call[4], call[5], call[6], call[7], call[8]});
    return py::none();
}

void define_low_level(pyrt::Module& m) {
    m.cls("LowLevelModel", {"_Model"})
        .method("__init__",
                "(self, *, project_data: ProjectData = None, code_settings: CodeSettings = None)",
                init, doc::low_level_init)
        .method("create_matconcrete_ec2",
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
                "dep_params: ConcDependentParams = None) -> MatConcreteEc2",
                create_matconcrete_ec2, doc::create_matconcrete_ec2)
        .method("create_matreinforcement_ec2",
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
                "-> MatReinforcementEc2",
                create_matreinforcement_ec2, doc::create_matreinforcement_ec2)
        .method("create_cross_section_component",
                "(self, name: str = None) -> CrossSectionComponent",
                create_cross_section_component, doc::create_cross_section_component)
        .method("create_cross_section_parameter",
                "(self, cross_section_type: CrossSectionType, material: MatConcrete, "
                "name: str = None, **parameters: Any) -> CrossSectionParameter",
                create_cross_section_parameter, doc::create_cross_section_parameter)
        .method("create_reinforced_cross_section",
                "(self, cross_section: CrossSection, name: str = None) -> ReinforcedCrossSection",
                create_reinforced_cross_section, doc::create_reinforced_cross_section)
        .method("create_check_member1d", "(self, name: str = None) -> CheckMember1D",
                create_check_member1d, doc::create_check_member1d)
        .method("add_check_section",
                "(self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, "
                "description: str = None) -> CheckSection",
                add_check_section, doc::add_check_section)
        .method("add_member_data_ec2",
                "(self, member: CheckMember, member_type: MemberType, "
                "two_way_slab_type: TwoWaySlabType, *, "
                "calculation_setup: CalculationSetup = None, coeff_kx_for_wmax: float = None, "
                "exposure_class_data: ExposureClassesDataEc2 = None, "
                "creep_coefficient: float = None, relative_humidity: float = None) -> None",
                add_member_data_ec2, doc::add_member_data_ec2)
        .create();
}

}  // namespace sectrix
