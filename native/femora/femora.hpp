// Shared pieces of zandel.external.femora: interned names, the fast paths that stand in for the
// interpreter when a class is untouched, and the recording steps every collection uses.
//
// Where each Python-visible class is made (its nested enumerations with it):
//   FemoraAnalysis                                              analysis.cpp
//   _Point3D, CircleArc, _InstructionList, Object, _Interface   instructions.cpp
//   Reference, _ReferencePoint, _ReferenceVector, _ReferenceAxis,
//   _ReferencePlane, _ReferenceAngle, _ReferenceData,
//   ReferenceInterface                                          references.cpp
//   Material, CrossSection, MaterialInterface,
//   CrossSectionInterface                                       materials.cpp
//   Node, NodeInterface                                         nodes.cpp
//   Line, Member, LineInterface                                 lines.cpp
//   Domain, DomainInterface                                     domains.cpp
//   NodeSupport, LineSupport, NodeSupportInterface,
//   LineSupportInterface                                        supports.cpp
//   LoadCase, Load, LoadCombination, LoadCaseInterface,
//   LoadInterface, LoadCombinationInterface                     loads.cpp
//   Section, SectionInterface, ResultInterface                  sections.cpp
//   _Calculation, _CalculationInterface, Model                  model.cpp
// The module has no functions of its own; module.cpp holds its imports, __all__ and the order in
// which the classes are made. What the classes share is in common.cpp (the collection protocol,
// recording, the named classes' __init__) and names.cpp (the unique-name rule); the instance pins
// through which the serialising steps run our own methods directly are in instructions.cpp.
//
// Interned names: `name::` holds what Python code names (module globals, attributes, methods,
// keyword arguments), `key::` the texts of the instructions the model writes (instruction names,
// their dict keys and enumeration texts). A text with both roles is one Name, in `name::`. Those
// that more than one file needs are here; a file keeps its own (`static`, in the same two
// namespaces) when only it uses them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "pyrt/interp.hpp"
#include "pyrt/pyrt.hpp"
#include "pyrt/util.hpp"

