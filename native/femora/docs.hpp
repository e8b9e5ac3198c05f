// Documentation texts of zandel.external.femora.
#pragma once

namespace femora::doc {

// As an inline constexpr variable, this pointer can sit in a header that several source files
// include without causing duplicate definitions at link time. It points to a string literal with
// static storage, so code that keeps the pointer never has to copy or free the text. The same
// holds for the other constants in this namespace.
inline constexpr const char* from_model =
    "Do not use this __init__ directly, but create the object from :class:`Model`";
// Same sentence as from_model, but wrapped in a newline and four spaces on both sides, so the two
// strings are not equal byte for byte. A change of wording has to be made in both.
inline constexpr const char* from_model_indented =
    "\n    Do not use this __init__ directly, but create the object from :class:`Model`\n    ";

// In a raw string the line breaks and the leading spaces are part of the text, so re-indenting
// this block changes the documentation itself. The literal ends at the first closing parenthesis
// that is directly followed by a double quote; groups such as (x, y, z) are harmless because no
// quote follows them. The sign of alpha carries the direction: 1.5708 is a quarter circle
// counter-clockwise from the start point, -1.5708 the same quarter clockwise.
inline constexpr const char* circle_arc_init =
    R"( Circular arc defined by its center, normal vector and angle.

        The arc is used in various methods, together with a start and an end point.

        :param center: (x, y, z) position of the center point of the arc [m]
        :param normal_vector: (x, y, z) components of the normal vector of the plane of the arc [m]
        :param alpha: signed angle of the arc [rad]; a positive angle runs counter-clockwise from
            the start point
        )";

// Written as an ordinary literal, so its line breaks are explicit \n escapes and the four spaces
// after each one are typed out. Moving the source line does not alter the text, unlike with the
// raw strings.
inline constexpr const char* object =
    "\n    Abstract base class of all Femora objects. Do not use this __init__ directly.\n    ";
inline constexpr const char* object_id = " Object id. ";

// Nodes
inline constexpr const char* node_x = " X-coordinate. ";
inline constexpr const char* node_y = " Y-coordinate. ";
inline constexpr const char* node_z = " Z-coordinate. ";
// The :attr: role is a Sphinx cross-reference and needs the exact property name. If the nodes
// property of Model is renamed, this text has to follow or the link no longer resolves.
inline constexpr const char* node_interface =
    "Do not use this __init__ directly, but use :attr:`Model.nodes`";
// The :param names are matched by documentation tools to the argument names of the method, so
// renaming an argument means renaming it here too. Positions are in metres: a node 250 mm along x
// has x = 0.25.
inline constexpr const char* node_create = R"( Create a node at the given position.

        :param x: x-position [m].
        :param y: y-position [m].
        :param z: z-position [m].
        )";

// Materials and cross-sections
inline constexpr const char* material_name = " Name of the material. ";
inline constexpr const char* design_code = " National design code. ";
inline constexpr const char* cross_section_name = " Name of the cross-section. ";
inline constexpr const char* process = " Manufacturing process. ";
// Materials and cross-sections have separate interfaces on Model, so this text and
// cross_section_interface differ in the property they point to and must not be merged.
inline constexpr const char* material_interface =
    "Do not use this __init__ directly, but use :attr:`Model.materials`";
inline constexpr const char* cross_section_interface =
    "Do not use this __init__ directly, but use :attr:`Model.cross_sections`";
// The defaults form chains. Giving just e_x = 33000000 (33 GPa in kN/m2) makes e_y and e_z
// 33000000 as well, and nu_y and nu_z follow nu_x in the same way. Since alpha_x itself defaults
// to 0.0, leaving out all three alpha values means no thermal expansion in any direction. Strength
// uses the same unit as stiffness, so an f_ck of 30 MPa is entered as 30000. If one of the leading
// defaults changes, the dependent lines change meaning with it.
inline constexpr const char* create_concrete_eurocode =
    R"( Create a concrete material according to the Eurocode.

        :param e_x: Young's modulus of elasticity [kN/m2] in local x-direction
        :param e_y: Young's modulus of elasticity [kN/m2] in local y-direction (default: e_x)
        :param e_z: Young's modulus of elasticity [kN/m2] in local z-direction (default: e_x)
        :param nu_x: Poisson's ratio [-] in local x-direction (0 - 0.5)
        :param nu_y: Poisson's ratio [-] in local y-direction (0 - 0.5) (default: nu_x)
        :param nu_z: Poisson's ratio [-] in local z-direction (0 - 0.5) (default: nu_x)
        :param alpha_x: thermal expansion coefficient [1/C] in local x-direction (default: 0.0)
        :param alpha_y: thermal expansion coefficient [1/C] in local y-direction (default: alpha_x)
        :param alpha_z: thermal expansion coefficient [1/C] in local z-direction (default: alpha_x)
        :param rho: density [kg/m3]
        :param f_ck: characteristic compressive cylinder strength [kN/m2] at 28 days
        :param gamma_c: safety factor [-]
        :param alpha_cc: concrete strength-reduction factor for sustained loading [-]
        :param phi_t: creeping factor [-] (default: 0.0)
        :param material_code: material code name as shown in Femora (default: automatic)
        :param name: material name as shown in Femora, must be unique (default: automatic)
        )";
