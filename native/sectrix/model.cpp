// Model: the high-level builder. Materials, then one member per call, each made of the five
// records that a one-dimensional member with one checked section needs.
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

#include <utility>
#include <vector>

namespace sectrix {

namespace name {
// Static, so these names are local to this source. Names used below but not listed here, such as
// name::fyk and name::outline_attr, are declared elsewhere in the same namespace.
static const Name create_1d_section("_create_1d_section");
static const Name create_component("create_component");
static const Name ftk("ftk");
static const Name fck_28("fck_28");
static const Name unit_mass("unit_mass");
static const Name e_modulus("e_modulus");
static const Name stone_diameter("stone_diameter");
static const Name cement_class("cement_class");
static const Name aggregate_type("aggregate_type");
static const Name diagram_type("diagram_type");
static const Name silica_fume("silica_fume");
static const Name plain_concrete_diagram("plain_concrete_diagram");
static const Name dep_params("dep_params");
static const Name type_("type_");
static const Name bar_surface("bar_surface");
static const Name class_("class_");
static const Name fabrication("fabrication");
static const Name openings("openings");
// Two attributes read from a section prototype, underscore included. They are not the keyword
// arguments of similar spelling: `type_` above goes to the reinforcement creator.
static const Name type_attr("_type");
static const Name parameters_attr("_parameters");
static const Name calculation_setup("calculation_setup");
static const Name coeff_kx_for_wmax("coeff_kx_for_wmax");
static const Name exposure_class_data("exposure_class_data");
static const Name creep_coefficient("creep_coefficient");
static const Name relative_humidity("relative_humidity");
static const Name design_member_name("design_member_name");
static const Name GeneralShape("GeneralShape");
static const Name MemberType("MemberType");
static const Name TwoWaySlabType("TwoWaySlabType");
// SLAB is looked up on TwoWaySlabType, while the next three are looked up on MemberType. The
// mixed-case names after them are the classes whose instances the member creators return.
static const Name SLAB("SLAB");
static const Name BEAM("BEAM");
static const Name COLUMN("COLUMN");
static const Name BEAM_SLAB("BEAM_SLAB");
static const Name Beam("Beam");
static const Name CompressionMember("CompressionMember");
static const Name OneWaySlab("OneWaySlab");
}  // namespace name

// Turns a borrowed handle into an owning object, so that a lambda can return a caller's argument
// and a freshly looked-up value as one type.
static py::object own(py::handle h) {
    return py::reinterpret_borrow<py::object>(h);
}

static struct : pyrt::Params {
    PYRT_PARAM(base_material);
    PYRT_PARAM(name);
    PYRT_PARAM(unit_mass);
    PYRT_PARAM(fck);
    PYRT_PARAM(stone_diameter);
    PYRT_PARAM(cement_class);
    PYRT_PARAM(aggregate_type);
    PYRT_PARAM(diagram_type);
    PYRT_PARAM(silica_fume);
    PYRT_PARAM(plain_concrete_diagram);
    PYRT_PARAM(dep_params);
} concrete_p;

static py::object create_concrete_material(pyrt::Call& call) {
    const auto& p = concrete_p;
    // Passed by keyword because the creator has parameters that this method does not offer:
    // e_modulus, poisson and the thermal values are left out and keep the creator's defaults. One
    // name changes on the way, the public `fck` becoming the record's `fck_28`.
    return pyrt::call_method(call.self(), name::create_matconcrete_ec2,
                             {call[p.base_material], call[p.name]},
                             {{name::unit_mass, call[p.unit_mass]},
                              {name::fck_28, call[p.fck]},
                              {name::stone_diameter, call[p.stone_diameter]},
                              {name::cement_class, call[p.cement_class]},
                              {name::aggregate_type, call[p.aggregate_type]},
                              {name::diagram_type, call[p.diagram_type]},
                              {name::silica_fume, call[p.silica_fume]},
                              {name::plain_concrete_diagram, call[p.plain_concrete_diagram]},
                              {name::dep_params, call[p.dep_params]}});
}

static struct : pyrt::Params {
    PYRT_PARAM(base_material);
    PYRT_PARAM(name);
    PYRT_PARAM(unit_mass);
    PYRT_PARAM(e_modulus);
    PYRT_PARAM(fyk);
    PYRT_PARAM(ftk_by_fyk);
    PYRT_PARAM(epsuk);
    PYRT_PARAM(type_);
    PYRT_PARAM(bar_surface);
    PYRT_PARAM(class_);
    PYRT_PARAM(fabrication);
    PYRT_PARAM(diagram_type);
} reinforcement_p;

static py::object create_reinforcement_material(pyrt::Call& call) {
    const auto& p = reinforcement_p;
    py::handle base = call[p.base_material];
    // A falsy argument counts as not given, so 0 falls back to the table just as None does. The
    // table is read only in that case: a base material that it lacks raises no error as long as
    // both fyk and ftk_by_fyk are given.
    auto given_or_table = [&](py::handle given, const Name& key) {
        if (truthy(given)) return own(given);
        py::object entry =
            pyrt::steal(PyObject_GetItem(call.global(name::MATERIAL_PROPERTIES).ptr(), base.ptr()));
        return pyrt::steal(PyObject_GetItem(entry.ptr(), key.ptr()));
    };
    // The two values fall back independently, so a given fyk can be combined with the table's
    // ratio. With fyk 500 and a ratio of 1.08, the ftk computed below is 540.
    py::object fyk = given_or_table(call[p.fyk], name::fyk);
    py::object ratio = given_or_table(call[p.ftk_by_fyk], name::ftk_by_fyk);
    // The tensile strength always follows the yield strength and the ratio actually used.
    py::object ftk = pyrt::steal(PyNumber_Multiply(fyk.ptr(), ratio.ptr()));
    // The resolved fyk and ratio are passed, not the raw arguments, so the three strength values
    // in the record agree. epsuk has no table fallback here and goes on as given, None included.
    return pyrt::call_method(call.self(), name::create_matreinforcement_ec2, {base, call[p.name]},
                             {{name::unit_mass, call[p.unit_mass]},
                              {name::e_modulus, call[p.e_modulus]},
                              {name::fyk, fyk},
                              {name::ftk_by_fyk, ratio},
                              {name::ftk, ftk},
                              {name::epsuk, call[p.epsuk]},
                              {name::type_, call[p.type_]},
                              {name::bar_surface, call[p.bar_surface]},
                              {name::class_, call[p.class_]},
                              {name::fabrication, call[p.fabrication]},
                              {name::diagram_type, call[p.diagram_type]}});
}

// The store lists that one member call adds to, with their lengths before it: a member call
// that fails part-way takes its records out again, so that the model never holds half a member.
class MemberRollback {
  public:
    // Has to run before the first record is created, since the lengths read here are what undo()
    // cuts back to. If a length cannot be read the constructor throws, at which point there is
    // nothing to take out.
    explicit MemberRollback(py::handle model) {
        for (const Name* list :
             {&name::cross_section_list, &name::reinforced_cross_section_list,
              &name::check_member_list, &name::check_section_list, &name::attribute_list}) {
            py::object records = pyrt::getattr(model, *list);
            Py_ssize_t n = PyObject_Size(records.ptr());
            if (n < 0) pyrt::throw_python_error();
            lists_.emplace_back(std::move(records), n);
        }
    }

