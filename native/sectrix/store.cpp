// _Model: the record store behind both model builders, its serialisation, and the input XML
// obtained from the platform's input-file service. _EnumEncoder writes the records as JSON.
#include "sectrix/creators.hpp"
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

#include <string>

namespace sectrix {

namespace name {
static const Name mat_concrete_list("_mat_concrete_list");
static const Name mat_reinforcement_list("_mat_reinforcement_list");
static const Name project_data("_project_data");
static const Name code_settings("_code_settings");
static const Name id("id");
static const Name name("name");
static const Name fck("fck");
// This name, `CrossSection` and `CheckMember` are used here only as the type text handed to
// `reference`; no module global of that name is looked up.
static const Name MatConcrete("MatConcrete");
static const Name CrossSection("CrossSection");
static const Name CheckMember("CheckMember");
static const Name MATERIAL_NAMES("_MATERIAL_NAMES");
static const Name ProjectData("ProjectData");
static const Name CodeSettings("CodeSettings");
static const Name ThermalState("ThermalState");
static const Name ReferenceElement("_ReferenceElement");
static const Name MatConcreteEc2("MatConcreteEc2");
static const Name MatReinforcementEc2("MatReinforcementEc2");
static const Name CrossSectionComponent("CrossSectionComponent");
static const Name CrossSectionParameter("CrossSectionParameter");
static const Name CheckMember1D("CheckMember1D");
static const Name StandardCheckSection("StandardCheckSection");
static const Name ConcreteMemberDataEc2("ConcreteMemberDataEc2");
static const Name json("json");
static const Name dumps("dumps");
static const Name loads("loads");
static const Name cls("cls");
static const Name EnumEncoder("_EnumEncoder");
static const Name serialize("_serialize");
// The underscore is needed because `default` is a C++ keyword; the Python method is still called
// `default`.
static const Name default_("default");
static const Name Enum("Enum");
static const Name value("value");
static const Name encode("encode");
static const Name gzip("gzip");
static const Name compress("compress");
static const Name decompress("decompress");
static const Name b64decode("b64decode");
static const Name input("input");
static const Name endpoint("fillsectrixtemplate/v3/jobs/");
static const Name timeout("timeout");
static const Name post("_post_on_addon_endpoint");
static const Name InternalError("InternalError");
static const Name File("File");
static const Name from_data("from_data");
}  // namespace name

// The seven record lists: serialised-model key and store attribute, in serialisation order.
struct StoreList {
    const char* key;
    // Bound by reference, so each entry must point at a `Name` that lives as long as the program,
    // as those in `name::` do.
    const Name& attribute;
};
// `init` creates an empty list for each entry and `serialize` writes each entry out, so a list
// added here takes part in both. The order of the entries is the order of the keys in the
// serialised model.
static const StoreList kStoreLists[] = {
    {"mat_concrete_list", name::mat_concrete_list},
    {"mat_reinforcement_list", name::mat_reinforcement_list},
    {"cross_section_list", name::cross_section_list},
    {"reinforced_cross_section_list", name::reinforced_cross_section_list},
    {"check_member_list", name::check_member_list},
    {"check_section_list", name::check_section_list},
    {"attribute_list", name::attribute_list},
};

// Turns a borrowed handle, such as an argument read from `call`, into an owning object. The
// conditional expressions below need it so that both branches have the same type.
static py::object own(py::handle h) {
    return py::reinterpret_borrow<py::object>(h);
}

// Numbers start at 1 and follow the length of the list: an empty list gives 1, one with two
// records gives 3. This equals the record's position only because each creator appends exactly one
// record and nothing here removes any. Components and parameters share `_cross_section_list`, so
// they also share one sequence.
static py::object number_in(py::handle self, const Name& list) {
    return pyrt::length_plus_one(pyrt::getattr(self, list));
}

// The last step of every creator, so that a failed one leaves its list as it was.
static void append_to(py::handle self, const Name& list, py::handle record) {
    pyrt::append(pyrt::getattr(self, list), record);
}

static py::object item(py::handle mapping, py::handle key) {
    return pyrt::steal(PyObject_GetItem(mapping.ptr(), key.ptr()));
}

// <table global>[base_material][key], read afresh each time it is needed.
static py::object table_value(pyrt::Call& call, const Name& table, py::handle base,
                              const Name& key) {
    return item(item(call.global(table), base), key);
}

// The builders take MPa (and strains in 1e-4); the records want Pa.
static py::object scaled(py::handle value, double factor) {
    // The factor is a Python float, so an int comes out as a float: 30 with 1e6 gives 30000000.0.
    // Python's own multiplication does the work, so None is refused with a TypeError instead of
    // being passed on as a missing value.
    py::object f = pyrt::steal(PyFloat_FromDouble(factor));
    return pyrt::steal(PyNumber_Multiply(value.ptr(), f.ptr()));
}

// A given name when true, else "<prefix><number>".
static py::object name_or(py::handle given, const char* prefix, py::handle number) {
    // An empty string counts as not given. `%S` inserts `str(number)`, so prefix "R" with number 3
    // gives "R3".
    if (truthy(given)) return own(given);
    return pyrt::steal(PyUnicode_FromFormat("%s%S", prefix, number.ptr()));
}

// Records point at each other by id and type text instead of holding the other record. The caller
// chooses the text, which may be more general than the target's class: components and parameters
// are both referred to as "CrossSection". The target must have an `id`; whether it belongs to this
// store isn't checked.
static py::object reference(pyrt::Call& call, py::handle target, const Name& type_name) {
    return pyrt::call(call.global(name::ReferenceElement),
                      {pyrt::getattr(target, name::id), type_name});
}

// Each call without a state makes a new one, so two materials never share a default that a later
// change to one would alter in the other.
static py::object thermal_state_or_new(pyrt::Call& call, py::handle given) {
    if (truthy(given)) return own(given);
    return pyrt::call(call.global(name::ThermalState));
}

static struct : pyrt::Params {
    PYRT_PARAM(project_data);
    PYRT_PARAM(code_settings);
} init_p;

// Every list is replaced by a new one, so running this again on the same object empties the store
// and restarts the numbering at 1.
static py::object init(pyrt::Call& call) {
    py::handle self = call.self();
    for (const StoreList& list : kStoreLists) pyrt::setattr(self, list.attribute, py::list());
    py::handle project_data = call[init_p.project_data];
    // Any false value, not just None, selects the default, and the `ProjectData` global is looked
    // up only in that case. A given object is stored as it is, so later changes to it by the
    // caller show up in the serialised model.
    pyrt::setattr(
        self, name::project_data,
        truthy(project_data) ? own(project_data) : pyrt::call(call.global(name::ProjectData)));
    py::handle code_settings = call[init_p.code_settings];
    pyrt::setattr(
        self, name::code_settings,
        truthy(code_settings) ? own(code_settings) : pyrt::call(call.global(name::CodeSettings)));
    return py::none();
}

// Hands out the stored object itself, so a change made through the property reaches the next
// `_serialize`.
static py::object get_project_data(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::project_data);
}

