// Signature texts: written as Python writes them, parsed once when the function is created.
#include <cctype>

#include "pyrt/internal.hpp"

namespace pyrt::detail {

namespace {

// Turns a Python signature text into a SignatureText, and the text of a default into a Python
// object. parse_signature cuts the text with Scanner and runs the pieces, in source order, through
// one OrderRules object; defaults and annotations stay plain text. evaluate_default takes such a
// default with its namespaces and builds the value, leaving names to resolve_dotted. The views
// passed around are slices of the caller's text, while what a SignatureText keeps is copied.
// Malformed text ends in std::invalid_argument, failures inside Python in throw_python_error.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument(what);
}

// Walks a text and reports, for each position, whether it lies outside brackets and quotes.
class Scanner {
  public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Index of the first top-level occurrence of `c` at or after `from`, or npos.
    std::size_t find(char c, std::size_t from = 0) const {
        // The walk starts at 0 even when `from` is larger, because depth and quote at `from`
        // depend on everything before it; `from` only holds back matches.
        int depth = 0;
        char quote = 0;
        for (std::size_t i = 0; i < s_.size(); ++i) {
            char ch = s_[i];
            if (quote) {
                // A backslash in quotes takes the next character with it, so the middle quote of
                // 'it\'s' does not end the string.
                if (ch == '\\') {
                    ++i;
                } else if (ch == quote) {
                    quote = 0;
                }
                continue;
            }
            // In `a: Dict[str, int], b` the comma after str is met at depth 1 and passed over; the
            // one after the bracket is at depth 0 and matches.
            if (i >= from && depth == 0 && ch == c) return i;
            switch (ch) {
                case '\'':
                case '"':
                    quote = ch;
                    break;
                case '(':
                case '[':
                case '{':
                    ++depth;
                    break;
                case ')':
                case ']':
                case '}':
                    if (--depth < 0) fail("unbalanced brackets");
                    break;
                default:
                    break;
            }
        }
        // Reached only when nothing matched, since a match returns at once and leaves the rest of
        // the text unchecked.
        if (quote) fail("unterminated string");
        if (depth != 0) fail("unbalanced brackets");
        return std::string_view::npos;
    }

    // Index of the bracket that closes the one at `open`, or npos.
    std::size_t closing(std::size_t open) const {
        // The bracket at `open` is counted too, so its partner is the one that brings depth back
        // to 0. In `(a=(1, 2)) -> int` the bracket at index 8 lowers depth from 2 to 1, and the
        // one at index 9 is returned.
        int depth = 0;
        char quote = 0;
        for (std::size_t i = open; i < s_.size(); ++i) {
            char ch = s_[i];
            if (quote) {
                if (ch == '\\')
                    ++i;
                else if (ch == quote)
                    quote = 0;
                continue;
            }
            if (ch == '\'' || ch == '"') quote = ch;
            if (ch == '(' || ch == '[' || ch == '{') ++depth;
            if ((ch == ')' || ch == ']' || ch == '}') && --depth == 0) return i;
        }
        // An unterminated string ends here as well, because brackets inside quotes are not
        // counted.
        return std::string_view::npos;
    }

    // Gives untrimmed slices, and at least one: empty text yields one empty part. A trailing
    // separator yields an empty last part, by which callers recognise a trailing comma.
    std::vector<std::string_view> split(char c) const {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        for (;;) {
            std::size_t at = find(c, start);
            // The search that finds nothing has walked the whole text, so a split that returns has
            // also checked the brackets and quotes of every part.
            if (at == std::string_view::npos) {
                parts.push_back(s_.substr(start));
                return parts;
            }
            parts.push_back(s_.substr(start, at - start));
            start = at + 1;
        }
    }