    // Called with the failure pending; raises it again once the lists are restored.
    [[noreturn]] void undo() {
        // The failure is taken out of the interpreter first: the calls below must not run with an
        // error pending, and the PyErr_Occurred check would mistake it for a new one.
        py::object failure = fetch_error();
        for (auto& [records, n] : lists_) {
            Py_ssize_t now = PyObject_Size(records.ptr());
            // Removes only the tail that this call appended: with 3 records before and 4 now, the
            // slice from 3 to 4 goes. A list that did not grow is left alone and sets no error, so
            // the loop moves on.
            if (now > n && PySequence_DelSlice(records.ptr(), n, now) == 0) continue;
            // An error in the clean-up itself is raised instead of the original failure, which
            // becomes its context and so still shows in the traceback.
            if (now < 0 || PyErr_Occurred()) chain_pending_error(failure);
        }
        restore_error(std::move(failure));
        pyrt::throw_python_error();
    }

  private:
    // The list objects are held themselves, with an owned reference, so undo() works on the same
    // lists that were measured even if the model's attributes are bound to others meanwhile.
    std::vector<std::pair<py::object, Py_ssize_t>> lists_;
};

static py::object create_cross_section(pyrt::Call& call, py::handle cs, py::handle material) {
    py::handle self = call.self();
    py::object general = call.global(name::GeneralShape);
    // Gives 1, 0 or -1, the last with an error set, so the negative case has to be tested before
    // the result is used as a truth value. Subclasses of GeneralShape count as general too.
    int is_general = PyObject_IsInstance(cs.ptr(), general.ptr());
    if (is_general < 0) pyrt::throw_python_error();
    if (is_general) {
        // A general shape takes two steps: an empty, unnamed section is created, then a single
        // component with outline, material and openings is added to it. The section already exists
        // if a later step fails, and the rollback in create_1d_section covers that.
        py::object section = pyrt::call_method(self, name::create_cross_section_component, {});
        py::object outline = pyrt::getattr(cs, name::outline_attr);
        py::object openings = pyrt::getattr(cs, name::openings_attr);
        pyrt::call_method(section, name::create_component, {outline, material},
                          {{name::openings, openings}});
        return section;
    }
    // A parametric shape is one call, with its stored parameters spread as keywords: a mapping
    // {"height": 0.5} gives create(type, material, None, height=0.5). The None stands in the
    // name's place.
    py::object create = pyrt::getattr(self, name::create_cross_section_parameter);
    py::object type = pyrt::getattr(cs, name::type_attr);
    py::object parameters = pyrt::getattr(cs, name::parameters_attr);
    py::object args = py::make_tuple(type, material, py::none());
    return call_with_mapping(create, args, parameters);
}

namespace {
// The parameters of the three member creators, and of the one they all call, which also takes
// the member type.
struct MemberParams : pyrt::Params {
    PYRT_PARAM(cs);
    PYRT_PARAM(material);
    PYRT_PARAM(calculation_control);
    PYRT_PARAM(name);
    PYRT_PARAM(rcs_name);
    PYRT_PARAM(design_member_name);
    PYRT_PARAM(exposure_classes);
    PYRT_PARAM(coeff_kx);
    PYRT_PARAM(creep_coefficient);
    PYRT_PARAM(relative_humidity);
};
}  // namespace
static MemberParams member_p;
// A separate object from member_p because the parameters sit elsewhere in this signature: `cs`
// follows self in the public creators but follows member_type here. Note that member_type is
// declared last although the signature puts it first, so declaration order is not parameter order.
static struct : MemberParams {
    PYRT_PARAM(member_type);
} section_p;

static py::object create_1d_section(pyrt::Call& call) {
    const auto& p = section_p;
    py::handle self = call.self();
    // Stays outside the try block and ahead of the first creator, so that both handlers can reach
    // it and its lengths exclude what this call adds.
    MemberRollback rollback(self);
    try {
        // The order follows the references between records: the reinforced section needs the
        // section, the check needs both member and reinforced section, and the member data needs
        // the member.
        py::object section = create_cross_section(call, call[p.cs], call[p.material]);
        py::object rcs = pyrt::call_method(self, name::create_reinforced_cross_section,
                                           {section, call[p.rcs_name]});
        py::object member =
            pyrt::call_method(self, name::create_check_member1d, {call[p.design_member_name]});
        // The caller's `name` goes into the third place, which the low-level signature calls
        // `description`; the member itself was named by design_member_name.
        py::object check =
            pyrt::call_method(self, name::add_check_section, {member, rcs, call[p.name]});
        // The member data creator has no default for the slab type, so SLAB is passed whatever the
        // member type is, beams and columns included.
        py::object slab = pyrt::getattr(call.global(name::TwoWaySlabType), name::SLAB);
        // Three arguments change name here: calculation_control becomes calculation_setup,
        // coeff_kx becomes coeff_kx_for_wmax and exposure_classes becomes exposure_class_data.
        pyrt::call_method(self, name::add_member_data_ec2, {member, call[p.member_type], slab},
                          {{name::calculation_setup, call[p.calculation_control]},
                           {name::coeff_kx_for_wmax, call[p.coeff_kx]},
                           {name::exposure_class_data, call[p.exposure_classes]},
                           {name::creep_coefficient, call[p.creep_coefficient]},
                           {name::relative_humidity, call[p.relative_humidity]}});
        return py::make_tuple(rcs, check);
    } catch (const pyrt::PythonError&) {
        rollback.undo();
    } catch (py::error_already_set& e) {
        // pybind11's exception has taken the Python error out of the interpreter, so it is put
        // back before undo(), which expects it pending. The handler above needs no such step.
        // undo() does not return, so neither handler yields a value.
        e.restore();
        rollback.undo();
    }
}

// a, b = pair, with the interpreter's own texts.
static std::pair<py::object, py::object> unpack_pair(py::handle pair) {
    PyObject* it = PyObject_GetIter(pair.ptr());
    if (!it) {
        // The text is replaced only when the type offers neither an iterator nor the sequence
        // protocol. A TypeError raised inside an object's own `__iter__` passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(pair.ptr())->tp_iter &&
            !PySequence_Check(pair.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(pair.ptr())->tp_name);
        }
        pyrt::throw_python_error();
    }
    py::object iterator = pyrt::steal(it);
    py::object values[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* next = PyIter_Next(it);
        // PyIter_Next gives null both at the end and on failure, and only a pending error tells
        // them apart. At the end, i equals the number of values received: a one-item list stops at
        // i = 1 and reports "got 1".
        if (!next) {
            if (PyErr_Occurred()) pyrt::throw_python_error();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            pyrt::throw_python_error();
        }
        values[i] = pyrt::steal(next);
    }
    // A third step is needed to show that the iterator is exhausted. An item means too many
    // values, and its reference is dropped before the throw; null may still be an error from the
    // iterator, hence the last check.
    PyObject* extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        pyrt::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return {std::move(values[0]), std::move(values[1])};
}

