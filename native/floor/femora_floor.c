// zandel._testing._femora_floor: the least object work behind what a Femora operation records.
//
// A Recorder does, for each measured operation, only what its recorded output needs: the same
// fresh dicts, tuples and instances, appended to the same lists, with nothing looked up on the
// way. It holds the lists, dicts and classes it writes to, handed over once when it is made, so
// that the figures of femora's own operations can be set against a floor that no implementation
// on the public C API can go under. Only the test suite and the benchmarks build and use it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

// --- constants, made once ---

// Keys and texts, interned, so that every dict write hashes nothing and compares by identity.
static PyObject *s_x, *s_y, *s_z, *s_id, *s_ux, *s_uy, *s_uz, *s_interface, *s_node1, *s_node2;
static PyObject *s_line, *s_type, *s_Add, *s_StartNode, *s_EndNode, *s_GeomType, *s_GeomData;
static PyObject *s_CircleArc, *s_EllipseArc, *s_Center, *s_NormalVector, *s_Alfa, *s_Ratio;
static PyObject *s_StartAlfa, *s_EndAlfa, *s_DefineAsBeam, *s_MaterialIndex;
static PyObject *s_StartCrossSectionIndex, *s_EndCrossSectionIndex, *s_StartEccentricity;
static PyObject *s_EndEccentricity, *s_LineIndex, *s_NodeId, *s_DisplacementByCase;
static PyObject *s_LinearAnalysis, *s_UserInteraction, *s_Functions, *s_Properties;
static PyObject *s_LoadCombinations, *s_LoadCases, *s_Forces, *s_Displacements, *s_Sections;
static PyObject *s_Model, *s_Results, *s_command, *s_Run;

static PyObject* empty_tuple;
static PyObject* result_keys;  // the parts of the results mapping, in order
// The keyword names of the _JobContent call, in the order femora passes them.
static PyObject* job_kwnames;

// Templates of the dicts whose contents never change (or whose keys never change: the holes are
// None), copied into fresh dicts. A copy takes the template's key table as it is, which is less
// work than inserting key by key (unless every value varies), and keeps the compact table a
// literal would have.
static PyObject* t_point_float;  // {"x": 0.0, "y": 0.0, "z": 0.0}
static PyObject* t_point_int;    // {"x": 0, "y": 0, "z": 0}
static PyObject* t_circle_arc;   // Center, NormalVector, Alfa
static PyObject* t_ellipse_arc;  // Center, NormalVector, Alfa, Ratio, StartAlfa, EndAlfa
static PyObject* t_geom_data;    // CircleArc, EllipseArc
static PyObject* t_line;         // StartNode, EndNode, GeomType, GeomData
static PyObject* t_beam;         // MaterialIndex ... LineIndex
static PyObject* t_linear;       // {"UserInteraction": 1}
static PyObject* t_results;      // LoadCombinations, LoadCases, Forces, Displacements, Sections

static PyObject* intern(const char* text) {
    return PyUnicode_InternFromString(text);
}

// A dict of the given keys, all None, in order.
static PyObject* holes(PyObject* const* keys, Py_ssize_t n) {
    PyObject* d = PyDict_New();
    for (Py_ssize_t i = 0; d && i < n; ++i) {
        if (PyDict_SetItem(d, keys[i], Py_None) < 0) Py_CLEAR(d);
    }
    return d;
}

static PyObject* point_of(PyObject* value) {
    PyObject* keys[] = {s_x, s_y, s_z};
    PyObject* d = holes(keys, 3);
    for (int i = 0; d && i < 3; ++i) {
        if (PyDict_SetItem(d, keys[i], value) < 0) Py_CLEAR(d);
    }
    return d;
}

static int set_all(PyObject* d, PyObject* const* keys, PyObject* const* values, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyDict_SetItem(d, keys[i], values[i]) < 0) return -1;
    }
    return 0;
}