static py::object get_code_settings(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::code_settings);
}

// A given name wins without the table being read. A base material that `_MATERIAL_NAMES` lacks
// therefore fails here only when no name was given.
static py::object material_name(pyrt::Call& call, py::handle given, py::handle base) {
    if (truthy(given)) return own(given);
    return table_value(call, name::MATERIAL_NAMES, base, name::name);
}

namespace {
// The parameters that both material creators take alike.
struct MaterialParams : pyrt::Params {
    PYRT_PARAM(base_material);
    PYRT_PARAM(name);
    // In MPa, like `g_modulus`. Both creators scale the two without a fallback, so they must be
    // numbers here.
    PYRT_PARAM(e_modulus);
    PYRT_PARAM(g_modulus);
    PYRT_PARAM(poisson);
    PYRT_PARAM(unit_mass);
    PYRT_PARAM(specific_heat);
    PYRT_PARAM(thermal_expansion);
    PYRT_PARAM(thermal_conductivity);
    PYRT_PARAM(is_default);
    PYRT_PARAM(order_in_code);
    // May be left out; `thermal_state_or_new` then supplies one.
    PYRT_PARAM(thermal_state);
    PYRT_PARAM(diagram_type);
};
}  // namespace

// Inherits the shared parameters, so `create_matconcrete_ec2` reads all its arguments through this
// one object.
static struct : MaterialParams {
    PYRT_PARAM(fck_28);
    PYRT_PARAM(stone_diameter);
    PYRT_PARAM(cement_class);
    PYRT_PARAM(aggregate_type);
    PYRT_PARAM(silica_fume);
    PYRT_PARAM(plain_concrete_diagram);
    PYRT_PARAM(dep_params);
} concrete_p;