static py::object create_member(pyrt::Call& call, const Name& member_type, const Name& handle) {
    const auto& p = member_p;
    py::object type = pyrt::getattr(call.global(name::MemberType), member_type);
    // The positional order is that of the `_create_1d_section` signature, with the member type
    // first and exposure_classes right after rcs_name. design_member_name is keyword-only there
    // and would be refused by position.
    py::object pair =
        pyrt::call_method(call.self(), name::create_1d_section,
                          {type, call[p.cs], call[p.material], call[p.calculation_control],
                           call[p.name], call[p.rcs_name], call[p.exposure_classes],
                           call[p.coeff_kx], call[p.creep_coefficient], call[p.relative_humidity]},
                          {{name::design_member_name, call[p.design_member_name]}});
    // The method is called by name on self, so a subclass may supply its own and return another
    // iterable; unpacking accepts any that yields exactly two items, reinforced section first.
    auto [rcs, check] = unpack_pair(pair);
    return pyrt::call(call.global(handle), {rcs, check});
}

static py::object create_beam(pyrt::Call& call) {
    return create_member(call, name::BEAM, name::Beam);
}

// The member type and the returned class differ in name here: a COLUMN record is wrapped in a
// CompressionMember.
static py::object create_compression_member(pyrt::Call& call) {
    return create_member(call, name::COLUMN, name::CompressionMember);
}

