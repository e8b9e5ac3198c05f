// LoadCase, Load, LoadCombination and their collections.
#include "femora/docs.hpp"
#include "femora/docs_loads.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace name {
static const Name LoadCase("LoadCase");
static const Name Load("Load");
static const Name LoadCombination("LoadCombination");
static const Name X("X");
static const Name Y("Y");
static const Name Z("Z");
static const Name keys("keys");
}  // namespace name

namespace key {
static const Name STANDARD("STANDARD");
// Two similar names with different jobs: this one, with the underscore, finds the enumeration on
// the Load class, while LoadDistributionType below is the key its value is recorded under.
static const Name LoadDistributionTypeEnum("_LoadDistributionType");
static const Name LINEAR("LINEAR");
static const Name LoadCaseType("LoadCaseType");
static const Name Factors("Factors");
static const Name LoadCaseIds("LoadCaseIds");
static const Name AddDomainLinear("AddDomainLinear");
static const Name AddDomainConstant("AddDomainConstant");
static const Name AddDomainSelfWeight("AddDomainSelfWeight");
static const Name AddBeamSelfWeight("AddBeamSelfWeight");
static const Name Data("Data");
static const Name DomainId("DomainId");
static const Name DistributionType("DistributionType");
static const Name LoadDistributionType("LoadDistributionType");
static const Name Component("Component");
static const Name WindowLoad("WindowLoad");
static const Name x1("x1");
static const Name y1("y1");
static const Name z1("z1");
static const Name x2("x2");
static const Name y2("y2");
static const Name z2("z2");
static const Name x3("x3");
static const Name y3("y3");
static const Name z3("z3");
static const Name qx("qx");
static const Name qy("qy");
static const Name qz("qz");
static const Name SystemGLR("SystemGLR");
}  // namespace key

namespace {

// The classes as created here, for the shortcuts of construction and of the unique-name rule
// (LoadCase and LoadCombination also for reading identifiers: classes()).
FastType load_type;
// These two are references into the structure returned by classes(), so the bind calls in
// define_load_classes fill the slots that other users of classes() see. load_type is a separate
// object local to this file.
FastType& load_case_type = classes().load_case;
FastType& load_combination_type = classes().load_combination;

// obj[i]
py::object item(py::handle obj, long i) {
    // The three index objects are built on the first call and kept for the life of the process.
    // The array has no other entries, so i must be 0, 1 or 2. Going through PyObject_GetItem lets
    // obj be a tuple, a list or any object that supports indexing.
    static PyObject* index[3] = {PyLong_FromLong(0), PyLong_FromLong(1), PyLong_FromLong(2)};
    return pyrt::steal(PyObject_GetItem(obj.ptr(), index[i]));
}

// <global>.<enumeration>.<member>.value, looked up now.
py::object nested_value(const pyrt::Call& call, const Name& global, const Name& enumeration,
                        const Name& member) {
    // The class is fetched through the call's globals and the enumeration through the class, so a
    // replacement made in Python takes effect on the next call. With the enumerations defined
    // below, Load, _LoadDistributionType and LINEAR give 1.
    py::object cls = class_attr(call.global(global), enumeration);
    return enum_value(class_attr(cls, member));
}

// --- LoadCaseInterface ---

static struct : pyrt::Params {
    PYRT_PARAM(name);
} load_case_create_p;

py::object load_case_create(pyrt::Call& call) {
    py::handle self = call.self();
    // This runs before anything is recorded, so a name that makes it raise leaves neither a record
    // nor a new object. The resulting id and name serve both the record and the object, which
    // keeps the two in agreement.
    NamedCreate created =
        check_named_create(call, call[load_case_create_p.name], load_case_type, "Load case");
    py::object p = new_dict(2);
    put(p.ptr(), key::Name_, created.name);
    put(p.ptr(), key::LoadCaseType, nested_value(call, name::LoadCase, name::Type, key::STANDARD));
    // The record needs only the name and the type value, not the new object, so it can be written
    // before the load case is built.
    record_function(self, key::Add, p);
    py::object load_case =
        make_named(call, name::LoadCase, load_case_type, created.id, created.name);
    append_named(self, created, load_case);
    return load_case;
}

// --- LoadInterface ---

// Load(len(self._objects) + 1), appended and returned.
py::object append_load(const pyrt::Call& call) {
    py::handle self = call.self();
    // The id comes from the number of loads already held, so it must be taken before the append
    // below: with two loads present the new one gets 3.
    py::object id = next_id(self);
    py::object cls = call.global(name::Load);
    py::object load;
    // When the global Load is still the class bound in this file, the instance is made directly
    // and its id field is set without calling the class. Any other class found under that name is
    // called with the id, so its own constructor runs.
    if (load_type.matches(cls)) {
        load = load_type.make();
        set_fresh(load, name::id_, id);
    } else {
        load = pyrt::call(cls, {id});
    }
    append_object(self, load);
    return load;
}

bool equal(py::handle a, py::handle b) {
    // This is Python's == rather than identity, and its result may be any object, hence the truth
    // test.
    return truthy(pyrt::steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ)));
}

