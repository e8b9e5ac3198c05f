// Section, SectionInterface and ResultInterface: where results are read and which are requested.
#include "femora/docs.hpp"
#include "femora/docs_loads.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace name {
static const Name Section("Section");
static const Name SEGMENT("SEGMENT");
static const Name nodes("_nodes");
static const Name node_supports("_node_supports");
static const Name sections("_sections");
static const Name force_instructions("_force_instructions");
static const Name displacement_instructions("_displacement_instructions");
}  // namespace name

namespace key {
static const Name SectionType("SectionType");
static const Name Visible("Visible");
static const Name SegmentEndP("SegmentEndP");
static const Name InAllResultBlocks("InAllResultBlocks");
static const Name ResultBlock("ResultBlock");
static const Name ForAllResultComponents("ForAllResultComponents");
static const Name ResultComponent("ResultComponent");
static const Name DisplayMode("DisplayMode");
static const Name L("L");
static const Name R("R");
static const Name DiagOnBothSide("DiagOnBothSide");
static const Name DiagInPlane("DiagInPlane");
static const Name AnalysisType("AnalysisType");
static const Name EnvelopeUID("EnvelopeUID");
static const Name LoadCombinationId("LoadCombinationId");
static const Name LoadLevel("LoadLevel");
static const Name MinMaxType("MinMaxType");
static const Name ResultType("ResultType");
static const Name Forces("Forces");
static const Name Displacements("Displacements");
static const Name Sections("Sections");
static const Name LoadCombinations("LoadCombinations");
static const Name LoadCases("LoadCases");
static const Name NodalSupportId("NodalSupportId");
static const Name DisplacementByCase("NodalDisplacementByLoadCaseId");
static const Name DisplacementByCombination("NodalDisplacementByLoadCombinationId");
static const Name SupportForceByCase("NodalSupportForceByLoadCaseId");
static const Name SupportForceByCombination("NodalSupportForceByLoadCombinationId");
static const Name LineForcesByCase("LineForcesByLoadCaseId");
static const Name LineForcesByCombination("LineForcesByLoadCombinationId");
static const Name SurfaceForces("GetSegmentChainSurfaceForcesByLoadCombinationId");
static const Name SurfaceStresses("GetSegmentChainSurfaceStressesByLoadCombinationId");
static const Name ChainIndex("ChainIndex");
static const Name LoadLevelOrModeShapeOrTimeStep("LoadLevelOrModeShapeOrTimeStep");
}  // namespace key

namespace {

// Filled in by define_section. section_create hands it to the name check, and make_section
// compares the global Section with it before building an object without calling its constructor.
FastType section_type;

// --- Section ---

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(interface);
    PYRT_PARAM(name);
} section_init_p;

py::object section_init(pyrt::Call& call) {
    static const Name init("__init__");
    const auto& a = section_init_p;
    pyrt::call_method(call.super(), init, {call[a.id_]});
    set_attr(call.self(), name::interface, call[a.interface]);
    set_attr(call.self(), name::uname, call[a.name]);
    return py::none();
}

py::object section_name(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::uname);
}

// Called while a SectionInterface method runs, so call.self() is the interface the section belongs
// to. If the global Section is the bound class, the object is made directly with an id, an
// interface and a name, the same three values the constructor is given otherwise; keep this in
// step with section_init.
py::object make_section(const pyrt::Call& call, py::handle id, py::handle name) {
    py::object cls = call.global(name::Section);
    if (!section_type.matches(cls)) return pyrt::call(cls, {id, call.self(), name});
    py::object section = section_type.make();
    set_fresh(section, name::id_, id);
    set_fresh(section, name::interface, call.self());
    set_fresh(section, name::uname, name);
    return section;
}

// --- SectionInterface ---

py::object result_block() {
    // Built afresh for each section, so no two recorded sections share one block. The size asked
    // for matches the eight entries below.
    py::object b = new_dict(8);
    put(b.ptr(), key::AnalysisType, 0);
    put(b.ptr(), key::CombinationType, 0);
    put(b.ptr(), key::EnvelopeUID, 0);
    put(b.ptr(), key::LoadCaseId, 1);
    put(b.ptr(), key::LoadCombinationId, 1);
    put(b.ptr(), key::LoadLevel, 1);
    put(b.ptr(), key::MinMaxType, 2);
    put(b.ptr(), key::ResultType, 1);
    return b;
}