// Collects and converts all values first, then makes the record, and only then stores it. The
// record is also returned, so that the caller can refer to it when creating a cross section.
static py::object create_matconcrete_ec2(pyrt::Call& call) {
    const auto& p = concrete_p;
    py::handle self = call.self();
    py::handle base = call[p.base_material];
    // Taken before the record exists, since it becomes the record's first argument; the list must
    // not grow between here and the append.
    py::object number = number_in(self, name::mat_concrete_list);
    py::object name = material_name(call, call[p.name], base);
    // A strength of 0 counts as missing and falls back to the table. The table value is in MPa
    // too, since the same scaling is applied to either: 30 becomes 3e7 Pa.
    py::object fck = truthy(call[p.fck_28])
                         ? own(call[p.fck_28])
                         : table_value(call, name::MATERIAL_PROPERTIES, base, name::fck);
    py::object strength = scaled(fck, 1e6);
    py::object thermal_state = thermal_state_or_new(call, call[p.thermal_state]);
    py::object e_modulus = scaled(call[p.e_modulus], 1e6);
    py::object g_modulus = scaled(call[p.g_modulus], 1e6);
    py::object record_class = call.global(name::MatConcreteEc2);
    // The arguments are positional, so their order must stay that of the parameters of
    // `MatConcreteEc2`. It isn't the order of the parameter struct: `diagram_type`, a shared
    // parameter, comes between `aggregate_type` and `silica_fume`.
    py::object record = pyrt::call(record_class, {number,
                                                  name,
                                                  e_modulus,
                                                  g_modulus,
                                                  call[p.poisson],
                                                  call[p.unit_mass],
                                                  call[p.specific_heat],
                                                  call[p.thermal_expansion],
                                                  call[p.thermal_conductivity],
                                                  call[p.is_default],
                                                  call[p.order_in_code],
                                                  thermal_state,
                                                  strength,
                                                  call[p.stone_diameter],
                                                  call[p.cement_class],
                                                  call[p.aggregate_type],
                                                  call[p.diagram_type],
                                                  call[p.silica_fume],
                                                  call[p.plain_concrete_diagram],
                                                  call[p.dep_params]});
    append_to(self, name::mat_concrete_list, record);
    return record;
}

static struct : MaterialParams {
    PYRT_PARAM(bar_surface);
    PYRT_PARAM(fyk);
    // A plain ratio without a unit, stored unscaled.
    PYRT_PARAM(ftk_by_fyk);
    // In units of 1e-4: 500 is stored as 0.05.
    PYRT_PARAM(epsuk);
    PYRT_PARAM(ftk);
    // The trailing underscore is needed because `class` is a reserved word in both Python and C++.
    PYRT_PARAM(class_);
    PYRT_PARAM(type_);
    PYRT_PARAM(fabrication);
} reinforcement_p;