// The fields stand in the same order as the parameters in the signature text in
// define_load_interfaces; those from component onwards are keyword-only there.
static struct : pyrt::Params {
    PYRT_PARAM(load_case);
    PYRT_PARAM(domain);
    PYRT_PARAM(load);
    PYRT_PARAM(component);
    PYRT_PARAM(point_1);
    PYRT_PARAM(point_2);
    PYRT_PARAM(point_3);
    PYRT_PARAM(distribution_type);
    PYRT_PARAM(load_on_hole);
} linear_p;

// Builds one flat dictionary of values, records it as the single parameter Data, then appends a
// Load. That Load is given nothing but its id here; the points and magnitudes go only into the
// record.
py::object create_domain_linear(pyrt::Call& call) {
    const auto& a = linear_p;
    py::handle component = call[a.component];
    py::object axes = class_attr(call.global(name::Load), name::Axis);
    // Axis also has XX, YY and ZZ, and these are rejected here. The test comes before any value is
    // collected, so a wrong component leaves no record and no new Load.
    if (!(equal(component, class_attr(axes, name::X)) ||
          equal(component, class_attr(axes, name::Y)) ||
          equal(component, class_attr(axes, name::Z))))
        raise_model_error(call, "'component' must be one of (X, Y, Z)");
    // The size matches the entries written below: five ids and enumeration values, three loads,
    // nine coordinates and the WindowLoad flag.
    py::object d = new_dict(18);
    put(d.ptr(), key::LoadCaseId, object_id(call[a.load_case]));
    put(d.ptr(), key::DomainId, object_id(call[a.domain]));
    put(d.ptr(), key::DistributionType, enum_value(call[a.distribution_type]));
    // Fixed to LINEAR for this method and independent of the caller's distribution_type, which is
    // stored just above under DistributionType.
    put(d.ptr(), key::LoadDistributionType,
        nested_value(call, name::Load, key::LoadDistributionTypeEnum, key::LINEAR));
    put(d.ptr(), key::Component, enum_value(component));
    // These tables pair each position in the arguments with its key. For example, point_2 = (4.0,
    // 0.0, 3.0) is stored as x2 = 4.0, y2 = 0.0 and z2 = 3.0, and load = (5, 6, 7) as P1 = 5, P2 =
    // 6 and P3 = 7.
    const Name* const loads[3] = {&key::P1, &key::P2, &key::P3};
    const Name* const coordinates[3][3] = {{&key::x1, &key::y1, &key::z1},
                                           {&key::x2, &key::y2, &key::z2},
                                           {&key::x3, &key::y3, &key::z3}};
    const py::handle points[3] = {call[a.point_1], call[a.point_2], call[a.point_3]};
    // Exactly three items are read from load and from each point; further items are ignored.
    for (long i = 0; i < 3; ++i) put(d.ptr(), *loads[i], item(call[a.load], i));
    for (std::size_t point = 0; point < 3; ++point)
        for (long i = 0; i < 3; ++i) put(d.ptr(), *coordinates[point][i], item(points[point], i));
    // The flag is inverted: load_on_hole = True is recorded as 0, and the default False as 1.
    put(d.ptr(), key::WindowLoad,
        pyrt::steal(PyLong_FromLong(truthy(call[a.load_on_hole]) ? 0 : 1)));
    py::object p = new_dict(1);
    put(p.ptr(), key::Data, d);
    // By now every argument has been read and converted, so an exception from a short point or a
    // bad id has already left the function without a record.
    record_function(call.self(), key::AddDomainLinear, p);
    return append_load(call);
}

