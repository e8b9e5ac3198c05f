// NodeSupport, LineSupport and their collections.
#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace key {
// The first two constants name the recorded operations and the rest are keys of their parameter
// dicts. The plain spellings go with AddNodal and the XYZ ones with AddFoundation, while BeamId is
// written by both.
static const Name AddNodal("AddNodalBeamRelative");
static const Name AddFoundation("AddBeamElasticFoundation");
static const Name Stiffnesses("Stiffnesses");
static const Name Resistances("Resistances");
static const Name BeamId("BeamId");
static const Name StiffnessesXYZ("StiffnessesXYZ");
static const Name NonLinearityXYZ("NonLinearityXYZ");
static const Name ResistancesXYZ("ResistancesXYZ");
}  // namespace key

namespace {

// Position i here labels value i given to axes(), so this order and the argument order at every
// call there must change together.
const Name* const kAxes[6] = {&name::x, &name::y, &name::z, &key::xx, &key::yy, &key::zz};

// {"x": values[0], ..., "zz": values[5]} (or the first three), each its `value` when asked.
py::object axes(std::initializer_list<py::handle> values, bool enum_values) {
    // Must not exceed the six entries of kAxes; the callers pass three or six values.
    std::size_t n = values.size();
    py::object d = new_dict(static_cast<Py_ssize_t>(n));
    // The same member given for several axes (the default) is read once: nothing runs between
    // the reads that could change what it holds.
    py::handle member;
    py::object value;
    // Starts false, so the first value always goes through enum_value, and a result is reused only
    // once that call has set the flag.
    bool direct = false;
    for (std::size_t i = 0; i < n; ++i) {
        py::handle v = values.begin()[i];
        if (!enum_values) {
            put(d.ptr(), *kAxes[i], v);
            continue;
        }
        // Only the last member read is remembered. For LINEAR, LINEAR, TENSION_ONLY the second
        // axis can reuse the first 0 and the third is read anew as 1; alternating members are read
        // every time.
        if (!(direct && v.ptr() == member.ptr())) {
            value = enum_value(v, direct);
            member = v;
        }
        put(d.ptr(), *kAxes[i], value);
    }
    return d;
}

// Looks the class up by its global name on each call. If that is still the class bound in `fast`,
// the instance is made directly and given its id; a class put in its place is called normally,
// with the id as its only argument.
py::object make_support(const pyrt::Call& call, const Name& global, const FastType& fast,
                        py::handle id) {
    py::object cls = call.global(global);
    if (!fast.matches(cls)) return pyrt::call(cls, {id});
    py::object support = fast.make();
    set_fresh(support, name::id_, id);
    return support;
}

static struct : pyrt::Params {
    PYRT_PARAM(lines);
} node_interface_init_p;

py::object node_interface_init(pyrt::Call& call) {
    static const Name init("__init__");
    // The base initialiser runs before `lines` is stored, and find_member depends on that
    // attribute later.
    pyrt::call_method(call.super(), init, {});
    set_attr(call.self(), name::lines, call[node_interface_init_p.lines]);
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(node);
} find_member_p;

py::object find_member(pyrt::Call& call) {
    py::object lines = pyrt::getattr(call.self(), name::lines);
    return find_node_member(call, lines, call[find_member_p.node]);
}

// Null until define_support_interfaces fills it. create_relative_to_member hands it to find_method
// to tell whether the lookup still ends at this file's own find_member.
PyObject* own_find_member = nullptr;

// The fields follow the order of the signature text assembled in define_support_interfaces: node,
// then six each of stiffness, resistance and non-linearity, 19 in all.
static struct : pyrt::Params {
    PYRT_PARAM(node);
    PYRT_PARAM(stiffness_x);
    PYRT_PARAM(stiffness_y);
    PYRT_PARAM(stiffness_z);
    PYRT_PARAM(stiffness_xx);
    PYRT_PARAM(stiffness_yy);
    PYRT_PARAM(stiffness_zz);
    PYRT_PARAM(resistance_x);
    PYRT_PARAM(resistance_y);
    PYRT_PARAM(resistance_z);
    PYRT_PARAM(resistance_xx);
    PYRT_PARAM(resistance_yy);
    PYRT_PARAM(resistance_zz);
    PYRT_PARAM(non_linearity_x);
    PYRT_PARAM(non_linearity_y);
    PYRT_PARAM(non_linearity_z);
    PYRT_PARAM(non_linearity_xx);
    PYRT_PARAM(non_linearity_yy);
    PYRT_PARAM(non_linearity_zz);
} relative_p;

// The member is found and the parameters are built before the Recording is made, so an exception
// from either leaves no call recorded.
py::object create_relative_to_member(pyrt::Call& call) {
    const auto& a = relative_p;
    py::handle self = call.self();
    py::handle node = call[a.node];
    // The method is looked up on self so that an override is honoured. The own function runs
    // directly with self and node, an unbound one needs self passed explicitly, and in the
    // remaining case node alone is passed.
    MethodFound find = find_method(self, name::find_node_member, own_find_member);
    py::object member;
    if (find.own)
        member = pyrt::run_bound(own_find_member, {self.ptr(), node.ptr()});
    else if (find.unbound)
        member = pyrt::call(find.func, {self, node});
    else
        member = pyrt::call(find.func, {node});
    py::object p = new_dict(5);
    put(p.ptr(), key::Stiffnesses,
        axes({call[a.stiffness_x], call[a.stiffness_y], call[a.stiffness_z], call[a.stiffness_xx],
              call[a.stiffness_yy], call[a.stiffness_zz]},
             false));
    // Only the non-linearities are enum members, hence the true flag: COMPRESSION_ONLY is written
    // as 2, while stiffnesses and resistances go in as given.
    put(p.ptr(), key::NonLinearity,
        axes({call[a.non_linearity_x], call[a.non_linearity_y], call[a.non_linearity_z],
              call[a.non_linearity_xx], call[a.non_linearity_yy], call[a.non_linearity_zz]},
             true));
    put(p.ptr(), key::Resistances,
        axes({call[a.resistance_x], call[a.resistance_y], call[a.resistance_z],
              call[a.resistance_xx], call[a.resistance_yy], call[a.resistance_zz]},
             false));
    put(p.ptr(), key::NodeId, object_id(node));
    put(p.ptr(), key::BeamId, object_id(member));
    Recording recording(self, key::AddNodal, p);
    // The new support's id comes from the recording, so the recording must exist before
    // make_support runs.
    py::object id = pyrt::borrow(recording.id().ptr());
    py::object support = make_support(call, name::NodeSupport, classes().node_support, id);
    append_object(self, support);
    return support;
}

// Here the non-linearities come before the resistances, the reverse of relative_p, matching this
// method's own signature.
static struct : pyrt::Params {
    PYRT_PARAM(member);
    PYRT_PARAM(k_x);
    PYRT_PARAM(k_y);
    PYRT_PARAM(k_z);
    PYRT_PARAM(non_linearity_x);
    PYRT_PARAM(non_linearity_y);
    PYRT_PARAM(non_linearity_z);
    PYRT_PARAM(resistance_fx);
    PYRT_PARAM(resistance_fy);
    PYRT_PARAM(resistance_fz);
} on_member_p;

py::object create_on_member(pyrt::Call& call) {
    const auto& a = on_member_p;
    py::handle self = call.self();
    py::handle member = call[a.member];
    py::object type = pyrt::getattr(member, name::type);
    py::object beam = class_attr(class_attr(call.global(name::Member), name::Type), name::BEAM);
    // Compares with Python's != rather than by identity, so the result can be any object and needs
    // a truth test. The check precedes the recording, so a member of another type raises with
    // nothing recorded.
    py::object differs = pyrt::steal(PyObject_RichCompare(type.ptr(), beam.ptr(), Py_NE));
    if (truthy(differs)) raise_model_error(call, "member must be of type 'beam'");
    py::object p = new_dict(4);
    put(p.ptr(), key::BeamId, object_id(member));
    // Three values fill only x, y and z; the rotational keys are left out.
    put(p.ptr(), key::StiffnessesXYZ, axes({call[a.k_x], call[a.k_y], call[a.k_z]}, false));
    put(p.ptr(), key::NonLinearityXYZ,
        axes({call[a.non_linearity_x], call[a.non_linearity_y], call[a.non_linearity_z]}, true));
    // The f in the parameter names is not carried over: resistance_fx is stored under x.
    put(p.ptr(), key::ResistancesXYZ,
        axes({call[a.resistance_fx], call[a.resistance_fy], call[a.resistance_fz]}, false));
    Recording recording(self, key::AddFoundation, p);
    py::object id = pyrt::borrow(recording.id().ptr());
    py::object support = make_support(call, name::LineSupport, classes().line_support, id);
    append_object(self, support);
    return support;
}

}  // namespace