namespace femora {

namespace py = pybind11;
using pyrt::Name;
// The toolkit's small helpers (pyrt/util.hpp), in the words every file here uses. own_function's
// result is held for good (so that no replacement can take its address), for find_method below.
using pyrt::new_dict;
using pyrt::own_function;
using pyrt::put;
using pyrt::truthy;

namespace name {
// Module globals.
inline const Name ModelError("ModelError");
inline const Name Point3D("_Point3D");
inline const Name CircleArc("CircleArc");
inline const Name InstructionList("_InstructionList");
inline const Name Node("Node");
inline const Name Material("Material");
inline const Name CrossSection("CrossSection");
inline const Name Line("Line");
inline const Name Member("Member");
inline const Name Domain("Domain");
inline const Name NodeSupport("NodeSupport");
inline const Name LineSupport("LineSupport");
inline const Name ReferencePoint("_ReferencePoint");
inline const Name ReferenceVector("_ReferenceVector");
inline const Name ReferenceAxis("_ReferenceAxis");
inline const Name ReferencePlane("_ReferencePlane");
inline const Name ReferenceAngle("_ReferenceAngle");
inline const Name ReferenceData("_ReferenceData");

// Attributes and methods.
inline const Name id("id");
inline const Name id_("_id");
inline const Name value("value");
inline const Name name_("name");
inline const Name uname("_name");
inline const Name x("x");
inline const Name y("y");
inline const Name z("z");
inline const Name ux("_x");
inline const Name uy("_y");
inline const Name uz("_z");
inline const Name instructions("_instructions");
inline const Name objects("_objects");
inline const Name functions("_functions");
inline const Name properties("_properties");
inline const Name add_function("add_function");
inline const Name add_property("add_property");
inline const Name serialize("serialize");
inline const Name userialize("_serialize");
inline const Name from_tuple("from_tuple");
inline const Name contains("__contains__");
inline const Name getitem("__getitem__");
inline const Name iter("__iter__");
inline const Name len("__len__");
inline const Name count("count");
inline const Name index("index");
inline const Name values("values");
inline const Name interface("_interface");
inline const Name node1("_node1");
inline const Name node2("_node2");
inline const Name line("_line");
inline const Name type("_type");
inline const Name members("_members");
inline const Name lines("_lines");
inline const Name center("center");
inline const Name normal_vector("normal_vector");
inline const Name alpha("alpha");
inline const Name define_as_beam("define_as_beam");
inline const Name split_by_number("split_by_number");
inline const Name set_reference("_set_reference");
inline const Name add_reference("_add_reference");
inline const Name find_node_member("_find_node_member");
inline const Name generate_mesh_on_domains("generate_mesh_on_domains");
inline const Name set_eccentricity("set_eccentricity");
inline const Name point_1("point_1");
inline const Name point_2("point_2");
inline const Name point_3("point_3");
inline const Name angle("angle");
inline const Name point("point");
inline const Name vector("vector");
inline const Name axis("axis");
inline const Name plane("plane");
inline const Name local_z_reference("local_z_reference");
inline const Name mesh_type("mesh_type");
inline const Name fit_to_point_loads("fit_to_point_loads");
inline const Name fit_to_line_loads("fit_to_line_loads");
inline const Name fit_to_surface_loads("fit_to_surface_loads");
inline const Name quad_mesh_quality("quad_mesh_quality");
inline const Name ecc_1("ecc_1");
inline const Name ecc_2("ecc_2");
inline const Name ecc_3("ecc_3");
inline const Name p1("p1");
inline const Name p2("p2");
inline const Name p3("p3");
inline const Name BEAM("BEAM");
inline const Name Type("_Type");
inline const Name Axis("Axis");
}  // namespace name

// Instruction names, their keys and texts.
namespace key {
inline const Name Functions("Functions");
inline const Name Properties("Properties");
inline const Name Add("Add");
inline const Name xx("xx");
inline const Name yy("yy");
inline const Name zz("zz");
inline const Name Center("Center");
inline const Name NormalVector("NormalVector");
inline const Name Alfa("Alfa");
inline const Name NonLinearity("NonLinearity");
inline const Name Index("Index");
inline const Name P1("P1");
inline const Name P2("P2");
inline const Name P3("P3");
inline const Name N("N");
inline const Name Name_("Name");
inline const Name CombinationType("CombinationType");
inline const Name LoadCaseId("LoadCaseId");
inline const Name LineId("LineId");
inline const Name P("P");
inline const Name NodeId("NodeId");
}  // namespace key

// The class as this module created it, recognised so that creating an instance can skip the
// interpreter while nothing about the class (or its bases, or its metaclass's call) has changed
// since, as the toolkit's TypeState tells; any other object takes the ordinary call, and so does
// every class while the toolkit's fast paths are off.
class FastType {
  public:
    // Called right after the class is created, while its __init__ (or its base's) is still the
    // one this module wrote.
    void bind(py::handle cls);
    bool matches(py::handle obj) const;
    // Nothing about the class or its bases changed since bind() (its call aside).
    bool unchanged() const { return state_.holds(); }
    // A new instance with nothing set, as object.__new__ makes it.
    py::object make() const;
    // The class, or nullptr when it was not bound (then nothing about it is vouched for).
    PyTypeObject* type() const { return state_.type(); }

  private:
    pyrt::interp::TypeState state_;
};

// The classes this module creates and recognises.
struct Classes {
    FastType point3d, circle_arc, instruction_list, node, material, cross_section, line, member,
        domain, node_support, line_support, load_case, load_combination, calculation, model;
};
Classes& classes();

// obj.id. For an instance of one of the classes above, untouched, that is Object's property,
// which returns _id: read directly.
py::object object_id(py::handle obj);
// The same, telling whether it was read directly (no Python code ran, so reading it again before
// any Python code runs gives the same object).
py::object object_id(py::handle obj, bool& read_directly);
// object_id for one object after another, finding the class among those above once for each run
// of objects of the same class.
class IdReader {
  public:
    // Inline, for the loops that read one id after another: the direct read of an object of the
    // class read last is the usual case. `read_directly` tells whether it was read directly (see
    // object_id).
    py::object operator()(py::handle obj, bool& read_directly) {
        PyObject* o = obj.ptr();
        if (Py_TYPE(o) == type_ && fast_ && fast_->unchanged()) {
            if (PyObject* v = PyObject_GenericGetAttr(o, stored_id.ptr())) {
                read_directly = true;
                return pyrt::steal(v);
            }
            PyErr_Clear();
            return ordinary(obj, read_directly);
        }
        return read(obj, read_directly);
    }
    py::object operator()(py::handle obj) {
        bool direct;
        return (*this)(obj, direct);
    }