// The name is looked up within the catalog of the given design code, so the two arguments belong
// together: a name found under one code need not exist under another.
inline constexpr const char* add_from_catalog = R"( Adds a material from the catalog.

        :param name: name of the material, which must exist in the catalog of the given code
        :param national_design_code: national design code whose catalog holds the material
        )";
// The size is the full diameter, not the radius, so a pile with a radius of 0.3 m is entered as
// 0.6. A name given by the caller has to be unique; leaving it out gives an automatic one.
inline constexpr const char* create_circular =
    R"( Create a circular cross-section with given diameter.

        :param diameter: diameter [m]
        :param name: name of the cross-section, must be unique (default: automatic)
        )";
// Width comes before height, and swapping them describes a section turned by 90 degrees: 0.3 by
// 0.5 is not the same beam as 0.5 by 0.3. The process is optional and falls back to "other".
inline constexpr const char* create_rectangular =
    R"( Create a rectangular cross-section with given width and height.

        :param width: width [m]
        :param height: height [m]
        :param process: manufacturing process (default: other)
        :param name: name of the cross-section, must be unique (default: automatic)
        )";

// References
inline constexpr const char* reference_interface =
    "Do not use this __init__ directly, but use :attr:`Model.references`";
inline constexpr const char* create_point = R"( Create a reference point.

        :param x: x-position [m]
        :param y: y-position [m]
        :param z: z-position [m]
        )";
// The order of the points sets the direction: from (0, 0, 0) to (0, 0, 1) points up along z, and
// swapping the two points reverses it. A vector made here is the kind of reference that
// define_as_beam asks for as local_z_reference.
inline constexpr const char* create_vector = R"( Create a reference vector.

        :param point_1: (x, y, z) position of the start point [m]
        :param point_2: (x, y, z) position of the end point [m]
        )";
// Takes the same two points as create_vector but yields another kind of reference, so it cannot
// stand in where a reference vector is required.
inline constexpr const char* create_axis = R"( Create a reference axis.

        :param point_1: (x, y, z) position of the start point [m]
        :param point_2: (x, y, z) position of the end point [m]
        )";
// Three points fix a plane only when they do not lie on one straight line. For example (0, 0, 0),
// (1, 0, 0) and (0, 1, 0) give the horizontal plane z = 0.
inline constexpr const char* create_plane = R"( Create a reference plane.

        :param point_1: (x, y, z) position of point 1 [m]
        :param point_2: (x, y, z) position of point 2 [m]
        :param point_3: (x, y, z) position of point 3 [m]
        )";
// Radians, like alpha of the circular arc: 90 degrees is entered as 1.5708.
inline constexpr const char* create_angle = R"( Create a reference angle.

        :param angle: angle [rad]
        )";

