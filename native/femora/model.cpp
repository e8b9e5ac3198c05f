// _Calculation, _CalculationInterface and Model: the root that owns every collection and writes
// the model mapping.
#include <array>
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
static const Name load_combinations("load_combinations");
static const Name load_cases("load_cases");
static const Name results("results");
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
    kLoadCases = 8,
    kLoadCombinations = 10,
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

const Name* const kCalculationAttrs[] = {&name::model_instructions};

// The calculation interface's pin: its list, and its two methods as this module made them.
const InstancePin* calculations_pin(py::handle calculations, InstancePin* seen = nullptr) {
    const OwnFunctions& own = own_functions();
    return pin_of(calculations, PinUse::calculations, kCalculationAttrs,
                  {{name::create_linear_analysis, own.create_linear_analysis},
                   {name::userialize, own.calculation_serialize}},
                  seen);
}

// The body of calculations.create_linear_analysis(), with the interface's pin found by the caller.
void linear_analysis(const pyrt::Call& call, py::handle self, const InstancePin* pin) {
    py::object user_interaction = class_attr(call.global(name::Calculation), name::UserInteraction);
    py::object auto_correct = class_attr(user_interaction, name::AUTO_CORRECT);
    py::object p = new_dict(1);
    put(p, name::UserInteraction, enum_value(auto_correct));
    py::object list = pinned_attr(pin, self, 0, name::model_instructions);
    add_function(list, name::LinearAnalysis, p);
}

py::object create_linear_analysis(pyrt::Call& call) {
    linear_analysis(call, call.self(), calculations_pin(call.self()));
    return py::none();
}

py::object calculation_interface_serialize(pyrt::Call& call) {
    return instruction_mapping(pyrt::getattr(call.self(), name::model_instructions));
}

// calculations.create_linear_analysis(), its body run directly while the interface is pinned;
// the pin, or nullptr.
const InstancePin* record_linear_analysis(const pyrt::Call& call, py::handle calculations) {
    static InstancePin seen;
    const InstancePin* pin = calculations_pin(calculations, &seen);
    if (pin)
        linear_analysis(call, calculations, pin);
    else
        call_own(calculations, name::create_linear_analysis,
                 own_functions().create_linear_analysis);
    return pin;
}