  private:
    py::object read(py::handle obj, bool& read_directly);
    static py::object ordinary(py::handle obj, bool& read_directly);  // obj.id
    static inline const Name stored_id{"_id"};
    // The class of the object read last; it is only ever compared while fast_ names one of the
    // classes above, which are held for good.
    PyTypeObject* type_ = nullptr;
    const FastType* fast_ = nullptr;
};

// member.value and member.name of an enumeration member. For the members of this module's own
// enumerations, while neither the enumeration nor Enum has changed, these are the member's
// _value_ and _name_, read without running Enum's property in the interpreter.
py::object enum_value(py::handle member);
// The same, telling whether the value was read from the member itself (no Python code ran, so
// reading it again until something changes gives the same object).
py::object enum_value(py::handle member, bool& read_directly);
py::object enum_member_name(py::handle member);
// Registers an enumeration this module created.
void bind_enum(py::handle cls);

// Each write to an attribute of a line, member, material or cross-section bumps this count, so
// that an index built over such objects notices that one may have changed.
std::uint64_t tamper_epoch();
// Gives a class whose attributes an index depends on the methods that count writes to them.
void watch_writes(pyrt::ClassBuilder& cls);

// obj.<name>, looked up once as a method call looks it up. `own` tells that it is the given
// function of ours, found on the class (not shadowed by the instance, not replaced): the call can
// then run its body directly, every argument bound as given. Otherwise call `func`, with obj
// first when `unbound`.
struct MethodFound {
    py::object func;
    bool unbound;
    bool own;
};
MethodFound find_method(py::handle obj, const Name& name, PyObject* own);

// cls.<name>, where cls is a class: remembered, for a plain class attribute (no descriptor, none
// of the metaclass's own), while neither the class nor its metaclass has changed.
py::object class_attr(py::handle cls, const Name& name);
// The same, telling whether the answer was the remembered one (no Python code ran).
py::object class_attr(py::handle cls, const Name& name, bool& remembered);

// self.<name> = value
void set_attr(py::handle obj, const Name& name, py::handle value);
// The same on an instance that FastType::make just made: its class defines no __setattr__, and
// the write is not one an index has to notice.
inline void set_fresh(py::handle obj, const Name& name, py::handle value) {
    if (PyObject_GenericSetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) pyrt::throw_python_error();
}

// Material, CrossSection, LoadCase and LoadCombination: an identifier and a name.
// __init__(self, id_, name): Object's __init__ with id_, then self._name = name; made with
// named_init_p.
py::object named_init(pyrt::Call& call);
struct NamedInitParams : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(name);
};
extern NamedInitParams named_init_p;
// The name property: self._name.
py::object named_name(pyrt::Call& call);
// cls(id, name) with cls the module global `global`; an untouched class of ours is filled in
// directly.
py::object make_named(const pyrt::Call& call, const Name& global, const FastType& fast,
                      py::handle id, py::handle name);

// raise ModelError(message), with ModelError looked up now.
[[noreturn]] void raise_model_error(const pyrt::Call& call, py::handle message);
[[noreturn]] void raise_model_error(const pyrt::Call& call, const char* message);

// Remembers the recording methods of _InstructionList as created here.
void bind_instruction_list(py::handle cls);
// self._instructions.add_function(name, parameters); true when the remembered reads of the
// interface took the pair straight to its list (no Python code ran).
bool record_function(py::handle self, py::handle name, py::handle parameters);
// self._instructions.add_property(name, value)
void record_property(py::handle self, py::handle name, py::handle value);
// len(self._objects) + 1
py::object next_id(py::handle self);
// One create's recording: record_function(self, name, parameters), then next_id(self), with one
// look at the interface; then append(obj) as append_object(self, obj) does, straight onto the
// list the id was numbered from when the caller tells that no Python code ran in between.
class Recording {
  public:
    Recording(py::handle self, py::handle name, py::handle parameters);
    py::handle id() const { return id_; }
    void append(py::handle obj, bool quiet) const;

  private:
    py::handle self_;
    py::object id_;
    PyObject* objects_ = nullptr;  // the remembered self._objects, when the id came from it
};
// self._objects.append(obj)
void append_object(py::handle self, py::handle obj);
// What the remembered reads of an interface tell (see common.cpp); good until Python code runs.
struct InterfaceReads {
    PyObject* functions = nullptr;  // what our own add_function of self._instructions appends to
    PyObject* objects = nullptr;    // self._objects when an exact list
    PyObject* members = nullptr;    // self._members when an exact dict
};
// false when the reads of `self` are not remembered: then take the ordinary paths. With `own`,
// false also unless self.<name> is that function of ours, found on the class as a method (so
// that its body may run directly).
bool interface_reads(py::handle self, InterfaceReads& reads, const Name* name = nullptr,
                     PyObject* own = nullptr);
