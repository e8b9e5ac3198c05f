// _Model: the record store behind both model builders, its serialisation, and the input XML
// obtained from the platform's input-file service. _EnumEncoder writes the records as JSON.
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

namespace name {
static const Name mat_concrete_list("_mat_concrete_list");
static const Name mat_reinforcement_list("_mat_reinforcement_list");
static const Name cross_section_list("_cross_section_list");
static const Name reinforced_cross_section_list("_reinforced_cross_section_list");
static const Name check_member_list("_check_member_list");
static const Name check_section_list("_check_section_list");
static const Name attribute_list("_attribute_list");
static const Name project_data("_project_data");
static const Name code_settings("_code_settings");
static const Name append("append");
static const Name id("id");
static const Name name("name");
static const Name fck("fck");
static const Name fyk("fyk");
static const Name ftk_by_fyk("ftk_by_fyk");
static const Name epsuk("epsuk");
static const Name empty("");
static const Name MatConcrete("MatConcrete");
static const Name CrossSection("CrossSection");
static const Name ReinforcedCrossSection_type("ReinforcedCrossSection");
static const Name CheckMember("CheckMember");
static const Name MATERIAL_NAMES("_MATERIAL_NAMES");
static const Name MATERIAL_PROPERTIES("_MATERIAL_PROPERTIES");
static const Name ProjectData("ProjectData");
static const Name CodeSettings("CodeSettings");
static const Name ThermalState("ThermalState");
static const Name ReferenceElement("_ReferenceElement");
static const Name MatConcreteEc2("MatConcreteEc2");
static const Name MatReinforcementEc2("MatReinforcementEc2");
static const Name CrossSectionComponent("CrossSectionComponent");
static const Name CrossSectionParameter("CrossSectionParameter");
static const Name ReinforcedCrossSection("ReinforcedCrossSection");
static const Name CheckMember1D("CheckMember1D");
static const Name StandardCheckSection("StandardCheckSection");
static const Name ConcreteMemberDataEc2("ConcreteMemberDataEc2");
static const Name json("json");
static const Name dumps("dumps");
static const Name loads("loads");
static const Name cls("cls");
static const Name EnumEncoder("_EnumEncoder");
static const Name serialize("_serialize");
static const Name default_("default");
static const Name Enum("Enum");
static const Name value("value");
static const Name encode("encode");
static const Name decode("decode");
static const Name utf_8("utf-8");
static const Name gzip("gzip");
static const Name compress("compress");
static const Name decompress("decompress");
static const Name base64("base64");
static const Name b64encode("b64encode");
static const Name b64decode("b64decode");
static const Name input("input");
static const Name input_file("input_file");
static const Name endpoint("fillsectrixtemplate/v3/jobs/");
static const Name timeout("timeout");
static const Name post("_post_on_addon_endpoint");
static const Name InternalError("InternalError");
static const Name File("File");
static const Name from_data("from_data");
static const Name BytesIO("BytesIO");
}  // namespace name

// The seven record lists: serialised-model key and store attribute, in serialisation order.
struct StoreList {
    const char* key;
    const Name& attribute;
};
static const StoreList kStoreLists[] = {
    {"mat_concrete_list", name::mat_concrete_list},
    {"mat_reinforcement_list", name::mat_reinforcement_list},
    {"cross_section_list", name::cross_section_list},
    {"reinforced_cross_section_list", name::reinforced_cross_section_list},
    {"check_member_list", name::check_member_list},
    {"check_section_list", name::check_section_list},
    {"attribute_list", name::attribute_list},
};

static py::object own(py::handle h) {
    return py::reinterpret_borrow<py::object>(h);
}

static py::object number_in(py::handle self, const Name& list) {
    py::object records = pyrt::getattr(self, list);
    Py_ssize_t n = PyObject_Size(records.ptr());
    if (n < 0) pyrt::throw_python_error();
    // As unsigned: a length of PY_SSIZE_T_MAX still gets its successor.
    return pyrt::steal(PyLong_FromSize_t(static_cast<std::size_t>(n) + 1));
}

