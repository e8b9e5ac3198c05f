// Section prototypes (the concrete shape of a member before any record exists) and the member
// handles that Model returns, which hand everything on to the member's two records.
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

namespace name {
static const Name width("_width");
static const Name height("_height");
static const Name outline("_outline");
static const Name openings("_openings");
static const Name thickness("_thickness");
static const Name rcs("_rcs");
static const Name check_section("_check_section");
static const Name CrossSectionType("CrossSectionType");
static const Name RECT("RECT");
static const Name GENERAL("GENERAL");
static const Name Width("Width");
static const Name Height("Height");
static const Name bars("bars");
static const Name stirrups("stirrups");
static const Name extremes("extremes");
static const Name create_bar("create_bar");
static const Name create_bar_layer("create_bar_layer");
static const Name create_stirrup("create_stirrup");
static const Name create_extreme("create_extreme");
static const Name origin("origin");
static const Name diameter("diameter");
static const Name material("material");
static const Name number_of_bars("number_of_bars");
static const Name delta_y("delta_y");
static const Name delta_z("delta_z");
static const Name description("description");
static const Name accidental("accidental");
static const Name fatigue("fatigue");
static const Name frequent("frequent");
static const Name fundamental("fundamental");
static const Name characteristic("characteristic");
static const Name quasi_permanent("quasi_permanent");
}  // namespace name

[[noreturn]] static py::object not_implemented(pyrt::Call&) {
    pyrt::raise_exception(PyExc_NotImplementedError);
}

static py::object do_nothing(pyrt::Call&) {
    return py::none();
}

static py::object prototype_2d_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::thickness, call[1]);
    return py::none();
}

// Read from the object model at each use, never kept.
static py::object section_type(pyrt::Call& call, const Name& member) {
    return pyrt::getattr(call.global(name::CrossSectionType), member);
}

static py::object rect_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::width, call[1]);
    pyrt::setattr(call.self(), name::height, call[2]);
    return py::none();
}

static py::object rect_type(pyrt::Call& call) {
    return section_type(call, name::RECT);
}

static py::object rect_parameters(pyrt::Call& call) {
    py::dict parameters;
    parameters[name::Width] = pyrt::getattr(call.self(), name::width);
    parameters[name::Height] = pyrt::getattr(call.self(), name::height);
    return parameters;
}

static py::object general_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::outline, call[1]);
    pyrt::setattr(call.self(), name::openings, call[2]);
    return py::none();
}

static py::object general_type(pyrt::Call& call) {
    return section_type(call, name::GENERAL);
}

static py::object general_parameters(pyrt::Call&) {
    return py::dict();
}

static py::object member_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::rcs, call[1]);
    pyrt::setattr(call.self(), name::check_section, call[2]);
    return py::none();
}

static py::object rcs_of(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::rcs);
}

static py::object check_section_of(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::check_section);
}

// A new list at each read, so that the caller's copy neither grows nor changes the model.
static py::object list_of(py::handle record, const Name& attribute) {
    py::object items = pyrt::getattr(record, attribute);
    return pyrt::steal(PySequence_List(items.ptr()));
}

static py::object member_bars(pyrt::Call& call) {
    return list_of(rcs_of(call), name::bars);
}

static py::object member_stirrups(pyrt::Call& call) {
    return list_of(rcs_of(call), name::stirrups);
}

static py::object member_extremes(pyrt::Call& call) {
    return list_of(check_section_of(call), name::extremes);
}

static py::object member_create_bar(pyrt::Call& call) {
    pyrt::call_method(rcs_of(call), name::create_bar, {call[1], call[2], call[3]});
    return py::none();
}

static py::object member_create_bar_layer(pyrt::Call& call) {
    pyrt::call_method(rcs_of(call), name::create_bar_layer, {},
                      {{name::origin, call[1]},
                       {name::diameter, call[2]},
                       {name::material, call[3]},
                       {name::number_of_bars, call[4]},
                       {name::delta_y, call[5]},
                       {name::delta_z, call[6]}});
    return py::none();
}

static py::object member_create_stirrup(pyrt::Call& call) {
    pyrt::call_method(rcs_of(call), name::create_stirrup,
                      {call[1], call[2], call[3], call[4], call[5], call[6], call[7], call[8]});
    return py::none();
}