// The two lists that self._serialize() maps ({"Functions": ..., "Properties": ...}), when that
// method and its instruction list's serialize are ours and the remembered reads give the lists;
// false: take the ordinary path.
bool serialized_lists(py::handle self, PyObject*& functions, PyObject*& properties);

// What serialized_lists found for one interface, kept by a caller that maps the same interfaces
// again and again (one per place it maps): trusted while the interface and its instruction list
// keep the states they had, without looking the interface up.
struct SerializedLists {
    pyrt::interp::InstanceState self, list;
    PyObject* functions = nullptr;
    PyObject* properties = nullptr;
};
// serialized_lists() into `seen` (emptied when false).
bool find_serialized_lists(py::handle self, SerializedLists& seen);
inline bool seen_holds(const SerializedLists& seen, py::handle self) {
    return seen.functions && seen.self.holds(self.ptr()) && seen.list.holds(seen.list.object());
}
// (first, second)
inline py::object pair(py::handle first, py::handle second) {
    py::object t = pyrt::steal(PyTuple_New(2));
    PyTuple_SET_ITEM(t.ptr(), 0, Py_NewRef(first.ptr()));
    PyTuple_SET_ITEM(t.ptr(), 1, Py_NewRef(second.ptr()));
    return t;
}
// list.append((name, value)) for a list that reads gave.
inline void record_pair(PyObject* list, py::handle name, py::handle value) {
    if (PyList_Append(list, pair(name, value).ptr()) < 0) pyrt::throw_python_error();
}

// The methods of ours that a caller runs directly when it finds them (see find_method), taken from
// their classes as created here and held for good; nullptr until then.
struct OwnFunctions {
    PyObject* list_add_function = nullptr;       // _InstructionList.add_function
    PyObject* list_serialize = nullptr;          // _InstructionList.serialize
    PyObject* interface_serialize = nullptr;     // _Interface._serialize
    PyObject* calculation_serialize = nullptr;   // _CalculationInterface._serialize
    PyObject* create_linear_analysis = nullptr;  // _CalculationInterface.create_linear_analysis
    PyObject* model_serialize = nullptr;         // Model._serialize
    PyObject* result_serialize = nullptr;        // ResultInterface._serialize
    PyObject* load_cases_iter = nullptr;         // LoadCaseInterface.__iter__
    PyObject* load_combinations_iter = nullptr;  // LoadCombinationInterface.__iter__
    PyObject* nodes_iter = nullptr;              // NodeInterface.__iter__
    PyObject* nodes_len = nullptr;               // NodeInterface.__len__
};
OwnFunctions& own_functions();

// obj.<name>(): when the method found is `own`, its body runs directly.
py::object call_own(py::handle obj, const Name& name, PyObject* own);

// What attribute lookup finds on one instance, learnt once and trusted for as long as neither the
// instance's class nor its dict changes (the toolkit's TypeState and DictState tell): the value of
// each plain instance attribute asked for (its class has nothing of that name, its dict has it),
// and, for each method asked for, that the class gives the function of ours expected and the
// instance does not shadow it. The instance's dict is made if it kept its attributes without one.
// The values are borrowed: the dict holds them while its state holds.
class InstancePin {
  public:
    struct Method {
        const Name& name;
        PyObject* own;
    };
    static constexpr std::size_t kMaxValues = 14;

    // false, and nothing pinned, when fast paths are off or obj is not as described (its class
    // must look attributes up as object does, and its dict must have only exact str keys, so
    // that no lookup can run Python code).
    bool capture(py::handle obj, std::span<const Name* const> attrs,
                 std::initializer_list<Method> methods);
    bool holds(py::handle obj) const { return state_.holds(obj.ptr()); }
    // attrs[i] as captured; only while holds().
    py::handle value(std::size_t i) const { return values_[i]; }

  private:
    pyrt::interp::InstanceState state_;
    PyObject* values_[kMaxValues] = {};
};

// What a pin is for: each use reads its own attributes, always the same ones.
enum class PinUse { list, collection, objects, calculations, model, results, analysis, count };