static int make_templates(void) {
    PyObject* fzero = PyFloat_FromDouble(0.0);
    PyObject* izero = PyLong_FromLong(0);
    PyObject* one = PyLong_FromLong(1);
    if (!fzero || !izero || !one) goto fail;
    if (!(t_point_float = point_of(fzero)) || !(t_point_int = point_of(izero))) goto fail;
    {
        PyObject* keys[] = {s_Center, s_NormalVector, s_Alfa};
        PyObject* values[] = {t_point_float, t_point_float, fzero};
        if (!(t_circle_arc = PyDict_New()) || set_all(t_circle_arc, keys, values, 3) < 0) goto fail;
    }
    {
        PyObject* keys[] = {s_Center, s_NormalVector, s_Alfa, s_Ratio, s_StartAlfa, s_EndAlfa};
        PyObject* values[] = {t_point_int, t_point_int, fzero, fzero, fzero, fzero};
        if (!(t_ellipse_arc = PyDict_New()) || set_all(t_ellipse_arc, keys, values, 6) < 0)
            goto fail;
    }
    {
        PyObject* keys[] = {s_CircleArc, s_EllipseArc};
        PyObject* values[] = {t_circle_arc, t_ellipse_arc};
        if (!(t_geom_data = PyDict_New()) || set_all(t_geom_data, keys, values, 2) < 0) goto fail;
    }
    {
        PyObject* keys[] = {s_StartNode, s_EndNode, s_GeomType, s_GeomData};
        PyObject* values[] = {Py_None, Py_None, izero, Py_None};
        if (!(t_line = PyDict_New()) || set_all(t_line, keys, values, 4) < 0) goto fail;
    }
    {
        PyObject* keys[] = {s_MaterialIndex,     s_StartCrossSectionIndex, s_EndCrossSectionIndex,
                            s_StartEccentricity, s_EndEccentricity,        s_LineIndex};
        if (!(t_beam = holes(keys, 6))) goto fail;
    }
    {
        PyObject* keys[] = {s_UserInteraction};
        PyObject* values[] = {one};
        if (!(t_linear = PyDict_New()) || set_all(t_linear, keys, values, 1) < 0) goto fail;
    }
    {
        PyObject* keys[] = {s_LoadCombinations, s_LoadCases, s_Forces, s_Displacements, s_Sections};
        if (!(t_results = holes(keys, 5))) goto fail;
    }
    Py_DECREF(fzero);
    Py_DECREF(izero);
    Py_DECREF(one);
    return 0;
fail:
    Py_XDECREF(fzero);
    Py_XDECREF(izero);
    Py_XDECREF(one);
    return -1;
}

static const struct {
    PyObject** slot;
    const char* text;
} texts[] = {
    {&s_x, "x"},
    {&s_y, "y"},
    {&s_z, "z"},
    {&s_id, "_id"},
    {&s_ux, "_x"},
    {&s_uy, "_y"},
    {&s_uz, "_z"},
    {&s_interface, "_interface"},
    {&s_node1, "_node1"},
    {&s_node2, "_node2"},
    {&s_line, "_line"},
    {&s_type, "_type"},
    {&s_Add, "Add"},
    {&s_StartNode, "StartNode"},
    {&s_EndNode, "EndNode"},
    {&s_GeomType, "GeomType"},
    {&s_GeomData, "GeomData"},
    {&s_CircleArc, "CircleArc"},
    {&s_EllipseArc, "EllipseArc"},
    {&s_Center, "Center"},
    {&s_NormalVector, "NormalVector"},
    {&s_Alfa, "Alfa"},
    {&s_Ratio, "Ratio"},
    {&s_StartAlfa, "StartAlfa"},
    {&s_EndAlfa, "EndAlfa"},
    {&s_DefineAsBeam, "DefineAsBeam"},
    {&s_MaterialIndex, "MaterialIndex"},
    {&s_StartCrossSectionIndex, "StartCrossSectionIndex"},
    {&s_EndCrossSectionIndex, "EndCrossSectionIndex"},
    {&s_StartEccentricity, "StartEccentricity"},
    {&s_EndEccentricity, "EndEccentricity"},
    {&s_LineIndex, "LineIndex"},
    {&s_NodeId, "NodeId"},
    {&s_DisplacementByCase, "NodalDisplacementByLoadCaseId"},
    {&s_LinearAnalysis, "LinearAnalysis"},
    {&s_UserInteraction, "UserInteraction"},
    {&s_Functions, "Functions"},
    {&s_Properties, "Properties"},
    {&s_LoadCombinations, "LoadCombinations"},
    {&s_LoadCases, "LoadCases"},
    {&s_Forces, "Forces"},
    {&s_Displacements, "Displacements"},
    {&s_Sections, "Sections"},
    {&s_Model, "Model"},
    {&s_Results, "Results"},
    {&s_command, "command"},
    {&s_Run, "Run"},
};