  private:
    std::string_view s_;
};

// The casts matter because the cctype functions are undefined for negative values, which bytes
// above 127 are where char is signed. Keywords pass here; parse_param refuses them separately.
bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// Empty parts are no identifiers, so `a..b`, `.a` and `a.` all give false.
bool is_dotted_name(std::string_view s) {
    for (std::string_view part : Scanner(s).split('.'))
        if (!is_identifier(part)) return false;
    return true;
}

// Exact and case-sensitive. Words that Python reserves only in context, such as match, are not
// listed and so remain valid parameter names.
bool is_keyword(std::string_view s) {
    static const char* const keywords[] = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    for (const char* k : keywords)
        if (s == k) return true;
    return false;
}

// Takes one trimmed parameter apart from the right: `x: int = 3` loses its default `3`, then its
// annotation `int`, and leaves the name `x`. seen_star is read and written: an *args sets it,
// which makes later plain parameters keyword-only.
ParamText parse_param(std::string_view text, bool& seen_star) {
    ParamText p;
    std::string_view body = text;
    // Two stars have to be tested before one, since `**kw` starts with `*` too.
    if (body.starts_with("**")) {
        p.kind = ParamKind::VarKeyword;
        body.remove_prefix(2);
    } else if (body.starts_with("*")) {
        p.kind = ParamKind::VarPositional;
        body.remove_prefix(1);
        seen_star = true;
    } else if (seen_star) {
        p.kind = ParamKind::KeywordOnly;
    }
    Scanner scan(body);
    std::size_t eq = scan.find('=');
    std::string_view head = body;
    if (eq != std::string_view::npos) {
        p.default_text = std::string(trim(body.substr(eq + 1)));
        head = body.substr(0, eq);
        // An empty default_text means "no default" below and in OrderRules::parse, so `x=` must be
        // refused, not stored.
        if (p.default_text.empty()) fail("empty default in '" + std::string(text) + "'");
    }
    // Searched only left of the `=`, so that the colon in `x=lambda: 0` is not taken for the start
    // of an annotation.
    std::size_t colon = Scanner(head).find(':');
    std::string_view name = head;
    if (colon != std::string_view::npos) {
        p.annotation = std::string(trim(head.substr(colon + 1)));
        name = head.substr(0, colon);
        if (p.annotation.empty()) fail("empty annotation in '" + std::string(text) + "'");
    }
    name = trim(name);
    if (!is_identifier(name) || is_keyword(name))
        fail("invalid parameter name in '" + std::string(text) + "'");
    p.name = std::string(name);
    if (!p.default_text.empty() &&
        (p.kind == ParamKind::VarPositional || p.kind == ParamKind::VarKeyword))
        fail("var-positional or var-keyword parameter cannot have default value");
    return p;
}

// What the parameter list's order allows, checked one parameter at a time as Python's parser
// checks a `def`.
class OrderRules {
  public:
    // Whether `text` is the bare `*`, which only marks the parameters after it keyword-only.
    bool bare_star(std::string_view text) {
        // Runs for every parameter before parse does, so this one check covers whatever follows a
        // **kwargs, a second one included.
        if (seen_varkw_) fail("parameter after **kwargs");
        if (text == "/") fail("positional-only parameters are not supported");
        if (text != "*") return false;
        if (seen_star_) fail("* argument may appear only once");
        seen_star_ = true;
        // Stays set until a named parameter or an *args clears it. `(*, **kw)` is therefore
        // refused in parse, and `(*)` in finish.
        bare_star_pending_ = true;
        return true;
    }

    // Expects a text for which bare_star has just returned false; a bare `*` would fail here for
    // want of a name.
    ParamText parse(std::string_view text) {
        // Must be read before parse_param, which sets seen_star_ for an *args itself; read
        // afterwards, the first *args would look like a second star.
        const bool star_before = seen_star_;  // a bare * or an *args came earlier
        ParamText p = parse_param(text, seen_star_);
        if (p.kind == ParamKind::VarPositional && star_before)
            fail("* argument may appear only once");
        if (p.kind == ParamKind::VarKeyword) {
            if (bare_star_pending_) fail("named arguments must follow bare *");
            seen_varkw_ = true;
        } else {
            bare_star_pending_ = false;
        }
        // Only plain parameters are held to this order: `(a=1, b)` fails, while `(*, a=1, b)`
        // passes because both are keyword-only.
        if (p.kind == ParamKind::PositionalOrKeyword) {
            if (!p.default_text.empty())
                seen_default_ = true;
            else if (seen_default_)
                fail("non-default argument follows default argument");
        }
        return p;
    }

    // Call once after the last parameter; only then is it known that nothing followed the bare
    // `*`.
    void finish() const {
        if (bare_star_pending_) fail("named arguments must follow bare *");
    }