static struct : pyrt::Params {
    PYRT_PARAM(start_point);
    PYRT_PARAM(end_point);
    PYRT_PARAM(normal_vector);
    PYRT_PARAM(name);
} create_p;

py::object section_create(pyrt::Call& call) {
    const auto& a = create_p;
    py::handle self = call.self();
    // Runs before anything is recorded, so a rejected name leaves the model as it was. The id and
    // name it yields are used for the record, the new object and the final append, which keeps the
    // three in agreement.
    NamedCreate created = check_named_create(call, call[a.name], section_type, "Section");
    // The number is read through the current global Section and its nested enum instead of being
    // written out; with the enum from define_section it is 1.
    py::object kinds = class_attr(call.global(name::Section), name::Type);
    py::object segment = enum_value(class_attr(kinds, name::SEGMENT));
    // Nine entries are put one by one and six more by the loop, which gives the fifteen asked for;
    // adjust the size when a key is added.
    py::object b = new_dict(15);
    put(b.ptr(), key::SectionType, segment);
    put(b.ptr(), key::Name_, created.name);
    put(b.ptr(), key::Visible, 0);
    // The start point goes under P and the end point under SegmentEndP, with the normal vector
    // under N between them. All three conversions happen before the record, so a malformed point
    // stops the call with nothing recorded.
    put(b.ptr(), key::P, point_mapping_from(call, call[a.start_point]));
    put(b.ptr(), key::N, point_mapping_from(call, call[a.normal_vector]));
    put(b.ptr(), key::SegmentEndP, point_mapping_from(call, call[a.end_point]));
    put(b.ptr(), key::InAllResultBlocks, 1);
    put(b.ptr(), key::ResultBlock, result_block());
    put(b.ptr(), key::ForAllResultComponents, 1);
    for (const Name* key : {&key::ResultComponent, &key::DisplayMode, &key::L, &key::R,
                            &key::DiagOnBothSide, &key::DiagInPlane})
        put(b.ptr(), *key, 0);
    py::object p = new_dict(1);
    put(p.ptr(), name::Section, b);
    // The parameters are complete at this stage. The section object is made and appended only
    // after the record has gone through.
    record_function(self, key::Add, p);
    py::object section = make_section(call, created.id, created.name);
    append_named(self, created, section);
    return section;
}

// --- ResultInterface ---

static struct : pyrt::Params {
    PYRT_PARAM(nodes);
    PYRT_PARAM(node_supports);
    PYRT_PARAM(lines);
    PYRT_PARAM(sections);
} result_init_p;

py::object result_init(pyrt::Call& call) {
    const auto& a = result_init_p;
    py::handle self = call.self();
    set_attr(self, name::nodes, call[a.nodes]);
    set_attr(self, name::node_supports, call[a.node_supports]);
    set_attr(self, name::lines, call[a.lines]);
    set_attr(self, name::sections, call[a.sections]);
    // Two separate lists are created for each instance, so force requests and displacement
    // requests are kept and serialised apart.
    set_attr(self, name::force_instructions, pyrt::call(call.global(name::InstructionList)));
    set_attr(self, name::displacement_instructions, pyrt::call(call.global(name::InstructionList)));
    return py::none();
}

// What the result requests read of self, for its pin.
const Name* const kResultAttrs[] = {&name::force_instructions, &name::displacement_instructions,
                                    &name::sections};
// Positions in kResultAttrs, used to fetch a value from the pin. Reordering the array without
// these constants would make result_mappings read the wrong attribute.
enum : std::size_t { kForceInstructions, kDisplacementInstructions, kSections };

// Yields a pin on the three attributes, on condition that _serialize is still the function
// registered by define_result_interface, or null when it cannot be had. Callers must cope with
// null: result_mappings passes it on, and result_requests takes its slower route. A caller may
// lend `seen` to carry state from one call to the next.
const InstancePin* results_pin(py::handle results, InstancePin* seen = nullptr) {
    return pin_of(results, PinUse::results, kResultAttrs,
                  {{name::userialize, own_functions().result_serialize}}, seen);
}

