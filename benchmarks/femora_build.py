"""Cost of building a Femora model, per operation, against a plain-Python twin of each operation.

For N = 1,000, 10,000 and 100,000 it times creating nodes, lines, beams, node supports on beam
end nodes, line supports, domains with a mesh request, and named materials and cross-sections
with default names. The twin builds the same dicts and objects the same way, in a few lines of
Python; where its unique-name scan or its node-member search is quadratic it runs up to 10,000
only. Targets: each operation at least 3 times faster than its twin, and the time per operation at
N = 100,000 at most 2 times that at N = 1,000.
"""

import gc
import time
from abc import ABC
from enum import Enum

from zandel.errors import ModelError
from zandel.external import femora

SIZES = (1_000, 10_000, 100_000)
TWIN_QUADRATIC_LIMIT = 10_000


# --- the plain-Python twin -------------------------------------------------------------------


class Point3D:
    def __init__(self, x, y, z):
        self.x, self.y, self.z = x, y, z

    @classmethod
    def from_tuple(cls, xyz):
        return cls(xyz[0], xyz[1], xyz[2])

    def serialize(self):
        return {"x": self.x, "y": self.y, "z": self.z}


class Arc:
    def __init__(self, center, normal_vector, alpha):
        self.center, self.normal_vector, self.alpha = center, normal_vector, alpha

    def _serialize(self):
        return {"Center": Point3D.from_tuple(self.center).serialize(),
                "NormalVector": Point3D.from_tuple(self.normal_vector).serialize(),
                "Alfa": self.alpha}


class Instructions:
    def __init__(self):
        self._functions, self._properties = [], []

    def add_function(self, name, parameters):
        self._functions.append((name, parameters))


class Obj(ABC):
    def __init__(self, id_):
        self._id = id_

    @property
    def id(self):
        return self._id


class TNode(Obj):
    def __init__(self, id_, x, y, z):
        super().__init__(id_)
        self._x, self._y, self._z = x, y, z


class TNamed(Obj):
    def __init__(self, id_, name):
        super().__init__(id_)
        self._name = name

    @property
    def name(self):
        return self._name


class TLine(Obj):
    class _GeomType(Enum):
        STRAIGHT_LINE = 0
        CIRCLE_ARC = 1

    def __init__(self, id_, interface, node1, node2):
        super().__init__(id_)
        self._interface, self._node1, self._node2 = interface, node1, node2


class TMember(Obj):
    class _Type(Enum):
        BEAM = 1
        RIB = 2

    def __init__(self, line, type_):
        super().__init__(line.id)
        self._line, self._type = line, type_


class TDomain(Obj):
    def __init__(self, id_, interface):
        super().__init__(id_)
        self._interface = interface


class TProcess(Enum):
    OTHER = 0


