// The pieces of zandel.external.sectrix.sectrix, one source file per concern.
//
// Where each Python-visible class is made:
//   SectrixAnalysis                                             analysis.cpp
//   _Model, _EnumEncoder                                        store.cpp
//   LowLevelModel                                               low_level.cpp
//   _SectionPrototype, SectionPrototype1D, RectSection,
//   GeneralShape, _SectionPrototype2D, Member, Beam,
//   CompressionMember, OneWaySlab                               prototypes.cpp
//   Model                                                       model.cpp
//   SectrixOutputFileParser                                     streaming_parser.cpp
//   SectrixOutputFileParser.SectionResult: declared (created in the parser's class body) in
//                                          streaming_parser.cpp, its members defined in
//                                          section_result.cpp (define_section_result)
//   OutputFileParser                                            tree_parser.cpp
// The module has no functions of its own; module.cpp holds its imports and the order in which
// the classes are made. calls.cpp and elements.cpp are helpers without classes.
//
// Interned names follow the scheme of all our modules: `name::` holds what Python code names
// (module globals, attributes, methods, keyword arguments), `key::` the texts of instructions a
// module writes; this module writes none, so it has `name::` only. Those that more than one file
// needs are here; a file keeps its own (`static`, in `name::`) when only it uses them.
#pragma once

#include "pyrt/interp.hpp"
#include "pyrt/pyrt.hpp"
#include "pyrt/util.hpp"

namespace sectrix {

namespace py = pybind11;
using pyrt::Name;
// The toolkit's small helpers (pyrt/util.hpp).
using pyrt::truthy;

namespace name {
inline const Name init("__init__");
// The model store's record creators, which both builders hand their arguments on to.
inline const Name create_matconcrete_ec2("_create_matconcrete_ec2");
inline const Name create_matreinforcement_ec2("_create_matreinforcement_ec2");
inline const Name create_cross_section_component("_create_cross_section_component");
inline const Name create_cross_section_parameter("_create_cross_section_parameter");
inline const Name create_reinforced_cross_section("_create_reinforced_cross_section");
inline const Name create_check_member1d("_create_check_member1d");
inline const Name add_check_section("_add_check_section");
inline const Name add_member_data_ec2("_add_member_data_ec2");
// More than one file needs these.
inline const Name empty("");
inline const Name BytesIO("BytesIO");
inline const Name ET("ET");
inline const Name ParsingError("ParsingError");
inline const Name ReinforcedCrossSection("ReinforcedCrossSection");
inline const Name SectionConcreteCheckResult("SectionConcreteCheckResult");
inline const Name SectionId("SectionId");
inline const Name SectionResult("SectionResult");
inline const Name MATERIAL_PROPERTIES("_MATERIAL_PROPERTIES");
inline const Name dunder_name("__name__");
inline const Name dunder_qualname("__qualname__");
inline const Name attribute_list("_attribute_list");
inline const Name check_member_list("_check_member_list");
inline const Name check_section_list("_check_section_list");
inline const Name cross_section_list("_cross_section_list");
inline const Name openings_attr("_openings");
inline const Name outline_attr("_outline");
inline const Name reinforced_cross_section_list("_reinforced_cross_section_list");
inline const Name b64encode("b64encode");
inline const Name base64("base64");
inline const Name capacity("capacity");
inline const Name crack_width("crack_width");
inline const Name decode("decode");
inline const Name detailing("detailing");
inline const Name epsuk("epsuk");
inline const Name fatigue("fatigue");
inline const Name ftk_by_fyk("ftk_by_fyk");
inline const Name fyk("fyk");
inline const Name getvalue("getvalue");
inline const Name input_file("input_file");
inline const Name shear("shear");
inline const Name stress_limitation("stress_limitation");
inline const Name tag("tag");
inline const Name text("text");
inline const Name utf_8("utf-8");
}  // namespace name

// The module object, once its body has started.
py::handle sectrix_module();

// A module global looked up now (then the builtins), with Python's NameError when missing:
// for code that runs outside a function call of ours (the section iterator).
py::object module_global(const pyrt::Name& name);

// raise <global error class>(message)
[[noreturn]] void raise_platform_error(pyrt::Call& call, const pyrt::Name& error,
                                       py::handle message);

// __init__(self, project_data, code_settings) of both builders: the store's own, handed both.
struct StoreInitParams : pyrt::Params {
    PYRT_PARAM(project_data);
    PYRT_PARAM(code_settings);
};
extern StoreInitParams store_init_p;
py::object store_subclass_init(pyrt::Call& call);

// callable(*args, **mapping), `args` a tuple, with the call site's errors for `mapping`.
py::object call_with_mapping(py::handle callable, py::handle args, py::handle mapping);

// The pending exception, taken out of the error indicator and normalised (empty when none).
py::object fetch_error();
// Puts `error` back as the pending exception.
void restore_error(py::object error);
// Raises `error` as `raise error` (or `raise error from handled`) inside `except` of `handled`.
[[noreturn]] void raise_in_handler(py::object error, py::handle handled, bool as_cause);
// The pending exception, re-raised as if it had happened while `handled` was being handled.
[[noreturn]] void chain_pending_error(py::handle handled);

void define_analysis(pyrt::Module& m);
void define_store(pyrt::Module& m);
void define_low_level(pyrt::Module& m);
void define_prototypes(pyrt::Module& m);
void define_model(pyrt::Module& m);
void define_streaming_parser(pyrt::Module& m);
void define_section_result(pyrt::ClassBuilder& c);
void define_tree_parser(pyrt::Module& m);

}  // namespace sectrix