static struct : pyrt::Params {
    PYRT_PARAM(load_case);
    PYRT_PARAM(domain);
    PYRT_PARAM(load);
    PYRT_PARAM(distribution_type);
    PYRT_PARAM(system);
} constant_p;

// Follows the same path as create_domain_linear, but the three items of load are the components
// qx, qy and qz of one load rather than values for three points, so no coordinates are needed.
py::object create_domain_constant(pyrt::Call& call) {
    const auto& a = constant_p;
    py::object d = new_dict(7);
    put(d.ptr(), key::LoadCaseId, object_id(call[a.load_case]));
    put(d.ptr(), key::DomainId, object_id(call[a.domain]));
    put(d.ptr(), key::qx, item(call[a.load], 0));
    put(d.ptr(), key::qy, item(call[a.load], 1));
    put(d.ptr(), key::qz, item(call[a.load], 2));
    // The signature expects a SurfaceDistributionType here, whose PROJECTED is 1, whereas
    // PROJECTED in the DistributionType of the linear load is 2. The members of the two
    // enumerations are therefore not interchangeable.
    put(d.ptr(), key::DistributionType, enum_value(call[a.distribution_type]));
    put(d.ptr(), key::SystemGLR, enum_value(call[a.system]));
    py::object p = new_dict(1);
    put(p.ptr(), key::Data, d);
    record_function(call.self(), key::AddDomainConstant, p);
    return append_load(call);
}

// The carrier (domain or member) first, then the load case.
py::object self_weight(const pyrt::Call& call, const Name& instruction, const Name& carrier_key,
                       py::handle load_case, py::handle carrier) {
    py::object p = new_dict(2);
    put(p.ptr(), carrier_key, object_id(carrier));
    put(p.ptr(), key::LoadCaseId, object_id(load_case));
    // The caller chooses both the instruction name and the carrier's key, so the domain and beam
    // variants share this path and differ only in those two names.
    record_function(call.self(), instruction, p);
    return append_load(call);
}

static struct : pyrt::Params {
    PYRT_PARAM(load_case);
    PYRT_PARAM(domain);
} domain_self_weight_p;

py::object create_domain_self_weight(pyrt::Call& call) {
    const auto& a = domain_self_weight_p;
    // The load case goes before the carrier. Both are plain handles, so the compiler would accept
    // them swapped and the ids would end up under each other's keys.
    return self_weight(call, key::AddDomainSelfWeight, key::DomainId, call[a.load_case],
                       call[a.domain]);
}

static struct : pyrt::Params {
    PYRT_PARAM(load_case);
    PYRT_PARAM(member);
} beam_self_weight_p;

py::object create_beam_self_weight(pyrt::Call& call) {
    const auto& a = beam_self_weight_p;
    // The member's id is recorded under LineId, where the domain variant uses DomainId.
    return self_weight(call, key::AddBeamSelfWeight, key::LineId, call[a.load_case],
                       call[a.member]);
}

// --- LoadCombinationInterface ---

static struct : pyrt::Params {
    PYRT_PARAM(combination_type);
    PYRT_PARAM(load_case_factors);
    PYRT_PARAM(name);
} combination_create_p;