class Twin:
    """One collection of the twin; its methods are the operations, written as the model would."""

    def __init__(self):
        self._instructions = Instructions()
        self._objects = []
        self._members = {}

    def create_node(self, x, y, z):
        self._instructions.add_function("Add", {"x": x, "y": y, "z": z})
        node = TNode(len(self._objects) + 1, x, y, z)
        self._objects.append(node)
        return node

    def create_line(self, start_node, end_node, circle_arc=None):
        arc = circle_arc if circle_arc else Arc((0.0, 0.0, 0.0), (0.0, 0.0, 0.0), 0.0)
        geom = TLine._GeomType.CIRCLE_ARC.value if circle_arc else TLine._GeomType.STRAIGHT_LINE.value
        self._instructions.add_function("Add", {
            "StartNode": start_node.id, "EndNode": end_node.id, "GeomType": geom,
            "GeomData": {"CircleArc": arc._serialize(), "EllipseArc": {
                "Center": Point3D(0, 0, 0).serialize(), "NormalVector": Point3D(0, 0, 0).serialize(),
                "Alfa": 0.0, "Ratio": 0.0, "StartAlfa": 0.0, "EndAlfa": 0.0}}})
        line = TLine(len(self._objects) + 1, self, start_node, end_node)
        self._objects.append(line)
        return line

    def define_as_beam(self, line, material, css_start, css_end=None, *, local_z_reference=None):
        params = {"MaterialIndex": material.id, "StartCrossSectionIndex": css_start.id,
                  "EndCrossSectionIndex": css_end.id if css_end else css_start.id,
                  "StartEccentricity": Point3D(0.0, 0.0, 0.0).serialize(),
                  "EndEccentricity": Point3D(0.0, 0.0, 0.0).serialize(), "LineIndex": line.id}
        self._instructions.add_function("DefineAsBeam", params)
        member = TMember(line, TMember._Type.BEAM)
        self._members[line.id] = member
        return member

    def find_node_member(self, lines, node):
        nodes = []
        for member in lines._members.values():
            nodes.append(member._line._node1)
            nodes.append(member._line._node2)
        count = nodes.count(node)
        if count == 0:
            raise ModelError("node is not part of a member (line)")
        if count >= 2:
            raise ModelError("cannot create a nodal support on a node that is part of 2 or more members")
        return list(lines._members.values())[int(nodes.index(node) / 2)]

    def create_node_support(self, lines, node, *, s=0.0, n=femora.LineSupport.NonLinearity.LINEAR):
        member = self.find_node_member(lines, node)
        self._instructions.add_function("AddNodalBeamRelative", {
            "Stiffnesses": {"x": s, "y": s, "z": s, "xx": s, "yy": s, "zz": s},
            "NonLinearity": {"x": n.value, "y": n.value, "z": n.value, "xx": n.value, "yy": n.value,
                             "zz": n.value},
            "Resistances": {"x": s, "y": s, "z": s, "xx": s, "yy": s, "zz": s},
            "NodeId": node.id, "BeamId": member.id})
        support = Obj(len(self._objects) + 1)
        self._objects.append(support)
        return support

    def create_line_support(self, member, k_x, k_y, k_z, *, n=femora.LineSupport.NonLinearity.LINEAR,
                            r=0.0):
        if member._type != TMember._Type.BEAM:
            raise ModelError("member must be of type 'beam'")
        self._instructions.add_function("AddBeamElasticFoundation", {
            "BeamId": member.id, "StiffnessesXYZ": {"x": k_x, "y": k_y, "z": k_z},
            "NonLinearityXYZ": {"x": n.value, "y": n.value, "z": n.value},
            "ResistancesXYZ": {"x": r, "y": r, "z": r}})
        support = Obj(len(self._objects) + 1)
        self._objects.append(support)
        return support

    def create_domain(self, lines, *, surface_type, thickness, material):
        self._instructions.add_function("Add", {"LineIds": [line.id for line in lines], "SurfaceAttr": {
            "Thickness": thickness, "SurfaceType": surface_type.value, "RefZId": 0, "RefXId": 0,
            "MaterialId": material.id, "ElasticFoundation": Point3D(0.0, 0.0, 0.0).serialize(),
            "NonLinearity": Point3D(0, 0, 0).serialize(),
            "Resistance": Point3D(0.0, 0.0, 0.0).serialize(), "Characteristics": 0}})
        domain = TDomain(len(self._objects) + 1, self)
        self._objects.append(domain)
        return domain

    def generate_mesh(self, domains, mesh_geometry, mesh_size, *,
                      mesh_type=femora.Domain.MeshType.UNIFORM, fit_to_point_loads=None,
                      fit_to_line_loads=None, fit_to_surface_loads=None, quad_mesh_quality=2):
        if not 1 <= quad_mesh_quality <= 6:
            raise ModelError("'quad_mesh_quality' must be in range 1-6")
        self._instructions.add_function("GenerateMeshOnSelectedDomains", {"MeshParameters": {
            "MeshSize": mesh_size, "MeshType": mesh_type.value,
            "IsFitToPointLoad": 1 if fit_to_point_loads is not None else 0,
            "FitToPointLoadValue": fit_to_point_loads if fit_to_point_loads else 0.0,
            "IsFitToLineLoad": 1 if fit_to_line_loads is not None else 0,
            "FitToLineLoadValue": fit_to_line_loads if fit_to_line_loads else 0.0,
            "IsFitToSurfaceLoad": 1 if fit_to_surface_loads is not None else 0,
            "FitToSurfaceLoadValue": fit_to_surface_loads if fit_to_surface_loads else 0.0,
            "MeshGeometryType": mesh_geometry.value, "QuadMeshQuality": quad_mesh_quality},
            "DomainIds": [d.id for d in domains]})

    def _unique(self, name, what):
        id_ = len(self._objects) + 1
        name = name if name else str(id_)
        for o in self._objects:
            if o.name == name:
                raise ModelError(f"{what} with name '{name}' already exists")
        return id_, name

    def create_material(self, *, e_x, e_y=None, e_z=None, nu_x, nu_y=None, nu_z=None, alpha_x=0.0,
                        alpha_y=None, alpha_z=None, rho, f_ck, gamma_c, alpha_cc, phi_t=0.0,
                        material_code=None, name=None):
        id_, name = self._unique(name, "Material")
        self._instructions.add_function("AddConcrete_EuroCode", {
            "NationalDesignName": "", "MaterialDesignName": material_code if material_code else "",
            "Name": name, "FillColour": 0, "ContourColour": 0, "Ex": e_x,
            "Ey": e_y if e_y is not None else e_x, "Ez": e_z if e_z is not None else e_x,
            "Nux": nu_x, "Nuy": nu_y if nu_y is not None else nu_x,
            "Nuz": nu_z if nu_z is not None else nu_x, "Alfax": alpha_x,
            "Alfay": alpha_y if alpha_y is not None else alpha_x,
            "Alfaz": alpha_z if alpha_z is not None else alpha_x, "Rho": rho, "Fck": f_ck,
            "GammaC": gamma_c, "Alfacc": alpha_cc, "Fit": phi_t})
        material = TNamed(id_, name)
        self._objects.append(material)
        return material

    def create_rectangular(self, width, height, *, process=TProcess.OTHER, name=None):
        id_, name = self._unique(name, "Cross-section")
        self._instructions.add_function("AddRectangular",
                                        {"Name": name, "b": width, "h": height, "Process": process.value})
        css = TNamed(id_, name)
        self._objects.append(css)
        return css