// A nodal or line request: the list it is recorded in, its instruction name by load case and by
// load combination, and the parameter key of the object's id.
struct Request {
    // All four members are references, so a Request may be built only from names that outlive it,
    // such as the static ones used below.
    const Name& list;
    const Name& by_case;
    const Name& by_combination;
    const Name& key;
};

const Request kDisplacements{name::displacement_instructions, key::DisplacementByCase,
                             key::DisplacementByCombination, key::NodeId};
// Support forces and line forces go into the same force list, in the order requested; the
// instruction name is what tells them apart there.
const Request kSupportForces{name::force_instructions, key::SupportForceByCase,
                             key::SupportForceByCombination, key::NodalSupportId};
const Request kLineForces{name::force_instructions, key::LineForcesByCase,
                          key::LineForcesByCombination, key::LineId};

// The objects a filter of None stands for, listed at the time of the call.
// list(self._nodes); while the collection's __iter__ and __len__ are ours, that is a copy of its
// object list.
py::object all_nodes(py::handle self) {
    // list() consults both __len__ and __iter__, so both must be the registered functions before
    // the shortcut is allowed. If either was replaced, or no object list was found, the collection
    // is converted through Python below.
    py::object nodes = pyrt::getattr(self, name::nodes);
    const OwnFunctions& own = own_functions();
    InterfaceReads reads, again;
    if (interface_reads(nodes, reads, &name::len, own.nodes_len) &&
        interface_reads(nodes, again, &name::iter, own.nodes_iter) && reads.objects)
        return pyrt::steal(PyList_GetSlice(reads.objects, 0, PY_SSIZE_T_MAX));
    return pyrt::steal(PySequence_List(nodes.ptr()));
}

py::object all_node_supports(py::handle self) {
    return pyrt::steal(PySequence_List(pyrt::getattr(self, name::node_supports).ptr()));
}

py::object all_members(py::handle self) {
    // Members hang below the line interface and are held in a mapping, so the values are taken.
    // Turning them into a list first fixes the selection before any request is recorded.
    py::object members = pyrt::getattr(pyrt::getattr(self, name::lines), name::members);
    return pyrt::steal(PySequence_List(pyrt::call_method(members, name::values, {}).ptr()));
}

const Name* const kFunctionsAttr[] = {&name::functions};

// Records one request after another for self.<list>. From the second request on, the states of
// self and of that list are pinned for the rest of the run (one request alone would not repay the
// capture): while both hold, reading self.<list> gives the same list, the add_function found on
// it is ours, and the pair goes straight onto its _functions.
class Requests {
  public:
    // `walk_runs_no_code`: the caller's walk from one object to the next runs no Python code.
    Requests(py::handle self, const Request& r, const Name& instruction, bool walk_runs_no_code)
        : self_(self), r_(r), instruction_(instruction), walk_quiet_(walk_runs_no_code) {}

    void add(py::handle obj) {
        py::object p = new_dict(1);
        bool direct;
        // Besides the id, the reader reports through `direct` whether it got it without running
        // Python code, which the next check relies on.
        put(p.ptr(), r_.key, read_id_(obj, direct));
        // The pins were found to hold at the last request, and no Python code ran since.
        bool still = quiet_ && direct;
        // The order of the tests matters: the list pin is checked against the value held by the
        // self pin, which is meaningful only once the self pin is known to hold. When `still` is
        // true both checks are skipped, because nothing could have changed since the last request.
        if (pinned_ && (still || (self_pin_.holds(self_) && list_pin_.holds(self_pin_.value(0))))) {
            // Held before the pair is made: a collection on the way may run code that drops it.
            py::object functions = pyrt::borrow(list_pin_.value(0).ptr());
            record_pair(functions.ptr(), instruction_, p);
            // Set only after the pair is recorded. If the caller's walk may run Python code this
            // stays false, and the pins are checked again for the next object.
            quiet_ = walk_quiet_;
            return;
        }
        // This route makes ordinary attribute reads and calls that may run Python code, so the
        // next request may not assume that the pins still hold.
        quiet_ = false;
        py::object list = pyrt::getattr(self_, r_.list);
        add_function(list, instruction_, p);
        // Counts only requests that took this route, so the capture is tried once at most. With
        // five objects the first two go through add_function and, if the capture succeeds, the
        // other three go straight to the list. If it fails, all five take the ordinary route.
        if (++seen_ == 2) pin(list);
    }

