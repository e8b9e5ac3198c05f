// Documentation texts of the loading and result classes of zandel.external.femora.
#pragma once

namespace femora::doc {

// Load cases, loads and load combinations
inline constexpr const char* load_case_name = " Name of the load case. ";
// The spaces inside the quotes belong to the text, so a comparison with the bare sentence would
// fail.
inline constexpr const char* load_combination_name = " Name of the load combination. ";
// Load cases, loads and load combinations each have their own property on Model, and the three
// interface texts must keep pointing to the matching one.
inline constexpr const char* load_case_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.load_cases`\n    ";
inline constexpr const char* load_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.loads`\n    ";
inline constexpr const char* load_combination_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.load_combinations`\n    ";
// The name is the one argument and may be left out, in which case one is chosen automatically.
inline constexpr const char* load_case_create = R"( Create a load case.

        :param name: name of the load case (default: automatic)
        )";
// The three magnitudes belong to the three points in order, and the load varies linearly between
// them: with 0 at (0, 0, 0) and 10 at (5, 0, 0), the value at (2.5, 0, 0) is 5. The direction is a
// separate argument limited to X, Y or Z. The default distribution type is global here but surface
// for the constant load, so the two texts must not be unified. Holes carry no load unless
// load_on_hole is set.
inline constexpr const char* create_domain_linear =
    R"( Create a linear distributed load on a domain.

        :param load_case: load case to add the load to
        :param domain: domain to create the load on
        :param load: magnitude of the load at point_1, point_2 and point_3 [kN]
        :param component: direction of the load (X, Y, Z only)
        :param point_1: (x, y, z) position of reference point 1 [m]
        :param point_2: (x, y, z) position of reference point 2 [m]
        :param point_3: (x, y, z) position of reference point 3 [m]
        :param distribution_type: distribution type (default: global)
        :param load_on_hole: apply the load on holes too (default: False, no load acts on holes)
        )";
// Here the load is one (x, y, z) triple, so direction and size are given together and no component
// is needed: in the global system (0, 0, -5) acts along negative z. Changing the system argument
// changes what the same triple means.
inline constexpr const char* create_domain_constant =
    R"( Create a constant distributed load on a domain.

        :param load_case: load case to add the load to
        :param domain: domain to create the load on
        :param load: magnitude of the load (x, y, z) [kN]
        :param distribution_type: distribution type (default: surface)
        :param system: coordinate system (default: global)
        )";
// No magnitude is asked for, since self-weight follows from the object itself.
inline constexpr const char* create_domain_self_weight =
    R"( Create a self-weight load on a domain.

        :param load_case: load case to add the load to
        :param domain: domain to create the load on
        )";
// Beam form of the self-weight load: it takes a member where create_domain_self_weight takes a
// domain.
inline constexpr const char* create_beam_self_weight =
    R"( Create a self-weight load on a member (beam).

        :param load_case: load case to add the load to
        :param member: member (beam) to create the load on
        )";
// As a mapping, the factors hold a load case at most once; a second entry for the same key
// replaces the first instead of adding to it. With factors 1.2 and 1.5, effects of 10 and 4
// combine to 1.2 * 10 + 1.5 * 4 = 18.
inline constexpr const char* load_combination_create =
    R"( Create a load combination from given load cases and factors.

        :param combination_type: load combination type
        :param load_case_factors: factored load cases, a mapping from load case to factor
        :param name: name of the load combination (default: automatic)
        )";

// Sections and result requests
inline constexpr const char* section_name = " Name of the section. ";
inline constexpr const char* section_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.sections`\n    ";
// The two points fix the segment but not the plane through it, which is why a normal vector is
// needed as well.
inline constexpr const char* section_create =
    R"( Create a section (segment) from coordinates, to obtain results from.

        :param start_point: (x, y, z) position of the start point of the section [m]
        :param end_point: (x, y, z) position of the end point of the section [m]
        :param normal_vector: (x, y, z) components of the normal vector of the section plane [m]
        :param name: name of the section (default: automatic)
        )";
// The flag selects one set or the other, never both, so results for load cases and for
// combinations take two requests. Leaving out the nodes asks for all of them.
inline constexpr const char* nodal_displacements =
    R"( Request nodal displacements for all load cases or combinations.

        :param nodes: nodes to request the results for (default: None, all nodes)
        :param by_load_case: True: results for all load cases, False: results for all load
            combinations (default: True)
        )";
// Follows the same pattern as nodal_displacements, but the filter takes node supports, not the
// nodes they stand on.
inline constexpr const char* nodal_support_forces =
    R"( Request nodal support forces for all load cases or combinations.

        :param node_supports: node supports to request the results for (default: None, all node
            supports)
        :param by_load_case: True: results for all load cases, False: results for all load
            combinations (default: True)
        )";
inline constexpr const char* line_forces =
    R"( Request line forces for all load cases or combinations.

        :param members: members to request the results for (default: None, all members)
        :param by_load_case: True: results for all load cases, False: results for all load
            combinations (default: True)
        )";
// Takes an explicit list of load combinations in place of the by_load_case flag used by the nodal
// and line requests. Passing None for the sections selects all of them, and the chain index
// defaults to 1, not 0.
inline constexpr const char* section_surface_forces =
    R"( Request the surface forces of a section chain for given load combinations.

        :param sections: sections to request the results for (None: all sections)
        :param cases: load combinations to request the results for
        :param chain_index: index of the segment chain (default: 1)
        )";
// Has the same arguments as section_surface_forces but requests stresses; keep the two parameter
// lists equal.
inline constexpr const char* section_surface_stresses =
    R"( Request the surface stresses of a section chain for given load combinations.

        :param sections: sections to request the results for (None: all sections)
        :param cases: load combinations to request the results for
        :param chain_index: index of the segment chain (default: 1)
        )";

}  // namespace femora::doc
