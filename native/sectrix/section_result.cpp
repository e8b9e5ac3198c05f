// SectrixOutputFileParser.SectionResult: one check section's results, per extreme and check.
//
// Every lookup here gives what the format's ElementPath expression gives (see elements.hpp):
// the container of a check is the first match of
//   .//*[ResultType="<check>"]/CheckResults[/ConcreteCheckResultBase]
// relative to the extreme, and values are the texts of named children.
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>

#include "pyrt/generator.hpp"
#include "sectrix/docs.hpp"
#include "sectrix/elements.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

namespace name {
static const Name id("_id");
static const Name element("_element");
static const Name math("math");
static const Name isnan("isnan");
static const Name findtext("findtext");
static const Name iter_extreme_results("_iter_extreme_results");

static const Name ExtremeResults("ExtremeResults");
static const Name ResultType("ResultType");
static const Name CheckResults("CheckResults");
static const Name ConcreteCheckResultBase("ConcreteCheckResultBase");
static const Name Check("Check");
static const Name TypeCheck("TypeCheck");
static const Name Stress("Stress");
static const Name Result("Result");
static const Name CheckValue("CheckValue");
static const Name Fu("Fu");
static const Name Fu1("Fu1");
static const Name Fu2("Fu2");
static const Name CheckValueLongReinf("CheckValueLongReinf");
static const Name CheckValueShearReinf("CheckValueShearReinf");
static const Name DecissionMethod("DecissionMethod");
static const Name DecisionMethod("DecisionMethod");
static const Name InternalForceMax("InternalForceMax");
static const Name InternalForceMin("InternalForceMin");

static const Name Capacity("Capacity");
static const Name Shear("Shear");
static const Name Torsion("Torsion");
static const Name Interaction("Interaction");
static const Name CrackWidth("CrackWidth");
static const Name Detailing("Detailing");
static const Name StressLimitation("StressLimitation");
static const Name Fatigue("Fatigue");
static const Name CrackWidthShort("CrackWidthShort");
static const Name CrackWidthLong("CrackWidthLong");
static const Name StressLimitationShort("StressLimitationShort");
static const Name StressLimitationLong("StressLimitationLong");

static const Name short_("short");
static const Name long_("long");
static const Name longitudinal("longitudinal");
static const Name max("max");
static const Name min("min");
static const Name nan("nan");

static const Name N("N");
static const Name Qy("Qy");
static const Name Qz("Qz");
static const Name Mx("Mx");
static const Name My("My");
static const Name Mz("Mz");
static const Name W("W");
static const Name Wlim("Wlim");
static const Name Ved("Ved");
static const Name Vrd("Vrd");
static const Name Vrdc("Vrdc");
static const Name Vrdmax("Vrdmax");
static const Name Vrdr("Vrdr");
static const Name Vrds("Vrds");
static const Name Ted("Ted");
static const Name Trdc("Trdc");
static const Name Trdmax("Trdmax");
static const Name Trds("Trds");
static const Name Trd("Trd");
static const Name Ned("Ned");
static const Name Medy("Medy");
static const Name Medz("Medz");
static const Name CheckValueShearAndTorsion("CheckValueShearAndTorsion");
static const Name CheckValueShearTorsionAndBending("CheckValueShearTorsionAndBending");

static const Name torsion_m("torsion");
static const Name interaction_m("interaction");
static const Name expr_Capacity(
    R"(.//*[ResultType="Capacity"]/CheckResults/ConcreteCheckResultBase)");
static const Name expr_Shear(R"(.//*[ResultType="Shear"]/CheckResults/ConcreteCheckResultBase)");
static const Name expr_Torsion(
    R"(.//*[ResultType="Torsion"]/CheckResults/ConcreteCheckResultBase)");
static const Name expr_Interaction(
    R"(.//*[ResultType="Interaction"]/CheckResults/ConcreteCheckResultBase)");
static const Name expr_CrackWidth(R"(.//*[ResultType="CrackWidth"]/CheckResults)");
static const Name expr_Detailing(
    R"(.//*[ResultType="Detailing"]/CheckResults/ConcreteCheckResultBase)");
static const Name expr_StressLimitation(R"(.//*[ResultType="StressLimitation"]/CheckResults)");
static const Name expr_Fatigue(R"(.//*[ResultType="Fatigue"]/CheckResults)");
}  // namespace name

using NameList = std::initializer_list<const Name*>;

static void set_item(py::handle dict, py::handle key, py::handle value) {
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) pyrt::throw_python_error();
}

