"""Femora's operations against their floor: the least object work their recorded output needs.

The floor (zandel._testing._femora_floor, built with the test modules) is plain C on the public C
API that makes exactly the dicts, tuples, instances and list appends that an operation records,
with every target handed over beforehand. For each operation this prints the time per operation
of ours and of the floor and their ratio: best of 7, the two taking turns in every repeat, first
with the cyclic collector paused (the main table; target ours/floor <= 1.25), then with it running
at 10^4 and 10^5 objects. The job content is timed per call of a prepared FemoraAnalysis's
_generate_job_content, n/10 calls on a model of 10^4 nodes without load cases and n/1000 calls on
one of 10^4 nodes with 2,000 load cases and 2,000 load combinations; both build their _JobContent
through the platform's Python class, whose own cost is in both figures. Then the bytes per node
and per line with its beam, ours against the
plain-Python twin of benchmarks/femora_build.py (target: ours at most the twin's), measured with
tracemalloc, and whether the collector tracks the same objects.

Before any timing the script checks that the floor records what ours records on the benchmark's
own models (tests/femora/test_femora_floor.py checks the same in CI). Misses are listed; the exit
code stays 0.
"""

import gc
import sys
import time
import tracemalloc
from pathlib import Path

from femora_build import CONCRETE, Twin

from zandel.external import femora

# The floor's wiring and the picture of what is recorded are the test suite's own.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "femora"))
from floor_wiring import floor_recorder, recorded  # noqa: E402

REPEAT = 7
MAIN_N = 10_000
PREMISE_N = 1_000
COLLECTOR_NS = (10_000, 100_000)
TARGET = 1.25
BYTES_N = 10_000
JOB_NODES = 10_000
JOB_LOADS = 2_000

# --- wiring the floor to a model ------------------------------------------------------------

# --- the operations: each setup returns the timed work, which returns what the last call did ---
#
# Ours is called as application code calls it; the floor's methods have the same call shape
# (a method looked up on an object, then called).


# What an operation needs beforehand is made by the floor for both, which is quicker and makes the
# same objects (as the premise check shows).


def make_nodes(model, n):
    create = floor_recorder(model).create_node
    for i in range(n):
        create(float(i), 0.0, 0.0)
    return model.nodes._objects


def make_lines(model, n):
    nodes = make_nodes(model, 2 * n)
    create = floor_recorder(model).create_line
    for i in range(n):
        create(nodes[2 * i], nodes[2 * i + 1])
    return model.lines._objects


def setup_nodes(model, rec, n):
    x, y, z = 1.0, 2.0, 3.0
    if rec is None:
        nodes = model.nodes

        def work():
            node = None
            for _ in range(n):
                node = nodes.create(x, y, z)
            return node
    else:

        def work():
            node = None
            for _ in range(n):
                node = rec.create_node(x, y, z)
            return node

    return work


def setup_lines(model, rec, n):
    nodes = make_nodes(model, 2 * n)
    pairs = [(nodes[2 * i], nodes[2 * i + 1]) for i in range(n)]
    if rec is None:
        lines = model.lines

        def work():
            line = None
            for a, b in pairs:
                line = lines.create(a, b)
            return line
    else:

        def work():
            line = None
            for a, b in pairs:
                line = rec.create_line(a, b)
            return line

    return work


def setup_beams(model, rec, n):
    lines = list(make_lines(model, n))
    material = model.materials.create_concrete_eurocode(**CONCRETE)
    css = model.cross_sections.create_rectangular(0.3, 0.5)
    if rec is None:

        def work():
            member = None
            for line in lines:
                member = line.define_as_beam(material, css)
            return member
    else:

        def work():
            member = None
            for line in lines:
                member = rec.define_as_beam(line, material, css)
            return member

    return work


def setup_displacements(model, rec, n):
    make_nodes(model, n)
    return model.results.nodal_displacements if rec is None else rec.nodal_displacements


def job_setup(loads):
    def setup(model, rec, calls):
        make_nodes(model, JOB_NODES)
        cases = [model.load_cases.create() for _ in range(loads)]
        kind = femora.LoadCombination.Type.ULS_1
        for case in cases:
            model.load_combinations.create(kind, {case: 1.35})
        generate = (
            femora.FemoraAnalysis(model)._generate_job_content
            if rec is None
            else rec.generate_job_content
        )

        def work():
            content = None
            for _ in range(calls):
                content = generate()
            return content

        return work

    return setup


