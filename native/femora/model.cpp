// _Calculation, _CalculationInterface and Model: the root that owns every collection and writes
// the model mapping.
#include <string>
#include <utility>

#include "femora/docs.hpp"
#include "femora/docs_model.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace name {
static const Name Calculation("_Calculation");
static const Name UserInteraction("UserInteraction");
static const Name AUTO_CORRECT("AUTO_CORRECT");
static const Name LinearAnalysis("LinearAnalysis");
static const Name model_instructions("instructions");
static const Name create_linear_analysis("create_linear_analysis");
}  // namespace name

namespace {

// One row of the model: the attribute, the class (a module global) that makes it, the key it is
// written under in the model mapping (empty: it travels elsewhere), and its property.
struct Part {
    Name attr;
    Name cls;
    Name key;
    const char* property;
    const char* doc;
};

// In the order the constructor creates them and the model mapping lists them.
Part kParts[] = {
    {Name("_references"), Name("ReferenceInterface"), Name("References"), "references",
     doc::model_references},
    {Name("_materials"), Name("MaterialInterface"), Name("Materials"), "materials",
     doc::model_materials},
    {Name("_nodes"), Name("NodeInterface"), Name("Nodes"), "nodes", doc::model_nodes},
    {Name("_cross_sections"), Name("CrossSectionInterface"), Name("CrossSections"),
     "cross_sections", doc::model_cross_sections},
    {Name("_lines"), Name("LineInterface"), Name("Lines"), "lines", doc::model_lines},
    {Name("_domains"), Name("DomainInterface"), Name("Domains"), "domains", doc::model_domains},
    {Name("_node_supports"), Name("NodeSupportInterface"), Name("NodesSupports"), "node_supports",
     doc::model_node_supports},
    {Name("_line_supports"), Name("LineSupportInterface"), Name("LineSupports"), "line_supports",
     doc::model_line_supports},
    {Name("_load_cases"), Name("LoadCaseInterface"), Name("LoadCases"), "load_cases",
     doc::model_load_cases},
    {Name("_loads"), Name("LoadInterface"), Name("Loads"), "loads", doc::model_loads},
    {Name("_load_combinations"), Name("LoadCombinationInterface"), Name("LoadCombinations"),
     "load_combinations", doc::model_load_combinations},
    {Name("_calculations"), Name("_CalculationInterface"), Name("Calculation"), nullptr, nullptr},
    {Name("_sections"), Name("SectionInterface"), Name(""), "sections", doc::model_sections},
    {Name("_results"), Name("ResultInterface"), Name(""), "results", doc::model_results},
};
constexpr std::size_t kPartCount = sizeof(kParts) / sizeof(kParts[0]);

enum PartIndex : std::size_t {
    kNodes = 2,
    kLines = 4,
    kNodeSupports = 6,
    kCalculations = 11,
    kSections = 12,
    kResults = 13,
};

// --- _CalculationInterface ---

py::object calculation_interface_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::model_instructions,
                  pyrt::call(call.global(name::InstructionList)));
    return py::none();
}

py::object create_linear_analysis(pyrt::Call& call) {
    py::object user_interaction =
        pyrt::getattr(call.global(name::Calculation), name::UserInteraction);
    py::object auto_correct = pyrt::getattr(user_interaction, name::AUTO_CORRECT);
    py::dict p;
    p[name::UserInteraction] = pyrt::getattr(auto_correct, name::value);
    py::object list = pyrt::getattr(call.self(), name::model_instructions);
    pyrt::call_method(list, name::add_function, {name::LinearAnalysis, p});
    return py::none();
}

py::object calculation_interface_serialize(pyrt::Call& call) {
    return pyrt::call_method(pyrt::getattr(call.self(), name::model_instructions), name::serialize,
                             {});
}

// --- Model ---

py::object model_init(pyrt::Call& call) {
    py::handle self = call.self();
    py::object made[kPartCount];
    for (std::size_t i = 0; i < kPartCount; ++i) {
        py::object cls = call.global(kParts[i].cls);
        if (i == kNodeSupports)
            made[i] = pyrt::call(cls, {made[kLines]});
        else if (i == kResults)
            made[i] =
                pyrt::call(cls, {made[kNodes], made[kNodeSupports], made[kLines], made[kSections]});
        else
            made[i] = pyrt::call(cls);
        pyrt::setattr(self, kParts[i].attr, made[i]);
    }
    return py::none();
}

py::object model_serialize(pyrt::Call& call) {
    py::handle self = call.self();
    pyrt::call_method(pyrt::getattr(self, kParts[kCalculations].attr), name::create_linear_analysis,
                      {});
    py::dict mapping;
    for (const Part& part : kParts) {
        if (!*part.key.c_str()) continue;
        py::object list = pyrt::getattr(self, part.attr);
        mapping[py::handle(part.key)] = pyrt::call_method(list, name::userialize, {});
    }
    return mapping;
}

// A getter is a plain function pointer with no room for data, so each row gets its own
// instantiation.
template <std::size_t I>
py::object model_property(pyrt::Call& call) {
    return pyrt::getattr(call.self(), kParts[I].attr);
}

template <std::size_t... I>
void add_model_properties(pyrt::ClassBuilder& cls, std::index_sequence<I...>) {
    (
        [&] {
            const Part& part = kParts[I];
            if (!part.property) return;
            std::string sig = std::string("(self) -> ") + part.cls.c_str();
            cls.property(part.property, sig.c_str(), model_property<I>, part.doc);
        }(),
        ...);
}

}  // namespace

void define_calculation(pyrt::Module& m) {
    auto cls = m.cls("_Calculation", {"Object"}, doc::from_model);
    add_nested_enum(cls, "UserInteraction", nullptr,
                    {{"USER_INTERACTION", 0},
                     {"AUTO_CORRECT", 1},
                     {"NO_AUTO_CORRECT", 2},
                     {"AUTO_CORRECT_NO_SHOW", 3},
                     {"NO_AUTO_CORRECT_NO_SHOW", 4}});
    cls.create();
}

void define_model(pyrt::Module& m) {
    m.cls("_CalculationInterface", {})
        .method("__init__", "(self)", calculation_interface_init)
        .method("create_linear_analysis", "(self) -> None", create_linear_analysis)
        .method("_serialize", "(self) -> dict", calculation_interface_serialize)
        .create();

    auto cls = m.cls("Model", {});
    cls.method("__init__", "(self) -> None", model_init, doc::model_init);
    add_model_properties(cls, std::make_index_sequence<kPartCount>());
    cls.method("_serialize", "(self) -> dict", model_serialize);
    cls.create();
}

}  // namespace femora
