"""Femora: a small portal frame on a slab, recorded as the instruction lists the worker receives.

The collections are wired as the model wires them: the node supports consult the lines. At the
end a cantilever, built through the Model, runs as an analysis job on the in-process worker.
"""

import base64
import json

from zandel.external import femora
from zandel.external.external_program import job_worker


def build():
    references = femora.ReferenceInterface()
    materials = femora.MaterialInterface()
    nodes = femora.NodeInterface()
    cross_sections = femora.CrossSectionInterface()
    lines = femora.LineInterface()
    domains = femora.DomainInterface()
    node_supports = femora.NodeSupportInterface(lines)
    line_supports = femora.LineSupportInterface()

    concrete = materials.create_concrete_eurocode(
        e_x=3.3e7, nu_x=0.2, rho=2500, f_ck=30e3, gamma_c=1.5, alpha_cc=1.0, name="C30/37")
    steel = materials.add_from_catalog("S235", femora.Material.DesignCode.EURO_CODE)
    column = cross_sections.create_rectangular(0.3, 0.3, name="column")
    girder = cross_sections.create_rectangular(0.3, 0.6)
    up = references.create_vector((0, 0, 0), (0, 0, 1))

    a, b = nodes.create(0, 0, 0), nodes.create(6, 0, 0)
    c, d = nodes.create(0, 0, 4), nodes.create(6, 0, 4)
    left, right, top = lines.create(a, c), lines.create(b, d), lines.create(c, d)
    for line in (left, right):
        line.define_as_beam(concrete, column)
    beam = top.define_as_beam(steel, girder, local_z_reference=up)
    top.split_by_number(4)

    for foot in (a, b):
        node_supports.create_relative_to_member(foot, stiffness_x=1e10, stiffness_y=1e10,
                                                stiffness_z=1e10)
    line_supports.create_on_member(beam, 0.0, 0.0, 5e3)

    corners = [nodes.create(x, y, 0) for x, y in ((0, 0), (6, 0), (6, 6), (0, 6))]
    edges = [lines.create(corners[i], corners[(i + 1) % 4]) for i in range(4)]
    slab = domains.create(edges, surface_type=femora.Domain.SurfaceType.PLATE, thickness=0.2,
                          material=concrete)
    slab.generate_mesh(femora.Domain.MeshGeometry.QUAD, 0.5)
    slab.set_eccentricity(femora.Domain.EccentricityType.TOP_ALIGNED)

    return {"References": references, "Materials": materials, "Nodes": nodes,
            "CrossSections": cross_sections, "Lines": lines, "Domains": domains,
            "NodesSupports": node_supports, "LineSupports": line_supports}


def load_and_request(collections):
    """Loads on the slab and the girder, one combination, and the results the job is to return."""
    slab = collections["Domains"][0]
    girder = list(collections["Lines"]._members.values())[-1]
    load_cases, loads = femora.LoadCaseInterface(), femora.LoadInterface()
    combinations, sections = femora.LoadCombinationInterface(), femora.SectionInterface()
    results = femora.ResultInterface(collections["Nodes"], collections["NodesSupports"],
                                     collections["Lines"], sections)

    dead, live = load_cases.create("dead"), load_cases.create("live")
    loads.create_domain_self_weight(dead, slab)
    loads.create_beam_self_weight(dead, girder)
    loads.create_domain_constant(live, slab, (0.0, 0.0, -5.0))
    uls = combinations.create(femora.LoadCombination.Type.ULS, {dead: 1.35, live: 1.5}, name="ULS")
    sections.create((0, 3, 0), (6, 3, 0), (0, 1, 0), name="mid-span")

    results.nodal_displacements()
    results.nodal_support_forces()
    results.line_forces(by_load_case=False)
    results.section_surface_forces(None, [uls])
    results.section_surface_stresses(None, [uls])
    return {"LoadCases": load_cases, "Loads": loads, "LoadCombinations": combinations}, results


def main():
    collections = build()
    for key, collection in collections.items():
        recorded = collection._serialize()
        print(f"{key}: {len(collection)} objects, {len(recorded['Functions'])} functions, "
              f"{len(recorded['Properties'])} properties")
    lines = collections["Lines"]._serialize()
    print("Lines, last two functions:", json.dumps(lines["Functions"][-2:]))
    print("Lines, properties:", json.dumps(lines["Properties"]))
    print("NodesSupports:", json.dumps(collections["NodesSupports"]._serialize()["Functions"][0]))
    print("Domains:", json.dumps(collections["Domains"]._serialize()["Functions"][1:]))

    loading, results = load_and_request(collections)
    for key, collection in loading.items():
        print(f"{key}: {len(collection)} objects, "
              f"{len(collection._serialize()['Functions'])} functions")
    print("LoadCombinations:", json.dumps(loading["LoadCombinations"]._serialize()["Functions"]))
    for key, recorded in results._serialize().items():
        print(f"Results, {key}: {len(recorded['Functions'])} functions")

    analyse()


def femora_worker(job):
    """Plays Femora on a worker: reports what it got and answers with results and both files."""
    content = job["content"]
    model, requests = content["Model"], content["Results"]
    print(f"  worker got {content['command']!r}: {len(model['Nodes']['Functions'])} nodes, "
          f"{len(model['Calculation']['Functions'])} analysis, load cases {requests['LoadCases']}, "
          f"combinations {requests['LoadCombinations']}")
    return {"Forces": {}, "Displacements": {"2": {"uz": -0.0042}}, "Sections": {},
            "ModelFile": base64.b64encode(b"femora model").decode(),
            "ResultFile": base64.b64encode(b"femora results").decode()}


def analyse():
    """A cantilever through the Model, run as an analysis job by the in-process worker."""
    model = femora.Model()
    fixed, tip = model.nodes.create(0, 0, 0), model.nodes.create(5, 0, 0)
    steel = model.materials.add_from_catalog("S235", femora.Material.DesignCode.EURO_CODE)
    css = model.cross_sections.create_rectangular(0.2, 0.4)
    beam = model.lines.create(fixed, tip).define_as_beam(steel, css)
    model.node_supports.create_relative_to_member(
        fixed, stiffness_x=1e10, stiffness_y=1e10, stiffness_z=1e10, stiffness_xx=1e10,
        stiffness_yy=1e10, stiffness_zz=1e10)
    dead = model.load_cases.create("dead")
    model.loads.create_beam_self_weight(dead, beam)
    model.load_combinations.create(femora.LoadCombination.Type.ULS, {dead: 1.35}, name="ULS")
    model.results.nodal_displacements([tip])

    with job_worker("femora", femora_worker):
        analysis = femora.FemoraAnalysis(model, return_model=True)
        analysis.execute(timeout=60)
    print("Analysis results:", json.dumps(analysis.get_results()))
    print(f"Analysis files: model {analysis.get_model_file().getvalue()!r}, "
          f"result {analysis.get_result_file(as_file=True).getvalue_binary()!r}")


if __name__ == "__main__":
    main()