# (label, setup(model, recorder or None, operations), operations timed for n objects)
OPERATIONS = [
    ("nodes.create", setup_nodes, lambda n: n),
    ("lines.create", setup_lines, lambda n: n),
    ("line.define_as_beam", setup_beams, lambda n: n),
    ("nodal_displacements/node", setup_displacements, lambda n: n),
    ("job content, no loads", job_setup(0), lambda n: n // 10),
    (f"job content, {JOB_LOADS:,}+{JOB_LOADS:,}", job_setup(JOB_LOADS), lambda n: n // 1000),
]


# --- the premise: the floor records what ours records ---------------------------------------


def check_premise():
    gc.disable()
    try:
        for label, setup, count in OPERATIONS:
            pictures = []
            for with_floor in (False, True):
                model = femora.Model()
                work = setup(model, floor_recorder(model) if with_floor else None, count(PREMISE_N))
                pictures.append(recorded(model, work()))
            assert pictures[0] == pictures[1], f"{label}: the floor records otherwise than ours"
    finally:
        gc.enable()
    print(f"premise checked: the floor records what ours records ({PREMISE_N:,} objects per op)")


# --- timing ---------------------------------------------------------------------------------


def timed(setup, ops, with_floor, collector):
    # The setup runs with the collector paused too: it is not measured, only waited for.
    gc.disable()
    model = femora.Model()
    try:
        work = setup(model, floor_recorder(model) if with_floor else None, ops)
        gc.collect()
        if collector:
            gc.enable()
        start = time.perf_counter_ns()
        work()
        return time.perf_counter_ns() - start
    finally:
        gc.enable()
        release(model)


def release(model):
    """Lets reference counting free the model: its lines and their collection form cycles, whose
    every dead object the next run's gc.collect() would otherwise walk first."""
    model.lines._objects.clear()
    model.lines._members.clear()


def best_per_op(setup, ops, collector):
    """(ours, floor) ns per operation, best of REPEAT, the two taking turns in every repeat."""
    best = [float("inf"), float("inf")]
    for r in range(REPEAT):
        # Each repeat swaps who goes first, so that a drift of the machine falls on both alike.
        for with_floor in (r % 2 == 1, r % 2 == 0):
            best[with_floor] = min(best[with_floor], timed(setup, ops, with_floor, collector))
    return best[0] / ops, best[1] / ops


def table(title, n, collector, misses=None):
    print(f"\n{title}")
    print(f"{'operation':28} {'ops':>7} {'ours ns/op':>12} {'floor ns/op':>12} {'ours/floor':>11}")
    for label, setup, count in OPERATIONS:
        ops = count(n)
        ours, floor = best_per_op(setup, ops, collector)
        ratio = ours / floor
        print(f"{label:28} {ops:7,} {ours:12,.0f} {floor:12,.0f} {ratio:11.2f}")
        if misses is not None and ratio > TARGET:
            misses.append(f"{label} {ratio:.2f}")


def warm_up():
    for _, setup, count in OPERATIONS:
        for with_floor in (False, True):
            timed(setup, count(1_000), with_floor, collector=True)


# --- bytes per object -----------------------------------------------------------------------


def traced_bytes(prepare, n):
    """Bytes that prepare()'s work keeps per object, as tracemalloc sees them."""
    work = prepare()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        kept = work()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    del kept
    return (after - before) / n


def node_bytes(kind, n):
    def prepare():
        x, y, z = 1.0, 2.0, 3.0
        if kind == "twin":
            create, owner = Twin().create_node, None
        else:
            owner = femora.Model()
            create = floor_recorder(owner).create_node if kind == "floor" else owner.nodes.create

        def work():
            for _ in range(n):
                create(x, y, z)
            return owner, create

        return work

    return traced_bytes(prepare, n)


def beam_bytes(kind, n):
    def prepare():
        if kind == "twin":
            owner = lines = Twin()
            nodes = Twin()
            ends = [nodes.create_node(float(i), 0.0, 0.0) for i in range(2 * n)]
            material = Twin().create_material(**CONCRETE)
            css = Twin().create_rectangular(0.3, 0.5)

            def beam(a, b):
                lines.define_as_beam(lines.create_line(a, b), material, css)
        else:
            owner = femora.Model()
            ends = make_nodes(owner, 2 * n)
            material = owner.materials.create_concrete_eurocode(**CONCRETE)
            css = owner.cross_sections.create_rectangular(0.3, 0.5)
            rec, lines = floor_recorder(owner), owner.lines

            def beam(a, b):
                if kind == "floor":
                    rec.define_as_beam(rec.create_line(a, b), material, css)
                else:
                    lines.create(a, b).define_as_beam(material, css)

        def work():
            for i in range(n):
                beam(ends[2 * i], ends[2 * i + 1])
            return owner

        return work

    return traced_bytes(prepare, n)


def bytes_table(misses):
    print(f"\nbytes per object over {BYTES_N:,} (tracemalloc): with its recorded dicts and tuples"
          " and its share of list growth")
    print(f"{'object':24} {'ours':>8} {'floor':>8} {'twin':>8} {'ours/twin':>10}")
    for label, measure in (("node", node_bytes), ("line + beam", beam_bytes)):
        ours, floor, twin = (measure(kind, BYTES_N) for kind in ("ours", "floor", "twin"))
        print(f"{label:24} {ours:8.1f} {floor:8.1f} {twin:8.1f} {ours / twin:10.3f}")
        if ours > twin:
            misses.append(f"{label} bytes {ours:.1f} > twin {twin:.1f}")


def tracking_table(misses):
    model, twin = femora.Model(), Twin()
    # Paused, so that no collection untracks a fresh tuple in one and not in the other.
    gc.disable()
    ours = (model.nodes.create(1.0, 2.0, 3.0), model.nodes._instructions._functions[0])
    twins = (twin.create_node(1.0, 2.0, 3.0), twin._instructions._functions[0])
    gc.enable()
    print(f"\n{'gc.is_tracked':24} {'ours':>8} {'twin':>8}")
    for label, pick in (("recorded dict", lambda o: o[1][1]), ("recorded tuple", lambda o: o[1]),
                        ("node", lambda o: o[0])):
        a, b = gc.is_tracked(pick(ours)), gc.is_tracked(pick(twins))
        print(f"{label:24} {a!s:>8} {b!s:>8}")
        if a != b:
            misses.append(f"{label} tracked {a} (twin {b})")


def main():
    start = time.perf_counter()
    check_premise()
    warm_up()
    misses = []
    table(f"collector paused, {MAIN_N:,} objects per op", MAIN_N, collector=False, misses=misses)
    for n in COLLECTOR_NS:
        table(f"collector running, {n:,} objects per op", n, collector=True)
    bytes_table(misses)
    tracking_table(misses)
    print(f"\ntargets: ours/floor <= {TARGET} with the collector paused; bytes ours <= twin;"
          " tracking as the twin")
    print("all targets met" if not misses else "missed: " + "; ".join(misses))
    print(f"({time.perf_counter() - start:.0f} s in all)")


if __name__ == "__main__":
    main()