// Works like the concrete creator, but with four values that can fall back on the base material's
// table entry: yield strength, ratio, tensile strength and strain. Each falls back on its own, so
// a caller may override one and keep the rest.
static py::object create_matreinforcement_ec2(pyrt::Call& call) {
    const auto& p = reinforcement_p;
    py::handle self = call.self();
    py::handle base = call[p.base_material];
    // Captures by reference, which is sound because it is used only within this call. The table is
    // touched only when a value is missing, so a base material without an entry is accepted if all
    // four values are given.
    auto table = [&](const Name& key) {
        return table_value(call, name::MATERIAL_PROPERTIES, base, key);
    };
    py::object number = number_in(self, name::mat_reinforcement_list);
    py::object name = material_name(call, call[p.name], base);
    py::object thermal_state = thermal_state_or_new(call, call[p.thermal_state]);
    // The fallback is chosen before scaling, so given and table values are both taken as MPa: 500
    // becomes 5e8 Pa.
    py::object yield = scaled(truthy(call[p.fyk]) ? own(call[p.fyk]) : table(name::fyk), 1e6);
    py::object ratio =
        truthy(call[p.ftk_by_fyk]) ? own(call[p.ftk_by_fyk]) : table(name::ftk_by_fyk);
    py::object tensile;
    if (truthy(call[p.ftk])) {
        tensile = scaled(call[p.ftk], 1e6);
    } else {
        // The documented default is the base material's own tensile strength, so both factors
        // come from its table entry even when fyk or the ratio were given.
        py::object table_fyk = table(name::fyk);
        py::object table_ratio = table(name::ftk_by_fyk);
        // Both factors are multiplied in MPa and scaled once. With a table entry of 500 and 1.08
        // this gives about 5.4e8 Pa, and a given `fyk` of 520 raises only `yield`, to 5.2e8.
        tensile = scaled(pyrt::steal(PyNumber_Multiply(table_fyk.ptr(), table_ratio.ptr())), 1e6);
    }
    py::object strain =
        scaled(truthy(call[p.epsuk]) ? own(call[p.epsuk]) : table(name::epsuk), 1e-4);
    py::object e_modulus = scaled(call[p.e_modulus], 1e6);
    py::object g_modulus = scaled(call[p.g_modulus], 1e6);
    py::object record_class = call.global(name::MatReinforcementEc2);
    // Positional again. Note that `strain` goes before `tensile`, although it is computed after
    // it; swapping two floats here would raise no error.
    py::object record = pyrt::call(record_class, {number,
                                                  name,
                                                  e_modulus,
                                                  g_modulus,
                                                  call[p.poisson],
                                                  call[p.unit_mass],
                                                  call[p.specific_heat],
                                                  call[p.thermal_expansion],
                                                  call[p.thermal_conductivity],
                                                  call[p.is_default],
                                                  call[p.order_in_code],
                                                  thermal_state,
                                                  call[p.bar_surface],
                                                  yield,
                                                  ratio,
                                                  strain,
                                                  tensile,
                                                  call[p.class_],
                                                  call[p.type_],
                                                  call[p.fabrication],
                                                  call[p.diagram_type]});
    append_to(self, name::mat_reinforcement_list, record);
    return record;
}

// (self, name: str = None): a component and a check member.
static struct : pyrt::Params {
    PYRT_PARAM(name);
} named_p;

// Unlike reinforced sections and check members, a component without a name gets an empty one
// instead of a generated one.
static py::object create_cross_section_component(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::cross_section_list);
    py::handle given = call[named_p.name];
    py::object name = truthy(given) ? own(given) : own(name::empty);
    py::object record = pyrt::call(call.global(name::CrossSectionComponent), {number, name});
    append_to(self, name::cross_section_list, record);
    return record;
}

static struct : pyrt::Params {
    PYRT_PARAM(cross_section_type);
    PYRT_PARAM(material);
    PYRT_PARAM(name);
    // A mapping whose entries become keyword arguments of the record class, so its keys must be
    // strings that the class accepts.
    PYRT_PARAM(parameters);
} parameter_p;

static py::object create_cross_section_parameter(pyrt::Call& call) {
    const auto& p = parameter_p;
    py::handle self = call.self();
    // Counts the same list as components do: after one component, the first parameter section gets
    // number 2.
    py::object number = number_in(self, name::cross_section_list);
    py::object name = truthy(call[p.name]) ? own(call[p.name]) : own(name::empty);
    py::object material = reference(call, call[p.material], name::MatConcrete);
    // These four are passed by position, ahead of the keywords from `parameters`. A key in the
    // mapping that names one of these four parameters again makes Python refuse the call with a
    // TypeError.
    py::object args = py::make_tuple(number, name, call[p.cross_section_type], material);
    py::object record =
        call_with_mapping(call.global(name::CrossSectionParameter), args, call[p.parameters]);
    append_to(self, name::cross_section_list, record);
    return record;
}

static struct : pyrt::Params {
    PYRT_PARAM(cross_section);
    PYRT_PARAM(name);
} reinforced_p;

// Wraps an existing cross section, which must have been created first because its id is read here.
// The result is what `_add_check_section` takes as `reinf_section`.
static py::object create_reinforced_cross_section(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::reinforced_cross_section_list);
    py::object name = name_or(call[reinforced_p.name], "R", number);
    py::object section = reference(call, call[reinforced_p.cross_section], name::CrossSection);
    py::object record =
        pyrt::call(call.global(name::ReinforcedCrossSection), {number, name, section});
    append_to(self, name::reinforced_cross_section_list, record);
    return record;
}