// Everything made above and in make_templates, dropped after a failed start.
static PyObject** const made_objects[] = {
    &empty_tuple,   &result_keys, &job_kwnames, &t_point_float, &t_point_int, &t_circle_arc,
    &t_ellipse_arc, &t_geom_data, &t_line,      &t_beam,        &t_linear,    &t_results,
};

static void drop_constants(void) {
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) Py_CLEAR(*texts[i].slot);
    for (size_t i = 0; i < sizeof(made_objects) / sizeof(made_objects[0]); ++i)
        Py_CLEAR(*made_objects[i]);
}

static int make_constants(void) {
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        if (!(*texts[i].slot = intern(texts[i].text))) return -1;
    }
    if (!(empty_tuple = PyTuple_New(0))) return -1;
    if (!(job_kwnames = PyTuple_Pack(3, s_Model, s_Results, s_command))) return -1;
    if (!(result_keys = PyTuple_Pack(3, s_Forces, s_Displacements, s_Sections))) return -1;
    return make_templates();
}

// --- the steps every operation is made of ---

// (name, parameters) appended to the list; steals `parameters`.
static int record(PyObject* list, PyObject* name, PyObject* parameters) {
    if (!parameters) return -1;
    PyObject* pair = PyTuple_New(2);
    if (!pair) {
        Py_DECREF(parameters);
        return -1;
    }
    Py_INCREF(name);
    PyTuple_SET_ITEM(pair, 0, name);
    PyTuple_SET_ITEM(pair, 1, parameters);
    int rc = PyList_Append(list, pair);
    Py_DECREF(pair);
    return rc;
}

// d[key] = value, stealing `value`.
static int put(PyObject* d, PyObject* key, PyObject* value) {
    if (!value) return -1;
    int rc = PyDict_SetItem(d, key, value);
    Py_DECREF(value);
    return rc;
}

// obj._id as it is stored on the instance (no property, no class lookup beyond the generic one).
static PyObject* id_of(PyObject* obj) {
    return PyObject_GenericGetAttr(obj, s_id);
}

// len(objects) + 1
static PyObject* next_id(PyObject* objects) {
    return PyLong_FromSsize_t(PyList_GET_SIZE(objects) + 1);
}

// An instance of `cls` as object.__new__ makes it, its attributes set in the given order; the
// values are borrowed.
static PyObject* instance(PyTypeObject* cls, PyObject* const* names, PyObject* const* values,
                          Py_ssize_t n) {
    PyObject* obj = cls->tp_new(cls, empty_tuple, NULL);
    if (!obj) return NULL;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyObject_GenericSetAttr(obj, names[i], values[i]) < 0) {
            Py_DECREF(obj);
            return NULL;
        }
    }
    return obj;
}

// --- Recorder ---

typedef struct {
    PyObject_HEAD
        // nodes.create
        PyObject* node_functions;
    PyObject* nodes;  // the node objects; also what nodal_displacements walks
    PyObject* node_cls;
    // lines.create and define_as_beam
    PyObject* line_functions;
    PyObject* lines;
    PyObject* line_interface;
    PyObject* line_cls;
    PyObject* members;
    PyObject* member_cls;
    PyObject* beam;
    // results.nodal_displacements
    PyObject* displacement_functions;
    // the job content
    PyObject* calculation_functions;
    PyObject* model_keys;      // tuple of the model mapping's keys, in order
    PyObject* model_parts;     // tuple of {"Functions": ..., "Properties": ...}, one per key
    PyObject* result_parts;    // the same for Forces, Displacements, Sections
    PyObject* model_template;  // the model mapping with the parts' templates as values
    PyObject* load_cases;
    PyObject* load_combinations;
    PyObject* job_content_cls;
} Recorder;