  private:
    void pin(py::handle list) {
        const Name* const list_attr[] = {&r_.list};
        // Each step depends on the one before it. The captured value must be the very list that
        // was just used, its add_function must be the registered one, and its _functions must be
        // an exact list, since pairs are put on it directly. One failed test leaves pinned_ false.
        pinned_ = self_pin_.capture(self_, list_attr, {}) &&
                  self_pin_.value(0).ptr() == list.ptr() &&
                  list_pin_.capture(list, kFunctionsAttr,
                                    {{name::add_function, own_functions().list_add_function}}) &&
                  PyList_CheckExact(list_pin_.value(0).ptr());
    }

    // A borrowed handle, like the references after it: the object is meant to live no longer than
    // the request() call that creates it.
    py::handle self_;
    const Request& r_;
    const Name& instruction_;
    IdReader read_id_;
    InstancePin self_pin_, list_pin_;
    bool walk_quiet_;
    bool pinned_ = false;
    bool quiet_ = false;
    std::size_t seen_ = 0;
};

// One request per object of the filter, in its order; a failure on the way keeps the requests
// recorded before it, as a loop recording them one by one would. An exact list is walked as its
// iterator walks it.
py::object request(const pyrt::Call& call, const Request& r, py::object (*all)(py::handle),
                   py::handle given, py::handle by_load_case) {
    py::handle self = call.self();
    // Only None stands for all objects. An empty list is a filter that matches nothing, so with
    // three nodes None records three requests and [] records none.
    py::object filter = given.is_none() ? all(self) : pyrt::borrow(given.ptr());
    // Decided once, before the walk, so all requests of one call carry the same instruction name.
    const Name& instruction = truthy(by_load_case) ? r.by_case : r.by_combination;
    Requests requests(self, r, instruction, PyList_CheckExact(filter.ptr()));
    if (PyList_CheckExact(filter.ptr())) {
        // The size is read again on each turn because recording may run Python code that changes
        // the list; a bound saved at the start could run past its end.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(filter.ptr()); ++i)
            requests.add(pyrt::borrow(PyList_GET_ITEM(filter.ptr(), i)));
        return py::none();
    }
    py::object it = pyrt::steal(PyObject_GetIter(filter.ptr()));
    while (PyObject* next = PyIter_Next(it.ptr())) requests.add(pyrt::steal(next));
    // PyIter_Next gives null both at the end and on an error, and only this check tells the two
    // apart.
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(nodes);
    PYRT_PARAM(by_load_case);
} displacements_p;

py::object nodal_displacements(pyrt::Call& call) {
    const auto& a = displacements_p;
    return request(call, kDisplacements, all_nodes, call[a.nodes], call[a.by_load_case]);
}

static struct : pyrt::Params {
    PYRT_PARAM(node_supports);
    PYRT_PARAM(by_load_case);
} support_forces_p;

py::object nodal_support_forces(pyrt::Call& call) {
    const auto& a = support_forces_p;
    return request(call, kSupportForces, all_node_supports, call[a.node_supports],
                   call[a.by_load_case]);
}

static struct : pyrt::Params {
    PYRT_PARAM(members);
    PYRT_PARAM(by_load_case);
} line_forces_p;

py::object line_forces(pyrt::Call& call) {
    const auto& a = line_forces_p;
    return request(call, kLineForces, all_members, call[a.members], call[a.by_load_case]);
}

// The parameters of section_surface_forces and section_surface_stresses.
static struct : pyrt::Params {
    PYRT_PARAM(sections);
    PYRT_PARAM(cases);
    PYRT_PARAM(chain_index);
} section_request_p;

