// Material, CrossSection and their collections.
#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace key {
// The strings are what ends up in the recorded instructions, so their spelling is output. The C++
// identifiers are local and can differ, as AddConcrete does from "AddConcrete_EuroCode".
static const Name AddConcrete("AddConcrete_EuroCode");
static const Name AddFromCatalog("AddFromCatalog");
static const Name AddCircle("AddCircle");
static const Name AddRectangular("AddRectangular");
static const Name NationalDesignName("NationalDesignName");
static const Name MaterialDesignName("MaterialDesignName");
static const Name FillColour("FillColour");
static const Name ContourColour("ContourColour");
static const Name Ex("Ex");
static const Name Ey("Ey");
static const Name Ez("Ez");
static const Name Nux("Nux");
static const Name Nuy("Nuy");
static const Name Nuz("Nuz");
static const Name Alfax("Alfax");
static const Name Alfay("Alfay");
static const Name Alfaz("Alfaz");
static const Name Rho("Rho");
static const Name Fck("Fck");
static const Name GammaC("GammaC");
static const Name Alfacc("Alfacc");
static const Name Fit("Fit");
static const Name NationalDesignCode("NationalDesignCode");
static const Name MaterialName("MaterialName");
static const Name d("d");
static const Name b("b");
static const Name h("h");
static const Name Process("Process");
}  // namespace key