// {name: float(check.find(name).text) for name in numbers} | {"Result": check.find("Result").text}
static py::dict numbers_and_result(py::handle check, NameList numbers) {
    py::dict entry;
    for (const Name* n : numbers) set_item(entry, *n, number_of_child(check, *n));
    set_item(entry, name::Result, text_of_child(check, name::Result));
    return entry;
}

// CheckResults[/ConcreteCheckResultBase] below an element that satisfied the predicate: the
// first match in document order, or empty.
static py::object path_below(py::handle element, bool base) {
    Children results(element);
    while (py::object r = results.next()) {
        if (!tag_is(r, name::CheckResults)) continue;
        if (!base) return r;
        if (py::object b = find_child(r, name::ConcreteCheckResultBase)) return b;
    }
    return py::object();
}

// ConcreteCheckResultBase[<child>="<value>"] among the check element's children.
static std::vector<py::object> bases_where(py::handle check, const Name& child, const Name& value) {
    std::vector<py::object> found;
    Children children(check);
    while (py::object c = children.next())
        if (tag_is(c, name::ConcreteCheckResultBase) && has_child_text(c, child, value))
            found.push_back(std::move(c));
    return found;
}

static py::object first_base_where(py::handle check, const Name& child, const Name& value) {
    Children children(check);
    while (py::object c = children.next())
        if (tag_is(c, name::ConcreteCheckResultBase) && has_child_text(c, child, value)) return c;
    return py::object();
}

// --- the entries of one check element ----------------------------------------------------------

static py::object forces(py::handle check, const Name& key) {
    py::object fu = find_child(check, key);
    if (!fu || !has_children(fu)) return py::none();
    py::dict out;
    Children children(fu);
    while (py::object c = children.next()) {
        py::object tag = pyrt::getattr(c, name::tag);
        py::object value = pyrt::steal(PyNumber_Float(text_of(c).ptr()));
        set_item(out, tag, value);
    }
    return out;
}

static py::object capacity_entry(py::handle check) {
    py::dict entry;
    set_item(entry, name::Fu, forces(check, name::Fu));
    set_item(entry, name::Fu1, forces(check, name::Fu1));
    set_item(entry, name::Fu2, forces(check, name::Fu2));
    set_item(entry, name::CheckValue, number_of_child(check, name::CheckValue));
    set_item(entry, name::Result, text_of_child(check, name::Result));
    return entry;
}

static py::object shear_entry(py::handle check) {
    return numbers_and_result(check, {&name::Ved, &name::Vrd, &name::Vrdc, &name::Vrdmax,
                                      &name::Vrdr, &name::Vrds, &name::CheckValue});
}

static py::object torsion_entry(py::handle check) {
    return numbers_and_result(check, {&name::Ted, &name::Trdc, &name::Trdmax, &name::Trds,
                                      &name::Trd, &name::CheckValue});
}

static py::object interaction_entry(py::handle check) {
    return numbers_and_result(
        check, {&name::Ned, &name::Medy, &name::Medz, &name::Ved, &name::Ted, &name::CheckValue,
                &name::CheckValueShearAndTorsion, &name::CheckValueShearTorsionAndBending});
}

static py::object crack_width_term(py::handle check, const Name& term) {
    py::object base = first_base_where(check, name::Check, term);
    if (!base) return py::none();
    return numbers_and_result(
        base, {&name::N, &name::My, &name::Mz, &name::W, &name::Wlim, &name::CheckValue});
}

static py::object crack_width_entry(py::handle check) {
    py::dict entry;
    set_item(entry, name::short_, crack_width_term(check, name::CrackWidthShort));
    set_item(entry, name::long_, crack_width_term(check, name::CrackWidthLong));
    return entry;
}

static py::object detailing_entry(py::handle check) {
    py::object longitudinal = optional_number_of_child(check, name::CheckValueLongReinf);
    py::object shear = optional_number_of_child(check, name::CheckValueShearReinf);
    py::dict entry;
    set_item(entry, name::longitudinal, longitudinal);
    set_item(entry, name::shear, shear);
    set_item(entry, name::CheckValue, number_of_child(check, name::CheckValue));
    set_item(entry, name::CheckValueLongReinf, longitudinal);
    set_item(entry, name::CheckValueShearReinf, shear);
    set_item(entry, name::Result, text_of_child(check, name::Result));
    return entry;
}