// The last step of every creator, so that a failed one leaves its list as it was.
static void append_to(py::handle self, const Name& list, py::handle record) {
    py::object records = pyrt::getattr(self, list);
    if (PyList_CheckExact(records.ptr())) {
        if (PyList_Append(records.ptr(), record.ptr()) < 0) pyrt::throw_python_error();
    } else {
        pyrt::call_method(records, name::append, {record});
    }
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
    py::object f = pyrt::steal(PyFloat_FromDouble(factor));
    return pyrt::steal(PyNumber_Multiply(value.ptr(), f.ptr()));
}

// A given name when true, else "<prefix><number>".
static py::object name_or(py::handle given, const char* prefix, py::handle number) {
    if (is_true(given)) return own(given);
    return pyrt::steal(PyUnicode_FromFormat("%s%S", prefix, number.ptr()));
}

static py::object reference(pyrt::Call& call, py::handle target, const Name& type_name) {
    return pyrt::call(call.global(name::ReferenceElement),
                      {pyrt::getattr(target, name::id), type_name});
}

static py::object thermal_state_or_new(pyrt::Call& call, py::handle given) {
    if (is_true(given)) return own(given);
    return pyrt::call(call.global(name::ThermalState));
}

static py::object init(pyrt::Call& call) {
    py::handle self = call.self();
    for (const StoreList& list : kStoreLists) pyrt::setattr(self, list.attribute, py::list());
    py::handle project_data = call[1];
    pyrt::setattr(self, name::project_data,
                  is_true(project_data) ? own(project_data)
                                        : pyrt::call(call.global(name::ProjectData)));
    py::handle code_settings = call[2];
    pyrt::setattr(self, name::code_settings,
                  is_true(code_settings) ? own(code_settings)
                                         : pyrt::call(call.global(name::CodeSettings)));
    return py::none();
}

static py::object get_project_data(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::project_data);
}

static py::object get_code_settings(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::code_settings);
}

static py::object material_name(pyrt::Call& call, py::handle given, py::handle base) {
    if (is_true(given)) return own(given);
    return table_value(call, name::MATERIAL_NAMES, base, name::name);
}

// Parameters: self, base_material, name, e_modulus, g_modulus, poisson, unit_mass,
// specific_heat, thermal_expansion, thermal_conductivity, is_default, order_in_code,
// thermal_state, fck_28, stone_diameter, cement_class, aggregate_type, diagram_type,
// silica_fume, plain_concrete_diagram, dep_params.
static py::object create_matconcrete_ec2(pyrt::Call& call) {
    py::handle self = call.self();
    py::handle base = call[1];
    py::object number = number_in(self, name::mat_concrete_list);
    py::object name = material_name(call, call[2], base);
    py::object fck = is_true(call[13])
                         ? own(call[13])
                         : table_value(call, name::MATERIAL_PROPERTIES, base, name::fck);
    py::object strength = scaled(fck, 1e6);
    py::object thermal_state = thermal_state_or_new(call, call[12]);
    py::object e_modulus = scaled(call[3], 1e6);
    py::object g_modulus = scaled(call[4], 1e6);
    py::object record = call_positional(
        call.global(name::MatConcreteEc2),
        {number, name, e_modulus, g_modulus, call[5], call[6], call[7], call[8], call[9], call[10],
         call[11], thermal_state, strength, call[14], call[15], call[16], call[17], call[18],
         call[19], call[20]});
    append_to(self, name::mat_concrete_list, record);
    return record;
}