// calculations._serialize(), the same way; `pin` is what the recording above found for
// `recorded`, which the interface to map may still be.
py::object calculation_mapping(py::handle calculations, py::handle recorded,
                               const InstancePin* pin) {
    if (calculations.ptr() != recorded.ptr() || !pin || !pin->holds(calculations))
        pin = calculations_pin(calculations);
    static InstancePin list_seen;
    if (pin) return instruction_mapping(pyrt::borrow(pin->value(0).ptr()), &list_seen);
    return call_own(calculations, name::userialize, own_functions().calculation_serialize);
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

// Each part's attribute, for the model's pin.
static_assert(kPartCount <= InstancePin::kMaxValues);
const std::array<const Name*, kPartCount> kPartAttrs = [] {
    std::array<const Name*, kPartCount> attrs{};
    for (std::size_t i = 0; i < kPartCount; ++i) attrs[i] = &kParts[i].attr;
    return attrs;
}();

// The keys of the model's mapping: the parts that have one, in order.
std::vector<const Name*> mapping_keys() {
    std::vector<const Name*> keys;
    for (const Part& part : kParts)
        if (*part.key.c_str()) keys.push_back(&part.key);
    return keys;
}

// The pin of a Model as this module made it (its properties are then the ones made here).
const InstancePin* model_pin(py::handle model) {
    const FastType& fast = classes().model;
    if (Py_TYPE(model.ptr()) != fast.type() || !fast.unchanged()) return nullptr;
    return pin_of(model, PinUse::model, kPartAttrs,
                  {{name::userialize, own_functions().model_serialize}});
}

// The body of model._serialize(), with the model's pin (or nullptr) found by the caller.
py::object model_mapping(const pyrt::Call& call, py::handle self, const InstancePin* pin) {
    py::object calculations = pinned_attr(pin, self, kCalculations, kParts[kCalculations].attr);
    const InstancePin* recorded = record_linear_analysis(call, calculations);
    static const DictShape shape(mapping_keys(), kPartCount);
    py::object mappings[kPartCount];
    PyObject* values[kPartCount];
    std::size_t n = 0;
    for (std::size_t i = 0; i < kPartCount; ++i) {
        const Part& part = kParts[i];
        if (!*part.key.c_str()) continue;
        py::object collection = pinned_attr(pin, self, i, part.attr);
        // What each place found last: the same model is mapped again and again.
        static SerializedLists seen[kPartCount];
        mappings[n] = i == kCalculations ? calculation_mapping(collection, calculations, recorded)
                                         : collection_mapping(collection, seen[i]);
        values[n] = mappings[n].ptr();
        ++n;
    }
    return shape.make({values, n});
}

py::object model_serialize(pyrt::Call& call) {
    return model_mapping(call, call.self(), model_pin(call.self()));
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

// model.<property of part I>, with `property` its name.
template <std::size_t I>
py::object model_part(py::handle model, const Name& property) {
    if (const InstancePin* pin = model_pin(model)) return pyrt::borrow(pin->value(I).ptr());
    const FastType& fast = classes().model;
    if (Py_TYPE(model.ptr()) == fast.type() && fast.unchanged())
        return pyrt::getattr(model, kParts[I].attr);
    return pyrt::getattr(model, property);
}

}  // namespace

ModelReads::ModelReads(py::handle model) : model_(model), pin_(model_pin(model)) {}

template <std::size_t I>
py::object ModelReads::part(const Name& property) const {
    if (pin_ && pin_->holds(model_)) return pyrt::borrow(pin_->value(I).ptr());
    return model_part<I>(model_, property);
}

py::object ModelReads::load_combinations() const {
    return part<kLoadCombinations>(name::load_combinations);
}

py::object ModelReads::load_cases() const {
    return part<kLoadCases>(name::load_cases);
}

py::object ModelReads::results() const {
    return part<kResults>(name::results);
}

py::object ModelReads::serialized(const pyrt::Call& call) const {
    if (pin_ && pin_->holds(model_)) return model_mapping(call, model_, pin_);
    PyObject* own = own_functions().model_serialize;
    if (const InstancePin* pin = model_pin(model_)) return model_mapping(call, model_, pin);
    return call_own(model_, name::userialize, own);
}

void define_calculation(pyrt::Module& m) {
    auto cls = m.cls("_Calculation", {"Object"}, doc::from_model);
    add_nested_enum(cls, "UserInteraction", nullptr,
                    {{"USER_INTERACTION", 0},
                     {"AUTO_CORRECT", 1},
                     {"NO_AUTO_CORRECT", 2},
                     {"AUTO_CORRECT_NO_SHOW", 3},
                     {"NO_AUTO_CORRECT_NO_SHOW", 4}});
    classes().calculation.bind(cls.create());
}

void define_model(pyrt::Module& m) {
    OwnFunctions& own = own_functions();
    py::object calculations =
        m.cls("_CalculationInterface", {})
            .method("__init__", "(self)", calculation_interface_init)
            .method("create_linear_analysis", "(self) -> None", create_linear_analysis)
            .method("_serialize", "(self) -> dict", calculation_interface_serialize)
            .create();
    own.create_linear_analysis = own_function(calculations, name::create_linear_analysis);
    own.calculation_serialize = own_function(calculations, name::userialize);

    auto cls = m.cls("Model", {});
    cls.method("__init__", "(self) -> None", model_init, doc::model_init);
    add_model_properties(cls, std::make_index_sequence<kPartCount>());
    cls.method("_serialize", "(self) -> dict", model_serialize);
    py::object model = cls.create();
    // Its properties are the ones just made while the class stays as it is now.
    classes().model.bind(model);
    own.model_serialize = own_function(model, name::userialize);
}

}  // namespace femora