// Splits the mapping of load cases to factors into two parallel lists, Factors and LoadCaseIds, in
// which equal positions belong together. A mapping {case 3: 1.35, case 1: 1.5} gives Factors
// [1.35, 1.5] and LoadCaseIds [3, 1]; an empty one gives two empty lists.
py::object load_combination_create(pyrt::Call& call) {
    const auto& a = combination_create_p;
    py::handle self = call.self();
    NamedCreate created =
        check_named_create(call, call[a.name], load_combination_type, "Load combination");
    py::handle factors = call[a.load_case_factors];
    py::object p = new_dict(4);
    put(p.ptr(), key::Name_, created.name);
    // Only the number is recorded, so aliases are indistinguishable afterwards: SLS_1 and SLS_CHAR
    // both give 1.
    put(p.ptr(), key::CombinationType, enum_value(call[a.combination_type]));
    // PySequence_List makes a new list, so the record does not follow later changes to the
    // caller's mapping. The pairing with the ids relies on values() and keys() running in the same
    // order, as they do for an unchanged dict.
    put(p.ptr(), key::Factors,
        pyrt::steal(PySequence_List(pyrt::call_method(factors, name::values, {}).ptr())));
    py::list ids;
    py::object it = pyrt::steal(PyObject_GetIter(pyrt::call_method(factors, name::keys, {}).ptr()));
    while (PyObject* next = PyIter_Next(it.ptr())) {
        // PyIter_Next hands over a new reference; owning it at once releases it even when reading
        // the id or appending throws.
        py::object load_case = pyrt::steal(next);
        // PyList_Append takes its own reference, so the temporary id object may be released at the
        // end of this statement.
        if (PyList_Append(ids.ptr(), object_id(load_case).ptr()) < 0) pyrt::throw_python_error();
    }
    // PyIter_Next returns null both at the end and on failure; only the pending error tells them
    // apart. Without this check a failed iteration would record a shortened id list.
    if (PyErr_Occurred()) pyrt::throw_python_error();
    put(p.ptr(), key::LoadCaseIds, ids);
    record_function(self, key::Add, p);
    py::object combination =
        make_named(call, name::LoadCombination, load_combination_type, created.id, created.name);
    append_named(self, created, combination);
    return combination;
}

// Shared by the signature texts below for load and for the three points.
const char* const kPoint = "Tuple[float, float, float]";

}  // namespace

// Creates the three classes and binds each to its FastType, which the create functions pass on or
// test for their shortcuts. Binding comes last in each block because the type object is only
// available once cls.create() returns.
void define_load_classes(pyrt::Module& m) {
    {
        auto cls = m.cls("LoadCase", {"Object"}, doc::from_model_indented);
        add_nested_enum(cls, "_Type", nullptr, {{"STANDARD", 0}});
        cls.method("__init__", "(self, id_: int, name: str)", named_init, named_init_p)
            .property("name", "(self) -> str", named_name, doc::load_case_name);
        // The unique-name index trusts the names only while every write to them is counted.
        watch_writes(cls);
        load_case_type.bind(cls.create());
    }
    {
        auto cls = m.cls("Load", {"Object"}, doc::from_model_indented);
        add_nested_enum(cls, "DistributionType", nullptr,
                        {{"GLOBAL", 0}, {"LOCAL", 1}, {"PROJECTED", 2}});
        add_nested_enum(cls, "SurfaceDistributionType", nullptr,
                        {{"SURFACE", 0}, {"PROJECTED", 1}});
        add_nested_enum(cls, "System", nullptr, {{"GLOBAL", 0}, {"LOCAL", 1}, {"REFERENCE", 2}});
        add_nested_enum(cls, "_LoadDistributionType", nullptr, {{"CONSTANT", 0}, {"LINEAR", 1}});
        add_nested_enum(cls, "Axis", nullptr,
                        {{"X", 0}, {"Y", 1}, {"Z", 2}, {"XX", 3}, {"YY", 4}, {"ZZ", 5}});
        // Load gets no name property and no named constructor here, so unlike the other two
        // classes it needs no watch on writes.
        load_type.bind(cls.create());
    }
    {
        auto cls = m.cls("LoadCombination", {"Object"}, doc::from_model_indented);
        // Equal values make the later names aliases of the earlier member, as Enum has it.
        add_nested_enum(cls, "Type", nullptr,
                        {{"OTHER", 0},           {"SLS_1", 1},       {"SLS_CHAR", 1},
                         {"SLS_2", 2},           {"SLS_FREQ", 2},    {"SLS_3", 3},
                         {"SLS_QUASI", 3},       {"ULS_1", 4},       {"ULS", 4},
                         {"ULS_2", 5},           {"ULS_SEISMIC", 5}, {"ULS_3", 6},
                         {"ULS_EXCEPTIONAL", 6}, {"ULS_ALL", 7},     {"ULS_AB", 8},
                         {"ULS_A", 9},           {"ULS_B", 10},      {"ULS_ALL_AB", 11},
                         {"ULS_A1", 12},         {"ULS_A2", 13},     {"ULS_A3", 14},
                         {"ULS_A4", 15},         {"ULS_A5", 16},     {"ULS_A6", 17},
                         {"ULS_A7", 18},         {"ULS_A8", 19}});
        cls.method("__init__", "(self, id_: int, name: str)", named_init, named_init_p)
            .property("name", "(self) -> str", named_name, doc::load_combination_name);
        // Needed for the same reason as on LoadCase: combination names are checked for uniqueness
        // too.
        watch_writes(cls);
        load_combination_type.bind(cls.create());
    }
}