#define RECORDER_FIELDS(X)    \
    X(node_functions)         \
    X(nodes)                  \
    X(node_cls)               \
    X(line_functions)         \
    X(lines)                  \
    X(line_interface)         \
    X(line_cls)               \
    X(members)                \
    X(member_cls)             \
    X(beam)                   \
    X(displacement_functions) \
    X(calculation_functions)  \
    X(model_keys)             \
    X(model_parts)            \
    X(result_parts)           \
    X(model_template)         \
    X(load_cases)             \
    X(load_combinations)      \
    X(job_content_cls)

static int recorder_traverse(Recorder* self, visitproc visit, void* arg) {
#define VISIT(f) Py_VISIT(self->f);
    RECORDER_FIELDS(VISIT)
#undef VISIT
    return 0;
}

static int recorder_clear(Recorder* self) {
#define CLEAR(f) Py_CLEAR(self->f);
    RECORDER_FIELDS(CLEAR)
#undef CLEAR
    return 0;
}

static void recorder_dealloc(Recorder* self) {
    PyObject_GC_UnTrack(self);
    recorder_clear(self);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

// A cleared recorder (a collected cycle can run code that still holds it) writes nothing.
static int ready(Recorder* self) {
    if (self->job_content_cls) return 1;
    PyErr_SetString(PyExc_RuntimeError, "the recorder was cleared");
    return 0;
}

static int check_args(const char* method, Py_ssize_t nargs, Py_ssize_t expected) {
    if (nargs == expected) return 1;
    PyErr_Format(PyExc_TypeError, "Recorder.%s() takes %zd arguments (%zd given)", method, expected,
                 nargs);
    return 0;
}

// nodes.create(x, y, z)
static PyObject* create_node(Recorder* self, PyObject* const* args, Py_ssize_t nargs) {
    if (!check_args("create_node", nargs, 3) || !ready(self)) return NULL;
    // Every value varies: inserting into a new dict is less work than copying and replacing.
    PyObject* point = PyDict_New();
    if (!point || PyDict_SetItem(point, s_x, args[0]) < 0 ||
        PyDict_SetItem(point, s_y, args[1]) < 0 || PyDict_SetItem(point, s_z, args[2]) < 0) {
        Py_XDECREF(point);
        return NULL;
    }
    if (record(self->node_functions, s_Add, point) < 0) return NULL;
    PyObject* id = next_id(self->nodes);
    if (!id) return NULL;
    PyObject* names[] = {s_id, s_ux, s_uy, s_uz};
    PyObject* values[] = {id, args[0], args[1], args[2]};
    PyObject* node = instance((PyTypeObject*)self->node_cls, names, values, 4);
    Py_DECREF(id);
    if (!node || PyList_Append(self->nodes, node) < 0) {
        Py_XDECREF(node);
        return NULL;
    }
    return node;
}

// The GeomData of a straight line: seven fresh dicts (the eighth is the line's own), copied from
// their templates.
static PyObject* straight_geom_data(void) {
    PyObject* data = PyDict_Copy(t_geom_data);
    if (!data) return NULL;
    PyObject* circle = PyDict_Copy(t_circle_arc);
    PyObject* ellipse = PyDict_Copy(t_ellipse_arc);
    if (!circle || !ellipse || put(circle, s_Center, PyDict_Copy(t_point_float)) < 0 ||
        put(circle, s_NormalVector, PyDict_Copy(t_point_float)) < 0 ||
        put(ellipse, s_Center, PyDict_Copy(t_point_int)) < 0 ||
        put(ellipse, s_NormalVector, PyDict_Copy(t_point_int)) < 0) {
        Py_XDECREF(circle);
        Py_XDECREF(ellipse);
        Py_DECREF(data);
        return NULL;
    }
    if (put(data, s_CircleArc, circle) < 0 || put(data, s_EllipseArc, ellipse) < 0) {
        Py_DECREF(data);
        return NULL;
    }
    return data;
}

// lines.create(start_node, end_node)
static PyObject* create_line(Recorder* self, PyObject* const* args, Py_ssize_t nargs) {
    if (!check_args("create_line", nargs, 2) || !ready(self)) return NULL;
    PyObject* p = PyDict_Copy(t_line);
    if (!p) return NULL;
    if (put(p, s_StartNode, id_of(args[0])) < 0 || put(p, s_EndNode, id_of(args[1])) < 0 ||
        put(p, s_GeomData, straight_geom_data()) < 0) {
        Py_DECREF(p);
        return NULL;
    }
    if (record(self->line_functions, s_Add, p) < 0) return NULL;
    PyObject* id = next_id(self->lines);
    if (!id) return NULL;
    PyObject* names[] = {s_id, s_interface, s_node1, s_node2};
    PyObject* values[] = {id, self->line_interface, args[0], args[1]};
    PyObject* line = instance((PyTypeObject*)self->line_cls, names, values, 4);
    Py_DECREF(id);
    if (!line || PyList_Append(self->lines, line) < 0) {
        Py_XDECREF(line);
        return NULL;
    }
    return line;
}

// line.define_as_beam(material, css): no end cross-section, no reference.
static PyObject* define_as_beam(Recorder* self, PyObject* const* args, Py_ssize_t nargs) {
    if (!check_args("define_as_beam", nargs, 3) || !ready(self)) return NULL;
    PyObject *line = args[0], *material = args[1], *css = args[2];
    PyObject* line_id = id_of(line);
    if (!line_id) return NULL;
    PyObject* css_id = id_of(css);
    PyObject* p = css_id ? PyDict_Copy(t_beam) : NULL;
    if (!p || put(p, s_MaterialIndex, id_of(material)) < 0 ||
        PyDict_SetItem(p, s_StartCrossSectionIndex, css_id) < 0 ||
        PyDict_SetItem(p, s_EndCrossSectionIndex, css_id) < 0 ||
        put(p, s_StartEccentricity, PyDict_Copy(t_point_float)) < 0 ||
        put(p, s_EndEccentricity, PyDict_Copy(t_point_float)) < 0 ||
        PyDict_SetItem(p, s_LineIndex, line_id) < 0 ||
        record(self->line_functions, s_DefineAsBeam, Py_NewRef(p)) < 0) {
        Py_XDECREF(p);
        Py_XDECREF(css_id);
        Py_DECREF(line_id);
        return NULL;
    }
    Py_DECREF(p);
    Py_DECREF(css_id);
    PyObject* names[] = {s_id, s_line, s_type};
    PyObject* values[] = {line_id, line, self->beam};
    PyObject* member = instance((PyTypeObject*)self->member_cls, names, values, 3);
    if (!member || PyDict_SetItem(self->members, line_id, member) < 0) {
        Py_XDECREF(member);
        Py_DECREF(line_id);
        return NULL;
    }
    Py_DECREF(line_id);
    return member;
}

// results.nodal_displacements(): one request per node, by load case.
static PyObject* nodal_displacements(Recorder* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)args;
    if (!check_args("nodal_displacements", nargs, 0) || !ready(self)) return NULL;
    // The size is read again at every step: reading an _id may run code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self->nodes); ++i) {
        PyObject* node = Py_NewRef(PyList_GET_ITEM(self->nodes, i));
        PyObject* id = id_of(node);
        Py_DECREF(node);
        if (!id) return NULL;
        PyObject* p = PyDict_New();
        if (!p || put(p, s_NodeId, id) < 0) {
            Py_XDECREF(p);
            if (!p) Py_DECREF(id);
            return NULL;
        }
        if (record(self->displacement_functions, s_DisplacementByCase, p) < 0) return NULL;
    }
    Py_RETURN_NONE;
}

