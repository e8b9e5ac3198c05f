// Domain and DomainInterface: surfaces, mesh requests and eccentricities.
#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace name {
// Attribute read from the Domain class to reach its nested enumeration. key::ExcentricityType,
// spelled with an x, is the key written into the instruction, so the two names cannot be swapped.
static const Name EccentricityType("EccentricityType");
}  // namespace name

namespace key {
static const Name LineIds("LineIds");
static const Name SurfaceAttr("SurfaceAttr");
static const Name Thickness("Thickness");
static const Name SurfaceType("SurfaceType");
static const Name RefZId("RefZId");
static const Name RefXId("RefXId");
static const Name MaterialId("MaterialId");
static const Name ElasticFoundation("ElasticFoundation");
static const Name Resistance("Resistance");
static const Name Characteristics("Characteristics");
// The constant is shorter than its text; the text is what ends up as the instruction's name.
static const Name GenerateMesh("GenerateMeshOnSelectedDomains");
static const Name MeshParameters("MeshParameters");
static const Name DomainIds("DomainIds");
static const Name MeshSize("MeshSize");
static const Name MeshType("MeshType");
static const Name IsFitToPointLoad("IsFitToPointLoad");
static const Name FitToPointLoadValue("FitToPointLoadValue");
static const Name IsFitToLineLoad("IsFitToLineLoad");
static const Name FitToLineLoadValue("FitToLineLoadValue");
static const Name IsFitToSurfaceLoad("IsFitToSurfaceLoad");
static const Name FitToSurfaceLoadValue("FitToSurfaceLoadValue");
static const Name MeshGeometryType("MeshGeometryType");
static const Name QuadMeshQuality("QuadMeshQuality");
static const Name SetExcentricity("SetExcentricity");
static const Name DomainExcentricity("DomainExcentricity");
static const Name ExcentricityType("ExcentricityType");
static const Name exc1("exc1");
static const Name exc2("exc2");
static const Name exc3("exc3");
static const Name GroupID("GroupID");
// These three are looked up as members of Domain.EccentricityType to tell the kinds apart. They
// are not written into the instruction, which carries the member's value instead.
static const Name CONSTANT("CONSTANT");
static const Name ONE_WAY("ONE_WAY");
static const Name TWO_WAY("TWO_WAY");
}  // namespace key

