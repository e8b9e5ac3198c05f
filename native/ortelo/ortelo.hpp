// What the parts of zandel.external._ortelo share: interned names, the module's state and the
// small pieces of Python semantics that the proxy and the connection both need.
//
// Where each Python-visible class is made:
//   _OrteloProxy                                                proxy.cpp
//   _OrteloConnection                                           connection.cpp
// The module has no functions of its own; module.cpp holds its imports and the order in which
// the classes are made, support.cpp what both classes share.
//
// Interned names follow the scheme of all our modules: `name::` holds what Python code names
// (module globals, attributes, methods, keyword arguments), `key::` the texts of instructions a
// module writes; this module writes none, so it has `name::` only.
#pragma once

#include "pyrt/interp.hpp"
#include "pyrt/pyrt.hpp"
#include "pyrt/util.hpp"

namespace ortelo {

namespace py = pybind11;
using pyrt::Name;
// The toolkit's small helpers (pyrt/util.hpp).
using pyrt::own_function;
using pyrt::truthy;

namespace name {
// module globals
inline const Name OrteloProxy("_OrteloProxy");
inline const Name HANDLE_KEY("_HANDLE_KEY");
inline const Name OPEN_OP("_OPEN_OP");
// attributes and methods
inline const Name dispatcher("_dispatcher");
inline const Name path("_path");
inline const Name handle_attr("_handle");
inline const Name dispatch_call("_dispatch_call");
inline const Name encode("_encode");
inline const Name decode("_decode");
inline const Name session("_session");
inline const Name execute("_execute");
inline const Name reshape("_reshape");
inline const Name not_a_value("_not_a_value");
inline const Name not_iterable("_not_iterable");
inline const Name close("close");
inline const Name open("open");
inline const Name get("get");
inline const Name startswith("startswith");
inline const Name init("__init__");
inline const Name eq("__eq__");
inline const Name setattr("__setattr__");
inline const Name getattribute("__getattribute__");
inline const Name getattr("__getattr__");
inline const Name call("__call__");
inline const Name delattr("__delattr__");
// keywords and keys of a remote operation and of its answer
inline const Name key_path("path");
inline const Name key_args("args");
inline const Name key_kind("kind");
inline const Name key_handle("handle");
inline const Name key_out("out");
inline const Name key_ret("ret");
inline const Name kind_set("set");
// texts
inline const Name underscore("_");
inline const Name dot(".");
inline const Name empty("");
}  // namespace name

// Our own methods whose call can be done in C++ when ordinary lookup lands on them.
enum Own {
    kProxyInit,
    kProxySetattr,
    kProxyGetattr,
    kProxyCall,
    kDispatchCall,
    kEncode,
    kDecode,
    kOwnCount
};

// Set once when the module body runs; the one-interpreter rule makes static storage safe.
struct State {
    PyObject* globals = nullptr;      // the module's dict
    PyObject* proxy_class = nullptr;  // _OrteloProxy as this module made it
    PyObject* own[kOwnCount] = {};
    PyObject* object_getattribute = nullptr;
};
extern State state;

// The module global `name` (then the builtins), looked up now.
py::object global(const Name& name);

// key == name, for an exact text `key`.
bool same_text(PyObject* key, const Name& name);

// obj.<name>, as ordinary lookup finds it; __getattr__ runs only for a name it does not find.
py::object attr(py::handle obj, const Name& name);

// The fields that a proxy keeps in its instance dict, borrowed from that dict.
struct ProxyFields {
    PyObject* dispatcher;
    PyObject* path;
    PyObject* handle;
};
// The proxy's _dispatcher, _path and _handle when ordinary lookup reads all three from its
// instance dict; false when it would not, or when one is missing. Reading them runs no Python
// code, so they are read at once; they are borrowed from the dict, so the caller takes its own
// references before it does anything else. A proxy that is kept gets a real dict.
bool proxy_fields(py::handle proxy, ProxyFields& fields);

// obj._session, as `attr` reads it.
py::object session_of(py::handle obj);

// name.startswith("_")
bool starts_with_underscore(py::handle name);
// ".".join(path)
py::object join_path(py::handle path);
// path + (name,)
py::object extend_path(py::handle path, py::handle name);
// format(value, "")
py::object format_text(py::handle value);
// "".join(parts), for texts that PyUnicode_FromFormat cannot take (it wants ASCII formats)
py::object concat(std::initializer_list<py::handle> parts);

// Whether `obj.<name>` is our own method `which` bound to obj: found on the type by ordinary
// lookup and not shadowed by an instance attribute.
bool resolves_to(py::handle obj, Own which);
// Whether ordinary lookup on instances of `type` finds our own method `which` on the type.
bool resolves_to_type(PyTypeObject* type, Own which);
// Whether assignments to obj go to our own _OrteloProxy.__setattr__.
bool own_setattr(py::handle obj);

// obj.<name>(*args)
py::object method_call(py::handle obj, const Name& name, std::initializer_list<py::handle> args);
// self._reshape(out, ret) and session._execute(op), as method_call makes them.
py::object call_reshape(py::handle self, py::handle out, py::handle ret);
py::object call_execute(py::handle session, py::handle op);

// cls(dispatcher, path, handle)
py::object new_proxy(py::handle cls, py::handle dispatcher, py::handle path, py::handle handle);

// The connection's work, callable without going through Python when `resolves_to` holds.
py::object dispatch_call(py::handle self, py::handle path, py::handle args, py::handle handle,
                         py::handle kind);
// The defaults of _dispatch_call as they stand now (`handle`, `kind`), each nullptr when the
// parameter has none; a caller that needs a missing one takes the ordinary call, which reports it.
void dispatch_call_defaults(py::object& handle, py::object& kind);

// The function that the class body of `cls` defined under `name`, kept for the process:
// pyrt::own_function(cls, name, kLostMethod).
inline constexpr const char* kLostMethod = "_ortelo: a class lost one of its methods";

void define_proxy(pyrt::Module& m);
void define_connection(pyrt::Module& m);

}  // namespace ortelo