// [obj._id for obj in objects], sized once.
static PyObject* ids_of(PyObject* objects) {
    Py_ssize_t n = PyList_GET_SIZE(objects);
    PyObject* ids = PyList_New(n);
    if (!ids) return NULL;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i >= PyList_GET_SIZE(objects)) {
            // The list shrank under a read: the slots not filled go.
            if (PyList_SetSlice(ids, i, n, NULL) < 0) Py_CLEAR(ids);
            return ids;
        }
        PyObject* obj = Py_NewRef(PyList_GET_ITEM(objects, i));
        PyObject* id = id_of(obj);
        Py_DECREF(obj);
        if (!id) {
            Py_DECREF(ids);
            return NULL;
        }
        PyList_SET_ITEM(ids, i, id);
    }
    return ids;
}

// Fresh copies of the parts' templates under their keys: `mapping` already holds every key.
static int fill_parts(PyObject* mapping, PyObject* keys, PyObject* parts) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keys); ++i) {
        if (put(mapping, PyTuple_GET_ITEM(keys, i), PyDict_Copy(PyTuple_GET_ITEM(parts, i))) < 0)
            return -1;
    }
    return 0;
}

static PyObject* result_requests(Recorder* self) {
    PyObject* results = PyDict_Copy(t_results);
    if (!results) return NULL;
    if (put(results, s_LoadCombinations, ids_of(self->load_combinations)) < 0 ||
        put(results, s_LoadCases, ids_of(self->load_cases)) < 0 ||
        fill_parts(results, result_keys, self->result_parts) < 0) {
        Py_DECREF(results);
        return NULL;
    }
    return results;
}