namespace {

// Only None selects the fallback. An explicit 0.0 is kept, which a truth test would replace. The
// result is a new owned reference either way.
py::object or_else(py::handle value, py::handle fallback) {
    return pyrt::borrow(value.is_none() ? fallback.ptr() : value.ptr());
}

// Leading words of the duplicate-name error, as in "Material with name 'C30' already exists".
const char* const kMaterial = "Material";
const char* const kCrossSection = "Cross-section";

// Same names and order as the signature string in define_material_interface, so a parameter added
// here belongs there too.
static struct : pyrt::Params {
    PYRT_PARAM(e_x);
    PYRT_PARAM(e_y);
    PYRT_PARAM(e_z);
    PYRT_PARAM(nu_x);
    PYRT_PARAM(nu_y);
    PYRT_PARAM(nu_z);
    PYRT_PARAM(alpha_x);
    PYRT_PARAM(alpha_y);
    PYRT_PARAM(alpha_z);
    PYRT_PARAM(rho);
    PYRT_PARAM(f_ck);
    PYRT_PARAM(gamma_c);
    PYRT_PARAM(alpha_cc);
    PYRT_PARAM(phi_t);
    PYRT_PARAM(material_code);
    PYRT_PARAM(name);
} concrete_p;

// The name check comes first because it can raise: a duplicate name then leaves no instruction
// behind. After it the values are gathered and recorded, and the handle is made and appended last.
py::object create_concrete_eurocode(pyrt::Call& call) {
    const auto& a = concrete_p;
    py::handle self = call.self();
    const FastType& fast = classes().material;
    // A missing or empty name becomes the text of the new id, so id 7 gives "7". That generated
    // name is checked for duplicates as well. The result also carries the name index that
    // append_named needs later.
    NamedCreate created = check_named_create(call, call[a.name], fast, kMaterial);
    py::object empty = py::str("");
    // Sized for its 19 entries at once, as a dict display of them is.
    auto p = py::reinterpret_steal<py::dict>(pyrt::steal(pyrt::interp::new_dict(19)).release());
    // A dict keeps insertion order, so the order of the puts below is the key order of the
    // recorded mapping.
    put(p, key::NationalDesignName, empty);
    // None and an empty string both end as the empty string here. The cast gives both arms of the
    // conditional the same handle type, and `empty` outlives the borrowed handle.
    put(p, key::MaterialDesignName,
        truthy(call[a.material_code]) ? call[a.material_code] : py::handle(empty));
    put(p, key::Name_, created.name);
    py::object zero = int_zero();
    put(p, key::FillColour, zero);
    put(p, key::ContourColour, zero);
    put(p, key::Ex, call[a.e_x]);
    // The y and z values follow x unless given: e_x=33000 alone records 33000 for Ex, Ey and Ez,
    // while adding e_y=11000 changes Ey only.
    put(p, key::Ey, or_else(call[a.e_y], call[a.e_x]));
    put(p, key::Ez, or_else(call[a.e_z], call[a.e_x]));
    put(p, key::Nux, call[a.nu_x]);
    put(p, key::Nuy, or_else(call[a.nu_y], call[a.nu_x]));
    put(p, key::Nuz, or_else(call[a.nu_z], call[a.nu_x]));
    put(p, key::Alfax, call[a.alpha_x]);
    // alpha_x itself defaults to 0.0, so all three are 0.0 when none is given, and alpha_x=1e-5
    // alone applies to all three.
    put(p, key::Alfay, or_else(call[a.alpha_y], call[a.alpha_x]));
    put(p, key::Alfaz, or_else(call[a.alpha_z], call[a.alpha_x]));
    put(p, key::Rho, call[a.rho]);
    put(p, key::Fck, call[a.f_ck]);
    put(p, key::GammaC, call[a.gamma_c]);
    put(p, key::Alfacc, call[a.alpha_cc]);
    put(p, key::Fit, call[a.phi_t]);
    record_function(self, key::AddConcrete, p);
    // The handle is given just the id and the resolved name; the material values go into the
    // recorded dict.
    py::object material = make_named(call, name::Material, fast, created.id, created.name);
    // Appends the handle and adds its name to the index found by the check. The index accepts
    // exactly one new element since that check; if the list changed in some other way, it is
    // marked for rebuilding.
    append_named(self, created, material);
    return material;
}

static struct : pyrt::Params {
    PYRT_PARAM(name);
    PYRT_PARAM(national_design_code);
} catalog_p;

// Unlike create_concrete_eurocode, this does not look for duplicates: adding the same catalog name
// twice yields two materials with that name. A later create_concrete_eurocode with that name is
// still refused, because its check covers every object in the collection.
py::object add_from_catalog(pyrt::Call& call) {
    py::handle self = call.self();
    py::handle given = call[catalog_p.name];
    py::dict p;
    put(p, key::NationalDesignCode, enum_value(call[catalog_p.national_design_code]));
    put(p, key::MaterialName, given);
    record_function(self, key::AddFromCatalog, p);
    const FastType& fast = classes().material;
    // No check_named_create runs here to supply an id, so it is taken directly.
    py::object material = make_named(call, name::Material, fast, next_id(self), given);
    // Keeps an index that is still current in step with the list. A stale or absent one is left
    // for the next checked creation to build.
    append_unchecked(self, fast, given, material);
    return material;
}

static struct : pyrt::Params {
    PYRT_PARAM(diameter);
    PYRT_PARAM(name);
} circular_p;

// Circles and rectangles share one collection and so one set of names: after a circle named "A", a
// rectangle named "A" raises the cross-section error.
py::object create_circular(pyrt::Call& call) {
    py::handle self = call.self();
    const FastType& fast = classes().cross_section;
    NamedCreate created = check_named_create(call, call[circular_p.name], fast, kCrossSection);
    py::dict p;
    put(p, key::Name_, created.name);
    put(p, key::d, call[circular_p.diameter]);
    record_function(self, key::AddCircle, p);
    py::object css = make_named(call, name::CrossSection, fast, created.id, created.name);
    append_named(self, created, css);
    return css;
}

static struct : pyrt::Params {
    PYRT_PARAM(width);
    PYRT_PARAM(height);
    PYRT_PARAM(process);
    PYRT_PARAM(name);
} rectangular_p;

// Follows the same order as create_circular: check the name, record, make the handle, append.
py::object create_rectangular(pyrt::Call& call) {
    const auto& a = rectangular_p;
    py::handle self = call.self();
    const FastType& fast = classes().cross_section;
    NamedCreate created = check_named_create(call, call[a.name], fast, kCrossSection);
    py::dict p;
    put(p, key::Name_, created.name);
    put(p, key::b, call[a.width]);
    put(p, key::h, call[a.height]);
    // The process goes through enum_value, so the enum member itself is not what is stored. The
    // signature's default is OTHER.
    put(p, key::Process, enum_value(call[a.process]));
    record_function(self, key::AddRectangular, p);
    py::object css = make_named(call, name::CrossSection, fast, created.id, created.name);
    append_named(self, created, css);
    return css;
}

}  // namespace