void define_load_interfaces(pyrt::Module& m) {
    {
        auto cls = m.cls("LoadCaseInterface", {"_Interface"}, doc::load_case_interface);
        add_collection_protocol(cls, "LoadCase");
        cls.method("create", "(self, name: str = None) -> LoadCase", load_case_create,
                   load_case_create_p, doc::load_case_create);
        // The iteration function is taken from the finished class, so create() has to come first.
        // It is stored for load cases and load combinations, but not for LoadInterface.
        own_functions().load_cases_iter = own_function(cls.create(), name::iter);
    }
    {
        auto cls = m.cls("LoadInterface", {"_Interface"}, doc::load_interface);
        add_collection_protocol(cls, "Load");
        // The common start of both signatures. The closing star makes everything appended after it
        // keyword-only.
        const std::string head =
            std::string("(self, load_case: LoadCase, domain: Domain, load: ") + kPoint + ", *, ";
        // The method calls below receive pointers into these strings, which stay valid until the
        // end of this block and so beyond cls.create().
        const std::string linear =
            head + "component: Load.Axis, point_1: " + kPoint + ", point_2: " + kPoint +
            ", point_3: " + kPoint +
            ", distribution_type: Load.DistributionType = Load.DistributionType.GLOBAL, "
            "load_on_hole: bool = False) -> Load";
        const std::string constant =
            head +
            "distribution_type: Load.SurfaceDistributionType = "
            "Load.SurfaceDistributionType.SURFACE, system: Load.System = Load.System.GLOBAL) -> "
            "Load";
        cls.method("create_domain_linear", linear.c_str(), create_domain_linear, linear_p,
                   doc::create_domain_linear)
            .method("create_domain_constant", constant.c_str(), create_domain_constant, constant_p,
                    doc::create_domain_constant)
            .method("create_domain_self_weight",
                    "(self, load_case: LoadCase, domain: Domain) -> Load",
                    create_domain_self_weight, domain_self_weight_p, doc::create_domain_self_weight)
            .method("create_beam_self_weight",
                    "(self, load_case: LoadCase, member: Member) -> Load", create_beam_self_weight,
                    beam_self_weight_p, doc::create_beam_self_weight);
        cls.create();
    }
    {
        auto cls =
            m.cls("LoadCombinationInterface", {"_Interface"}, doc::load_combination_interface);
        add_collection_protocol(cls, "LoadCombination");
        // The star makes name keyword-only here, whereas create on LoadCaseInterface also takes it
        // by position.
        cls.method("create",
                   "(self, combination_type: LoadCombination.Type, load_case_factors: "
                   "Dict[LoadCase, float], *, name: str = None) -> LoadCombination",
                   load_combination_create, combination_create_p, doc::load_combination_create);
        own_functions().load_combinations_iter = own_function(cls.create(), name::iter);
    }
}

}  // namespace femora