static py::object create_check_member1d(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::check_member_list);
    // The prefix ends in a space, so the first unnamed member is "M 1", whereas sections are
    // numbered without one, as in "R1" and "S1".
    py::object name = name_or(call[named_p.name], "M ", number);
    py::object record = pyrt::call(call.global(name::CheckMember1D), {number, name});
    append_to(self, name::check_member_list, record);
    return record;
}

static struct : pyrt::Params {
    PYRT_PARAM(check_member);
    PYRT_PARAM(reinf_section);
    PYRT_PARAM(description);
} check_section_p;

// Joins a check member and a reinforced section, both of which need their ids already. The
// fallback description uses this section's own number, not the member's: the fourth section is
// "S4" whichever member it belongs to.
static py::object add_check_section(pyrt::Call& call) {
    const auto& p = check_section_p;
    py::handle self = call.self();
    py::object number = number_in(self, name::check_section_list);
    py::object description = name_or(call[p.description], "S", number);
    py::object member = reference(call, call[p.check_member], name::CheckMember);
    py::object section = reference(call, call[p.reinf_section], name::ReinforcedCrossSection);
    py::object record =
        pyrt::call(call.global(name::StandardCheckSection), {number, description, member, section});
    append_to(self, name::check_section_list, record);
    return record;
}

static struct : pyrt::Params {
    PYRT_PARAM(member);
    PYRT_PARAM(member_type);
    PYRT_PARAM(two_way_slab_type);
    PYRT_PARAM(calculation_setup);
    PYRT_PARAM(coeff_kx_for_wmax);
    PYRT_PARAM(exposure_class_data);
    PYRT_PARAM(creep_coefficient);
    PYRT_PARAM(relative_humidity);
} member_data_p;

// Attaches design data to a check member through a reference. The record gets no number of its
// own, and the method returns None instead of the record, unlike the other creators.
static py::object add_member_data_ec2(pyrt::Call& call) {
    const auto& p = member_data_p;
    py::handle self = call.self();
    py::object member = reference(call, call[p.member], name::CheckMember);
    py::object record = pyrt::call(
        call.global(name::ConcreteMemberDataEc2),
        {member, call[p.member_type], call[p.two_way_slab_type], call[p.calculation_setup],
         call[p.coeff_kx_for_wmax], call[p.exposure_class_data], call[p.creep_coefficient],
         call[p.relative_humidity]});
    append_to(self, name::attribute_list, record);
    return py::none();
}

// The store's content as plain JSON data: pairs become arrays, members their values, records
// their _serialize() (through _EnumEncoder).
static py::object serialize(pyrt::Call& call) {
    py::handle self = call.self();
    py::dict model;
    for (const StoreList& list : kStoreLists) {
        py::object records = pyrt::getattr(self, list.attribute);
        py::object iterator = pyrt::steal(PyObject_GetIter(records.ptr()));
        py::list entries;
        // `PyIter_Next` returns null both at the end and on failure; the check after the loop
        // tells the two apart. Without it a failing iterator would silently give a shortened list.
        while (PyObject* next = PyIter_Next(iterator.ptr())) {
            py::object record = pyrt::steal(next);
            // The name without its module. It is stored beside the record because records of
            // different classes can share a list, as components and parameters do, and the
            // record's own data need not tell them apart.
            py::object class_name = pyrt::steal(PyType_GetName(Py_TYPE(record.ptr())));
            entries.append(py::make_tuple(class_name, record));
        }
        if (PyErr_Occurred()) pyrt::throw_python_error();
        model[py::str(list.key)] = entries;
    }
    // Stored bare, without the class name that accompanies each record. Like records, these two
    // are left for the encoder to turn into data.
    model[py::str("project_data")] = pyrt::getattr(self, name::project_data);
    model[py::str("code_settings")] = pyrt::getattr(self, name::code_settings);
    py::object json = call.global(name::json);
    py::object encoder = call.global(name::EnumEncoder);
    // Writing to text and parsing it again leaves only dicts, lists, strings, numbers, booleans
    // and None. The result thus shares no object with the store, and changing it leaves the store
    // alone.
    py::object text = pyrt::call_method(json, name::dumps, {model}, {{name::cls, encoder}});
    return pyrt::call_method(json, name::loads, {text});
}