// math.isnan(value), through the module global so that a replaced `math` is the one used.
static bool is_nan(pyrt::Call& call, py::handle value) {
    py::object math = call.global(name::math);
    py::object r = pyrt::call_method(math, name::isnan, {value});
    int truth = PyObject_IsTrue(r.ptr());
    if (truth < 0) pyrt::throw_python_error();
    return truth != 0;
}

// {TypeCheck text: stress} of one term; None when nothing was collected.
static py::object stresses_by_type(pyrt::Call& call, const std::vector<py::object>& bases) {
    py::dict out;
    for (const py::object& b : bases) {
        py::object type_check = find_child(b, name::TypeCheck);
        py::object stress = find_child(b, name::Stress);
        if (!type_check || !stress) continue;
        py::object key = text_of(type_check);
        py::object text = text_of(stress);
        int truth = PyObject_IsTrue(text.ptr());
        if (truth < 0) pyrt::throw_python_error();
        if (!truth) text = pyrt::borrow(name::nan.ptr());
        py::object value = pyrt::steal(PyNumber_Float(text.ptr()));
        set_item(out, key, is_nan(call, value) ? py::none() : value);
    }
    if (PyDict_GET_SIZE(out.ptr()) == 0) return py::none();
    return out;
}

static const char* const kTypeChecks[] = {
    "Check_7_2_2_Concrete_fck",          "Check_7_2_3_Concrete_fck", "Check_7_2_5_Tendons_fpk",
    "Check_7_2_5_ReinforcementBars_fyk", "Check_5_10_3_2_Tendons",   "Check_5_10_2_1_1_Tendons",
};
static const Name type_check_names[] = {
    Name(kTypeChecks[0]), Name(kTypeChecks[1]), Name(kTypeChecks[2]),
    Name(kTypeChecks[3]), Name(kTypeChecks[4]), Name(kTypeChecks[5]),
};

// None for a missing, empty or "nan" text (lower case, untrimmed), else its number.
static py::object type_check_stress(py::handle base) {
    py::object text = text_of_child(base, name::Stress);
    int truth = PyObject_IsTrue(text.ptr());
    if (truth < 0) pyrt::throw_python_error();
    if (!truth) return py::none();
    static const Name lower("lower");
    py::object lowered = pyrt::call_method(text, lower, {});
    if (PyUnicode_Check(lowered.ptr()) &&
        PyUnicode_CompareWithASCIIString(lowered.ptr(), "nan") == 0)
        return py::none();
    return pyrt::steal(PyNumber_Float(text.ptr()));
}

static const Name& term_of(py::handle base) {
    py::object check = text_of_child(base, name::Check);
    if (PyUnicode_Check(check.ptr())) {
        if (PyUnicode_CompareWithASCIIString(check.ptr(), "StressLimitationShort") == 0)
            return name::short_;
        if (PyUnicode_CompareWithASCIIString(check.ptr(), "StressLimitationLong") == 0)
            return name::long_;
    }
    PyErr_SetNone(PyExc_NotImplementedError);
    pyrt::throw_python_error();
}

static py::object stress_limitation_entry(pyrt::Call& call, py::handle check) {
    std::vector<py::object> shorts = bases_where(check, name::Check, name::StressLimitationShort);
    std::vector<py::object> longs = bases_where(check, name::Check, name::StressLimitationLong);
    py::dict entry;
    set_item(entry, name::short_, stresses_by_type(call, shorts));
    set_item(entry, name::long_, stresses_by_type(call, longs));
    for (const Name& type_check : type_check_names) {
        py::object per_term = py::none();
        for (const py::object& b : bases_where(check, name::TypeCheck, type_check)) {
            const Name& term = term_of(b);
            if (per_term.is_none()) per_term = py::dict();
            py::dict values;
            set_item(values, name::Stress, type_check_stress(b));
            set_item(values, name::CheckValue, number_of_child(b, name::CheckValue));
            set_item(values, name::Result, text_of_child(b, name::Result));
            set_item(per_term, term, values);
        }
        set_item(entry, type_check, per_term);
    }
    return entry;
}

// ConcreteCheckResultBase[Check="Fatigue"]/<child>, first match.
static py::object fatigue_child(py::handle check, const Name& child) {
    Children children(check);
    while (py::object c = children.next()) {
        if (!tag_is(c, name::ConcreteCheckResultBase) ||
            !has_child_text(c, name::Check, name::Fatigue))
            continue;
        if (py::object found = find_child(c, child)) return found;
    }
    return py::object();
}