namespace {

// [item.id for item in items]
py::object ids_of(py::handle items) {
    py::list out;
    py::object it = pyrt::steal(PyObject_GetIter(items.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) {
        // PyIter_Next hands over a new reference, so `held` takes ownership and releases it each
        // round, also when reading the id or appending throws.
        py::object held = pyrt::steal(item);
        if (PyList_Append(out.ptr(), object_id(held).ptr()) < 0) pyrt::throw_python_error();
    }
    // PyIter_Next returns null both at the end and when the iterator raised; without this check an
    // error halfway would pass for a shorter list.
    if (PyErr_Occurred()) pyrt::throw_python_error();
    return out;
}

// --- Domain ---

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(interface);
} domain_init_p;

// Runs Object's __init__ through super() with the id, then stores the interface that generate_mesh
// and set_eccentricity later read back to forward their work. make_domain sets the same state
// without coming here, so the two must stay in step.
py::object domain_init(pyrt::Call& call) {
    static const Name init("__init__");
    pyrt::call_method(call.super(), init, {call[domain_init_p.id_]});
    set_attr(call.self(), name::interface, call[domain_init_p.interface]);
    return py::none();
}

// Filled in at the end of define_domain_interface and null before that. domain_generate_mesh
// compares the method it finds with this one to decide whether the body may run directly.
PyObject* own_generate_mesh = nullptr;

// The mesh parameters of Domain.generate_mesh and DomainInterface.generate_mesh_on_domains.
struct MeshParams : pyrt::Params {
    PYRT_PARAM(mesh_geometry);
    PYRT_PARAM(mesh_size);
    PYRT_PARAM(mesh_type);
    PYRT_PARAM(fit_to_point_loads);
    PYRT_PARAM(fit_to_line_loads);
    PYRT_PARAM(fit_to_surface_loads);
    PYRT_PARAM(quad_mesh_quality);
};

static MeshParams domain_mesh_p;

// Meshes one domain by handing the interface a list holding just this one. The range check, the
// value mapping and the recording all happen in generate_mesh_on_domains, reached directly or by
// an ordinary call.
py::object domain_generate_mesh(pyrt::Call& call) {
    const auto& a = domain_mesh_p;
    py::object interface = pyrt::getattr(call.self(), name::interface);
    py::list domains;
    domains.append(call.self());
    // One lookup serves both paths. A method replaced on the class or shadowed on the instance is
    // not `own` and gets the ordinary call, so overriding it in Python still takes effect.
    MethodFound found = find_method(interface, name::generate_mesh_on_domains, own_generate_mesh);
    if (found.own) {
        // The arguments are bound by position, so their order must follow the signature given to
        // generate_mesh_on_domains: self, domains, geometry, size, then the five options.
        pyrt::run_bound(own_generate_mesh,
                        {interface.ptr(), domains.ptr(), call[a.mesh_geometry].ptr(),
                         call[a.mesh_size].ptr(), call[a.mesh_type].ptr(),
                         call[a.fit_to_point_loads].ptr(), call[a.fit_to_line_loads].ptr(),
                         call[a.fit_to_surface_loads].ptr(), call[a.quad_mesh_quality].ptr()});
        return py::none();
    }
    // These parameters stand behind the `*` in the signature, so an ordinary call has to pass them
    // by name. The named list keeps its backing array alive until the function ends, for whichever
    // call below uses it.
    std::initializer_list<pyrt::Keyword> options = {
        {name::mesh_type, call[a.mesh_type]},
        {name::fit_to_point_loads, call[a.fit_to_point_loads]},
        {name::fit_to_line_loads, call[a.fit_to_line_loads]},
        {name::fit_to_surface_loads, call[a.fit_to_surface_loads]},
        {name::quad_mesh_quality, call[a.quad_mesh_quality]}};
    py::handle geometry = call[a.mesh_geometry], size = call[a.mesh_size];
    // An unbound function still expects its self, so the interface goes first; otherwise the found
    // object is called without it.
    if (found.unbound)
        pyrt::call(found.func, {interface, domains, geometry, size}, options);
    else
        pyrt::call(found.func, {domains, geometry, size}, options);
    return py::none();
}

// The eccentricity parameters of Domain.set_eccentricity and DomainInterface.set_eccentricity.
struct EccentricityParams : pyrt::Params {
    PYRT_PARAM(eccentricity_type);
    PYRT_PARAM(ecc_1);
    PYRT_PARAM(p1);
    PYRT_PARAM(ecc_2);
    PYRT_PARAM(p2);
    PYRT_PARAM(ecc_3);
    PYRT_PARAM(p3);
};

static EccentricityParams domain_eccentricity_p;

// Forwards to the interface with this domain as first argument, leaving the checks on missing
// values and the defaults to the method there. The values after the type are keyword-only, hence
// passed by name, and a None travels on unchanged.
py::object domain_set_eccentricity(pyrt::Call& call) {
    const auto& a = domain_eccentricity_p;
    py::object interface = pyrt::getattr(call.self(), name::interface);
    pyrt::call_method(interface, name::set_eccentricity, {call.self(), call[a.eccentricity_type]},
                      {{name::ecc_1, call[a.ecc_1]},
                       {name::p1, call[a.p1]},
                       {name::ecc_2, call[a.ecc_2]},
                       {name::p2, call[a.p2]},
                       {name::ecc_3, call[a.ecc_3]},
                       {name::p3, call[a.p3]}});
    return py::none();
}

// --- DomainInterface ---

py::object make_domain(const pyrt::Call& call, py::handle id) {
    // Looked up at each call, so a Domain replaced in the module is the one instantiated, through
    // its own constructor with (id, interface).
    py::object cls = call.global(name::Domain);
    const FastType& fast = classes().domain;
    if (!fast.matches(cls)) return pyrt::call(cls, {id, call.self()});
    py::object domain = fast.make();
    // Stands in for domain_init on the untouched class: a field added there must be set here too.
    // set_fresh is allowed because the instance was made on the line above.
    set_fresh(domain, name::id_, id);
    set_fresh(domain, name::interface, call.self());
    return domain;
}

static struct : pyrt::Params {
    PYRT_PARAM(lines);
    PYRT_PARAM(surface_type);
    PYRT_PARAM(thickness);
    PYRT_PARAM(material);
} create_p;

// Builds the complete Add instruction first, then records it, then makes the handle and appends
// it. The reads of lines, surface type and material come before the recording, so if one of them
// raises, no instruction is left behind.
py::object interface_create(pyrt::Call& call) {
    py::handle self = call.self();
    py::object line_ids = ids_of(call[create_p.lines]);
    py::object attr = new_dict(9);
    put(attr.ptr(), key::Thickness, call[create_p.thickness]);
    put(attr.ptr(), key::SurfaceType, enum_value(call[create_p.surface_type]));
    py::object izero = int_zero();
    // Both reference ids are recorded as integer 0; create has no parameter for them.
    put(attr.ptr(), key::RefZId, izero);
    put(attr.ptr(), key::RefXId, izero);
    put(attr.ptr(), key::MaterialId, object_id(call[create_p.material]));
    py::object zero = float_zero();
    put(attr.ptr(), key::ElasticFoundation, point_mapping(call, zero, zero, zero));
    // Integer zeros here, while the mappings before and after use 0.0; the two kinds of zero are
    // kept apart in the recorded values.
    put(attr.ptr(), key::NonLinearity, point_mapping(call, izero, izero, izero));
    put(attr.ptr(), key::Resistance, point_mapping(call, zero, zero, zero));
    put(attr.ptr(), key::Characteristics, izero);
    py::object p = new_dict(2);
    put(p.ptr(), key::LineIds, line_ids);
    put(p.ptr(), key::SurfaceAttr, attr);
    // Records the pair and then numbers the domain as len(self._objects) + 1: with two domains
    // present the new id is 3. The domain must not be appended before this, or the number would be
    // one too high.
    Recording recording(self, key::Add, p);
    py::object domain = make_domain(call, recording.id());
    // Goes through self._objects afresh instead of recording.append, because make_domain may have
    // run Python code for a replaced class since the id was taken.
    append_object(self, domain);
    return domain;
}

// Python's `a <op> b` taken as a condition: the operands' own comparison methods run, and the
// result is judged by its truth value.
bool compare(py::handle a, py::handle b, int op) {
    py::object r = pyrt::steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
    return truthy(r);
}

static struct : MeshParams {
    // Declared after the inherited parameters although the signature puts domains first, so the
    // order of declaration here does not mirror the signature.
    PYRT_PARAM(domains);
} interface_mesh_p;

// Checks the quality, maps the options to one parameter dict and records it with the ids of the
// domains. It is also the body that domain_generate_mesh runs directly.
py::object interface_generate_mesh(pyrt::Call& call) {
    const auto& a = interface_mesh_p;
    py::handle quality = call[a.quad_mesh_quality];
    py::object one = pyrt::steal(PyLong_FromLong(1));
    py::object six = pyrt::steal(PyLong_FromLong(6));
    // Python's `1 <= quality <= 6`, stopping at the first false half: 0 fails the first
    // comparison, 7 the second, while 1 and 6 pass. It comes first so that a refused call records
    // nothing.
    if (!(compare(one, quality, Py_LE) && compare(quality, six, Py_LE)))
        raise_model_error(call, "'quad_mesh_quality' must be in range 1-6");
    py::object mp = new_dict(10);
    put(mp.ptr(), key::MeshSize, call[a.mesh_size]);
    put(mp.ptr(), key::MeshType, enum_value(call[a.mesh_type]));
    py::object zero = float_zero();
    // The flag asks whether a value was given, the amount whether it is true. None gives 0 and
    // 0.0, 0.5 gives 1 and 0.5, and an explicit 0 gives 1 and 0.0.
    auto fit = [&](py::handle value, const Name& flag, const Name& amount) {
        put(mp.ptr(), flag, pyrt::steal(PyLong_FromLong(value.is_none() ? 0 : 1)));
        put(mp.ptr(), amount, truthy(value) ? value : py::handle(zero));
    };
    fit(call[a.fit_to_point_loads], key::IsFitToPointLoad, key::FitToPointLoadValue);
    fit(call[a.fit_to_line_loads], key::IsFitToLineLoad, key::FitToLineLoadValue);
    fit(call[a.fit_to_surface_loads], key::IsFitToSurfaceLoad, key::FitToSurfaceLoadValue);
    put(mp.ptr(), key::MeshGeometryType, enum_value(call[a.mesh_geometry]));
    put(mp.ptr(), key::QuadMeshQuality, quality);
    py::object p = new_dict(2);
    put(p.ptr(), key::MeshParameters, mp);
    put(p.ptr(), key::DomainIds, ids_of(call[a.domains]));
    record_function(call.self(), key::GenerateMesh, p);
    return py::none();
}

static struct : EccentricityParams {
    PYRT_PARAM(domain);
} interface_eccentricity_p;

// Checks that the values needed by the chosen kind are present, fills the rest with zeros and
// records one instruction for the domain. Domain.set_eccentricity ends up here as well.
py::object interface_set_eccentricity(pyrt::Call& call) {
    const auto& a = interface_eccentricity_p;
    py::handle type = call[a.eccentricity_type];
    // Taken from the module's current Domain, so the kinds compared are those of the class in use
    // now.
    py::object kinds = pyrt::getattr(call.global(name::Domain), name::EccentricityType);
    auto is = [&](const Name& member) {
        py::object m = pyrt::getattr(kinds, member);
        // Identical objects count as equal without running a comparison; -1 means that the
        // comparison raised, which must not be read as true.
        int r = PyObject_RichCompareBool(type.ptr(), m.ptr(), Py_EQ);
        if (r < 0) pyrt::throw_python_error();
        return r != 0;
    };
    // Only None counts as missing, so 0.0 is accepted. The text is completed with the member's
    // name, as in "'ecc_1' must be set for eccentricity_type = CONSTANT".
    auto require = [&](py::handle value, const char* text) {
        if (!value.is_none()) return;
        py::object member_name = enum_member_name(type);
        py::object shown = pyrt::steal(PyObject_Format(member_name.ptr(), nullptr));
        raise_model_error(call, py::str(text) + shown);
    };
    // The requirements add up: CONSTANT needs ecc_1, ONE_WAY also ecc_2, p1 and p2, TWO_WAY also
    // ecc_3 and p3. TOP_ALIGNED and BOTTOM_ALIGNED match none of the tests and need nothing. The
    // order of the checks decides which missing value is reported first.
    if (is(key::CONSTANT) || is(key::ONE_WAY) || is(key::TWO_WAY))
        require(call[a.ecc_1], "'ecc_1' must be set for eccentricity_type = ");
    if (is(key::ONE_WAY) || is(key::TWO_WAY)) {
        require(call[a.ecc_2], "'ecc_2' must be set for eccentricity_type = ");
        require(call[a.p1], "'p1' must be set for eccentricity_type = ");
        require(call[a.p2], "'p2' must be set for eccentricity_type = ");
    }
    if (is(key::TWO_WAY)) {
        require(call[a.ecc_3], "'ecc_3' must be set for eccentricity_type = ");
        require(call[a.p3], "'p3' must be set for eccentricity_type = ");
    }
    py::object zero = float_zero();
    // Values the kind does not need are still written when given. CONSTANT with just ecc_1=0.1
    // records 0.1, 0.0 and 0.0.
    auto or_zero = [&](py::handle v) { return truthy(v) ? v : py::handle(zero); };
    py::object ecc = new_dict(8);
    put(ecc.ptr(), key::ExcentricityType, enum_value(type));
    put(ecc.ptr(), key::exc1, or_zero(call[a.ecc_1]));
    put(ecc.ptr(), key::exc2, or_zero(call[a.ecc_2]));
    put(ecc.ptr(), key::exc3, or_zero(call[a.ecc_3]));
    py::object origin = zero_point();
    // None and an empty tuple both become the origin, so point_mapping_from gets three coordinates
    // for a point left out.
    auto point = [&](py::handle p) { return truthy(p) ? p : py::handle(origin); };
    put(ecc.ptr(), key::P1, point_mapping_from(call, point(call[a.p1])));
    put(ecc.ptr(), key::P2, point_mapping_from(call, point(call[a.p2])));
    put(ecc.ptr(), key::P3, point_mapping_from(call, point(call[a.p3])));
    put(ecc.ptr(), key::GroupID, int_zero());
    py::object p = new_dict(2);
    // The instruction refers to the domain by its id, not by its position in a list.
    put(p.ptr(), key::Index, object_id(call[a.domain]));
    put(p.ptr(), key::DomainExcentricity, ecc);
    record_function(call.self(), key::SetExcentricity, p);
    return py::none();
}

// Shared by the signatures of both mesh methods so that their options and defaults agree. The
// leading `*` makes everything after it keyword-only, which the ordinary call in
// domain_generate_mesh relies on.
const char* const kMeshOptions =
    "*, mesh_type: Domain.MeshType = Domain.MeshType.UNIFORM, fit_to_point_loads: float = None, "
    "fit_to_line_loads: float = None, fit_to_surface_loads: float = None, "
    "quad_mesh_quality: int = 2) -> None";
const char* const kEccentricityOptions =
    "eccentricity_type: Domain.EccentricityType, *, ecc_1: float = None, "
    "p1: Tuple[float, float, float] = None, ecc_2: float = None, "
    "p2: Tuple[float, float, float] = None, ecc_3: float = None, "
    "p3: Tuple[float, float, float] = None) -> None";

}  // namespace