// FemoraAnalysis(model)._generate_job_content(): both results returned, no report template.
static PyObject* generate_job_content(Recorder* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)args;
    if (!check_args("generate_job_content", nargs, 0) || !ready(self)) return NULL;
    PyObject* results = result_requests(self);
    if (!results) return NULL;
    if (record(self->calculation_functions, s_LinearAnalysis, PyDict_Copy(t_linear)) < 0) {
        Py_DECREF(results);
        return NULL;
    }
    PyObject* model = PyDict_Copy(self->model_template);
    if (!model || fill_parts(model, self->model_keys, self->model_parts) < 0) {
        Py_XDECREF(model);
        Py_DECREF(results);
        return NULL;
    }
    PyObject* call_args[] = {model, results, s_Run};
    PyObject* content = PyObject_Vectorcall(self->job_content_cls, call_args, 0, job_kwnames);
    Py_DECREF(model);
    Py_DECREF(results);
    return content;
}

// {"Functions": functions, "Properties": properties} for one (functions, properties) pair.
static PyObject* part_template(PyObject* pair) {
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 ||
        !PyList_CheckExact(PyTuple_GET_ITEM(pair, 0)) ||
        !PyList_CheckExact(PyTuple_GET_ITEM(pair, 1))) {
        PyErr_SetString(PyExc_TypeError,
                        "each part must be a (functions, properties) pair of lists");
        return NULL;
    }
    PyObject* d = PyDict_New();
    PyObject* keys[] = {s_Functions, s_Properties};
    PyObject* values[] = {PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)};
    if (d && set_all(d, keys, values, 2) < 0) Py_CLEAR(d);
    return d;
}

// The keys and part templates of a mapping given as {key: (functions, properties)}; the mapping
// `template`, when asked for, holds every key with its part's template.
static int parts_of(PyObject* given, PyObject** keys_out, PyObject** parts_out,
                    PyObject** template_out) {
    if (!PyDict_CheckExact(given)) {
        PyErr_SetString(PyExc_TypeError, "parts must be a dict of (functions, properties) pairs");
        return -1;
    }
    Py_ssize_t n = PyDict_GET_SIZE(given);
    PyObject* keys = PyTuple_New(n);
    PyObject* parts = PyTuple_New(n);
    PyObject* template = template_out ? PyDict_New() : NULL;
    if (!keys || !parts || (template_out && !template)) goto fail;
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *pair;
    while (i < n && PyDict_Next(given, &pos, &key, &pair)) {
        PyObject* part = part_template(pair);
        if (!part) goto fail;
        PyTuple_SET_ITEM(keys, i, Py_NewRef(key));
        PyTuple_SET_ITEM(parts, i, part);
        if (template && PyDict_SetItem(template, key, part) < 0) goto fail;
        ++i;
    }
    *keys_out = keys;
    *parts_out = parts;
    if (template_out) *template_out = template;
    return 0;
fail:
    Py_XDECREF(keys);
    Py_XDECREF(parts);
    Py_XDECREF(template);
    return -1;
}