static bool same_findtext(py::handle a, py::handle b) {
    if (!a || !b) return !a && !b;
    int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (eq < 0) pyrt::throw_python_error();
    return eq != 0;
}

// Whether every force text of the shear result (its first descendant of that name) equals the
// text of the internal forces' direct child, stopping at the first unequal pair.
static bool forces_match(py::handle shear, py::handle forces) {
    for (const Name* n : {&name::N, &name::Qy, &name::Qz, &name::Mx, &name::My, &name::Mz}) {
        py::object mine = descendant_text(shear, *n);
        if (!forces) raise_none_attribute(name::findtext);
        py::object theirs = child_text(forces, *n);
        if (!same_findtext(mine, theirs)) return false;
    }
    return true;
}

static py::object fatigue_entry(py::handle check) {
    py::object maximum = fatigue_child(check, name::InternalForceMax);
    py::object minimum = fatigue_child(check, name::InternalForceMin);
    auto text_or_fail = [](py::handle e) -> py::object {
        if (!e) raise_none_attribute(name::text);
        return text_of(e);
    };
    py::dict fatigue;
    py::object value = fatigue_child(check, name::CheckValue);
    set_item(fatigue, name::CheckValue, pyrt::steal(PyNumber_Float(text_or_fail(value).ptr())));
    set_item(fatigue, name::DecisionMethod,
             text_or_fail(fatigue_child(check, name::DecissionMethod)));
    set_item(fatigue, name::Result, text_or_fail(fatigue_child(check, name::Result)));

    py::dict shear;
    for (const py::object& s : bases_where(check, name::Check, name::Shear)) {
        if (forces_match(s, maximum)) set_item(shear, name::max, shear_entry(s));
        if (forces_match(s, minimum)) set_item(shear, name::min, shear_entry(s));
    }
    py::dict entry;
    set_item(entry, name::fatigue, fatigue);
    set_item(entry, name::shear, shear);
    return entry;
}

// --- the result operations ---------------------------------------------------------------------

// The extremes: the children of the section's first "ExtremeResults", read now.
static py::object extreme_results(py::handle self) {
    py::object element = pyrt::getattr(self, name::element);
    if (is_library_element(element)) return find_child(element, name::ExtremeResults);
    return find(element, name::ExtremeResults);
}

static std::vector<py::object> extremes_of(pyrt::Call& call) {
    std::vector<py::object> out;
    py::object results = extreme_results(call.self());
    if (!results) return out;
    Children children(results);
    while (py::object c = children.next()) out.push_back(std::move(c));
    return out;
}

// Whether `self` answers `method` with this class's own function: an override in a subclass or
// on the instance must be called instead of being read past.
// With fast paths off the method is always called.
static bool uses_own(pyrt::Call& call, const Name& method) {
    if (!pyrt::interp::fast_paths()) return false;
    py::handle self = call.self();
    PyObject* mine = pyrt::interp::type_lookup(
        reinterpret_cast<PyTypeObject*>(call.defining_class().ptr()), method.ptr());
    PyObject* theirs = pyrt::interp::type_lookup(Py_TYPE(self.ptr()), method.ptr());
    if (!mine || mine != theirs) return false;
    PyObject** dict = pyrt::interp::instance_dict_slot(self.ptr());
    if (!dict || !*dict) return true;
    int has = PyDict_Contains(*dict, method.ptr());
    if (has < 0) pyrt::throw_python_error();
    return has == 0;
}

using Build = py::object (*)(pyrt::Call&, py::handle);

struct CheckKind {
    const Name* method;       // the result operation, and the key in extremes()
    const Name* result_type;  // the text of "ResultType" that names the check
    bool base;                // the container is CheckResults/ConcreteCheckResultBase
    const Name* expression;   // the container expression itself, for other element kinds
    Build build;
};

template <py::object (*F)(py::handle)>
py::object plain(pyrt::Call&, py::handle check) {
    return F(check);
}

static const CheckKind kChecks[] = {
    {&name::capacity, &name::Capacity, true, &name::expr_Capacity, plain<capacity_entry>},
    {&name::shear, &name::Shear, true, &name::expr_Shear, plain<shear_entry>},
    {&name::torsion_m, &name::Torsion, true, &name::expr_Torsion, plain<torsion_entry>},
    {&name::interaction_m, &name::Interaction, true, &name::expr_Interaction,
     plain<interaction_entry>},
    {&name::crack_width, &name::CrackWidth, false, &name::expr_CrackWidth,
     plain<crack_width_entry>},
    {&name::detailing, &name::Detailing, true, &name::expr_Detailing, plain<detailing_entry>},
    {&name::stress_limitation, &name::StressLimitation, false, &name::expr_StressLimitation,
     stress_limitation_entry},
    {&name::fatigue, &name::Fatigue, false, &name::expr_Fatigue, plain<fatigue_entry>},
};
constexpr std::size_t kCheckCount = std::size(kChecks);