  private:
    bool seen_star_ = false;
    bool bare_star_pending_ = false;
    bool seen_default_ = false;
    bool seen_varkw_ = false;
};

// Takes the trimmed text after the closing bracket. An empty result means no annotation, which is
// why `->` with nothing after it is an error.
std::string parse_return_annotation(std::string_view rest) {
    if (rest.empty()) return {};
    if (!rest.starts_with("->")) fail("unexpected text after the parameters");
    std::string annotation(trim(rest.substr(2)));
    if (annotation.empty()) fail("empty return annotation");
    (void)Scanner(annotation).find('\0');  // checks brackets and quotes
    return annotation;
}

}  // namespace

SignatureText parse_signature(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty() || s.front() != '(') fail("a signature starts with '('");
    // The parameter list ends at the ')' that closes the first '('.
    const std::size_t close = Scanner(s).closing(0);
    if (close == std::string_view::npos) fail("unbalanced brackets");
    SignatureText sig;
    // Handled before the parameters, so an error in the return annotation is the one reported when
    // both are wrong.
    sig.return_annotation = parse_return_annotation(trim(s.substr(close + 1)));
    // The first bracket is at 0, so close is at least 1 and the length cannot wrap; `()` gives
    // close 1 and length 0.
    std::string_view inner = trim(s.substr(1, close - 1));
    if (inner.empty()) return sig;

    std::vector<std::string_view> parts = Scanner(inner).split(',');
    // Only one empty part is dropped: `(a,)` leaves `a`, but `(a,,)` and `(,)` still hold an empty
    // part and fail below.
    if (trim(parts.back()).empty()) parts.pop_back();  // a trailing comma, as Python allows
    OrderRules rules;
    for (std::string_view raw : parts) {
        std::string_view t = trim(raw);
        if (t.empty()) fail("empty parameter");
        if (rules.bare_star(t)) continue;
        ParamText p = rules.parse(t);
        // Names are compared across all kinds, so `(a, *a)` is a duplicate too.
        for (const ParamText& q : sig.params)
            if (q.name == p.name)
                fail("duplicate argument '" + p.name + "' in function definition");
        sig.params.push_back(std::move(p));
    }
    rules.finish();
    return sig;
}

// Gives a borrowed reference to a dict held for the life of the process. A failed import leaves
// the cache null, so the next call tries again.
PyObject* builtins_dict() {
    static PyObject* builtins = nullptr;
    if (!builtins) {
        PyObject* mod = PyImport_ImportModule("builtins");
        if (!mod) throw_python_error();
        builtins = PyModule_GetDict(mod);
        // PyModule_GetDict only lends the dict; it needs its own reference before the module's is
        // given up.
        Py_INCREF(builtins);
        Py_DECREF(mod);
    }
    return builtins;
}

// Looks the first part up in local_ns (may be null), then globals, then builtins, and follows the
// other parts as attributes. The text must already have passed is_dotted_name.
py::object resolve_dotted(std::string_view dotted, PyObject* local_ns, PyObject* globals) {
    std::vector<std::string_view> parts = Scanner(dotted).split('.');
    py::object first = steal(
        PyUnicode_FromStringAndSize(parts[0].data(), static_cast<Py_ssize_t>(parts[0].size())));
    PyObject* found = nullptr;
    py::object value;
    if (local_ns) {
        // The generic lookup lets local_ns be any mapping with its own __getitem__. Only KeyError
        // counts as "not there"; other errors end the search.
        PyObject* v = PyObject_GetItem(local_ns, first.ptr());
        if (v) {
            value = steal(v);
        } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
            // Left set, this error would be mistaken by the PyErr_Occurred tests below for a
            // failure of the next lookup.
            PyErr_Clear();
        } else {
            throw_python_error();
        }
    }
    if (!value) {
        found = PyDict_GetItemWithError(globals, first.ptr());
        // Null means either a missing key or a failed lookup, and only the error indicator tells
        // them apart.
        if (!found && PyErr_Occurred()) throw_python_error();
        if (!found) found = PyDict_GetItemWithError(builtins_dict(), first.ptr());
        if (!found && PyErr_Occurred()) throw_python_error();
        if (!found) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", first.ptr());
            throw_python_error();
        }
        // The dict lookups lend their result, unlike PyObject_GetItem above, hence borrow and not
        // steal.
        value = borrow(found);
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        py::object attr = steal(
            PyUnicode_FromStringAndSize(parts[i].data(), static_cast<Py_ssize_t>(parts[i].size())));
        value = steal(PyObject_GetAttr(value.ptr(), attr.ptr()));
    }
    return value;
}

