// Node and NodeInterface.
#include "femora/docs.hpp"
#include "femora/femora.hpp"

namespace femora {

namespace {

static struct : pyrt::Params {
    PYRT_PARAM(id_);
    PYRT_PARAM(x);
    PYRT_PARAM(y);
    PYRT_PARAM(z);
} node_init_p;

// The id goes to the base initialiser, while the three coordinates are set on self after it has
// returned. make_node's short path writes the same three attributes, so a change here has to be
// repeated there.
py::object node_init(pyrt::Call& call) {
    static const Name init("__init__");
    const auto& p = node_init_p;
    pyrt::call_method(call.super(), init, {call[p.id_]});
    set_attr(call.self(), name::ux, call[p.x]);
    set_attr(call.self(), name::uy, call[p.y]);
    set_attr(call.self(), name::uz, call[p.z]);
    return py::none();
}

py::object node_x(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::ux);
}
py::object node_y(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::uy);
}
py::object node_z(pyrt::Call& call) {
    return pyrt::getattr(call.self(), name::uz);
}

// Node(id, x, y, z); `quiet` tells that no Python code ran.
py::object make_node(const pyrt::Call& call, py::handle id, py::handle x, py::handle y,
                     py::handle z, bool& quiet) {
    py::object cls = call.global(name::Node);
    const FastType& fast = classes().node;
    // The short path is taken only while the global still resolves to the class bound in
    // define_node; a replacement class is called in the ordinary way and its constructor runs.
    quiet = fast.matches(cls);
    if (!quiet) return pyrt::call(cls, {id, x, y, z});
    py::object node = fast.make();
    set_fresh(node, name::id_, id);
    set_fresh(node, name::ux, x);
    set_fresh(node, name::uy, y);
    set_fresh(node, name::uz, z);
    return node;
}

static struct : pyrt::Params {
    PYRT_PARAM(x);
    PYRT_PARAM(y);
    PYRT_PARAM(z);
} create_p;

py::object node_interface_create(pyrt::Call& call) {
    py::handle self = call.self();
    py::handle x = call[create_p.x], y = call[create_p.y], z = call[create_p.z];
    py::object point = xyz_dict(x, y, z);
    // Built before the node because the node takes its id from it; the append then waits until the
    // node exists.
    Recording recording(self, key::Add, point);
    // Left unset here because make_node assigns it ahead of both its returns, and append reads it
    // afterwards.
    bool quiet;
    py::object node = make_node(call, recording.id(), x, y, z, quiet);
    recording.append(node, quiet);
    return node;
}

}  // namespace

void define_node(pyrt::Module& m) {
    py::object cls = m.cls("Node", {"Object"}, doc::from_model)
                         .method("__init__", "(self, id_: int, x: float, y: float, z: float)",
                                 node_init, node_init_p)
                         .property("x", "(self) -> float", node_x, doc::node_x)
                         .property("y", "(self) -> float", node_y, doc::node_y)
                         .property("z", "(self) -> float", node_z, doc::node_z)
                         .create();
    classes().node.bind(cls);
}

void define_node_interface(pyrt::Module& m) {
    auto cls = m.cls("NodeInterface", {"_Interface"}, doc::node_interface);
    add_collection_protocol(cls, "Node");
    cls.method("create", "(self, x: float, y: float, z: float) -> Node", node_interface_create,
               create_p, doc::node_create);
    py::object type = cls.create();
    // Both functions are taken from the finished type. all_nodes later compares against them to
    // decide whether a node collection can be copied as a plain list or has to be iterated through
    // Python.
    own_functions().nodes_iter = own_function(type, name::iter);
    own_functions().nodes_len = own_function(type, name::len);
}

}  // namespace femora