// The first match of the check's container expression, relative to the extreme.
static py::object find_container(py::handle extreme, const CheckKind& kind) {
    if (!is_library_element(extreme)) return find(extreme, *kind.expression);
    return first_descendant(extreme, [&](py::handle d) -> py::object {
        if (!has_child_text(d, name::ResultType, *kind.result_type)) return py::object();
        return path_below(d, kind.base);
    });
}

// The entry of one extreme: None unless the check element exists and has children.
static py::object entry_of(pyrt::Call& call, const CheckKind& kind, py::handle check) {
    if (check && has_children(check)) return kind.build(call, check);
    return py::none();
}

static py::object per_extreme(pyrt::Call& call, const CheckKind& kind) {
    py::list out;
    if (!uses_own(call, name::iter_extreme_results)) {
        // An overriding _iter_extreme_results hands out the extremes, read as it yields them.
        py::object extremes = pyrt::call_method(call.self(), name::iter_extreme_results, {});
        py::object iter = pyrt::steal(PyObject_GetIter(extremes.ptr()));
        while (PyObject* item = PyIter_Next(iter.ptr())) {
            py::object extreme = pyrt::steal(item);
            out.append(entry_of(call, kind, find_container(extreme, kind)));
        }
        if (PyErr_Occurred()) pyrt::throw_python_error();
        return out;
    }
    for (const py::object& extreme : extremes_of(call))
        out.append(entry_of(call, kind, find_container(extreme, kind)));
    return out;
}

static py::object capacity(pyrt::Call& call) {
    return per_extreme(call, kChecks[0]);
}
static py::object shear(pyrt::Call& call) {
    return per_extreme(call, kChecks[1]);
}
static py::object torsion(pyrt::Call& call) {
    return per_extreme(call, kChecks[2]);
}
static py::object interaction(pyrt::Call& call) {
    return per_extreme(call, kChecks[3]);
}
static py::object crack_width(pyrt::Call& call) {
    return per_extreme(call, kChecks[4]);
}
static py::object detailing(pyrt::Call& call) {
    return per_extreme(call, kChecks[5]);
}
static py::object stress_limitation(pyrt::Call& call) {
    return per_extreme(call, kChecks[6]);
}
static py::object fatigue(pyrt::Call& call) {
    return per_extreme(call, kChecks[7]);
}

using Containers = std::array<py::object, kCheckCount>;

// The eight containers of one extreme in one walk. Each one is still the first match of its
// own expression: the walk visits the descendants in the same order, and a check is settled
// only by the first descendant that both satisfies its predicate and has the path below it.
static Containers find_all_containers(py::handle extreme) {
    Containers found;
    if (!is_library_element(extreme)) {
        for (std::size_t k = 0; k < kCheckCount; ++k)
            found[k] = find(extreme, *kChecks[k].expression);
        return found;
    }
    std::size_t missing = kCheckCount;
    first_descendant(extreme, [&](py::handle d) -> py::object {
        // [ResultType="..."] for all eight at once: the texts of the ResultType children are
        // read once and compared with every check still open.
        Children children(d);
        while (py::object c = children.next()) {
            if (!tag_is(c, name::ResultType)) continue;
            py::object text = whole_text(c);
            for (std::size_t k = 0; k < kCheckCount; ++k) {
                if (found[k] || !same_text(text.ptr(), kChecks[k].result_type->ptr())) continue;
                found[k] = path_below(d, kChecks[k].base);
                // A descendant without the path does not settle the check: the search goes on.
                if (found[k]) --missing;
            }
        }
        // Any non-empty object ends the walk once every check is settled.
        return missing == 0 ? pyrt::borrow(d.ptr()) : py::object();
    });
    return found;
}

// Whether `self` answers the eight operations and _iter_extreme_results with this class's own
// functions, so that extremes() may compute them together; an override makes it call the
// operations one by one instead.
static bool uses_own_operations(pyrt::Call& call) {
    for (const CheckKind& kind : kChecks)
        if (!uses_own(call, *kind.method)) return false;
    return uses_own(call, name::iter_extreme_results);
}