// Cases outside, sections inside; `sections` is iterated afresh for every case.
py::object section_request(pyrt::Call& call, const Name& instruction) {
    const auto& a = section_request_p;
    py::handle self = call.self();
    py::handle given = call[a.sections];
    // A given filter is kept as it is, not copied, and each case asks it for a new iterator, so it
    // should be something that can be iterated repeatedly, such as a list. Two cases and three
    // sections give six requests: the three sections for the first case, then the three for the
    // second.
    py::object sections =
        given.is_none() ? pyrt::steal(PySequence_List(pyrt::getattr(self, name::sections).ptr()))
                        : pyrt::borrow(given.ptr());
    // Made once and put into each request of the call.
    py::object one = pyrt::steal(PyLong_FromLong(1));
    py::object cases = pyrt::steal(PyObject_GetIter(call[a.cases].ptr()));
    while (PyObject* next_case = PyIter_Next(cases.ptr())) {
        py::object load_case = pyrt::steal(next_case);
        py::object inner = pyrt::steal(PyObject_GetIter(sections.ptr()));
        while (PyObject* next_section = PyIter_Next(inner.ptr())) {
            py::object section = pyrt::steal(next_section);
            py::object p = new_dict(5);
            // The request names its objects by id: the section under Index and the case under
            // LoadCombinationId. There is no variant by load case here, unlike in the nodal and
            // line requests.
            put(p.ptr(), key::Index, object_id(section));
            put(p.ptr(), key::ChainIndex, call[a.chain_index]);
            put(p.ptr(), key::LoadCombinationId, object_id(load_case));
            put(p.ptr(), key::LoadLevelOrModeShapeOrTimeStep, one);
            put(p.ptr(), key::AnalysisType, 0);
            // These requests are recorded on the section interface, not on either instruction
            // list, so they travel with the section mapping. The interface is read anew for each
            // request.
            record_function(pyrt::getattr(self, name::sections), instruction, p);
        }
        // An error from the inner walk has to leave here; otherwise the outer iterator would be
        // advanced with a Python error still pending.
        if (PyErr_Occurred()) pyrt::throw_python_error();
    }
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return py::none();
}

py::object section_surface_forces(pyrt::Call& call) {
    return section_request(call, key::SurfaceForces);
}

py::object section_surface_stresses(pyrt::Call& call) {
    return section_request(call, key::SurfaceStresses);
}

// The three mappings of results._serialize(), in their order.
struct ResultMappings {
    py::object forces, displacements, sections;
};

// Shared by result_serialize and result_requests, so both produce the same three mappings. `pin`
// may be null, which is why the attribute name is passed along with its position; the two must
// refer to the same attribute. Forces are mapped first, then displacements, then sections.
ResultMappings result_mappings(py::handle self, const InstancePin* pin) {
    ResultMappings m;
    // What each place found last: the same results are mapped again and again.
    static InstancePin forces_seen, displacements_seen;
    m.forces = instruction_mapping(
        pinned_attr(pin, self, kForceInstructions, name::force_instructions), &forces_seen);
    m.displacements = instruction_mapping(
        pinned_attr(pin, self, kDisplacementInstructions, name::displacement_instructions),
        &displacements_seen);
    // The section interface is a collection and not an instruction list, so it has a store of its
    // own type, which is likewise kept between calls.
    static SerializedLists sections_seen;
    m.sections =
        collection_mapping(pinned_attr(pin, self, kSections, name::sections), sections_seen);
    return m;
}

py::object result_serialize(pyrt::Call& call) {
    py::handle self = call.self();
    const ResultMappings m = result_mappings(self, results_pin(self));
    // Built on the first call and reused. make matches values to keys by position, so the pointers
    // below must follow this order; `m` keeps the three mappings alive until the dict is made.
    static const DictShape shape({&key::Forces, &key::Displacements, &key::Sections}, 3);
    return shape.make({m.forces.ptr(), m.displacements.ptr(), m.sections.ptr()});
}

const char* const kPoint = "Tuple[float, float, float]";
const char* const kSectionRequest =
    "(self, sections: List[Section], cases: List[LoadCombination], chain_index: int = 1) -> None";

}  // namespace