namespace {

// The caller has seen a quote at the front, so t is not empty. Prefixes and escapes other than
// those listed are not accepted.
py::object parse_string_literal(std::string_view t) {
    char quote = t.front();
    if (t.size() < 2 || t.back() != quote) fail("malformed string literal " + std::string(t));
    std::string out;
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        char c = t[i];
        // `'a' 'b'` also starts and ends with a quote; the bare quote inside gives it away.
        if (c == quote) fail("malformed string literal " + std::string(t));
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // Here the backslash stands right before the last quote, as in `'a\'`, so that quote is
        // escaped and the literal has no end.
        if (i + 2 >= t.size()) fail("malformed string literal " + std::string(t));
        char e = t[++i];
        switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '0':
                out.push_back('\0');
                break;
            case '\\':
            case '\'':
            case '"':
                out.push_back(e);
                break;
            default:
                fail("unsupported escape in string literal " + std::string(t));
        }
    }
    return steal(PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "strict"));
}

// A coarse filter that only picks the branch: `1-2` passes and is then refused by parse_number. A
// name such as `e5` does not pass, since a digit or dot must come first after the sign.
bool is_number_text(std::string_view t) {
    if (t.empty()) return false;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i >= t.size() || !(std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'))
        return false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
              c == '+' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

py::object parse_number(std::string_view t) {
    std::string s(t);
    // A dot or exponent makes a float: `1e3` becomes 1000.0, while `1_000` becomes the int 1000.
    bool is_float = s.find_first_of(".eE") != std::string::npos;
    py::object text =
        steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    PyObject* v =
        is_float ? PyFloat_FromString(text.ptr()) : PyLong_FromUnicodeObject(text.ptr(), 10);
    if (!v) {
        // The failure leaves as a C++ exception, so no Python error may stay set beside it.
        PyErr_Clear();
        fail("malformed number " + s);
    }
    return steal(v);
}

}  // namespace

py::object evaluate_default(std::string_view text, PyObject* local_ns, PyObject* globals) {
    std::string_view t = trim(text);
    if (t.empty()) fail("empty default");
    // These three come before the name lookup because they would pass is_dotted_name.
    if (t == "None") return py::none();
    if (t == "True") return py::bool_(true);
    if (t == "False") return py::bool_(false);
    if (t.front() == '\'' || t.front() == '"') return parse_string_literal(t);
    if (is_number_text(t)) return parse_number(t);
    if (t.front() == '(' && t.back() == ')') {
        // Each nested bracket recurses once, so deep nesting ends in RecursionError before the C
        // stack runs out.
        StackGuard guard(" while evaluating a default");
        std::string_view inner = trim(t.substr(1, t.size() - 2));
        if (inner.empty()) return steal(PyTuple_New(0));
        std::vector<std::string_view> items = Scanner(inner).split(',');
        bool trailing = trim(items.back()).empty();
        if (trailing) items.pop_back();
        // As in Python, the comma makes the tuple: `(1)` is the int 1, and `(1,)` a tuple of one.
        if (items.size() == 1 && !trailing) return evaluate_default(items[0], local_ns, globals);
        // Every item is evaluated before the tuple exists: evaluating may run Python code, which
        // must never meet a tuple with empty slots.
        std::vector<py::object> values;
        values.reserve(items.size());
        for (std::string_view item : items)
            values.push_back(evaluate_default(item, local_ns, globals));
        py::object tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
        // PyTuple_SET_ITEM takes over the reference, so each value has to release its own.
        for (std::size_t i = 0; i < values.size(); ++i)
            PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), values[i].release().ptr());
        return tuple;
    }
    if (is_dotted_name(t)) return resolve_dotted(t, local_ns, globals);
    fail("unsupported default " + std::string(t));
}

}  // namespace pyrt::detail