// What `except cls:` decides for `error`; a cls that is neither an exception class nor a tuple
// of them is refused with the interpreter's own TypeError.
static bool except_matches(py::handle error, py::handle cls) {
    auto refuse = [] {
        pyrt::raise(PyExc_TypeError,
                    "catching classes that do not inherit from BaseException is not allowed");
    };
    // Every entry is checked before any is matched, so an unfit entry is refused even when an
    // earlier one would have matched. A tuple nested in the tuple is refused as well, and an empty
    // tuple matches nothing.
    if (PyTuple_Check(cls.ptr())) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cls.ptr()); ++i)
            if (!PyExceptionClass_Check(PyTuple_GET_ITEM(cls.ptr(), i))) refuse();
    } else if (!PyExceptionClass_Check(cls.ptr())) {
        refuse();
    }
    // Accepts subclasses too, and handles a single class and a tuple alike.
    return PyErr_GivenExceptionMatches(error.ptr(), cls.ptr()) != 0;
}

static struct : pyrt::Params {
    PYRT_PARAM(as_file);
} xml_input_p;

// Packs the model as JSON, UTF-8, gzip and base64, posts it, and unpacks the reply's input file
// from base64 and gzip. Nothing is cached: each call serialises the current records and asks the
// service again.
static py::object generate_xml_input(pyrt::Call& call) {
    py::object model = pyrt::call_method(call.self(), name::serialize, {});
    // No special encoder is needed here, because `_serialize` already returned plain JSON data.
    py::object text = pyrt::call_method(call.global(name::json), name::dumps, {model});
    py::object data = pyrt::call_method(text, name::encode, {name::utf_8});
    py::object packed = pyrt::call_method(call.global(name::gzip), name::compress, {data});
    py::object encoded = pyrt::call_method(call.global(name::base64), name::b64encode, {packed});
    py::dict request;
    // `b64encode` returns bytes; decoding makes the request value a string.
    request[name::input] = pyrt::call_method(encoded, name::decode, {name::utf_8});

    py::object post = call.global(name::post);
    py::object timeout = pyrt::steal(PyLong_FromLong(60));
    // Kept as a raw pointer because null is an expected outcome here and gets its own handling
    // below.
    PyObject* reply_ptr = nullptr;
    {
        // The first two entries are positional, as the count 2 says; the third is the value of the
        // only name in `kwnames`. The array holds borrowed pointers, so `request` and `timeout`
        // must stay alive until the call returns.
        PyObject* args[] = {name::endpoint.ptr(), request.ptr(), timeout.ptr()};
        py::object kwnames = py::make_tuple(own(name::timeout));
        reply_ptr = PyObject_Vectorcall(post.ptr(), args, 2, kwnames.ptr());
    }
    if (!reply_ptr) {
        // Taken before any lookup runs: a lookup with an exception pending may clear it.
        py::object failure = fetch_error();
        bool matches = false;
        try {
            // The class is looked up only after a failure, as an except clause would do, so a
            // successful request never depends on it.
            matches = except_matches(failure, call.global(name::InternalError));
        } catch (const pyrt::PythonError&) {
            // A missing or unfit InternalError fails as the except clause would: while the
            // service's error is being handled.
            chain_pending_error(failure);
        }
        // An exception of another kind goes on to the caller unchanged.
        if (!matches) {
            restore_error(std::move(failure));
            pyrt::throw_python_error();
        }
        py::object error =
            pyrt::call(PyExc_Exception,
                       {py::str("Input file could not be generated, please check your model")});
        // Raised with the service's error as its cause, so the traceback shows both the general
        // message and what the service reported.
        raise_in_handler(std::move(error), failure, true);
    }
    // From here on the reply is owned and released automatically; the null case has left the
    // function above.
    py::object reply = pyrt::steal(reply_ptr);

    // The steps of the request in reverse: base64 is removed first, then gzip. The result stays
    // bytes and isn't decoded to text.
    py::object body = item(reply, name::input_file);
    py::object compressed = pyrt::call_method(call.global(name::base64), name::b64decode, {body});
    py::object xml = pyrt::call_method(call.global(name::gzip), name::decompress, {compressed});
    if (truthy(call[xml_input_p.as_file]))
        return pyrt::call_method(call.global(name::File), name::from_data, {xml});
    return pyrt::call(call.global(name::BytesIO), {xml});
}