static py::object member_create_extreme(pyrt::Call& call) {
    pyrt::call_method(check_section_of(call), name::create_extreme, {},
                      {{name::description, call[1]},
                       {name::accidental, call[2]},
                       {name::fatigue, call[3]},
                       {name::frequent, call[4]},
                       {name::fundamental, call[5]},
                       {name::characteristic, call[6]},
                       {name::quasi_permanent, call[7]}});
    return py::none();
}

static void define_prototype_classes(pyrt::Module& m) {
    m.cls("_SectionPrototype", {"ABC"}, doc::section_prototype)
        .method("__init__", "(self)", do_nothing, nullptr, pyrt::kAbstract)
        .property("_type", "(self) -> CrossSectionType", not_implemented, nullptr,
                  pyrt::kAbstract)
        .property("_parameters", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract)
        .create();

    m.cls("SectionPrototype1D", {"_SectionPrototype", "ABC"}, doc::section_prototype_1d)
        .method("__init__", "(self)", not_implemented, nullptr, pyrt::kAbstract)
        .property("_type", "(self) -> CrossSectionType", not_implemented, nullptr,
                  pyrt::kAbstract)
        .property("_parameters", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract)
        .create();

    m.cls("RectSection", {"SectionPrototype1D"})
        .method("__init__", "(self, width: float, height: float)", rect_init, doc::rect_section)
        .property("_type", "(self) -> CrossSectionType", rect_type)
        .property("_parameters", "(self) -> dict", rect_parameters)
        .create();

    m.cls("GeneralShape", {"SectionPrototype1D"})
        .method("__init__",
                "(self, outline: Sequence[Tuple[float, float]], *, "
                "openings: Sequence[Sequence[Tuple[float, float]]] = None)",
                general_init, doc::general_shape)
        .property("_type", "(self) -> CrossSectionType", general_type)
        .property("_parameters", "(self) -> dict", general_parameters)
        .create();

    m.cls("_SectionPrototype2D", {"_SectionPrototype", "ABC"}, doc::section_prototype_2d)
        .method("__init__", "(self, thickness: float)", prototype_2d_init, nullptr,
                pyrt::kAbstract)
        .property("_type", "(self) -> CrossSectionType", not_implemented, nullptr,
                  pyrt::kAbstract)
        .property("_parameters", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract)
        .create();
}

static void define_member_classes(pyrt::Module& m) {
    m.cls("Member", {}, doc::member)
        .method("__init__", "(self, rcs: ReinforcedCrossSection, check_section: CheckSection)",
                member_init)
        .property("bars", "(self) -> List[ReinforcedBar]", member_bars, doc::member_bars)
        .property("stirrups", "(self) -> List[Stirrup]", member_stirrups, doc::member_stirrups)
        .property("extremes", "(self) -> List[CheckSectionExtreme]", member_extremes,
                  doc::member_extremes)
        .method("create_bar",
                "(self, coordinates: Tuple[float, float], diameter: float, "
                "material: MatReinforcement) -> None",
                member_create_bar, doc::member_create_bar)
        .method("create_bar_layer",
                "(self, *, origin: Tuple[float, float], diameter: float, "
                "material: MatReinforcement, number_of_bars: int, delta_y: float = None, "
                "delta_z: float = None) -> None",
                member_create_bar_layer, doc::member_create_bar_layer)
        .method("create_stirrup",
                "(self, points: Sequence[Union[Tuple[float, float], "
                "Tuple[Tuple[float, float], Tuple[float, float]]]], diameter: float, "
                "material: MatReinforcement, distance: float, shear_check: bool = None, "
                "torsion_check: bool = None, mandrel_diameter_factor: float = None, "
                "anchorage_length: float = None) -> None",
                member_create_stirrup, doc::member_create_stirrup)
        .method("create_extreme",
                "(self, *, description: str = None, accidental: LoadingULS = None, "
                "fatigue: FatigueLoading = None, frequent: LoadingSLS = None, "
                "fundamental: LoadingULS = None, characteristic: LoadingSLS = None, "
                "quasi_permanent: LoadingSLS = None) -> None",
                member_create_extreme, doc::member_create_extreme)
        .create();

    m.cls("Beam", {"Member"}, doc::beam).create();
    m.cls("CompressionMember", {"Member"}, doc::compression_member).create();
    m.cls("OneWaySlab", {"Member"}, doc::one_way_slab).create();
}

void define_prototypes(pyrt::Module& m) {
    define_prototype_classes(m);
    define_member_classes(m);
}

}  // namespace sectrix