// A one-way slab is recorded as BEAM_SLAB.
static py::object create_one_way_slab(pyrt::Call& call) {
    return create_member(call, name::BEAM_SLAB, name::OneWaySlab);
}

// One parameter list for the three public member creators, which is what lets them share member_p.
// `result` has to be a string literal, as it is joined to the text at compile time.
#define SECTRIX_MEMBER_SIGNATURE(result)                                                     \
    "(self, cs: SectionPrototype1D, material: MatConcrete, *, "                              \
    "calculation_control: CalculationSetup = None, name: str = None, rcs_name: str = None, " \
    "design_member_name: str = None, exposure_classes: ExposureClassesDataEc2 = None, "      \
    "coeff_kx: float = None, creep_coefficient: float = None, "                              \
    "relative_humidity: float = None) -> " result

void define_model(pyrt::Module& m) {
    // `_create_1d_section` is registered as a method too, because create_member reaches it through
    // self. Its parameter order and the argument list in create_member have to change together.
    m.cls("Model", {"_Model"})
        .method("__init__",
                "(self, *, project_data: ProjectData = None, code_settings: CodeSettings = None)",
                store_subclass_init, store_init_p, doc::model_init)
        .method("create_concrete_material",
                "(self, base_material: ConcreteMaterial, name: str = None, *, "
                "unit_mass: float = 2500, fck: float = None, stone_diameter: float = 0.016, "
                "cement_class: ConcCementClass = ConcCementClass.R, "
                "aggregate_type: ConcAggregateType = ConcAggregateType.QUARTZITE, "
                "diagram_type: ConcDiagramType = ConcDiagramType.PARABOLIC, "
                "silica_fume: bool = False, plain_concrete_diagram: bool = False, "
                "dep_params: ConcDependentParams = None) -> MatConcreteEc2",
                create_concrete_material, concrete_p, doc::create_concrete_material)
        .method("create_reinforcement_material",
                "(self, base_material: ReinforcementMaterial, name: str = None, *, "
                "unit_mass: float = 7850, e_modulus: float = 200000, fyk: float = None, "
                "ftk_by_fyk: float = None, epsuk: float = None, "
                "type_: ReinfType = ReinfType.BARS, bar_surface: BarSurface = BarSurface.RIBBED, "
                "class_: ReinfClass = ReinfClass.B, "
                "fabrication: ReinfFabrication = ReinfFabrication.HOT_ROLLED, "
                "diagram_type: ReinfDiagramType = ReinfDiagramType.BILINEAR_INCLINED) "
                "-> MatReinforcementEc2",
                create_reinforcement_material, reinforcement_p, doc::create_reinforcement_material)
        .method("create_beam", SECTRIX_MEMBER_SIGNATURE("Beam"), create_beam, member_p,
                doc::create_beam)
        .method("create_compression_member", SECTRIX_MEMBER_SIGNATURE("CompressionMember"),
                create_compression_member, member_p, doc::create_compression_member)
        .method("create_one_way_slab", SECTRIX_MEMBER_SIGNATURE("OneWaySlab"), create_one_way_slab,
                member_p, doc::create_one_way_slab)
        .method("_create_1d_section",
                "(self, member_type: MemberType, cs: SectionPrototype1D, material: MatConcrete, "
                "calculation_control: CalculationSetup = None, name: str = None, "
                "rcs_name: str = None, exposure_classes: ExposureClassesDataEc2 = None, "
                "coeff_kx: float = None, creep_coefficient: float = None, "
                "relative_humidity: float = None, *, design_member_name: str = None) "
                "-> Tuple[ReinforcedCrossSection, CheckSection]",
                create_1d_section, section_p)
        .create();
}

#undef SECTRIX_MEMBER_SIGNATURE

}  // namespace sectrix