// The pin of that use kept beside obj for as long as obj lives (side_state), holding or captured
// now; nullptr when it cannot be. `seen`, for a place that pins the same object again and again,
// is a copy of the pin as that place found it last: used while it holds, and then the answer, so
// a later use must check that it still holds for the object, as pinned_attr does.
const InstancePin* pin_of(py::handle obj, PinUse use, std::span<const Name* const> attrs,
                          std::initializer_list<InstancePin::Method> methods,
                          InstancePin* seen = nullptr);

// obj.<attrs[i]>: from the pin while it holds, else through getattr.
inline py::object pinned_attr(const InstancePin* pin, py::handle obj, std::size_t i,
                              const Name& name) {
    if (pin && pin->holds(obj)) return pyrt::borrow(pin->value(i).ptr());
    return pyrt::getattr(obj, name);
}

// list.serialize() and list.add_function(name, parameters) for an _InstructionList: when the
// method found is ours, its body's work is done here, with the list's attributes pinned while
// they hold.
// `seen`, for a place that maps the same list again and again, as pin_of takes it.
py::object instruction_mapping(py::handle list, InstancePin* seen = nullptr);
void add_function(py::handle list, py::handle name, py::handle parameters);
// collection._serialize() for a collection whose method is _Interface's: the same, one level up.
py::object collection_mapping(py::handle collection);
// The same, for a place that maps the same collection again and again (see SerializedLists).
py::object found_lists_mapping(PyObject* functions, PyObject* properties);
py::object collection_mapping_found_anew(py::handle collection, SerializedLists& seen);
inline py::object collection_mapping(py::handle collection, SerializedLists& seen) {
    if (seen_holds(seen, collection)) return found_lists_mapping(seen.functions, seen.properties);
    return collection_mapping_found_anew(collection, seen);
}

// What the job content reads of a model: model.load_combinations, model.load_cases,
// model.results and model._serialize(). For a Model as this module made it (its class untouched)
// the bodies of the properties and of _serialize run directly, reading the attributes behind them
// from the model's pin, found once; the caller holds the model (so the pin, kept beside it, stays
// where it is), and every read checks that the pin still holds.
class ModelReads {
  public:
    explicit ModelReads(py::handle model);
    py::object load_combinations() const;
    py::object load_cases() const;
    py::object results() const;
    // `call` is a call of any function of this module: its globals are the module's.
    py::object serialized(const pyrt::Call& call) const;

  private:
    template <std::size_t I>
    py::object part(const Name& property) const;
    py::handle model_;
    const InstancePin* pin_;
};
// The job's result requests: {"LoadCombinations": combination_ids, "LoadCases": case_ids,
// **results._serialize()}, the body of results._serialize() run directly when the method found is
// ResultInterface's own.
py::object result_requests(py::handle results, py::handle combination_ids, py::handle case_ids);

// _Point3D(x, y, z).serialize() and _Point3D.from_tuple(t).serialize(), with _Point3D looked up
// now.
py::object point_mapping(const pyrt::Call& call, py::handle x, py::handle y, py::handle z);
py::object point_mapping_from(const pyrt::Call& call, py::handle xyz);
// {"x": x, "y": y, "z": z}
py::object xyz_dict(py::handle x, py::handle y, py::handle z);

// A tree of dicts copied afresh from a prebuilt one: each make() gives new dicts with the same
// keys in the same order and the same leaf values, each as compact as the same literal in Python
// makes it (a copy keeps the prebuilt dict's key table). Every exact dict among the values is
// copied in turn, and `fills` give the top dict other values for some of its keys (as
// PyDict_SetItem on the copy would, written into the copy's table).
class DictTemplate {
  public:
    explicit DictTemplate(py::handle dict);
    struct Fill {
        const Name& key;
        py::handle value;
    };
    py::object make(std::initializer_list<Fill> fills = {}) const;

  private:
    static constexpr std::size_t kMaxKeys = 8;
    PyObject* dict_;                                            // held for good
    std::vector<PyObject*> keys_;                               // in order; dict_ holds them
    std::vector<std::pair<std::size_t, DictTemplate>> nested_;  // by the index of the key
};

