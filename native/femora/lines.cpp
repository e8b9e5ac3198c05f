// Line, Member and LineInterface, with the index behind the search for a node's member.
#include <unordered_map>
#include <vector>

#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace name {
static const Name GeomTypeEnum("_GeomType");
}  // namespace name

namespace key {
static const Name StartNode("StartNode");
static const Name EndNode("EndNode");
static const Name GeomType("GeomType");
static const Name GeomData("GeomData");
static const Name EllipseArc("EllipseArc");
static const Name Ratio("Ratio");
static const Name StartAlfa("StartAlfa");
static const Name EndAlfa("EndAlfa");
static const Name DefineAsBeam("DefineAsBeam");
static const Name MaterialIndex("MaterialIndex");
static const Name StartCrossSectionIndex("StartCrossSectionIndex");
static const Name EndCrossSectionIndex("EndCrossSectionIndex");
static const Name StartEccentricity("StartEccentricity");
static const Name EndEccentricity("EndEccentricity");
static const Name LineIndex("LineIndex");
static const Name Reference("Reference");
static const Name ReferenceIndex("ReferenceIndex");
static const Name SplitByN("SplitByN");
static const Name CIRCLE_ARC("CIRCLE_ARC");
static const Name STRAIGHT_LINE("STRAIGHT_LINE");
}  // namespace key

