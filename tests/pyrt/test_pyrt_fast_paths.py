"""The off switch of the fast paths: with ZANDEL_NO_FAST_PATHS=1 at import every module takes its
ordinary path, and a representative operation of each module gives what it gives with them on.

Each side runs in a fresh interpreter, since the switch is read once, when a module starts."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent(
    r'''
    import json
    import xml.etree.ElementTree as ET

    from zandel._testing import _pyrt_probe
    from zandel.external import _ortelo, femora
    from zandel.external.sectrix import sectrix

    def outcome(operation):
        try:
            return repr(operation())
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    def femora_model():
        lines = femora.LineInterface()
        nodes, materials = femora.NodeInterface(), femora.MaterialInterface()
        css, supports = femora.CrossSectionInterface(), femora.NodeSupportInterface(lines)
        a, b, c = (nodes.create(i, 0, 0) for i in range(3))
        concrete = dict(e_x=3.0e7, nu_x=0.2, rho=2500, f_ck=30000, gamma_c=1.5, alpha_cc=1.0)
        material = materials.create_concrete_eurocode(**concrete, name="C30")
        section = css.create_rectangular(0.3, 0.5)
        for start, end in ((a, b), (b, c)):
            lines.create(start, end).define_as_beam(material, section)
        supports.create_relative_to_member(a)
        out = [outcome(lambda: supports.create_relative_to_member(b))]
        out.append(outcome(lambda: materials.create_concrete_eurocode(**concrete, name="C30")))
        # A class changed midway: what was learnt about it must not outlive the change.
        femora.Node.extra = 1
        nodes.create(9, 9, 9)
        del femora.Node.extra
        for collection in (nodes, materials, css, lines, supports):
            out.append(repr(collection._serialize()))
        out.append(repr(femora.Domain.MeshType.UNIFORM.value))
        return out

    class Session:
        def __init__(self):
            self.ops = []

        def _execute(self, op):
            self.ops.append(op)
            return {"ret": len(self.ops)}

    class Reshaping(_ortelo._OrteloConnection):
        def _reshape(self, out, ret):
            return ("reshaped", ret)

    def ortelo_calls():
        out = []
        for cls in (_ortelo._OrteloConnection, Reshaping):
            connection = cls(worker_kind="fast-paths", timeout=5)
            connection._session = Session()
            proxy = connection._decode({"__handle__": 7})
            item = proxy.Item
            out += [outcome(lambda: item(1)), outcome(lambda: proxy.Item(2, "x"))]
            proxy.Layer = 5
            out.append(outcome(lambda: proxy._missing))
            out.append(repr(connection._session.ops))
        return out

    def sectrix_results():
        doc = ET.fromstring(
            "<S><SectionId>1</SectionId><ExtremeResults><Extreme><Checks/></Extreme>"
            "</ExtremeResults></S>")
        section = sectrix.SectrixOutputFileParser.SectionResult(1, doc)
        return [outcome(section.extremes), outcome(section.shear)]

    def toolkit_calls():
        f = _pyrt_probe.make_function("(a, *, b=1)", "f")
        first = f(0)
        f.__kwdefaults__["b"] = 2
        before = _pyrt_probe.global_value()
        _pyrt_probe.TARGET = "replaced"
        return [repr((first, f(0), before, _pyrt_probe.global_value()))]

    print(json.dumps({
        "fast": _pyrt_probe.fast_paths_enabled(),
        "femora": femora_model(),
        "ortelo": ortelo_calls(),
        "sectrix": sectrix_results(),
        "toolkit": toolkit_calls(),
    }))
    '''
)


def run(switch):
    env = dict(os.environ)
    env.pop("ZANDEL_NO_FAST_PATHS", None)
    if switch is not None:
        env["ZANDEL_NO_FAST_PATHS"] = switch
    done = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def both_ways():
    return run(None), run("1")


def test_the_switch_turns_the_fast_paths_off(both_ways):
    on, off = both_ways
    assert (on["fast"], off["fast"]) == (True, False)


@pytest.mark.parametrize("module", ["femora", "ortelo", "sectrix", "toolkit"])
def test_each_module_gives_the_same_results_both_ways(both_ways, module):
    on, off = both_ways
    assert on[module] == off[module]
    assert not any(entry.startswith("SystemError") for entry in on[module])


@pytest.mark.parametrize("value, fast", [("0", True), ("", True), ("1", False)])
def test_only_a_set_switch_counts(value, fast):
    code = "from zandel._testing import _pyrt_probe; print(_pyrt_probe.fast_paths_enabled())"
    env = dict(os.environ, ZANDEL_NO_FAST_PATHS=value)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.stdout.strip() == str(fast), done.stderr