// The base encoder refuses every value it cannot write; members and records are written here.
static struct : pyrt::Params {
    PYRT_PARAM(o);
} default_p;

// JSON encoding comes here only for values it can't write itself. Whatever is returned is encoded
// in turn, so an enum value or a `_serialize` result may again contain enums and records, which
// come back here one level deeper.
static py::object encoder_default(pyrt::Call& call) {
    // The encoder calls this from within its own recursion, once for each record it meets: deeply
    // nested records must end in RecursionError before the encoder runs out of stack.
    pyrt::check_stack(" while encoding a JSON object");
    py::handle o = call[default_p.o];
    try {
        return call.super_call(name::default_, {o});
    } catch (const pyrt::PythonError&) {
        // Only the refusal of the base class, a TypeError, leads on to the handling below;
        // anything else passes through.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    }
    // The refusal is taken out of the error indicator first, because the lookups and calls below
    // must not run with an exception pending. It is kept as the context for a later failure.
    py::object refused = fetch_error();
    try {
        py::object enum_class = call.global(name::Enum);
        // Three outcomes: negative means the check itself raised, zero means no enum member,
        // positive means a member.
        int is_member = PyObject_IsInstance(o.ptr(), enum_class.ptr());
        if (is_member < 0) pyrt::throw_python_error();
        if (is_member) return pyrt::getattr(o, name::value);
        // Everything else is assumed to be a record. An object without `_serialize` ends in an
        // AttributeError, with the original refusal attached to it as context.
        return pyrt::call_method(o, name::serialize, {});
    } catch (const pyrt::PythonError&) {
        chain_pending_error(refused);
    }
}

// Makes both classes. `_Model` can come first because `_serialize` looks `_EnumEncoder` up by name
// only when it runs.
void define_store(pyrt::Module& m) {
    // The creators' forms of the builder's signatures (see creators.hpp).
    const std::string matconcrete = pyrt::positional_form(signature::matconcrete_ec2);
    const std::string matreinforcement = pyrt::positional_form(signature::matreinforcement_ec2);
    const std::string member_data = pyrt::positional_form(signature::member_data_ec2);
    m.cls("_Model", {})
        .method("__init__",
                "(self, project_data: ProjectData = None, code_settings: CodeSettings = None)",
                init, init_p)
        .property("project_data", "(self) -> ProjectData", get_project_data)
        .property("code_settings", "(self) -> CodeSettings", get_code_settings)
        .method("_create_matconcrete_ec2", matconcrete.c_str(), create_matconcrete_ec2, concrete_p)
        .method("_create_matreinforcement_ec2", matreinforcement.c_str(),
                create_matreinforcement_ec2, reinforcement_p)
        .method("_create_cross_section_component",
                "(self, name: str = None) -> CrossSectionComponent", create_cross_section_component,
                named_p)
        .method("_create_cross_section_parameter", signature::cross_section_parameter,
                create_cross_section_parameter, parameter_p)
        .method("_create_reinforced_cross_section",
                "(self, cross_section: CrossSection, name: str = None) -> ReinforcedCrossSection",
                create_reinforced_cross_section, reinforced_p)
        .method("_create_check_member1d", "(self, name: str = None) -> CheckMember1D",
                create_check_member1d, named_p)
        .method("_add_check_section",
                "(self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, "
                "description: str = None) -> CheckSection",
                add_check_section, check_section_p)
        .method("_add_member_data_ec2", member_data.c_str(), add_member_data_ec2, member_data_p)
        .method("generate_xml_input", "(self, *, as_file: bool = False) -> Union[BytesIO, File]",
                generate_xml_input, xml_input_p, doc::generate_xml_input)
        .method("_serialize", "(self) -> Dict[str, Tuple[str, dict]]", serialize)
        .create();

    // Deriving from `json.JSONEncoder` is what lets `json.dumps` take the class as its `cls` and
    // gives `encoder_default` a base `default` to try first.
    m.cls("_EnumEncoder", {"json.JSONEncoder"}, doc::enum_encoder)
        .method("default", "(self, o: Any) -> Any", encoder_default, default_p)
        .create();
}

}  // namespace sectrix