namespace {

// --- the index of beam end nodes ---
//
// _find_node_member flattens the end nodes of every member's line, in the order of _members, and
// counts the elements equal to the node. When every member, line and node is of the untouched
// class, equality of nodes is identity, and a map from node to flat positions answers the same
// question without the scan. The map follows _members while that dict changes only here (the
// state captured after each change here still holds) and no line or member attribute was written
// since.

struct Where {
    std::size_t count;
    std::size_t first;  // the smallest flat position
};

struct MemberIndex {
    pyrt::interp::DictState seen;  // _members as the index last followed it
    std::uint64_t epoch = 0;
    bool built = false;
    bool usable = false;
    std::vector<PyObject*> members;  // borrowed: _members holds them
    std::vector<PyObject*> ends;     // two per member, identity only
    std::unordered_map<long long, std::size_t> position;
    std::unordered_map<PyObject*, Where> where;
};

bool classes_untouched() {
    const Classes& c = classes();
    auto same = [](const FastType& t) { return t.unchanged(); };
    return same(c.member) && same(c.line) && same(c.node);
}

bool up_to_date(const MemberIndex& idx, PyObject* dict) {
    return idx.built && idx.seen.holds(dict) && idx.epoch == tamper_epoch() && classes_untouched();
}

// The two end nodes of an exact member of an exact line, or false (with no error set).
bool ends_of(PyObject* member, PyObject*& a, PyObject*& b) {
    const Classes& c = classes();
    if (Py_TYPE(member) != c.member.type()) return false;
    auto get = [](PyObject* obj, const Name& attr) {
        PyObject* v = PyObject_GenericGetAttr(obj, attr.ptr());
        if (!v) PyErr_Clear();
        return pyrt::steal(v ? v : (Py_INCREF(Py_None), Py_None));
    };
    py::object line = get(member, name::line);
    if (Py_TYPE(line.ptr()) != c.line.type()) return false;
    py::object n1 = get(line.ptr(), name::node1);
    py::object n2 = get(line.ptr(), name::node2);
    if (Py_TYPE(n1.ptr()) != c.node.type() || Py_TYPE(n2.ptr()) != c.node.type()) return false;
    // Borrowed: the line holds them, and the member holds the line.
    a = n1.ptr();
    b = n2.ptr();
    return true;
}

bool int_key(PyObject* key, long long& out) {
    if (!PyLong_CheckExact(key)) return false;
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(key, &overflow);
    if (overflow || (out == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// Puts the ends of member k in place; false when the index cannot follow (the first position of
// a node whose entry is replaced is not kept), so that it is built again when next needed.
bool set_ends(MemberIndex& idx, std::size_t k, PyObject* a, PyObject* b) {
    for (std::size_t j = 0; j < 2; ++j) {
        std::size_t pos = 2 * k + j;
        if (PyObject* old = idx.ends[pos]) {
            auto it = idx.where.find(old);
            if (it->second.first == pos && it->second.count > 1) return false;
            if (--it->second.count == 0) idx.where.erase(it);
        }
        PyObject* node = j == 0 ? a : b;
        idx.ends[pos] = node;
        auto it = idx.where.try_emplace(node, Where{0, pos}).first;
        it->second.count += 1;
        if (pos < it->second.first) it->second.first = pos;
    }
    return true;
}

// Reads the dict once; anything that is not plain makes the index unusable until the next
// change.
void rebuild(MemberIndex& idx, PyObject* dict) {
    idx = MemberIndex{};
    idx.built = true;
    idx.epoch = tamper_epoch();
    if (!idx.seen.capture(dict) || !classes_untouched()) return;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        long long id;
        PyObject *a, *b;
        if (!int_key(key, id)) return;
        if (!ends_of(value, a, b)) return;
        std::size_t k = idx.members.size();
        idx.position.emplace(id, k);
        idx.members.push_back(value);
        idx.ends.push_back(nullptr);
        idx.ends.push_back(nullptr);
        set_ends(idx, k, a, b);  // a new entry always succeeds
    }
    idx.usable = true;
}

// self._members[line.id] = member, keeping the index in step when it was up to date. `line_id`,
// when given, is line.id as read with no Python code run since, and `members`, when given,
// self._members as read the same way.
void store_member(py::handle self, py::handle line, py::handle member, py::handle line_id,
                  PyObject* members_read) {
    py::object members =
        members_read ? pyrt::borrow(members_read) : pyrt::getattr(self, name::members);
    py::object key = line_id ? pyrt::borrow(line_id.ptr()) : object_id(line);
    PyObject* d = members.ptr();
    if (!PyDict_CheckExact(d)) {
        if (PyObject_SetItem(d, key.ptr(), member.ptr()) < 0) pyrt::throw_python_error();
        return;
    }
    MemberIndex* idx = side_state<MemberIndex>(self);
    bool follow = idx && up_to_date(*idx, d) && idx->usable;
    if (PyDict_SetItem(d, key.ptr(), member.ptr()) < 0) pyrt::throw_python_error();
    if (!follow) return;
    long long id;
    PyObject *a, *b;
    if (!int_key(key.ptr(), id) || !ends_of(member.ptr(), a, b)) {
        idx->built = false;
        return;
    }
    auto [it, inserted] = idx->position.emplace(id, idx->members.size());
    if (inserted) {
        idx->members.push_back(member.ptr());
        idx->ends.push_back(nullptr);
        idx->ends.push_back(nullptr);
    } else {
        idx->members[it->second] = member.ptr();
    }
    if (!set_ends(*idx, it->second, a, b)) {
        idx->built = false;
        return;
    }
    if (!idx->seen.capture(d)) idx->built = false;
}

[[noreturn]] void not_on_member(const pyrt::Call& call) {
    raise_model_error(call, "node is not part of a member (line)");
}
[[noreturn]] void on_many_members(const pyrt::Call& call) {
    raise_model_error(call,
                      "cannot create a nodal support on a node that is part of 2 or more members");
}

// The search as written: a flat list of end nodes, count, then the first position halved.
py::object scan_node_member(const pyrt::Call& call, py::handle members, py::handle node) {
    py::list flat;
    py::object values = pyrt::call_method(members, name::values, {});
    py::object it = pyrt::steal(PyObject_GetIter(values.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) {
        py::object member = pyrt::steal(item);
        flat.append(pyrt::getattr(pyrt::getattr(member, name::line), name::node1));
        flat.append(pyrt::getattr(pyrt::getattr(member, name::line), name::node2));
    }
    if (PyErr_Occurred()) pyrt::throw_python_error();
    py::object count = pyrt::call_method(flat, name::count, {node});
    int zero = PyObject_RichCompareBool(count.ptr(), int_zero().ptr(), Py_EQ);
    if (zero < 0) pyrt::throw_python_error();
    if (zero) not_on_member(call);
    py::object two = pyrt::steal(PyLong_FromLong(2));
    int many = PyObject_RichCompareBool(count.ptr(), two.ptr(), Py_GE);
    if (many < 0) pyrt::throw_python_error();
    if (many) on_many_members(call);
    py::object position = pyrt::call_method(flat, name::index, {node});
    py::object half = pyrt::steal(PyNumber_TrueDivide(position.ptr(), two.ptr()));
    py::object k = pyrt::steal(PyNumber_Long(half.ptr()));
    py::object all =
        pyrt::steal(PySequence_List(pyrt::call_method(members, name::values, {}).ptr()));
    return pyrt::steal(PyObject_GetItem(all.ptr(), k.ptr()));
}

// --- Line ---

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(interface);
    PYRT_PARAM(node1);
    PYRT_PARAM(node2);
} line_init_p;

py::object line_init(pyrt::Call& call) {
    static const Name init("__init__");
    const auto& a = line_init_p;
    pyrt::call_method(call.super(), init, {call[a.id_]});
    set_attr(call.self(), name::interface, call[a.interface]);
    set_attr(call.self(), name::node1, call[a.node1]);
    set_attr(call.self(), name::node2, call[a.node2]);
    return py::none();
}

py::object line_start_node(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::node1);
}
py::object line_end_node(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::node2);
}

// The beam parameters of Line.define_as_beam and LineInterface.define_as_beam.
struct BeamParams : pyrt::Params {
    PYRT_PARAM(material);
    PYRT_PARAM(css_start);
    PYRT_PARAM(css_end);
    PYRT_PARAM(local_z_reference);
};

static BeamParams line_beam_p;

PyObject* own_interface_define_as_beam = nullptr;

py::object define_beam(const pyrt::Call& call, py::handle self, py::handle line,
                       py::handle material, py::handle css_start, py::handle css_end,
                       py::handle reference, const InterfaceReads* known);

py::object line_define_as_beam(pyrt::Call& call) {
    const auto& a = line_beam_p;
    py::object interface = pyrt::getattr(call.self(), name::interface);
    PyObject* own = own_interface_define_as_beam;
    InterfaceReads reads;
    if (interface_reads(interface, reads, &name::define_as_beam, own)) {
        return define_beam(call, interface, call.self(), call[a.material], call[a.css_start],
                           call[a.css_end], call[a.local_z_reference], &reads);
    }
    MethodFound found = find_method(interface, name::define_as_beam, own);
    if (found.own) {
        return pyrt::run_bound(
            found.func,
            {interface.ptr(), call.self().ptr(), call[a.material].ptr(), call[a.css_start].ptr(),
             call[a.css_end].ptr(), call[a.local_z_reference].ptr()});
    }
    if (found.unbound) {
        return pyrt::call(
            found.func,
            {interface, call.self(), call[a.material], call[a.css_start], call[a.css_end]},
            {{name::local_z_reference, call[a.local_z_reference]}});
    }
    return pyrt::call(found.func,
                      {call.self(), call[a.material], call[a.css_start], call[a.css_end]},
                      {{name::local_z_reference, call[a.local_z_reference]}});
}

static struct : pyrt::Params {
    PYRT_PARAM(n);
} line_split_p;

py::object line_split_by_number(pyrt::Call& call) {
    py::object interface = pyrt::getattr(call.self(), name::interface);
    pyrt::call_method(interface, name::split_by_number, {call.self(), call[line_split_p.n]});
    return py::none();
}

// --- Member ---

static struct : pyrt::Params {
    PYRT_PARAM(line);
    PYRT_PARAM(type_);
} member_init_p;

py::object member_init(pyrt::Call& call) {
    static const Name init("__init__");
    py::handle line = call[member_init_p.line];
    py::object id = object_id(line);
    pyrt::call_method(call.super(), init, {id});
    set_attr(call.self(), name::line, line);
    set_attr(call.self(), name::type, call[member_init_p.type_]);
    return py::none();
}

// --- LineInterface ---

py::object interface_init(pyrt::Call& call) {
    static const Name init("__init__");
    pyrt::call_method(call.super(), init, {});
    set_attr(call.self(), name::members, py::dict());
    return py::none();
}

// Line._GeomType.<member>.value
py::object geom_type(const pyrt::Call& call, const Name& member) {
    py::object line = call.global(name::Line);
    return enum_value(class_attr(class_attr(line, name::GeomTypeEnum), member));
}

// The arc of a straight line: CircleArc((0.0, 0.0, 0.0), (0.0, 0.0, 0.0), 0.0), or nothing when
// the class is untouched and its mapping can be written directly (zero_arc_mapping).
py::object zero_arc(const pyrt::Call& call) {
    py::object cls = call.global(name::CircleArc);
    if (classes().circle_arc.matches(cls)) return py::object();
    return pyrt::call(cls, {zero_point(), zero_point(), float_zero()});
}

py::object zero_arc_mapping(const pyrt::Call& call) {
    py::object d = pyrt::steal(pyrt::interp::new_dict(3));
    py::object zero = float_zero();
    // _Point3D.from_tuple((0.0, 0.0, 0.0)) holds the three items of that tuple.
    put(d.ptr(), key::Center, point_mapping(call, zero, zero, zero));
    put(d.ptr(), key::NormalVector, point_mapping(call, zero, zero, zero));
    put(d.ptr(), key::Alfa, zero);
    return d;
}

// Six keys and more are inserted into a plain new dict, as a literal would hold them (a presized
// dict gets a key table for any kind of key, a third larger).
py::object ellipse_placeholder(const pyrt::Call& call) {
    py::object d = pyrt::steal(PyDict_New());
    py::object izero = int_zero();
    put(d.ptr(), key::Center, point_mapping(call, izero, izero, izero));
    put(d.ptr(), key::NormalVector, point_mapping(call, izero, izero, izero));
    py::object zero = float_zero();
    put(d.ptr(), key::Alfa, zero);
    put(d.ptr(), key::Ratio, zero);
    put(d.ptr(), key::StartAlfa, zero);
    put(d.ptr(), key::EndAlfa, zero);
    return d;
}

// The parameters of a straight line and of DefineAsBeam as the steps above write them while
// _Point3D and CircleArc are this module's own, the values that vary left as None: made once,
// copied afresh for every record. Never freed, as the module's classes are not.
struct Templates {
    DictTemplate line;
    DictTemplate beam;
};

const Templates& templates() {
    static const Templates* made = [] {
        py::object f = float_zero(), i = int_zero(), none = py::none();
        py::object xyz_f = xyz_dict(f, f, f), xyz_i = xyz_dict(i, i, i);
        auto dict = [](std::initializer_list<std::pair<const Name*, py::handle>> items) {
            py::object d = pyrt::steal(PyDict_New());
            for (const auto& [key, value] : items) put(d, *key, value);
            return d;
        };
        py::object circle =
            dict({{&key::Center, xyz_f}, {&key::NormalVector, xyz_f}, {&key::Alfa, f}});
        py::object ellipse = dict({{&key::Center, xyz_i},
                                   {&key::NormalVector, xyz_i},
                                   {&key::Alfa, f},
                                   {&key::Ratio, f},
                                   {&key::StartAlfa, f},
                                   {&key::EndAlfa, f}});
        py::object data = dict({{&name::CircleArc, circle}, {&key::EllipseArc, ellipse}});
        py::object line = dict({{&key::StartNode, none},
                                {&key::EndNode, none},
                                {&key::GeomType, none},
                                {&key::GeomData, data}});
        py::object beam = dict({{&key::MaterialIndex, none},
                                {&key::StartCrossSectionIndex, none},
                                {&key::EndCrossSectionIndex, none},
                                {&key::StartEccentricity, xyz_f},
                                {&key::EndEccentricity, xyz_f},
                                {&key::LineIndex, none}});
        return new Templates{DictTemplate(line), DictTemplate(beam)};
    }();
    return *made;
}

bool own_point_class(const pyrt::Call& call) {
    return classes().point3d.matches(call.global(name::Point3D));
}

// Line(id, self, start, end); `quiet` tells that no Python code ran.
py::object make_line(const pyrt::Call& call, py::handle id, py::handle start, py::handle end,
                     bool& quiet) {
    py::object cls = call.global(name::Line);
    const FastType& fast = classes().line;
    quiet = fast.matches(cls);
    if (!quiet) return pyrt::call(cls, {id, call.self(), start, end});
    py::object line = fast.make();
    set_fresh(line, name::id_, id);
    set_fresh(line, name::interface, call.self());
    set_fresh(line, name::node1, start);
    set_fresh(line, name::node2, end);
    return line;
}

static struct : pyrt::Params {
    PYRT_PARAM(start_node);
    PYRT_PARAM(end_node);
    PYRT_PARAM(circle_arc);
} create_p;

py::object interface_create(pyrt::Call& call) {
    py::handle self = call.self();
    py::handle start = call[create_p.start_node], end = call[create_p.end_node];
    py::handle arc_given = call[create_p.circle_arc];
    py::object arc = truthy(arc_given) ? pyrt::borrow(arc_given.ptr()) : zero_arc(call);
    py::object start_id = object_id(start);
    py::object end_id = object_id(end);
    py::object geom = geom_type(call, truthy(arc_given) ? key::CIRCLE_ARC : key::STRAIGHT_LINE);
    // The template holds what the steps below would write, arc and placeholder included.
    bool templated = !arc && own_point_class(call);
    py::object p;
    if (templated) {
        p = templates().line.make(
            {{key::StartNode, start_id}, {key::EndNode, end_id}, {key::GeomType, geom}});
    } else {
        p = new_dict(4);
        put(p, key::StartNode, start_id);
        put(p, key::EndNode, end_id);
        put(p, key::GeomType, geom);
        py::object arc_mapping =
            arc ? pyrt::call_method(arc, name::userialize, {}) : zero_arc_mapping(call);
        py::object data = new_dict(2);
        put(data, name::CircleArc, arc_mapping);
        put(data, key::EllipseArc, ellipse_placeholder(call));
        put(p, key::GeomData, data);
    }
    Recording recording(self, key::Add, p);
    bool quiet;
    py::object line = make_line(call, recording.id(), start, end, quiet);
    recording.append(line, quiet);
    return line;
}

// Member(line, type). `line_id`, when set, is line.id as read with no Python code run since; it
// is set (or cleared) to what store_member may take as line.id afterwards.
py::object make_member(const pyrt::Call& call, py::handle line, py::handle type,
                       py::object& line_id) {
    py::object cls = call.global(name::Member);
    const FastType& fast = classes().member;
    if (!fast.matches(cls)) {
        line_id = py::object();
        return pyrt::call(cls, {line, type});
    }
    bool direct = true;
    py::object id = line_id ? line_id : object_id(line, direct);
    py::object member = fast.make();
    set_fresh(member, name::id_, id);
    set_fresh(member, name::line, line);
    set_fresh(member, name::type, type);
    line_id = direct ? id : py::object();
    return member;
}

// LineInterface.define_as_beam on `self`. `known`, when given, is what the remembered reads of
// self told just before the call, with no Python code run since.
py::object define_beam(const pyrt::Call& call, py::handle self, py::handle line,
                       py::handle material, py::handle css_start, py::handle css_end,
                       py::handle reference, const InterfaceReads* known) {
    // `quiet` follows whether any Python code ran since the first read below.
    bool quiet, direct;
    py::object material_id = object_id(material, quiet);
    py::object start_id = object_id(css_start, direct);
    quiet = quiet && direct;
    // Read again unless the first read ran no Python code and the test of css_end runs none.
    py::object end_id =
        direct && css_end.is_none() ? start_id : object_id(truthy(css_end) ? css_end : css_start);
    quiet = quiet && css_end.is_none();
    // The template holds the eccentricities that the steps below would write.
    bool templated = own_point_class(call);
    py::object p, line_id;
    if (templated) {
        // Making the copy runs no Python code, so the line's id may be read first.
        line_id = object_id(line, direct);
        p = templates().beam.make({{key::MaterialIndex, material_id},
                                   {key::StartCrossSectionIndex, start_id},
                                   {key::EndCrossSectionIndex, end_id},
                                   {key::LineIndex, line_id}});
    } else {
        p = pyrt::steal(PyDict_New());
        put(p, key::MaterialIndex, material_id);
        put(p, key::StartCrossSectionIndex, start_id);
        put(p, key::EndCrossSectionIndex, end_id);
        py::object zero = float_zero();
        put(p, key::StartEccentricity, point_mapping(call, zero, zero, zero));
        put(p, key::EndEccentricity, point_mapping(call, zero, zero, zero));
        line_id = object_id(line, direct);
        put(p, key::LineIndex, line_id);
    }
    quiet = quiet && direct && templated && reference.is_none();
    if (truthy(reference)) pyrt::call_method(self, name::set_reference, {line, reference});
    // From here `quiet` also covers the reads of self.
    InterfaceReads reads;
    if (known && quiet)
        reads = *known;
    else
        quiet = interface_reads(self, reads) && direct && reference.is_none();
    if (quiet && reads.functions)
        record_pair(reads.functions, key::DefineAsBeam, p);
    else
        quiet = record_function(self, key::DefineAsBeam, p) && quiet;
    py::object member_cls = call.global(name::Member);
    bool remembered_type, remembered_beam;
    py::object type = class_attr(member_cls, name::Type, remembered_type);
    py::object beam = class_attr(type, name::BEAM, remembered_beam);
    quiet = quiet && remembered_type && remembered_beam;
    if (!quiet) line_id = py::object();
    py::object member = make_member(call, line, beam, line_id);
    // make_member keeps line_id only when it ran no Python code either.
    store_member(self, line, member, line_id, line_id ? reads.members : nullptr);
    return member;
}

static struct : BeamParams {
    PYRT_PARAM(line);
} interface_beam_p;

py::object interface_define_as_beam(pyrt::Call& call) {
    const auto& a = interface_beam_p;
    return define_beam(call, call.self(), call[a.line], call[a.material], call[a.css_start],
                       call[a.css_end], call[a.local_z_reference], nullptr);
}

static struct : pyrt::Params {
    PYRT_PARAM(line);
    PYRT_PARAM(reference);
} set_reference_p;

py::object interface_set_reference(pyrt::Call& call) {
    py::handle reference = call[set_reference_p.reference];
    py::object vector_cls = call.global(name::ReferenceVector);
    int is = PyObject_IsInstance(reference.ptr(), vector_cls.ptr());
    if (is < 0) pyrt::throw_python_error();
    if (!is) raise_model_error(call, "reference must be of type 'vector'");
    py::object v = pyrt::steal(pyrt::interp::new_dict(2));
    put(v.ptr(), key::ReferenceIndex, object_id(reference));
    put(v.ptr(), key::LineIndex, object_id(call[set_reference_p.line]));
    record_property(call.self(), key::Reference, v);
    return py::none();
}

static struct : pyrt::Params {
    PYRT_PARAM(line);
    PYRT_PARAM(n);
} split_p;

py::object interface_split_by_number(pyrt::Call& call) {
    py::object p = pyrt::steal(pyrt::interp::new_dict(2));
    put(p.ptr(), key::N, call[split_p.n]);
    put(p.ptr(), key::LineIndex, object_id(call[split_p.line]));
    record_function(call.self(), key::SplitByN, p);
    return py::none();
}

}  // namespace