static int expect(PyObject* value, const char* name, int (*check)(PyObject*), const char* what) {
    if (check(value)) return 1;
    PyErr_Format(PyExc_TypeError, "Recorder() argument '%s' must be %s, not %.100s", name, what,
                 Py_TYPE(value)->tp_name);
    return 0;
}

static int is_list(PyObject* o) {
    return PyList_CheckExact(o);
}
static int is_dict(PyObject* o) {
    return PyDict_CheckExact(o);
}
static int is_type(PyObject* o) {
    return PyType_Check(o) && ((PyTypeObject*)o)->tp_new != NULL;
}
static int is_any(PyObject* o) {
    (void)o;
    return 1;
}

static PyObject* recorder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static char* kwlist[] = {"node_functions",
                             "nodes",
                             "node_cls",
                             "line_functions",
                             "lines",
                             "line_interface",
                             "line_cls",
                             "members",
                             "member_cls",
                             "beam",
                             "displacement_functions",
                             "calculation_functions",
                             "model_parts",
                             "result_parts",
                             "load_cases",
                             "load_combinations",
                             "job_content_cls",
                             NULL};
    PyObject *node_functions = NULL, *nodes = NULL, *node_cls = NULL, *line_functions = NULL;
    PyObject *lines = NULL, *line_interface = NULL, *line_cls = NULL, *members = NULL;
    PyObject *member_cls = NULL, *beam = NULL, *displacement_functions = NULL;
    PyObject *calculation_functions = NULL, *model_parts = NULL, *result_parts = NULL;
    PyObject *load_cases = NULL, *load_combinations = NULL, *job_content_cls = NULL;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwargs, "|$OOOOOOOOOOOOOOOOO:Recorder", kwlist, &node_functions, &nodes,
            &node_cls, &line_functions, &lines, &line_interface, &line_cls, &members, &member_cls,
            &beam, &displacement_functions, &calculation_functions, &model_parts, &result_parts,
            &load_cases, &load_combinations, &job_content_cls))
        return NULL;
    if (PyTuple_GET_SIZE(args) != 0 || !kwargs ||
        PyDict_GET_SIZE(kwargs) != (Py_ssize_t)(sizeof(kwlist) / sizeof(kwlist[0]) - 1)) {
        PyErr_SetString(PyExc_TypeError, "Recorder() takes every one of its keyword arguments");
        return NULL;
    }
    struct {
        PyObject* value;
        const char* name;
        int (*check)(PyObject*);
        const char* what;
    } checks[] = {
        {node_functions, "node_functions", is_list, "a list"},
        {nodes, "nodes", is_list, "a list"},
        {node_cls, "node_cls", is_type, "a class"},
        {line_functions, "line_functions", is_list, "a list"},
        {lines, "lines", is_list, "a list"},
        {line_interface, "line_interface", is_any, "an object"},
        {line_cls, "line_cls", is_type, "a class"},
        {members, "members", is_dict, "a dict"},
        {member_cls, "member_cls", is_type, "a class"},
        {beam, "beam", is_any, "an object"},
        {displacement_functions, "displacement_functions", is_list, "a list"},
        {calculation_functions, "calculation_functions", is_list, "a list"},
        {load_cases, "load_cases", is_list, "a list"},
        {load_combinations, "load_combinations", is_list, "a list"},
        {job_content_cls, "job_content_cls", PyCallable_Check, "callable"},
    };
    for (size_t i = 0; i < sizeof(checks) / sizeof(checks[0]); ++i) {
        if (!expect(checks[i].value, checks[i].name, checks[i].check, checks[i].what)) return NULL;
    }
    Recorder* self = (Recorder*)type->tp_alloc(type, 0);
    if (!self) return NULL;
    self->node_functions = Py_NewRef(node_functions);
    self->nodes = Py_NewRef(nodes);
    self->node_cls = Py_NewRef(node_cls);
    self->line_functions = Py_NewRef(line_functions);
    self->lines = Py_NewRef(lines);
    self->line_interface = Py_NewRef(line_interface);
    self->line_cls = Py_NewRef(line_cls);
    self->members = Py_NewRef(members);
    self->member_cls = Py_NewRef(member_cls);
    self->beam = Py_NewRef(beam);
    self->displacement_functions = Py_NewRef(displacement_functions);
    self->calculation_functions = Py_NewRef(calculation_functions);
    self->load_cases = Py_NewRef(load_cases);
    self->load_combinations = Py_NewRef(load_combinations);
    PyObject* given_keys = NULL;
    if (parts_of(model_parts, &self->model_keys, &self->model_parts, &self->model_template) < 0 ||
        parts_of(result_parts, &given_keys, &self->result_parts, NULL) < 0) {
        Py_DECREF(self);
        return NULL;
    }
    // The results mapping has fixed keys; the parts come in their order.
    int same = PyObject_RichCompareBool(given_keys, result_keys, Py_EQ);
    Py_DECREF(given_keys);
    if (same <= 0) {
        if (same == 0)
            PyErr_SetString(PyExc_ValueError,
                            "result_parts must have the keys Forces, Displacements, Sections");
        Py_DECREF(self);
        return NULL;
    }
    // Set last: until here the recorder is not ready.
    self->job_content_cls = Py_NewRef(job_content_cls);
    return (PyObject*)self;
}