void define_supports(pyrt::Module& m) {
    py::object node = m.cls("NodeSupport", {"Object"}, doc::from_model_indented).create();
    // Binding is what lets make_support recognise this class and take its direct path.
    classes().node_support.bind(node);
    auto cls = m.cls("LineSupport", {"Object"}, doc::from_model_indented);
    // The enum is added while the class is still being built; the signatures in
    // define_support_interfaces refer to it as LineSupport.NonLinearity.
    add_nested_enum(cls, "NonLinearity", doc::non_linearity,
                    {{"LINEAR", 0}, {"TENSION_ONLY", 1}, {"COMPRESSION_ONLY", 2}});
    classes().line_support.bind(cls.create());
}

void define_support_interfaces(pyrt::Module& m) {
    {
        auto cls = m.cls("NodeSupportInterface", {"_Interface"}, doc::node_support_interface);
        cls.method("__init__", "(self, lines: LineInterface)", node_interface_init,
                   node_interface_init_p);
        add_collection_protocol(cls, "NodeSupport");
        // The bare star makes everything after node keyword-only. The loops then append pieces
        // such as ", stiffness_x: float = 0.0", twelve floats followed by six non-linearities.
        std::string sig = "(self, node: Node, *";
        for (const char* kind : {"stiffness", "resistance"})
            for (const char* axis : {"x", "y", "z", "xx", "yy", "zz"})
                sig += std::string(", ") + kind + "_" + axis + ": float = 0.0";
        for (const char* axis : {"x", "y", "z", "xx", "yy", "zz"})
            sig += std::string(", non_linearity_") + axis +
                   ": LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR";
        sig += ") -> NodeSupport";
        cls.method("create_relative_to_member", sig.c_str(), create_relative_to_member, relative_p,
                   doc::create_relative_to_member)
            .method("_find_node_member", "(self, node: Node) -> Member", find_member,
                    find_member_p);
        // Taken from the finished class, so it has to follow the registration of
        // _find_node_member.
        own_find_member = own_function(cls.create(), name::find_node_member);
    }
    {
        auto cls = m.cls("LineSupportInterface", {"_Interface"}, doc::line_support_interface);
        add_collection_protocol(cls, "LineSupport");
        // The three k values have no default and must be given; the options after the star are
        // keyword-only.
        std::string sig = "(self, member: Member, k_x: float, k_y: float, k_z: float, *";
        for (const char* axis : {"x", "y", "z"})
            sig += std::string(", non_linearity_") + axis +
                   ": LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR";
        for (const char* axis : {"x", "y", "z"})
            sig += std::string(", resistance_f") + axis + ": float = 0.0";
        sig += ") -> LineSupport";
        cls.method("create_on_member", sig.c_str(), create_on_member, on_member_p,
                   doc::create_on_member);
        cls.create();
    }
}

}  // namespace femora