# --- the scenarios: (setup, work) for our module and for the twin ----------------------------


def ours():
    lines = femora.LineInterface()
    return {"nodes": femora.NodeInterface(), "lines": lines, "materials": femora.MaterialInterface(),
            "css": femora.CrossSectionInterface(), "domains": femora.DomainInterface(),
            "node_supports": femora.NodeSupportInterface(lines),
            "line_supports": femora.LineSupportInterface()}


def twin():
    lines = Twin()
    return {"nodes": Twin(), "lines": lines, "materials": Twin(), "css": Twin(), "domains": Twin(),
            "node_supports": Twin(), "line_supports": Twin()}


CONCRETE = dict(e_x=3.0e7, nu_x=0.2, rho=2500.0, f_ck=30e3, gamma_c=1.5, alpha_cc=1.0)


def scenario_nodes(m, n, is_twin):
    create = m["nodes"].create_node if is_twin else m["nodes"].create
    def work():
        for i in range(n):
            create(float(i), 0.0, 0.0)
    return work


def _lines_setup(m, n, is_twin):
    nodes = scenario_nodes(m, 2 * n, is_twin)
    nodes()
    node_list = m["nodes"]._objects
    create = m["lines"].create_line if is_twin else m["lines"].create
    return node_list, create


def scenario_lines(m, n, is_twin):
    node_list, create = _lines_setup(m, n, is_twin)
    def work():
        for i in range(n):
            create(node_list[2 * i], node_list[2 * i + 1])
    return work


def _beams_setup(m, n, is_twin):
    scenario_lines(m, n, is_twin)()
    if is_twin:
        material = m["materials"].create_material(**CONCRETE)
        css = m["css"].create_rectangular(0.3, 0.5)
    else:
        material = m["materials"].create_concrete_eurocode(**CONCRETE)
        css = m["css"].create_rectangular(0.3, 0.5)
    return m["lines"]._objects, material, css


def scenario_beams(m, n, is_twin):
    lines, material, css = _beams_setup(m, n, is_twin)
    define = m["lines"].define_as_beam
    def work():
        for line in lines:
            define(line, material, css)
    return work


def scenario_node_supports(m, n, is_twin):
    scenario_beams(m, n, is_twin)()
    starts = [line._node1 for line in m["lines"]._objects]
    if is_twin:
        lines, create = m["lines"], m["node_supports"].create_node_support
        def work():
            for node in starts:
                create(lines, node)
    else:
        create = m["node_supports"].create_relative_to_member
        def work():
            for node in starts:
                create(node)
    return work


def scenario_line_supports(m, n, is_twin):
    scenario_beams(m, n, is_twin)()
    members = list(m["lines"]._members.values())
    create = m["line_supports"].create_line_support if is_twin else m["line_supports"].create_on_member
    def work():
        for member in members:
            create(member, 1000.0, 1000.0, 1000.0)
    return work