void define_domain(pyrt::Module& m) {
    auto cls = m.cls("Domain", {"Object"}, doc::from_model_indented);
    // The numbers are what enum_value puts into the instruction: a PLATE is recorded as
    // SurfaceType 3. Changing one changes the recorded model.
    add_nested_enum(
        cls, "SurfaceType", doc::surface_type,
        {{"HOLE", 0}, {"MEMBRANE_STRESS", 1}, {"MEMBRANE_STRAIN", 2}, {"PLATE", 3}, {"SHELL", 4}});
    add_nested_enum(cls, "MeshType", doc::mesh_type, {{"ADAPTIVE", 0}, {"UNIFORM", 1}});
    add_nested_enum(cls, "MeshGeometry", doc::mesh_geometry,
                    {{"TRIANGLE", 0}, {"QUAD", 1}, {"MIXED", 2}});
    add_nested_enum(cls, "EccentricityType", doc::eccentricity_type,
                    {{"CONSTANT", 1},
                     {"ONE_WAY", 2},
                     {"TWO_WAY", 3},
                     {"TOP_ALIGNED", 4},
                     {"BOTTOM_ALIGNED", 5}});
    // Inside the class body the enumerations are reached by their own names, as Python's class
    // scope has it.
    std::string mesh =
        std::string("(self, mesh_geometry: Domain.MeshGeometry, mesh_size: float, ") + kMeshOptions;
    // The search text starts with "= ", so it finds the default and not the annotation `mesh_type:
    // Domain.MeshType` before it. The 25 is the length of that text; if kMeshOptions changes its
    // wording, find returns npos and replace throws std::out_of_range.
    std::size_t at = mesh.find("= Domain.MeshType.UNIFORM");
    mesh.replace(at, 25, "= MeshType.UNIFORM");
    cls.method("__init__", "(self, id_: int, interface: DomainInterface)", domain_init,
               domain_init_p)
        .method("generate_mesh", mesh.c_str(), domain_generate_mesh, domain_mesh_p,
                doc::generate_mesh)
        .method("set_eccentricity", (std::string("(self, ") + kEccentricityOptions).c_str(),
                domain_set_eccentricity, domain_eccentricity_p, doc::set_eccentricity);
    py::object type = cls.create();
    // Bound straight after creation, while the class is still as built here; make_domain relies on
    // this state to recognise it.
    classes().domain.bind(type);
}

void define_domain_interface(pyrt::Module& m) {
    auto cls = m.cls("DomainInterface", {"_Interface"}, doc::domain_interface);
    // Gives the interface `in`, indexing, iteration and len over self._objects, the list that
    // create appends to.
    add_collection_protocol(cls, "Domain");
    cls.method("create",
               "(self, lines: List[Line], *, surface_type: Domain.SurfaceType, thickness: float, "
               "material: Material) -> Domain",
               interface_create, create_p, doc::domain_create)
        .method("generate_mesh_on_domains",
                (std::string("(self, domains: List[Domain], mesh_geometry: Domain.MeshGeometry, "
                             "mesh_size: float, ") +
                 kMeshOptions)
                    .c_str(),
                interface_generate_mesh, interface_mesh_p, doc::generate_mesh_on_domains)
        .method("set_eccentricity",
                (std::string("(self, domain: Domain, ") + kEccentricityOptions).c_str(),
                interface_set_eccentricity, interface_eccentricity_p,
                doc::interface_set_eccentricity);
    // Taken once the class exists with its methods added. From here on domain_generate_mesh can
    // recognise this function and run its body directly.
    own_generate_mesh = own_function(cls.create(), name::generate_mesh_on_domains);
}

}  // namespace femora