// Lines and members
inline constexpr const char* line_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.lines`\n    ";
inline constexpr const char* start_node = "Start node of the line.";
inline constexpr const char* end_node = "End node of the line.";
// The arc has no end points of its own; the start and end node bound it, so its center and angle
// have to agree with the positions of those nodes. Without an arc the line is straight.
inline constexpr const char* line_create = R"( Create a line between start and end node.

        :param start_node: start node
        :param end_node: end node
        :param circle_arc: circular arc between the start and end node (default: straight line)
        )";
// Leaving out css_end reuses css_start, which gives a beam with a constant section; passing a
// different one describes a beam whose section changes from start node to end node. The local z
// reference has to be a reference vector, not an axis or a plane.
inline constexpr const char* define_as_beam =
    R"( Define the line as a beam with the given material and cross-sections.

        :param material: material of the beam
        :param css_start: cross-section at the start node
        :param css_end: cross-section at the end node (default: css_start)
        :param local_z_reference: local z reference of the beam, must be a reference vector
            (default: automatic)
        )";
// Counterpart of define_as_beam for the call on the lines interface, where the line is passed as
// the first argument instead of being the object itself. The other parameters are the same, so
// edit both texts together.
inline constexpr const char* interface_define_as_beam =
    R"( Define the line as a beam with the given material and cross-sections.

        :param line: line to define as beam
        :param material: material of the beam
        :param css_start: cross-section at the start node
        :param css_end: cross-section at the end node (default: css_start)
        :param local_z_reference: local z reference of the beam, must be a reference vector
            (default: automatic)
        )";
// n counts the resulting parts, not the cuts: a 10 m line with n = 4 becomes four parts of 2.5 m,
// divided at three inner points.
inline constexpr const char* split_by_number = R"( Split the line in n equal parts.

        :param n: number of parts after the split
        )";
// Interface form of split_by_number, with the line as an extra first argument; the meaning of n
// has to stay the same in both.
inline constexpr const char* interface_split_by_number = R"( Split the line in n equal parts.

        :param line: line to split
        :param n: number of parts after the split
        )";

// Supports
inline constexpr const char* non_linearity = " Type of non-linear behavior. ";
inline constexpr const char* node_support_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.node_supports`\n    ";
inline constexpr const char* line_support_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.line_supports`\n    ";
// A single letter in a suffix marks translation along that local axis and a double letter rotation
// around it, so stiffness_x is in kN/m and stiffness_xx in kNm/rad. As the directions are those of
// the member, the node has to be an end point of a beam, and the same values act in other global
// directions when the member is turned. With linear behavior, 1000 kN/m under a 2 kN force gives
// 0.002 m. The non-linearity arguments have a default; the stiffnesses and resistances list none.
inline constexpr const char* create_relative_to_member =
    R"( Create a nodal support relative to the local coordinate system of the member.

        :param node: node, must be an end point of a beam member
        :param stiffness_x: translational stiffness [kN/m] in local x-direction
        :param stiffness_y: translational stiffness [kN/m] in local y-direction
        :param stiffness_z: translational stiffness [kN/m] in local z-direction
        :param stiffness_xx: rotational stiffness [kNm/rad] around local x-axis
        :param stiffness_yy: rotational stiffness [kNm/rad] around local y-axis
        :param stiffness_zz: rotational stiffness [kNm/rad] around local z-axis
        :param resistance_x: translational resistance [kN/m] in local x-direction
        :param resistance_y: translational resistance [kN/m] in local y-direction
        :param resistance_z: translational resistance [kN/m] in local z-direction
        :param resistance_xx: rotational resistance [kNm/m] around local x-axis
        :param resistance_yy: rotational resistance [kNm/m] around local y-axis
        :param resistance_zz: rotational resistance [kNm/m] around local z-axis
        :param non_linearity_x: translational non-linear behavior in local x-direction (default: linear)
        :param non_linearity_y: translational non-linear behavior in local y-direction (default: linear)
        :param non_linearity_z: translational non-linear behavior in local z-direction (default: linear)
        :param non_linearity_xx: rotational non-linear behavior around local x-axis (default: linear)
        :param non_linearity_yy: rotational non-linear behavior around local y-axis (default: linear)
        :param non_linearity_zz: rotational non-linear behavior around local z-axis (default: linear)
        )";
// The stiffness is per metre of beam, hence kN/m/m: k_z = 1000 along a 2 m beam adds up to 2000
// kN/m. This differs from the nodal support, whose stiffness acts at one point, so values cannot
// be carried over unchanged. Resistances default to 0.0 here, and there are no rotational terms.
inline constexpr const char* create_on_member =
    R"( Create a line support on a member (beam), in the member's coordinate system.

        :param member: member (beam)
        :param k_x: stiffness [kN/m/m] in local x-direction
        :param k_y: stiffness [kN/m/m] in local y-direction
        :param k_z: stiffness [kN/m/m] in local z-direction
        :param non_linearity_x: non-linear behavior in local x-direction (default: linear)
        :param non_linearity_y: non-linear behavior in local y-direction (default: linear)
        :param non_linearity_z: non-linear behavior in local z-direction (default: linear)
        :param resistance_fx: resistance [kN/m] in local x-direction (default: 0.0)
        :param resistance_fy: resistance [kN/m] in local y-direction (default: 0.0)
        :param resistance_fz: resistance [kN/m] in local z-direction (default: 0.0)
        )";

// Domains
inline constexpr const char* surface_type = " Finite element type. ";
inline constexpr const char* mesh_type = " Contour division method. ";
inline constexpr const char* mesh_geometry = " Mesh geometry type. ";
inline constexpr const char* eccentricity_type = " Type of eccentricity. ";
inline constexpr const char* domain_interface =
    "\n    Do not use this __init__ directly, but use :attr:`Model.domains`\n    ";
// The end of the last line has to meet the start of the first. Lines n1-n2, n2-n3, n3-n4 and n4-n1
// form a loop; without n4-n1 the contour is open and does not bound a domain. Thickness is in
// metres, so a 200 mm slab is 0.2.
inline constexpr const char* domain_create =
    R"( Create a domain from the given lines, which must form a closed loop!

        :param lines: boundary lines of the domain, which must form a closed loop!
        :param surface_type: finite element surface type
        :param thickness: thickness of the surface [m]
        :param material: material of the surface
        )";
// The mesh size is an average, so single elements can be smaller or larger. The three fit options
// are separate and default to None, which means the mesh ignores the position of that kind of
// load. Quality runs from 1 to 6, with 2 when left out.
inline constexpr const char* generate_mesh = R"( Generate a mesh on the domain.

        :param mesh_geometry: mesh geometry type
        :param mesh_size: average mesh size [m]
        :param mesh_type: contour division method (default: uniform)
        :param fit_to_point_loads: fit the mesh to point loads (default: None, no fitting)
        :param fit_to_line_loads: fit the mesh to line loads (default: None, no fitting)
        :param fit_to_surface_loads: fit the mesh to surface loads (default: None, no fitting)
        :param quad_mesh_quality: smoothing quality, 1 - 6 (default: 2)
        )";
// Same options as generate_mesh, preceded by the domains to mesh; one call applies a single set of
// options to all of them. Ranges and defaults are repeated in full, so a change there has to be
// made here as well.
inline constexpr const char* generate_mesh_on_domains = R"( Generate a mesh on the given domains.

        :param domains: domains to mesh
        :param mesh_geometry: mesh geometry type
        :param mesh_size: average mesh size [m]
        :param mesh_type: contour division method (default: uniform)
        :param fit_to_point_loads: fit the mesh to point loads (default: None, no fitting)
        :param fit_to_line_loads: fit the mesh to line loads (default: None, no fitting)
        :param fit_to_surface_loads: fit the mesh to surface loads (default: None, no fitting)
        :param quad_mesh_quality: smoothing quality, 1 - 6 (default: 2)
        )";
// Values and points come in pairs, with ecc_1 belonging to p1, ecc_2 to p2 and ecc_3 to p3. The
// arguments alternate value and point, so positional calls have to keep that order.
inline constexpr const char* set_eccentricity = R"( Set the eccentricity of the domain.

        :param eccentricity_type: type of eccentricity
        :param ecc_1: eccentricity at reference point 1 [m]
        :param p1: (x, y, z) position of reference point 1 [m]
        :param ecc_2: eccentricity at reference point 2 [m]
        :param p2: (x, y, z) position of reference point 2 [m]
        :param ecc_3: eccentricity at reference point 3 [m]
        :param p3: (x, y, z) position of reference point 3 [m]
        )";
// Interface form of set_eccentricity, with the domain as first argument and the same pairing of
// values and points after it.
inline constexpr const char* interface_set_eccentricity = R"( Set the eccentricity of a domain.

        :param domain: domain
        :param eccentricity_type: type of eccentricity
        :param ecc_1: eccentricity at reference point 1 [m]
        :param p1: (x, y, z) position of reference point 1 [m]
        :param ecc_2: eccentricity at reference point 2 [m]
        :param p2: (x, y, z) position of reference point 2 [m]
        :param ecc_3: eccentricity at reference point 3 [m]
        :param p3: (x, y, z) position of reference point 3 [m]
        )";

}  // namespace femora::doc
