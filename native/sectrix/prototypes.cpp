// Section prototypes (the concrete shape of a member before any record exists) and the member
// handles that Model returns, which hand everything on to the member's two records.
#include "sectrix/docs.hpp"
#include "sectrix/sectrix.hpp"

namespace sectrix {

namespace name {
// The underscored names are instance attributes: the constructors below write them and the
// property getters read them back.
static const Name width("_width");
static const Name height("_height");
static const Name thickness("_thickness");
static const Name rcs("_rcs");
static const Name check_section("_check_section");
static const Name CrossSectionType("CrossSectionType");
static const Name RECT("RECT");
static const Name GENERAL("GENERAL");
// The capitalised pair are keys of the dict that rect_parameters() returns, distinct from the
// attributes _width and _height.
static const Name Width("Width");
static const Name Height("Height");
// From here on the names belong to the two records behind a member: attributes to read, methods to
// call and keywords to pass. Their spelling has to match the records' own.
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
static const Name frequent("frequent");
static const Name fundamental("fundamental");
static const Name characteristic("characteristic");
static const Name quasi_permanent("quasi_permanent");
}  // namespace name

// Stands in for the abstract members. Python refuses to instantiate an ABC subclass that leaves an
// abstract member undefined, so this body is normally reached only when an override calls up
// through super().
[[noreturn]] static py::object not_implemented(pyrt::Call&) {
    pyrt::raise_exception(PyExc_NotImplementedError);
}

// Lets a super().__init__() call that ends at _SectionPrototype succeed; the constructor of
// SectionPrototype1D raises NotImplementedError instead.
static py::object do_nothing(pyrt::Call&) {
    return py::none();
}

// In this and the other parameter structs, the fields repeat the parameters of the matching
// signature string, in the same order and without self. Keep the two in step when adding or
// renaming one.
static struct : pyrt::Params {
    PYRT_PARAM(thickness);
} prototype_2d_p;

// Does real work although it is registered as abstract: a subclass must define its own __init__,
// and can call this one through super() to store the thickness.
static py::object prototype_2d_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::thickness, call[prototype_2d_p.thickness]);
    return py::none();
}

// Read from the object model at each use, never kept.
static py::object section_type(pyrt::Call& call, const Name& member) {
    return pyrt::getattr(call.global(name::CrossSectionType), member);
}

static struct : pyrt::Params {
    PYRT_PARAM(width);
    PYRT_PARAM(height);
} rect_p;

// Both values are stored as given, without conversion, so an int width is still an int when
// rect_parameters() reports it.
static py::object rect_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::width, call[rect_p.width]);
    pyrt::setattr(call.self(), name::height, call[rect_p.height]);
    return py::none();
}

static py::object rect_type(pyrt::Call& call) {
    return section_type(call, name::RECT);
}

// Builds a new dict at each read, so changing the result leaves the section as it was.
// RectSection(0.3, 0.5) gives {"Width": 0.3, "Height": 0.5}.
static py::object rect_parameters(pyrt::Call& call) {
    py::dict parameters;
    parameters[name::Width] = pyrt::getattr(call.self(), name::width);
    parameters[name::Height] = pyrt::getattr(call.self(), name::height);
    return parameters;
}

static struct : pyrt::Params {
    PYRT_PARAM(outline);
    PYRT_PARAM(openings);
} general_p;

// Keeps references to the caller's sequences instead of copies, so a list changed later also
// changes the shape. When openings is left out, the signature's default None is stored.
static py::object general_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::outline_attr, call[general_p.outline]);
    pyrt::setattr(call.self(), name::openings_attr, call[general_p.openings]);
    return py::none();
}

static py::object general_type(pyrt::Call& call) {
    return section_type(call, name::GENERAL);
}

// A general shape has no named dimensions to report. Its geometry stays in the outline and
// openings attributes set by general_init().
static py::object general_parameters(pyrt::Call&) {
    return py::dict();
}

static struct : pyrt::Params {
    PYRT_PARAM(rcs);
    PYRT_PARAM(check_section);
} member_p;

// The member holds only references to its two records. Bars and stirrups live in the first,
// extremes in the second, so whatever the create methods add goes straight into the records and
// shows up at the next property read.
static py::object member_init(pyrt::Call& call) {
    pyrt::setattr(call.self(), name::rcs, call[member_p.rcs]);
    pyrt::setattr(call.self(), name::check_section, call[member_p.check_section]);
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
    // The attribute is fetched afresh, so items added to the record since the last read are
    // included.
    py::object items = pyrt::getattr(record, attribute);
    // PySequence_List returns a new reference, which steal() takes over, and it accepts any
    // iterable. The copy is shallow: its items are the record's own objects, so changing a bar
    // through the list does change the model.
    return pyrt::steal(PySequence_List(items.ptr()));
}

