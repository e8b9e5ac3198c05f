// LowLevelModel: the public builder that follows Sectrix's own object model record for record.
// Every method hands its arguments on to the store's creator of the same name.
#include "sectrix/creators.hpp"
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

#include <vector>

namespace sectrix {

// The creator takes the same parameters in the same places (one signature text serves both, or
// two equal texts), so every argument after self goes on as it came.
static py::object hand_on(pyrt::Call& call, const Name& creator) {
    // Index 0 is self, which the method call below supplies again, so copying starts at 1: a call
    // with self and a name has size 2 and hands on one argument. The handles are borrowed, and the
    // call keeps their objects alive.
    std::vector<py::handle> args;
    args.reserve(call.size());
    for (std::size_t i = 1; i < call.size(); ++i) args.push_back(call[i]);
    // Arguments that the public signature takes by keyword alone go on by position here. A
    // parameter moved or inserted in one signature without the other would therefore put values
    // into the wrong places.
    return pyrt::call_method(call.self(), creator, args);
}

static py::object create_matconcrete_ec2(pyrt::Call& call) {
    return hand_on(call, name::create_matconcrete_ec2);
}

static py::object create_matreinforcement_ec2(pyrt::Call& call) {
    return hand_on(call, name::create_matreinforcement_ec2);
}

// Unlike the two material creators above, this one has its signature written out at its
// registration below, so a change there has to be repeated in the creator's own text.
static py::object create_cross_section_component(pyrt::Call& call) {
    return hand_on(call, name::create_cross_section_component);
}

static struct : pyrt::Params {
    PYRT_PARAM(cross_section_type);
    PYRT_PARAM(material);
    PYRT_PARAM(name);
    PYRT_PARAM(parameters);
} parameter_p;

// Does not use hand_on, because `**parameters` arrives as one mapping: sent on by position it
// would be a fourth argument, where the creator expects separate keywords.
static py::object create_cross_section_parameter(pyrt::Call& call) {
    const auto& p = parameter_p;
    // The bound method is fetched first, since call_with_mapping needs the callable itself, both
    // to call it and to name it in the error for a bad mapping.
    py::object create = pyrt::getattr(call.self(), name::create_cross_section_parameter);
    return call_with_mapping(
        create, py::make_tuple(call[p.cross_section_type], call[p.material], call[p.name]),
        call[p.parameters]);
}

static py::object create_reinforced_cross_section(pyrt::Call& call) {
    return hand_on(call, name::create_reinforced_cross_section);
}

static py::object create_check_member1d(pyrt::Call& call) {
    return hand_on(call, name::create_check_member1d);
}

static py::object add_check_section(pyrt::Call& call) {
    return hand_on(call, name::add_check_section);
}

// The creator's result is dropped, as the signature promises None.
static py::object add_member_data_ec2(pyrt::Call& call) {
    hand_on(call, name::add_member_data_ec2);
    return py::none();
}

void define_low_level(pyrt::Module& m) {
    // The store's creators are reached through self, hence the `_Model` base. Only `__init__` and
    // create_cross_section_parameter pass a parameter struct, since their functions read arguments
    // by name; the others forward by position.
    m.cls("LowLevelModel", {"_Model"})
        .method("__init__",
                "(self, *, project_data: ProjectData = None, code_settings: CodeSettings = None)",
                store_subclass_init, store_init_p, doc::low_level_init)
        .method("create_matconcrete_ec2", signature::matconcrete_ec2, create_matconcrete_ec2,
                doc::create_matconcrete_ec2)
        .method("create_matreinforcement_ec2", signature::matreinforcement_ec2,
                create_matreinforcement_ec2, doc::create_matreinforcement_ec2)
        .method("create_cross_section_component",
                "(self, name: str = None) -> CrossSectionComponent", create_cross_section_component,
                doc::create_cross_section_component)
        .method("create_cross_section_parameter", signature::cross_section_parameter,
                create_cross_section_parameter, parameter_p, doc::create_cross_section_parameter)
        .method("create_reinforced_cross_section",
                "(self, cross_section: CrossSection, name: str = None) -> ReinforcedCrossSection",
                create_reinforced_cross_section, doc::create_reinforced_cross_section)
        .method("create_check_member1d", "(self, name: str = None) -> CheckMember1D",
                create_check_member1d, doc::create_check_member1d)
        .method("add_check_section",
                "(self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, "
                "description: str = None) -> CheckSection",
                add_check_section, doc::add_check_section)
        .method("add_member_data_ec2", signature::member_data_ec2, add_member_data_ec2,
                doc::add_member_data_ec2)
        .create();
}

}  // namespace sectrix
