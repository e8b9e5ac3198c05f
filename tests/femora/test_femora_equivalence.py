"""The shortcuts taken for untouched classes give what the ordinary calls give."""

from femora_support import run_isolated

SCRIPT = """
import json
from zandel.external import femora as f

def build():
    lines = f.LineInterface()
    c = dict(refs=f.ReferenceInterface(), mats=f.MaterialInterface(), nodes=f.NodeInterface(),
             css=f.CrossSectionInterface(), lines=lines, domains=f.DomainInterface(),
             ns=f.NodeSupportInterface(lines), ls=f.LineSupportInterface())
    up = c["refs"].create_vector((0, 0, 0), (0, 0, 1))
    m1 = c["mats"].create_concrete_eurocode(e_x=1, nu_x=0.2, rho=2, f_ck=3, gamma_c=1.5,
                                            alpha_cc=1)
    m2 = c["mats"].add_from_catalog("S235", f.Material.DesignCode.EURO_CODE)
    s1 = c["css"].create_rectangular(0.3, 0.5, process=f.CrossSection.Process.ROLLED)
    s2 = c["css"].create_circular(0.2)
    n = [c["nodes"].create(i, i * 0.5, 0) for i in range(6)]
    l1 = lines.create(n[0], n[1])
    l2 = lines.create(n[1], n[2], f.CircleArc((1, 0, 0), (0, 0, 1), 0.5))
    l3 = lines.create(n[3], n[4])
    b1 = l1.define_as_beam(m1, s1, s2, local_z_reference=up)
    b3 = l3.define_as_beam(m2, s2)
    l2.define_as_beam(m1, s1)
    l3.split_by_number(2)
    c["ns"].create_relative_to_member(n[0], stiffness_x=1,
                                      non_linearity_z=f.LineSupport.NonLinearity.TENSION_ONLY)
    c["ns"].create_relative_to_member(n[4])
    for bad in (n[1], n[5]):
        try:
            c["ns"].create_relative_to_member(bad)
        except f.ModelError as e:
            print("refused", e)
    c["ls"].create_on_member(b1, 1, 2, 3)
    d = c["domains"].create([l1, l2, l3], surface_type=f.Domain.SurfaceType.SHELL,
                            thickness=0.2, material=m1)
    d.generate_mesh(f.Domain.MeshGeometry.QUAD, 0.5, fit_to_point_loads=0)
    d.set_eccentricity(f.Domain.EccentricityType.ONE_WAY, ecc_1=1, ecc_2=2, p1=(0, 0, 0),
                       p2=[1, 2, 3])
    try:
        c["css"].create_circular(0.1, name="1")
    except f.ModelError as e:
        print("refused", e)
    records = {k: v._serialize() for k, v in c.items()}
    shapes = {k: [sorted((a, type(v).__name__) for a, v in vars(o).items()) for o in v]
              for k, v in c.items()}
    shapes["members"] = [sorted(vars(m)) for m in lines._members.values()]
    return json.dumps([records, shapes], sort_keys=False, default=repr)

fast = build()
if TOUCH:
    for cls in (f._Point3D, f.CircleArc, f.Node, f.Material, f.CrossSection, f.Line, f.Member,
                f.Domain, f.NodeSupport, f.LineSupport, f.LineSupport.NonLinearity,
                f.Domain.MeshType, f.Material.DesignCode, f.Line._GeomType):
        cls.touched = True  # any change to a class turns its shortcuts off
slow = build()
print("same" if fast == slow else "DIFFERENT\\n" + fast + "\\n" + slow)
"""


def test_shortcuts_and_ordinary_calls_agree():
    touched = run_isolated("TOUCH = True\n" + SCRIPT)
    untouched = run_isolated("TOUCH = False\n" + SCRIPT)
    assert touched.stdout.splitlines()[-1] == "same", touched.stdout + touched.stderr
    assert touched.stdout == untouched.stdout
    assert touched.stdout.count("refused") == 6 and "2 or more members" in touched.stdout