// A list read earlier does not follow the model: if it was read while empty and create_bar() then
// adds one bar, the old list still has length 0 and a new read has length 1.
static py::object member_bars(pyrt::Call& call) {
    return list_of(rcs_of(call), name::bars);
}

static py::object member_stirrups(pyrt::Call& call) {
    return list_of(rcs_of(call), name::stirrups);
}

static py::object member_extremes(pyrt::Call& call) {
    return list_of(check_section_of(call), name::extremes);
}

static struct : pyrt::Params {
    PYRT_PARAM(coordinates);
    PYRT_PARAM(diameter);
    PYRT_PARAM(material);
} bar_p;

// The arguments go by position, so their order must stay that of the record's create_bar. What the
// record returns is dropped; callers reach the new bar through the bars property.
static py::object member_create_bar(pyrt::Call& call) {
    const auto& p = bar_p;
    pyrt::call_method(rcs_of(call), name::create_bar,
                      {call[p.coordinates], call[p.diameter], call[p.material]});
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(origin);
    PYRT_PARAM(diameter);
    PYRT_PARAM(material);
    PYRT_PARAM(number_of_bars);
    PYRT_PARAM(delta_y);
    PYRT_PARAM(delta_z);
} bar_layer_p;

// Everything goes by keyword, so the record's parameter order does not matter, but its parameter
// names do. An omitted delta is passed on as an explicit None: with only delta_y=0.1 given, the
// record receives delta_y=0.1 and delta_z=None, and its own default for delta_z is not used.
static py::object member_create_bar_layer(pyrt::Call& call) {
    const auto& p = bar_layer_p;
    pyrt::call_method(rcs_of(call), name::create_bar_layer, {},
                      {{name::origin, call[p.origin]},
                       {name::diameter, call[p.diameter]},
                       {name::material, call[p.material]},
                       {name::number_of_bars, call[p.number_of_bars]},
                       {name::delta_y, call[p.delta_y]},
                       {name::delta_z, call[p.delta_z]}});
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(points);
    PYRT_PARAM(diameter);
    PYRT_PARAM(material);
    PYRT_PARAM(distance);
    PYRT_PARAM(shear_check);
    PYRT_PARAM(torsion_check);
    PYRT_PARAM(mandrel_diameter_factor);
    PYRT_PARAM(anchorage_length);
} stirrup_p;

// Eight positional arguments, whose order is the contract with the record. Swapping shear_check
// and torsion_check would raise no type error, since both are optional bools, and would silently
// exchange the two settings. Omitted options arrive as None, and the record decides what that
// means.
static py::object member_create_stirrup(pyrt::Call& call) {
    const auto& p = stirrup_p;
    pyrt::call_method(
        rcs_of(call), name::create_stirrup,
        {call[p.points], call[p.diameter], call[p.material], call[p.distance], call[p.shear_check],
         call[p.torsion_check], call[p.mandrel_diameter_factor], call[p.anchorage_length]});
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(description);
    PYRT_PARAM(accidental);
    PYRT_PARAM(fatigue);
    PYRT_PARAM(frequent);
    PYRT_PARAM(fundamental);
    PYRT_PARAM(characteristic);
    PYRT_PARAM(quasi_permanent);
} extreme_p;

// Unlike the bar and stirrup methods, this one goes to the check section. All seven arguments are
// optional, so a call without any forwards seven None values; whether that is acceptable is left
// to the record.
static py::object member_create_extreme(pyrt::Call& call) {
    const auto& p = extreme_p;
    pyrt::call_method(check_section_of(call), name::create_extreme, {},
                      {{name::description, call[p.description]},
                       {name::accidental, call[p.accidental]},
                       {name::fatigue, call[p.fatigue]},
                       {name::frequent, call[p.frequent]},
                       {name::fundamental, call[p.fundamental]},
                       {name::characteristic, call[p.characteristic]},
                       {name::quasi_permanent, call[p.quasi_permanent]}});
    return py::none();
}