void define_material(pyrt::Module& m) {
    auto cls = m.cls("Material", {"Object"}, doc::from_model);
    // The values are explicit because they are not consecutive: 3 is absent between EURO_CODE and
    // ROMANIAN_STAS. Inserting a member must not renumber the others.
    add_nested_enum(cls, "DesignCode", doc::design_code,
                    {{"OTHER", 0},
                     {"HUNGARIAN_MSZ", 1},
                     {"EURO_CODE", 2},
                     {"ROMANIAN_STAS", 4},
                     {"DUTCH_NEN", 5},
                     {"GERMAN_DIN1045_1", 6},
                     {"SWISS_SIA26X", 7},
                     {"EURO_CODE_GER", 8},
                     {"ITALIAN", 9},
                     {"EURO_CODE_AUSTRIAN", 10},
                     {"EURO_CODE_UK", 11},
                     {"EURO_CODE_NL", 12},
                     {"EURO_CODE_FIN", 13},
                     {"EURO_CODE_RO", 14},
                     {"EURO_CODE_HU", 15},
                     {"EURO_CODE_CZ", 16},
                     {"EURO_CODE_B", 17},
                     {"EURO_CODE_PL", 18},
                     {"EURO_CODE_DK", 19},
                     {"EURO_CODE_S", 20},
                     {"US", 21},
                     {"CA_NBCC", 22},
                     {"CA_ONTARIO", 23},
                     {"CA_BRIDGE", 24},
                     {"EURO_CODE_SK", 25}});
    cls.method("__init__", "(self, id_: int, name: str)", named_init, named_init_p)
        .property("name", "(self) -> str", named_name, doc::material_name);
    // The name index is trusted only while no handle attribute has been written since it was
    // built, so the class of the handles has to be watched.
    watch_writes(cls);
    py::object type = cls.create();
    // Binding needs the finished type. The create functions pass this entry to the name check,
    // which compares each handle's exact type with it before using the index.
    classes().material.bind(type);
}

// CrossSection.Process is nested here and named as a default in the signature of
// create_rectangular, so this runs before define_cross_section_interface.
void define_cross_section(pyrt::Module& m) {
    auto cls = m.cls("CrossSection", {"Object"}, doc::from_model);
    add_nested_enum(cls, "Process", doc::process,
                    {{"OTHER", 0}, {"ROLLED", 1}, {"WELDED", 2}, {"COLD_FORMED", 3}});
    cls.method("__init__", "(self, id_: int, name: str)", named_init, named_init_p)
        .property("name", "(self) -> str", named_name, doc::cross_section_name);
    watch_writes(cls);
    py::object type = cls.create();
    classes().cross_section.bind(type);
}

void define_material_interface(pyrt::Module& m) {
    auto cls = m.cls("MaterialInterface", {"_Interface"}, doc::material_interface);
    add_collection_protocol(cls, "Material");
    // The bare star makes every argument keyword-only, which lets required ones such as nu_x and
    // rho follow optional ones such as e_y.
    cls.method("create_concrete_eurocode",
               "(self, *, e_x: float, e_y: float = None, e_z: float = None, nu_x: float, "
               "nu_y: float = None, nu_z: float = None, alpha_x: float = 0.0, "
               "alpha_y: float = None, alpha_z: float = None, rho: float, f_ck: float, "
               "gamma_c: float, alpha_cc: float, phi_t: float = 0.0, material_code: str = None, "
               "name: str = None) -> Material",
               create_concrete_eurocode, concrete_p, doc::create_concrete_eurocode)
        .method("add_from_catalog",
                "(self, name: str, national_design_code: Material.DesignCode) -> Material",
                add_from_catalog, catalog_p, doc::add_from_catalog);
    cls.create();
}

void define_cross_section_interface(pyrt::Module& m) {
    auto cls = m.cls("CrossSectionInterface", {"_Interface"}, doc::cross_section_interface);
    add_collection_protocol(cls, "CrossSection");
    // Here the star comes after the dimensions, so those may be passed by position while process
    // and name must be named.
    cls.method("create_circular", "(self, diameter: float, *, name: str = None) -> CrossSection",
               create_circular, circular_p, doc::create_circular)
        .method("create_rectangular",
                "(self, width: float, height: float, *, process: CrossSection.Process = "
                "CrossSection.Process.OTHER, name: str = None) -> CrossSection",
                create_rectangular, rectangular_p, doc::create_rectangular);
    cls.create();
}

// Adds the members in list order, which is also the order in which an Enum iterates.
void add_nested_enum(pyrt::ClassBuilder& outer, const char* name, const char* doc,
                     std::initializer_list<EnumMember> members) {
    auto e = outer.nested(name, {"Enum"}, doc);
    // The quotes make the annotation a string, as the enum class it names does not exist until
    // create() below.
    std::string annotation = "'" + e.qualname() + "'";
    for (const EnumMember& member : members) {
        // A negative value is a marker, not a number: the member is handed to auto_member. Zero is
        // a real value, so OTHER stays 0.
        if (member.value < 0)
            e.auto_member(member.name, annotation.c_str());
        else
            e.attr(member.name, py::int_(member.value), annotation.c_str());
    }
    bind_enum(e.create());
}

}  // namespace femora