// The eight lists, check by check over all extremes, as the eight calls would build them (so a
// failure is the one the first failing call would raise).
static std::vector<py::object> all_check_lists(pyrt::Call& call) {
    std::vector<py::object> lists;
    if (!uses_own_operations(call)) {
        for (const CheckKind& kind : kChecks) {
            py::object r = pyrt::call_method(call.self(), *kind.method, {});
            lists.push_back(pyrt::steal(PySequence_List(r.ptr())));
        }
        return lists;
    }
    std::vector<Containers> containers;
    for (const py::object& extreme : extremes_of(call))
        containers.push_back(find_all_containers(extreme));
    for (std::size_t k = 0; k < kCheckCount; ++k) {
        py::list list;
        for (const Containers& c : containers) list.append(entry_of(call, kChecks[k], c[k]));
        lists.push_back(list);
    }
    return lists;
}

// zip() over the eight lists: each step takes its eight items first and ends at the first list
// that has run out by then. The lengths are read at every step, since code that the garbage
// collector runs while a mapping is made can reach these lists and shorten them.
static py::object extremes(pyrt::Call& call) {
    std::vector<py::object> lists = all_check_lists(call);
    py::list out;
    for (Py_ssize_t i = 0;; ++i) {
        std::array<py::object, kCheckCount> items;
        for (std::size_t k = 0; k < kCheckCount; ++k) {
            if (i >= PyList_GET_SIZE(lists[k].ptr())) return out;
            items[k] = pyrt::borrow(PyList_GET_ITEM(lists[k].ptr(), i));
        }
        py::dict combined;
        for (std::size_t k = 0; k < kCheckCount; ++k)
            set_item(combined, *kChecks[k].method, items[k]);
        out.append(combined);
    }
}

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(element);
} init_p;

static py::object init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::id, call[init_p.id_]);
    pyrt::setattr(call.self(), name::element, call[init_p.element]);
    return py::none();
}

static py::object id_(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::id);
}

// The generator
//
//     def _iter_extreme_results(self):
//         extreme_results = self._element.find("ExtremeResults")
//         if extreme_results is not None:
//             for extreme in extreme_results:
//                 yield extreme
//
// whose body reads `_element` at the first next(), not when it is called.
class ExtremeResults final : public pyrt::GeneratorBody {
  public:
    explicit ExtremeResults(py::handle self) : self_(pyrt::borrow(self.ptr())) {}

    py::object step(py::handle, py::handle thrown) override {
        if (thrown) pyrt::rethrow(thrown);
        if (!children_) {
            py::object results = extreme_results(self_);
            if (!results) return py::object();
            children_.emplace(results);
        }
        return children_->next();
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(self_.ptr());
        return children_ ? children_->traverse(visit, arg) : 0;
    }

  private:
    py::object self_;
    std::optional<Children> children_;
};

static py::object iter_extreme_results(pyrt::Call& call) {
    py::object name = pyrt::getattr(call.function(), name::dunder_name);
    py::object qualname = pyrt::getattr(call.function(), name::dunder_qualname);
    return pyrt::make_generator(std::make_unique<ExtremeResults>(call.self()), name, qualname);
}

void define_section_result(pyrt::ClassBuilder& c) {
    c.method("__init__", "(self, id_: int, element: ET.Element)", init, init_p,
             doc::section_result_init)
        .property("id_", "(self) -> int", id_, doc::section_result_id)
        .method("extremes", "(self) -> List[dict]", extremes, doc::section_result_extremes)
        .method("capacity", "(self) -> List[Optional[dict]]", capacity, doc::capacity)
        .method("shear", "(self) -> List[Optional[dict]]", shear, doc::shear)
        .method("torsion", "(self) -> List[Optional[dict]]", torsion, doc::torsion)
        .method("interaction", "(self) -> List[Optional[dict]]", interaction, doc::interaction)
        .method("crack_width", "(self) -> List[Optional[dict]]", crack_width, doc::crack_width)
        .method("detailing", "(self) -> List[Optional[dict]]", detailing, doc::detailing)
        .method("stress_limitation", "(self) -> List[Optional[dict]]", stress_limitation,
                doc::stress_limitation)
        .method("fatigue", "(self) -> List[Optional[dict]]", fatigue, doc::fatigue)
        .method("_iter_extreme_results", "(self)", iter_extreme_results);
}

}  // namespace sectrix