// Bases are given by name, so a class has to be created before those that derive from it:
// _SectionPrototype first, then SectionPrototype1D, then RectSection and GeneralShape.
static void define_prototype_classes(pyrt::Module& m) {
    m.cls("_SectionPrototype", {"ABC"}, doc::section_prototype)
        .method("__init__", "(self)", do_nothing, nullptr, pyrt::kAbstract)
        .property("_type", "(self) -> CrossSectionType", not_implemented, nullptr, pyrt::kAbstract)
        .property("_parameters", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract)
        .create();

    // ABC must stay after _SectionPrototype, which already derives from it; with the two swapped,
    // Python cannot build a method resolution order and raises TypeError.
    m.cls("SectionPrototype1D", {"_SectionPrototype", "ABC"}, doc::section_prototype_1d)
        .method("__init__", "(self)", not_implemented, nullptr, pyrt::kAbstract)
        .property("_type", "(self) -> CrossSectionType", not_implemented, nullptr, pyrt::kAbstract)
        .property("_parameters", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract)
        .create();

    // Defines all three abstract members without the abstract flag, which is what makes the class
    // instantiable.
    m.cls("RectSection", {"SectionPrototype1D"})
        .method("__init__", "(self, width: float, height: float)", rect_init, rect_p,
                doc::rect_section)
        .property("_type", "(self) -> CrossSectionType", rect_type)
        .property("_parameters", "(self) -> dict", rect_parameters)
        .create();

    // The star makes openings keyword-only, so a second positional argument is rejected instead of
    // being taken for openings.
    m.cls("GeneralShape", {"SectionPrototype1D"})
        .method("__init__",
                "(self, outline: Sequence[Tuple[float, float]], *, "
                "openings: Sequence[Sequence[Tuple[float, float]]] = None)",
                general_init, general_p, doc::general_shape)
        .property("_type", "(self) -> CrossSectionType", general_type)
        .property("_parameters", "(self) -> dict", general_parameters)
        .create();

    // The thickness constructor is still marked abstract, so defining the two properties is not
    // enough for a subclass: it needs its own __init__ as well.
    m.cls("_SectionPrototype2D", {"_SectionPrototype", "ABC"}, doc::section_prototype_2d)
        .method("__init__", "(self, thickness: float)", prototype_2d_init, prototype_2d_p, nullptr,
                pyrt::kAbstract)
        .property("_type", "(self) -> CrossSectionType", not_implemented, nullptr, pyrt::kAbstract)
        .property("_parameters", "(self) -> dict", not_implemented, nullptr, pyrt::kAbstract)
        .create();
}

// Member has no abstract parts and no link to the prototypes. In the signatures, the star before
// origin and description makes those arguments keyword-only, while create_bar and create_stirrup
// also accept positional ones.
static void define_member_classes(pyrt::Module& m) {
    m.cls("Member", {}, doc::member)
        .method("__init__", "(self, rcs: ReinforcedCrossSection, check_section: CheckSection)",
                member_init, member_p)
        .property("bars", "(self) -> List[ReinforcedBar]", member_bars, doc::member_bars)
        .property("stirrups", "(self) -> List[Stirrup]", member_stirrups, doc::member_stirrups)
        .property("extremes", "(self) -> List[CheckSectionExtreme]", member_extremes,
                  doc::member_extremes)
        .method("create_bar",
                "(self, coordinates: Tuple[float, float], diameter: float, "
                "material: MatReinforcement) -> None",
                member_create_bar, bar_p, doc::member_create_bar)
        .method("create_bar_layer",
                "(self, *, origin: Tuple[float, float], diameter: float, "
                "material: MatReinforcement, number_of_bars: int, delta_y: float = None, "
                "delta_z: float = None) -> None",
                member_create_bar_layer, bar_layer_p, doc::member_create_bar_layer)
        .method("create_stirrup",
                "(self, points: Sequence[Union[Tuple[float, float], "
                "Tuple[Tuple[float, float], Tuple[float, float]]]], diameter: float, "
                "material: MatReinforcement, distance: float, shear_check: bool = None, "
                "torsion_check: bool = None, mandrel_diameter_factor: float = None, "
                "anchorage_length: float = None) -> None",
                member_create_stirrup, stirrup_p, doc::member_create_stirrup)
        .method("create_extreme",
                "(self, *, description: str = None, accidental: LoadingULS = None, "
                "fatigue: FatigueLoading = None, frequent: LoadingSLS = None, "
                "fundamental: LoadingULS = None, characteristic: LoadingSLS = None, "
                "quasi_permanent: LoadingSLS = None) -> None",
                member_create_extreme, extreme_p, doc::member_create_extreme)
        .create();

    // The three kinds add no behaviour: they inherit the constructor, properties and create
    // methods of Member, and differ in type and docstring, so code can tell them apart with
    // isinstance. Member has to exist first.
    m.cls("Beam", {"Member"}, doc::beam).create();
    m.cls("CompressionMember", {"Member"}, doc::compression_member).create();
    m.cls("OneWaySlab", {"Member"}, doc::one_way_slab).create();
}

// Neither group uses a class of the other as a base, so only the order inside each matters. The
// module's imports must have run before this, because ABC is looked up by name.
void define_prototypes(pyrt::Module& m) {
    define_prototype_classes(m);
    define_member_classes(m);
}

}  // namespace sectrix
