// zandel.external.sectrix.sectrix: Sectrix analysis job and result parsers.
#include "sectrix/elements.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

using pyrt::Name;

// Set once, when the body starts: the one-interpreter rule keeps the module for the process.
static PyObject* the_module = nullptr;

// The handle owns no reference and stays null until body() has stored the module, so call this
// only after the module body has started.
py::handle sectrix_module() {
    return the_module;
}

// Looks the name up in the module's own dict at the moment of the call, so a global that was
// rebound after import is found with its new value. Works without a pyrt::Call, but the_module
// must already be set.
py::object module_global(const Name& name) {
    return pyrt::lookup_global(PyModule_GetDict(the_module), name);
}

// The exception class is found by name among the globals and called with the message as its single
// argument; the resulting instance is what gets raised. The name must therefore be bound in the
// module, as body() does for ExecutionError, ParsingError and InternalError.
void raise_platform_error(pyrt::Call& call, const Name& error, py::handle message) {
    pyrt::raise_exception(pyrt::call(call.global(error), {message}));
}

static void body(pyrt::Module& m) {
    // Comes before everything else, so that code run by the imports or the define_ calls below can
    // already use sectrix_module() and module_global(). The pointer takes no reference of its own.
    the_module = m.object().ptr();

    m.import("base64");
    m.import("gzip");
    m.import("json");
    m.import("math");
    m.import("xml.etree.ElementTree", "ET");
    // Needs the alias ET bound by the import just above.
    enable_fast_elements(m.lookup("ET.Element"));
    // define_prototypes() names ABC as a base class by its string, so this import has to come
    // before it.
    m.import_from("abc", {"ABC", "abstractmethod"});
    m.import_from("enum", {"Enum"});
    m.import_from("io", {"BytesIO", "StringIO"});
    m.import_from("typing", {"List", "Tuple", "Dict", "Any", "Optional", "Union", "Sequence",
                             "BinaryIO", "Iterator"});
    // Dots count from the package zandel.external.sectrix: one dot gives
    // zandel.external.sectrix.objects, two give zandel.external.external_program, three give
    // zandel.errors and zandel.core. CrossSectionType must stay in the list, because the section
    // prototypes look it up as a global.
    m.import_from(".objects", {"_ModelObject",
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
                               "CrossSectionComponent"});
    m.import_from("..external_program", {"ExternalProgram", "_JobContent"});
    m.import_from("...errors", {"ExecutionError", "ParsingError", "InternalError"});
    m.import_from("...core", {"_post_on_addon_endpoint", "File"});

    // The public names, in their documented order (not alphabetical).
    py::list all;
    // These are plain strings, set before the classes exist. Each must be bound by one of the
    // define_ calls below, otherwise a star import of the module fails with AttributeError.
    for (const char* n : {"Beam", "CompressionMember", "GeneralShape", "SectrixAnalysis", "Model",
                          "OneWaySlab", "LowLevelModel", "OutputFileParser",
                          "SectrixOutputFileParser", "RectSection", "SectionPrototype1D"})
        all.append(py::str(n));
    m.set("__all__", all);

    define_analysis(m);
    define_store(m);
    define_low_level(m);
    define_prototypes(m);
    define_model(m);
    define_streaming_parser(m);
    define_tree_parser(m);
}

}  // namespace sectrix

PYRT_MODULE(sectrix, "zandel.external.sectrix.sectrix", sectrix::body)