def scenario_domains(m, n, is_twin):
    scenario_lines(m, 4, is_twin)()
    boundary = m["lines"]._objects[:4]
    if is_twin:
        material = m["materials"].create_material(**CONCRETE)
        domains = m["domains"]
        def work():
            for _ in range(n):
                d = domains.create_domain(boundary, surface_type=femora.Domain.SurfaceType.PLATE,
                                          thickness=0.2, material=material)
                domains.generate_mesh([d], femora.Domain.MeshGeometry.QUAD, 0.5)
    else:
        material = m["materials"].create_concrete_eurocode(**CONCRETE)
        create = m["domains"].create
        def work():
            for _ in range(n):
                d = create(boundary, surface_type=femora.Domain.SurfaceType.PLATE, thickness=0.2,
                           material=material)
                d.generate_mesh(femora.Domain.MeshGeometry.QUAD, 0.5)
    return work


def scenario_materials(m, n, is_twin):
    create = m["materials"].create_material if is_twin else m["materials"].create_concrete_eurocode
    def work():
        for _ in range(n):
            create(**CONCRETE)
    return work


def scenario_cross_sections(m, n, is_twin):
    create = m["css"].create_rectangular
    def work():
        for _ in range(n):
            create(0.3, 0.5)
    return work


SCENARIOS = [
    ("nodes", scenario_nodes, False),
    ("lines", scenario_lines, False),
    ("beams (define_as_beam)", scenario_beams, False),
    ("node supports", scenario_node_supports, True),
    ("line supports", scenario_line_supports, False),
    ("domains + mesh request", scenario_domains, False),
    ("named materials", scenario_materials, True),
    ("cross-sections", scenario_cross_sections, True),
]


def per_op_ns(scenario, n, is_twin, repeat, collector=True):
    best = float("inf")
    for _ in range(repeat):
        work = scenario(twin() if is_twin else ours(), n, is_twin)
        gc.collect()
        if not collector:
            gc.disable()
        try:
            start = time.perf_counter()
            work()
            best = min(best, time.perf_counter() - start)
        finally:
            gc.enable()
    return best / n * 1e9


def main():
    repeats = {1_000: 9, 10_000: 3, 100_000: 1}
    # The last two columns repeat the growth with the cyclic collector paused during the timed
    # loop: what remains there is the operation itself, the rest is the collector walking a
    # larger heap (which the twin pays alike).
    print(f"{'operation':24} {'N':>8} {'ours ns/op':>11} {'twin ns/op':>11} {'twin/ours':>10}"
          f" {'ours N/1k':>10} {'twin N/1k':>10} {'no-gc N/1k':>11}")
    failures = []
    for label, scenario, quadratic in SCENARIOS:
        base = twin_base = quiet_base = None
        for n in SIZES:
            t_ours = per_op_ns(scenario, n, False, repeats[n])
            t_quiet = per_op_ns(scenario, n, False, repeats[n], collector=False)
            base = base or t_ours
            quiet_base = quiet_base or t_quiet
            if quadratic and n > TWIN_QUADRATIC_LIMIT:
                t_twin = None
            else:
                t_twin = per_op_ns(scenario, n, True, repeats[n])
            growth = t_ours / base
            twin_base = twin_base or t_twin
            twin_growth = f"{t_twin / twin_base:10.2f}" if t_twin else f"{'-':>10}"
            speedup = t_twin / t_ours if t_twin else None
            if speedup is not None and speedup < 3:
                failures.append(f"{label} at N={n}: {speedup:.2f}x faster than the twin")
            if growth > 2:
                failures.append(f"{label} at N={n}: {growth:.2f}x the time per op at N=1,000")
            twin_text = f"{t_twin:11.0f}" if t_twin else f"{'-':>11}"
            speed_text = f"{speedup:10.1f}" if speedup else f"{'-':>10}"
            print(f"{label:24} {n:8,} {t_ours:11.0f} {twin_text} {speed_text} {growth:10.2f}"
                  f" {twin_growth} {t_quiet / quiet_base:11.2f}")
    print("targets: twin/ours >= 3, ours N/1k <= 2")
    print("all targets met" if not failures else "missed: " + "; ".join(failures))


if __name__ == "__main__":
    main()