// Parameters: self, base_material, name, e_modulus, g_modulus, poisson, unit_mass,
// specific_heat, thermal_expansion, thermal_conductivity, is_default, order_in_code,
// thermal_state, bar_surface, fyk, ftk_by_fyk, epsuk, ftk, class_, type_, fabrication,
// diagram_type.
static py::object create_matreinforcement_ec2(pyrt::Call& call) {
    py::handle self = call.self();
    py::handle base = call[1];
    auto table = [&](const Name& key) {
        return table_value(call, name::MATERIAL_PROPERTIES, base, key);
    };
    py::object number = number_in(self, name::mat_reinforcement_list);
    py::object name = material_name(call, call[2], base);
    py::object thermal_state = thermal_state_or_new(call, call[12]);
    py::object yield = scaled(is_true(call[14]) ? own(call[14]) : table(name::fyk), 1e6);
    py::object ratio = is_true(call[15]) ? own(call[15]) : table(name::ftk_by_fyk);
    py::object tensile;
    if (is_true(call[17])) {
        tensile = scaled(call[17], 1e6);
    } else {
        // The documented default is the base material's own tensile strength, so both factors
        // come from its table entry even when fyk or the ratio were given.
        py::object table_fyk = table(name::fyk);
        py::object table_ratio = table(name::ftk_by_fyk);
        tensile = scaled(pyrt::steal(PyNumber_Multiply(table_fyk.ptr(), table_ratio.ptr())), 1e6);
    }
    py::object strain = scaled(is_true(call[16]) ? own(call[16]) : table(name::epsuk), 1e-4);
    py::object e_modulus = scaled(call[3], 1e6);
    py::object g_modulus = scaled(call[4], 1e6);
    py::object record = call_positional(
        call.global(name::MatReinforcementEc2),
        {number, name, e_modulus, g_modulus, call[5], call[6], call[7], call[8], call[9], call[10],
         call[11], thermal_state, call[13], yield, ratio, strain, tensile, call[18], call[19],
         call[20], call[21]});
    append_to(self, name::mat_reinforcement_list, record);
    return record;
}

static py::object create_cross_section_component(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::cross_section_list);
    py::object name = is_true(call[1]) ? own(call[1]) : own(name::empty);
    py::object record = pyrt::call(call.global(name::CrossSectionComponent), {number, name});
    append_to(self, name::cross_section_list, record);
    return record;
}

static py::object create_cross_section_parameter(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::cross_section_list);
    py::object name = is_true(call[3]) ? own(call[3]) : own(name::empty);
    py::object material = reference(call, call[2], name::MatConcrete);
    py::object args = py::make_tuple(number, name, call[1], material);
    py::object record =
        call_with_mapping(call.global(name::CrossSectionParameter), args, call[4]);
    append_to(self, name::cross_section_list, record);
    return record;
}

static py::object create_reinforced_cross_section(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::reinforced_cross_section_list);
    py::object name = name_or(call[2], "R", number);
    py::object section = reference(call, call[1], name::CrossSection);
    py::object record =
        pyrt::call(call.global(name::ReinforcedCrossSection), {number, name, section});
    append_to(self, name::reinforced_cross_section_list, record);
    return record;
}

static py::object create_check_member1d(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::check_member_list);
    py::object name = name_or(call[1], "M ", number);
    py::object record = pyrt::call(call.global(name::CheckMember1D), {number, name});
    append_to(self, name::check_member_list, record);
    return record;
}

static py::object add_check_section(pyrt::Call& call) {
    py::handle self = call.self();
    py::object number = number_in(self, name::check_section_list);
    py::object description = name_or(call[3], "S", number);
    py::object member = reference(call, call[1], name::CheckMember);
    py::object section = reference(call, call[2], name::ReinforcedCrossSection_type);
    py::object record = pyrt::call(call.global(name::StandardCheckSection),
                                   {number, description, member, section});
    append_to(self, name::check_section_list, record);
    return record;
}

