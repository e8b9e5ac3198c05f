// Documentation texts of zandel.external._ortelo.
#pragma once

namespace ortelo::doc {

// Holds the Python docstrings that body() and define_proxy() attach when the module is created.
// The texts are raw strings, so quotes and line breaks reach Python unchanged, and a text ends at
// its first closing parenthesis followed by a double quote.
inline constexpr const char* module = R"(Internal machinery of live sessions with Ortelo.

Ortelo runs on a worker and is driven there through its ActiveX (COM) automation interface. That
interface returns objects: a member such as ``AddLine`` hands back the new entity. The worker
registers every automation object that a call returns in a registry of handles that lives as long
as the session, and puts the one-key mapping ``{"__handle__": <id>}`` on the wire in its place.
This module decodes those markers into handle-rooted proxies and encodes proxies back into markers
when they are passed as arguments, so that the application never holds a raw pointer.

Property reads are calls (``line.Length()``; the worker routes them by the member's INVOKEKIND),
and property writes are plain assignments (``line.Layer = ...``, sent with kind "set").

The public entry points and connection class live in the platform's Ortelo module, which builds
on :class:`_OrteloConnection`.
)";

// Each attribute step makes a new proxy with the same dispatcher and handle and a path one name
// longer: () becomes ("Layers",), then ("Layers", "Count"), which a call joins to "Layers.Count".
inline constexpr const char* proxy = R"(A member path of Ortelo's automation object model.

    One proxy class, parameterised by its root. A proxy without a handle is a path rooted at the
    session's Ortelo application object (as for :class:`_RemoteProxy`); a proxy with a handle
    roots its path at an object that the worker registered.

    Attribute access builds a longer path without contacting the worker, calling the proxy sends
    one remote call, and assigning to an attribute sends one remote property write. A proxy is
    not a local value: it cannot be used as text, as a number or as a collection, and a proxy that
    names a member cannot be used as a truth value or compared.

    Handles are opaque tokens that belong to one session: a decoded proxy is usable only within
    the session that issued it.
    )";

// The base initialiser receives only the dispatcher and path; `_handle` is stored afterwards. Its
// leading underscore keeps that assignment local instead of making it a remote write.
inline constexpr const char* proxy_init =
    R"(Root the path at `handle`'s object, or at the application object when `handle` is None.)";

// Runs only when ordinary lookup finds nothing, so real attributes and methods win. Refusing "_"
// names also stops recursion: member_of reads `_dispatcher`, `_path` and `_handle`, and a missing
// one would otherwise call this method again.
inline constexpr const char* proxy_getattr =
    R"(The proxy of the member `name` below this path; nothing is sent to the worker.

        Names that begin with "_" are never remote members: they raise AttributeError.
        )";

// An empty path raises TypeError before the dispatcher is consulted. `kind` is left out, so the
// default of `_dispatch_call` applies. If looking that method up ran code, the path and handle are
// read again before sending.
inline constexpr const char* proxy_call =
    R"(Call the remote member with the positional arguments `args` and return its result.)";

// An empty path is valid here, unlike in a call: () with Layer sends "Layer", and ("A",) sends
// "A.Layer". The value travels as a one-item tuple with kind "set", and the result is dropped.
inline constexpr const char* proxy_setattr =
    R"(Send a property write of the member `name` below this path; names that begin with "_" are
        stored on the proxy itself.)";

// Handle 7 with an empty path shows as <Ortelo object handle 7>, and with ("Layer",) as <Ortelo
// object handle 7.Layer>. The refusal messages start with this text, so it must work without
// contacting the worker.
inline constexpr const char* proxy_repr = R"(The member path and its root, for the reader.)";

// The path's truth picks the hint: ("Line", "Length") suggests '.Length()', while an empty path
// gets the advice for objects.
inline constexpr const char* not_a_value =
    R"(The TypeError (returned, not raised) for a proxy used as a local value in the manner
        `action` names, with a hint of what to write instead.)";

inline constexpr const char* proxy_str = R"(Refused: a proxy is not text.)";
inline constexpr const char* proxy_format = R"(Refused: a proxy is not text.)";
inline constexpr const char* proxy_int = R"(Refused: a proxy is not a number.)";
inline constexpr const char* proxy_index = R"(Refused: a proxy is not a number.)";
inline constexpr const char* proxy_float = R"(Refused: a proxy is not a number.)";
// Without the refusal, a test such as `if line.Visible:` could pass without ever asking the
// worker.
inline constexpr const char* proxy_bool =
    R"(True for an object; refused for a member, whose value is read with a call.)";
// Two proxies with the same handle are unequal unless they are one Python object. define_proxy
// sets object's `__hash__` explicitly, because a class that defines `__eq__` otherwise becomes
// unhashable; the identity hash agrees with this comparison.
inline constexpr const char* proxy_eq =
    R"(Identity for an object; refused for a member, whose value is read with a call.)";
// Calls `__eq__` through the instance, so a member's refusal comes from there and a subclass's
// `__eq__` is respected.
inline constexpr const char* proxy_ne = R"(The opposite of :meth:`__eq__`; refused for a member.)";
inline constexpr const char* proxy_iter =
    R"(Refused: collections are read with .Count() and .Item(i).)";
inline constexpr const char* proxy_contains =
    R"(Refused: collections are read with .Count() and .Item(i).)";

// Ignores the path, so objects and members get the same advice.
inline constexpr const char* not_iterable =
    R"(The TypeError (returned, not raised) for a proxy used as a collection.)";

inline constexpr const char* connection = R"(Base of the connections of live Ortelo sessions.

    An attribute chain on the connection builds a path rooted at the session's Ortelo application
    object; calling it forwards one bounded operation to the worker. Assigning to an attribute
    whose name does not begin with "_" writes that property of the application object.

    Arguments are encoded before they are sent (tuples become lists, object proxies become handle
    markers) and results are decoded (handle markers become object proxies). A call returns the
    return value alone when the member has no output parameters, otherwise the list of the output
    parameters followed by the return value.
    )";

inline constexpr const char* connection_setattr =
    R"(Send a property write of the application object; names that begin with "_" are stored on
        the connection itself.)";

inline constexpr const char* connection_open =
    R"(Open the worker session, send the opening operation and return the session id.

        When the opening operation fails, the session is closed again and the error is raised.
        )";

// Proxies look this method up on their dispatcher, so an override or instance attribute takes
// effect. The direct C++ route may pass the caller's own argument tuple, which must therefore only
// be read.
inline constexpr const char* dispatch_call =
    R"(Forward one operation and reshape its result in the manner of `comtypes`.

        The result is the output parameters followed by the return value when the call has output
        parameters, else the return value alone. The session owns serialisation and the mapping of
        typed errors, while this class owns the encoding and decoding of handles, so that the
        session stays independent of the wire form.

        :param path: the member names joined by ".", relative to the object of `handle`, or to the
            application object when `handle` is None
        :param args: the arguments in call order
        :param handle: the handle of the object at which `path` starts
        :param kind: "call" for a member call (property reads are calls), "set" for a property
            write
        )";

inline constexpr const char* encode =
    R"(The wire form of the argument `value`.

        An object proxy becomes its handle marker and a list or tuple a list of encoded elements;
        a member proxy, the application object and a dict cannot be sent and raise TypeError.
        Anything else is returned unchanged.
        )";

inline constexpr const char* decode =
    R"(`value` with handle markers turned into object proxies, in lists at any depth.)";

}  // namespace ortelo::doc