static PyMethodDef recorder_methods[] = {
    {"create_node", (PyCFunction)(void (*)(void))create_node, METH_FASTCALL,
     "create_node(x, y, z): what nodes.create(x, y, z) records and makes."},
    {"create_line", (PyCFunction)(void (*)(void))create_line, METH_FASTCALL,
     "create_line(start_node, end_node): what lines.create records and makes for a straight "
     "line."},
    {"define_as_beam", (PyCFunction)(void (*)(void))define_as_beam, METH_FASTCALL,
     "define_as_beam(line, material, css): what line.define_as_beam(material, css) records, "
     "makes and stores."},
    {"nodal_displacements", (PyCFunction)(void (*)(void))nodal_displacements, METH_FASTCALL,
     "nodal_displacements(): what results.nodal_displacements() records over all nodes."},
    {"generate_job_content", (PyCFunction)(void (*)(void))generate_job_content, METH_FASTCALL,
     "generate_job_content(): what FemoraAnalysis(model)._generate_job_content() records and "
     "returns."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject RecorderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "zandel._testing._femora_floor.Recorder",
    .tp_basicsize = sizeof(Recorder),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Recorder(**targets): the least object work of Femora's recorded operations.",
    .tp_new = recorder_new,
    .tp_dealloc = (destructor)recorder_dealloc,
    .tp_traverse = (traverseproc)recorder_traverse,
    .tp_clear = (inquiry)recorder_clear,
    .tp_methods = recorder_methods,
};

// --- the module ---

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "zandel._testing._femora_floor",
    .m_doc = "The least object work behind what Femora's operations record (test only).",
    .m_size = -1,
};

PyMODINIT_FUNC PyInit__femora_floor(void) {
    // Made once for the process; a failed attempt (out of memory) drops what it made.
    static int made = 0;
    if (!made) {
        if (make_constants() < 0) {
            drop_constants();
            return NULL;
        }
        made = 1;
    }
    if (PyType_Ready(&RecorderType) < 0) return NULL;
    PyObject* m = PyModule_Create(&floor_module);
    if (!m) return NULL;
    if (PyModule_AddObjectRef(m, "Recorder", (PyObject*)&RecorderType) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