static py::object add_member_data_ec2(pyrt::Call& call) {
    py::handle self = call.self();
    py::object member = reference(call, call[1], name::CheckMember);
    py::object record =
        call_positional(call.global(name::ConcreteMemberDataEc2),
                        {member, call[2], call[3], call[4], call[5], call[6], call[7], call[8]});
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
        while (PyObject* next = PyIter_Next(iterator.ptr())) {
            py::object record = pyrt::steal(next);
            py::object class_name = pyrt::steal(PyType_GetName(Py_TYPE(record.ptr())));
            entries.append(py::make_tuple(class_name, record));
        }
        if (PyErr_Occurred()) pyrt::throw_python_error();
        model[py::str(list.key)] = entries;
    }
    model[py::str("project_data")] = pyrt::getattr(self, name::project_data);
    model[py::str("code_settings")] = pyrt::getattr(self, name::code_settings);
    py::object json = call.global(name::json);
    py::object encoder = call.global(name::EnumEncoder);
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
    if (PyTuple_Check(cls.ptr())) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cls.ptr()); ++i)
            if (!PyExceptionClass_Check(PyTuple_GET_ITEM(cls.ptr(), i))) refuse();
    } else if (!PyExceptionClass_Check(cls.ptr())) {
        refuse();
    }
    return PyErr_GivenExceptionMatches(error.ptr(), cls.ptr()) != 0;
}

static py::object generate_xml_input(pyrt::Call& call) {
    py::object model = pyrt::call_method(call.self(), name::serialize, {});
    py::object text = pyrt::call_method(call.global(name::json), name::dumps, {model});
    py::object data = pyrt::call_method(text, name::encode, {name::utf_8});
    py::object packed = pyrt::call_method(call.global(name::gzip), name::compress, {data});
    py::object encoded = pyrt::call_method(call.global(name::base64), name::b64encode, {packed});
    py::dict request;
    request[name::input] = pyrt::call_method(encoded, name::decode, {name::utf_8});

    py::object post = call.global(name::post);
    py::object timeout = pyrt::steal(PyLong_FromLong(60));
    PyObject* reply_ptr = nullptr;
    {
        PyObject* args[] = {name::endpoint.ptr(), request.ptr(), timeout.ptr()};
        py::object kwnames = py::make_tuple(own(name::timeout));
        reply_ptr = PyObject_Vectorcall(post.ptr(), args, 2, kwnames.ptr());
    }
    if (!reply_ptr) {
        // Taken before any lookup runs: a lookup with an exception pending may clear it.
        py::object failure = fetch_error();
        bool matches = false;
        try {
            matches = except_matches(failure, call.global(name::InternalError));
        } catch (const pyrt::PythonError&) {
            // A missing or unfit InternalError fails as the except clause would: while the
            // service's error is being handled.
            chain_pending_error(failure);
        }
        if (!matches) {
            restore_error(std::move(failure));
            pyrt::throw_python_error();
        }
        py::object error =
            pyrt::call(PyExc_Exception,
                       {py::str("Input file could not be generated, please check your model")});
        raise_in_handler(std::move(error), failure, true);
    }
    py::object reply = pyrt::steal(reply_ptr);

    py::object body = item(reply, name::input_file);
    py::object compressed = pyrt::call_method(call.global(name::base64), name::b64decode, {body});
    py::object xml = pyrt::call_method(call.global(name::gzip), name::decompress, {compressed});
    if (is_true(call[1]))
        return pyrt::call_method(call.global(name::File), name::from_data, {xml});
    return pyrt::call(call.global(name::BytesIO), {xml});
}

// The base encoder refuses every value it cannot write; members and records are written here.
static py::object encoder_default(pyrt::Call& call) {
    // The encoder calls this from within its own recursion, once for each record it meets: deeply
    // nested records must end in RecursionError before the encoder runs out of stack.
    pyrt::check_stack(" while encoding a JSON object");
    py::handle o = call[1];
    try {
        return call.super_call(name::default_, {o});
    } catch (const pyrt::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    }
    py::object refused = fetch_error();
    try {
        py::object enum_class = call.global(name::Enum);
        int is_member = PyObject_IsInstance(o.ptr(), enum_class.ptr());
        if (is_member < 0) pyrt::throw_python_error();
        if (is_member) return pyrt::getattr(o, name::value);
        return pyrt::call_method(o, name::serialize, {});
    } catch (const pyrt::PythonError&) {
        chain_pending_error(refused);
    }
}

