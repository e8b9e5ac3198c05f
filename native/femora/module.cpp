// zandel.external.femora: the Femora model, recorded as instruction lists.
#include "femora/femora.hpp"

namespace femora {

// Fills the module namespace from top to bottom. The imports come first so that names such as Enum
// are present when the classes that use them are made.
static void body(pyrt::Module& m) {
    m.import("base64");
    m.import_from("abc", {"ABC", "abstractmethod"});
    m.import_from("typing", {"List", "Tuple", "Any", "Dict", "Optional", "Iterator", "Union"});
    m.import_from("enum", {"Enum", "auto"});
    m.import_from("io", {"BytesIO"});
    // The dots are relative to the package zandel.external: one dot stays in it, two reach its
    // parent zandel.
    m.import_from(".external_program", {"ExternalProgram", "_JobContent", "_get_file_body"});
    m.import_from("..core", {"File"});
    m.import_from("..errors", {"ModelError"});

    // Names with a leading underscore, such as _Calculation and _CalculationInterface, are left
    // out, so a star import skips them. They are still module globals, which Model and its
    // calculations look up by name.
    py::list all;
    for (const char* n : {"FemoraAnalysis",
                          "CircleArc",
                          "CrossSection",
                          "CrossSectionInterface",
                          "Domain",
                          "DomainInterface",
                          "Line",
                          "LineInterface",
                          "LineSupport",
                          "LineSupportInterface",
                          "Load",
                          "LoadCase",
                          "LoadCaseInterface",
                          "LoadCombination",
                          "LoadCombinationInterface",
                          "LoadInterface",
                          "Material",
                          "MaterialInterface",
                          "Member",
                          "Model",
                          "Node",
                          "NodeInterface",
                          "NodeSupport",
                          "NodeSupportInterface",
                          "Object",
                          "Reference",
                          "ReferenceInterface",
                          "ResultInterface",
                          "Section",
                          "SectionInterface"})
        all.append(py::str(n));
    // The list holds plain strings, so it can be set before the classes exist.
    m.set("__all__", all);

    // Bases are given by name, so a base is defined ahead of its subclasses. The handle classes
    // also precede the interfaces whose signatures mention them.
    define_analysis(m);
    define_points_and_bases(m);
    define_references(m);
    define_material(m);
    define_node(m);
    define_cross_section(m);
    define_line_and_member(m);
    define_domain(m);
    define_supports(m);
    define_load_classes(m);
    define_calculation(m);
    define_section(m);
    // From here on come the collections; those with _Interface as their base need it defined
    // first.
    define_interface(m);
    define_reference_interface(m);
    define_material_interface(m);
    define_node_interface(m);
    define_cross_section_interface(m);
    define_line_interface(m);
    define_domain_interface(m);
    define_support_interfaces(m);
    define_load_interfaces(m);
    define_section_interface(m);
    define_result_interface(m);
    // A Model looks up its collection classes when an instance is constructed, by which time all
    // of them are in place.
    define_model(m);
}

}  // namespace femora

// The dotted name places the module in zandel.external, which the relative imports in body rely
// on.
PYRT_MODULE(femora, "zandel.external.femora", femora::body)
