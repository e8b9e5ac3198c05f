"""Cost of a Femora job's content and of the result requests, with the fast paths on and off.

For a model of 10,000 nodes it times FemoraAnalysis._generate_job_content() without load cases
and with 2,000 load cases and 2,000 load combinations, and model.results.nodal_displacements()
per node. Each figure is the best of 7 rounds with the cyclic collector paused; the fast-paths-off
column comes from a second interpreter started with ZANDEL_NO_FAST_PATHS=1, the two run one
after the other three times.
"""

import gc
import json
import os
import subprocess
import sys
import time

NODES = 10_000
LOADS = 2_000
ROUNDS = 7


def build(loads):
    from zandel.external import femora

    m = femora.Model()
    for i in range(NODES):
        m.nodes.create(float(i), 0.0, 0.0)
    cases = [m.load_cases.create() for _ in range(loads)]
    for case in cases:
        m.load_combinations.create(femora.LoadCombination.Type.ULS, {case: 1.5})
    return m, femora.FemoraAnalysis(m)


def job_ns(loads, calls):
    m, analysis = build(loads)
    recorded = m._calculations.instructions._functions
    best = float("inf")
    for _ in range(ROUNDS):
        kept = []
        start = time.perf_counter_ns()
        for _ in range(calls):
            kept.append(analysis._generate_job_content())
        best = min(best, (time.perf_counter_ns() - start) / calls)
        # Each content records one more linear analysis; keep the model as it was.
        recorded.clear()
        del kept
    return best


def request_ns():
    m, _ = build(0)
    results = m.results
    instructions = results._displacement_instructions
    best = float("inf")
    for _ in range(ROUNDS):
        instructions._functions = []
        start = time.perf_counter_ns()
        results.nodal_displacements()
        best = min(best, (time.perf_counter_ns() - start) / NODES)
    return best


def measure():
    gc.disable()
    return [job_ns(0, 200), job_ns(LOADS, 20), request_ns()]


def main():
    if sys.argv[1:] == ["--measure"]:
        print(json.dumps(measure()))
        return
    on, off = [], []
    for _ in range(3):
        for env, out in (({}, on), ({"ZANDEL_NO_FAST_PATHS": "1"}, off)):
            environment = {k: v for k, v in os.environ.items() if k != "ZANDEL_NO_FAST_PATHS"}
            done = subprocess.run([sys.executable, __file__, "--measure"], check=True,
                                  capture_output=True, text=True, env=dict(environment, **env))
            out.append(json.loads(done.stdout))
    labels = [f"job content, {NODES:,} nodes",
              f"job content, +{LOADS:,} cases +{LOADS:,} combinations",
              "nodal_displacements, per node"]
    print(f"{'operation':48} {'fast ns':>10} {'no-fast ns':>11} {'ratio':>6}")
    for i, label in enumerate(labels):
        fast = min(r[i] for r in on)
        plain = min(r[i] for r in off)
        print(f"{label:48} {fast:10.0f} {plain:11.0f} {plain / fast:6.2f}")


if __name__ == "__main__":
    main()