// Puts the two id lists in front of the mappings of the results, either directly or by merging
// what _serialize returns. With the registered _serialize, both routes give the same five keys in
// the same order.
py::object result_requests(py::handle results, py::handle combination_ids, py::handle case_ids) {
    static InstancePin results_seen;
    if (const InstancePin* pin = results_pin(results, &results_seen)) {
        // results._serialize() is the body above: its three mappings go straight in.
        const ResultMappings m = result_mappings(results, pin);
        static const DictShape shape({&key::LoadCombinations, &key::LoadCases, &key::Forces,
                                      &key::Displacements, &key::Sections},
                                     5);
        return shape.make({combination_ids.ptr(), case_ids.ptr(), m.forces.ptr(),
                           m.displacements.ptr(), m.sections.ptr()});
    }
    // Without a pin, _serialize may be an override, so its result is merged instead of assumed.
    // The two id lists go in first to keep their place; a key returned by _serialize that is
    // already present replaces the value here.
    py::object mapping = new_dict(5);
    put(mapping, key::LoadCombinations, combination_ids);
    put(mapping, key::LoadCases, case_ids);
    py::object requested = call_own(results, name::userialize, own_functions().result_serialize);
    if (PyDict_Update(mapping.ptr(), requested.ptr()) < 0) pyrt::throw_python_error();
    return mapping;
}

void define_section(pyrt::Module& m) {
    auto cls = m.cls("Section", {"Object"}, doc::from_model_indented);
    add_nested_enum(cls, "_Type", nullptr, {{"PLANE", 0}, {"SEGMENT", 1}});
    cls.method("__init__", "(self, id_: int, interface: 'SectionInterface', name: str)",
               section_init, section_init_p)
        .property("name", "(self) -> str", section_name, doc::section_name);
    // The unique-name index trusts the names only while every write to them is counted.
    watch_writes(cls);
    // Until this bind there is no class for make_section to match, so it has to come with the
    // definition of the class.
    section_type.bind(cls.create());
}

void define_section_interface(pyrt::Module& m) {
    auto cls = m.cls("SectionInterface", {"_Interface"}, doc::section_interface);
    add_collection_protocol(cls, "Section");
    // Kept in a named string so that the text outlives both the method registration and create()
    // below.
    const std::string create = std::string("(self, start_point: ") + kPoint +
                               ", end_point: " + kPoint + ", normal_vector: " + kPoint +
                               ", *, name: str = None) -> Section";
    cls.method("create", create.c_str(), section_create, create_p, doc::section_create);
    cls.create();
}

void define_result_interface(pyrt::Module& m) {
    // by_load_case is keyword-only and defaults to True, so a plain call picks the instruction by
    // load case. The two section methods share one signature and one parameter set, with
    // chain_index 1 unless given.
    py::object cls =
        m.cls("ResultInterface", {})
            .method("__init__",
                    "(self, nodes: NodeInterface, node_supports: NodeSupportInterface, "
                    "lines: LineInterface, sections: SectionInterface)",
                    result_init, result_init_p)
            .method("nodal_displacements",
                    "(self, nodes: List[Node] = None, *, by_load_case: bool = True) -> None",
                    nodal_displacements, displacements_p, doc::nodal_displacements)
            .method("nodal_support_forces",
                    "(self, node_supports: List[NodeSupport] = None, *, by_load_case: bool = True) "
                    "-> None",
                    nodal_support_forces, support_forces_p, doc::nodal_support_forces)
            .method("line_forces",
                    "(self, members: List[Member] = None, *, by_load_case: bool = True) -> None",
                    line_forces, line_forces_p, doc::line_forces)
            .method("section_surface_forces", kSectionRequest, section_surface_forces,
                    section_request_p, doc::section_surface_forces)
            .method("section_surface_stresses", kSectionRequest, section_surface_stresses,
                    section_request_p, doc::section_surface_stresses)
            .method("_serialize", "(self) -> dict", result_serialize)
            .create();
    // Can be taken only from the finished class. results_pin and call_own compare against it to
    // tell whether _serialize has been overridden.
    own_functions().result_serialize = own_function(cls, name::userialize);
}

}  // namespace femora
