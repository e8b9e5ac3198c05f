// Documentation texts of the model and the analysis job of zandel.external.femora.
#pragma once

namespace femora::doc {

// Model
inline constexpr const char* model_init =
    R"( Femora model, which can be used as input of :class:`FemoraAnalysis`.

        Objects are created and changed through the methods of the model's interfaces (the
        properties :attr:`nodes`, :attr:`lines`, :attr:`load_cases` and so on).

        Every interface can be cast to a list, indexed and sliced, iterated, measured with len()
        and tested with ``in``.

        Usage::

            model = Model()
            n1 = model.nodes.create(0, 0, 0)
            n2 = model.nodes.create(5, 0, 0)
            line = model.lines.create(n1, n2)

            nodes = list(model.nodes)  # all nodes, in creation order
            first = model.nodes[0]  # the first node (id 1)
            others = model.nodes[1:3]  # the second and the third node
            count = len(model.nodes)  # the number of nodes
            found = n1 in model.nodes  # True
        )";
// The five kinds named here match create_point, create_vector, create_axis, create_plane and
// create_angle, so the list has to grow when a new kind is added.
inline constexpr const char* model_references =
    " Interface for creating reference points, vectors, axes, planes and angles.";
inline constexpr const char* model_materials = " Interface for creating materials. ";
inline constexpr const char* model_nodes = " Interface for creating nodes. ";
inline constexpr const char* model_cross_sections = " Interface for creating cross-sections. ";
// Beams are reached through this interface too, because a beam is a line that has been given a
// material and cross-sections.
inline constexpr const char* model_lines = " Interface for creating lines, beams, etc. ";
inline constexpr const char* model_domains = " Interface for creating domains. ";
inline constexpr const char* model_node_supports = " Interface for creating node supports. ";
inline constexpr const char* model_line_supports = " Interface for creating line supports. ";
inline constexpr const char* model_load_cases = " Interface for creating load cases. ";
inline constexpr const char* model_loads = " Interface for creating loads. ";
inline constexpr const char* model_load_combinations =
    " Interface for creating load combinations. ";
// A section has to exist before surface forces or stresses can be requested on it.
inline constexpr const char* model_sections =
    " Interface for creating sections, on which results can be obtained. ";
// The two adjacent literals are joined into one string by the compiler, so the space after "be" is
// needed to keep the words apart. Requests have to be made on the model before the analysis runs,
// because results that were not requested are not returned.
inline constexpr const char* model_results =
    " Interface for requesting results from the worker (only requested results will be "
    "returned). ";

// FemoraAnalysis
inline constexpr const char* analysis = R"(
    Perform an analysis with Femora on a worker.

    The analysis is started with :meth:`execute` and a time-out in seconds. Afterwards the
    results are read with :meth:`get_results`, the model file with :meth:`get_model_file` and the
    result file with :meth:`get_result_file`.

    Usage::

        analysis = FemoraAnalysis(model, return_model=True)
        analysis.execute(timeout=300)
        results = analysis.get_results()
        model_file = analysis.get_model_file()

    Exceptions which can be raised during calculation:

        - ExecutionError: generic error. Error message provides more information
    )";

// The two flags decide which getters have something to read. With the defaults, get_results and
// get_result_file can be used after the run, while get_model_file needs return_model = True. The
// text opens with a newline and has no summary sentence, as the class description is held in the
// separate analysis text.
inline constexpr const char* analysis_init = R"(
        :param model: Femora model.
        :param return_results: if True, an analysis is run and the result file is returned
            (default: True).
        :param return_model: if True, the Femora model file is returned (default: False).
        :param report_template: optional report template, which is added to the Femora file.
        )";

// Double quotes can stand unescaped around the keys because this is a raw string. The three keys
// are part of what callers index by, so their spelling and capitals have to match the returned
// dict.
inline constexpr const char* get_results =
    R"( Retrieve the results (only if return_results = True).

        :meth:`execute` must be called first.

        :returns: dict with the keys "Forces", "Displacements" and "Sections", each a dict of the
            requested results.
        )";

// The return value has three forms: BytesIO by default, File with as_file = True, and None when no
// file came back. Callers therefore have to test for None before reading, whichever form they
// asked for.
inline constexpr const char* get_model_file =
    R"( Retrieve the model file (only if return_model = True).

        :meth:`execute` must be called first.

        :param as_file: return as File (True) or BytesIO (default: False) ::version(v13.5.0)
        :returns: File if as_file = True, else BytesIO (default); None when no file came back.
        )";

// Depends on return_results, unlike get_model_file, which depends on return_model; otherwise the
// two texts are alike and should be edited together. This getter hands over the file as a whole,
// while get_results gives the requested values as a dict.
inline constexpr const char* get_result_file =
    R"( Retrieve the result file (only if return_results = True).

        :meth:`execute` must be called first.

        :param as_file: return as File (True) or BytesIO (default: False) ::version(v13.5.0)
        :returns: File if as_file = True, else BytesIO (default); None when no file came back.
        )";

}  // namespace femora::doc