// Dicts that always have the same keys in the same order, made afresh with new values: each
// make() copies a prebuilt dict of those keys (made as new_dict(presize) and insertion make it)
// and puts values[i] under the i-th key, as compact and as tracked as building it key by key.
class DictShape {
  public:
    DictShape(std::span<const Name* const> keys, Py_ssize_t presize);
    DictShape(std::initializer_list<const Name*> keys, Py_ssize_t presize)
        : DictShape(std::span<const Name* const>(keys.begin(), keys.size()), presize) {}
    // values.size() must be the number of keys.
    py::object make(std::span<PyObject* const> values) const {
        return pyrt::steal(pyrt::interp::filled_copy(dict_, values.data(),
                                                     static_cast<Py_ssize_t>(values.size())));
    }
    py::object make(std::initializer_list<PyObject*> values) const {
        return make(std::span<PyObject* const>(values.begin(), values.size()));
    }

  private:
    PyObject* dict_;  // held for good
};

py::object float_zero();
py::object int_zero();
py::object zero_point();  // (0.0, 0.0, 0.0)

// Collection protocol, handed on to self._objects.
py::object collection_contains(pyrt::Call& call);
py::object collection_getitem(pyrt::Call& call);
py::object collection_iter(pyrt::Call& call);
py::object collection_len(pyrt::Call& call);
// Adds the four methods with the element type in the annotations.
void add_collection_protocol(pyrt::ClassBuilder& cls, const char* element);

// A state kept beside a Python object for as long as it lives (the object is not touched: the
// state is dropped by a weak-reference callback when the object goes). nullptr when the object
// takes no weak reference.
template <typename T>
T* side_state(py::handle owner);
void* side_state_slot(py::handle owner, void* (*make)(), void (*drop)(void*));

template <typename T>
T* side_state(py::handle owner) {
    return static_cast<T*>(side_state_slot(
        owner, []() -> void* { return new T(); }, [](void* p) { delete static_cast<T*>(p); }));
}

// The class bodies, one per concern, in the order the module body calls them.
void define_analysis(pyrt::Module& m);          // FemoraAnalysis
void define_points_and_bases(pyrt::Module& m);  // _Point3D, CircleArc, _InstructionList, Object
void define_references(pyrt::Module& m);        // Reference and its kinds, _ReferenceData
void define_material(pyrt::Module& m);
void define_node(pyrt::Module& m);
void define_cross_section(pyrt::Module& m);
void define_line_and_member(pyrt::Module& m);
void define_domain(pyrt::Module& m);
void define_supports(pyrt::Module& m);      // NodeSupport, LineSupport
void define_load_classes(pyrt::Module& m);  // LoadCase, Load, LoadCombination
void define_calculation(pyrt::Module& m);   // _Calculation
void define_section(pyrt::Module& m);
void define_interface(pyrt::Module& m);
void define_reference_interface(pyrt::Module& m);
void define_material_interface(pyrt::Module& m);
void define_node_interface(pyrt::Module& m);
void define_cross_section_interface(pyrt::Module& m);
void define_line_interface(pyrt::Module& m);
void define_domain_interface(pyrt::Module& m);
void define_support_interfaces(pyrt::Module& m);
void define_load_interfaces(pyrt::Module& m);  // LoadCase-, Load-, LoadCombinationInterface
void define_section_interface(pyrt::Module& m);
void define_result_interface(pyrt::Module& m);
void define_model(pyrt::Module& m);  // _CalculationInterface, Model

}  // namespace femora

namespace femora {

struct EnumMember {
    const char* name;
    long value;  // < 0: auto()
};

// A nested Enum whose members are annotated with the enumeration's quoted qualified name.
void add_nested_enum(pyrt::ClassBuilder& outer, const char* name, const char* doc,
                     std::initializer_list<EnumMember> members);

// The identifier and the unique-name rule of a named create: "name if it is true, else the
// identifier's text", refused with "<what> with name '<name>' already exists" when an object of
// the collection already has that name.
struct NamedCreate {
    py::object id;
    py::object name;
    void* index;  // what to update once the object is appended (nullptr: nothing)
};
NamedCreate check_named_create(const pyrt::Call& call, py::handle given_name, const FastType& type,
                               const char* what);
// Appends the new handle and keeps the collection's name index in step.
void append_named(py::handle self, const NamedCreate& created, py::handle handle);
// The same for a handle whose name took no check (a catalogue material).
void append_unchecked(py::handle self, const FastType& type, py::handle name, py::handle handle);

}  // namespace femora

namespace femora {

// NodeSupportInterface._find_node_member over the given line collection: the member of which
// `node` is an end node, or ModelError.
py::object find_node_member(const pyrt::Call& call, py::handle lines, py::handle node);

}  // namespace femora