py::object find_node_member(const pyrt::Call& call, py::handle lines, py::handle node) {
    py::object members = pyrt::getattr(lines, name::members);
    PyObject* d = members.ptr();
    const Classes& c = classes();
    if (PyDict_CheckExact(d) && Py_TYPE(node.ptr()) == c.node.type()) {
        MemberIndex* idx = side_state<MemberIndex>(lines);
        if (idx) {
            if (!up_to_date(*idx, d)) rebuild(*idx, d);
            if (idx->usable) {
                auto it = idx->where.find(node.ptr());
                if (it == idx->where.end()) not_on_member(call);
                if (it->second.count >= 2) on_many_members(call);
                return pyrt::borrow(idx->members[it->second.first / 2]);
            }
        }
    }
    return scan_node_member(call, members, node);
}

void define_line_and_member(pyrt::Module& m) {
    {
        auto cls = m.cls("Line", {"Object"}, doc::from_model_indented);
        add_nested_enum(cls, "_GeomType", nullptr, {{"STRAIGHT_LINE", 0}, {"CIRCLE_ARC", 1}});
        cls.method("__init__",
                   "(self, id_: int, interface: LineInterface, node1: Node, node2: Node)",
                   line_init, line_init_p)
            .property("start_node", "(self) -> Node", line_start_node, doc::start_node)
            .property("end_node", "(self) -> Node", line_end_node, doc::end_node)
            .method("define_as_beam",
                    "(self, material: Material, css_start: CrossSection, css_end: CrossSection = "
                    "None, *, local_z_reference: Reference = None) -> Member",
                    line_define_as_beam, line_beam_p, doc::define_as_beam)
            .method("split_by_number", "(self, n: int) -> None", line_split_by_number, line_split_p,
                    doc::split_by_number);
        watch_writes(cls);
        py::object type = cls.create();
        classes().line.bind(type);
    }
    {
        auto cls = m.cls("Member", {"Object"}, doc::from_model_indented);
        add_nested_enum(cls, "_Type", nullptr, {{"BEAM", -1}, {"RIB", -1}});
        cls.method("__init__", "(self, line: Line, type_: Member._Type)", member_init,
                   member_init_p);
        watch_writes(cls);
        py::object type = cls.create();
        classes().member.bind(type);
    }
}

void define_line_interface(pyrt::Module& m) {
    auto cls = m.cls("LineInterface", {"_Interface"}, doc::line_interface);
    cls.method("__init__", "(self)", interface_init);
    add_collection_protocol(cls, "Line");
    cls.method("create",
               "(self, start_node: Node, end_node: Node, circle_arc: CircleArc = None) -> Line",
               interface_create, create_p, doc::line_create)
        .method("define_as_beam",
                "(self, line: Line, material: Material, css_start: CrossSection, css_end: "
                "CrossSection = None, *, local_z_reference: Reference = None) -> Member",
                interface_define_as_beam, interface_beam_p, doc::interface_define_as_beam)
        .method("split_by_number", "(self, line: Line, n: int) -> None", interface_split_by_number,
                split_p, doc::interface_split_by_number)
        .method("_set_reference", "(self, line: Line, reference: Reference) -> None",
                interface_set_reference, set_reference_p);
    own_interface_define_as_beam = own_function(cls.create(), name::define_as_beam);
}

}  // namespace femora