void define_store(pyrt::Module& m) {
    m.cls("_Model", {})
        .method("__init__",
                "(self, project_data: ProjectData = None, code_settings: CodeSettings = None)",
                init)
        .property("project_data", "(self) -> ProjectData", get_project_data)
        .property("code_settings", "(self) -> CodeSettings", get_code_settings)
        .method("_create_matconcrete_ec2",
                "(self, base_material: ConcreteMaterial, name: str = None, "
                "e_modulus: float = 32800, g_modulus: float = 13667, poisson: float = 0.2, "
                "unit_mass: float = 2500, specific_heat: float = 0.6, "
                "thermal_expansion: float = 1e-05, thermal_conductivity: float = 45, "
                "is_default: bool = False, order_in_code: int = 1, "
                "thermal_state: ThermalState = None, fck_28: float = None, "
                "stone_diameter: float = 0.016, cement_class: ConcCementClass = ConcCementClass.R, "
                "aggregate_type: ConcAggregateType = ConcAggregateType.QUARTZITE, "
                "diagram_type: ConcDiagramType = ConcDiagramType.PARABOLIC, "
                "silica_fume: bool = False, plain_concrete_diagram: bool = False, "
                "dep_params: ConcDependentParams = None) -> MatConcreteEc2",
                create_matconcrete_ec2)
        .method("_create_matreinforcement_ec2",
                "(self, base_material: ReinforcementMaterial, name: str = None, "
                "e_modulus: float = 200000, g_modulus: float = 83333, poisson: float = 0.2, "
                "unit_mass: float = 7850, specific_heat: float = 0.6, "
                "thermal_expansion: float = 1e-05, thermal_conductivity: float = 45, "
                "is_default: bool = False, order_in_code: int = 1, "
                "thermal_state: ThermalState = None, bar_surface: BarSurface = BarSurface.RIBBED, "
                "fyk: float = None, ftk_by_fyk: float = None, epsuk: float = None, "
                "ftk: float = None, class_: ReinfClass = ReinfClass.B, "
                "type_: ReinfType = ReinfType.BARS, "
                "fabrication: ReinfFabrication = ReinfFabrication.HOT_ROLLED, "
                "diagram_type: ReinfDiagramType = ReinfDiagramType.BILINEAR_INCLINED) "
                "-> MatReinforcementEc2",
                create_matreinforcement_ec2)
        .method("_create_cross_section_component",
                "(self, name: str = None) -> CrossSectionComponent", create_cross_section_component)
        .method("_create_cross_section_parameter",
                "(self, cross_section_type: CrossSectionType, material: MatConcrete, "
                "name: str = None, **parameters: Any) -> CrossSectionParameter",
                create_cross_section_parameter)
        .method("_create_reinforced_cross_section",
                "(self, cross_section: CrossSection, name: str = None) -> ReinforcedCrossSection",
                create_reinforced_cross_section)
        .method("_create_check_member1d", "(self, name: str = None) -> CheckMember1D",
                create_check_member1d)
        .method("_add_check_section",
                "(self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, "
                "description: str = None) -> CheckSection",
                add_check_section)
        .method("_add_member_data_ec2",
                "(self, member: CheckMember, member_type: MemberType, "
                "two_way_slab_type: TwoWaySlabType, calculation_setup: CalculationSetup = None, "
                "coeff_kx_for_wmax: float = None, "
                "exposure_class_data: ExposureClassesDataEc2 = None, "
                "creep_coefficient: float = None, relative_humidity: float = None) -> None",
                add_member_data_ec2)
        .method("generate_xml_input", "(self, *, as_file: bool = False) -> Union[BytesIO, File]",
                generate_xml_input, doc::generate_xml_input)
        .method("_serialize", "(self) -> Dict[str, Tuple[str, dict]]", serialize)
        .create();

    m.cls("_EnumEncoder", {"json.JSONEncoder"}, doc::enum_encoder)
        .method("default", "(self, o: Any) -> Any", encoder_default)
        .create();
}

}  // namespace sectrix
