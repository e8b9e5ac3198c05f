"""The floor module wired to a model, and a comparable picture of what femora records: shared by
tests/femora/test_femora_floor.py and benchmarks/femora_floor.py, which set the floor's output
against ours."""

import gc

from zandel._testing import _femora_floor
from zandel.external import femora
from zandel.external.external_program import _JobContent

MODEL_PARTS = {
    "References": "_references",
    "Materials": "_materials",
    "Nodes": "_nodes",
    "CrossSections": "_cross_sections",
    "Lines": "_lines",
    "Domains": "_domains",
    "NodesSupports": "_node_supports",
    "LineSupports": "_line_supports",
    "LoadCases": "_load_cases",
    "Loads": "_loads",
    "LoadCombinations": "_load_combinations",
}


def pair(instructions):
    return instructions._functions, instructions._properties


def floor_recorder(model):
    parts = {key: pair(getattr(model, attr)._instructions) for key, attr in MODEL_PARTS.items()}
    parts["Calculation"] = pair(model._calculations.instructions)
    results = model.results
    return _femora_floor.Recorder(
        node_functions=model.nodes._instructions._functions,
        nodes=model.nodes._objects,
        node_cls=femora.Node,
        line_functions=model.lines._instructions._functions,
        lines=model.lines._objects,
        line_interface=model.lines,
        line_cls=femora.Line,
        members=model.lines._members,
        member_cls=femora.Member,
        beam=femora.Member._Type.BEAM,
        displacement_functions=results._displacement_instructions._functions,
        calculation_functions=model._calculations.instructions._functions,
        model_parts=parts,
        result_parts={
            "Forces": pair(results._force_instructions),
            "Displacements": pair(results._displacement_instructions),
            "Sections": pair(model.sections._instructions),
        },
        load_cases=model.load_cases._objects,
        load_combinations=model.load_combinations._objects,
        job_content_cls=_JobContent,
    )


def describe(value, seen):
    """A comparable picture of a value: containers with their tracking, key order and sharing
    (a container met again shows as a back-reference), model objects by class and identifier."""
    if isinstance(value, (dict, list, tuple)):
        if id(value) in seen:
            return ("again", seen[id(value)])
        seen[id(value)] = len(seen)
        items = value.items() if isinstance(value, dict) else enumerate(value)
        return (type(value), gc.is_tracked(value), [(k, describe(v, seen)) for k, v in items])
    if isinstance(value, femora.Object):
        return (type(value), value._id)
    if isinstance(value, femora._Interface):
        return type(value)
    return (type(value), value)


def describe_object(obj, seen):
    return (type(obj), gc.is_tracked(obj), [(k, describe(v, seen)) for k, v in vars(obj).items()])


def recorded(model, returned):
    """Everything the measured operations write, and what the last one returned."""
    seen = {}
    lists = {
        "nodes": model.nodes._instructions,
        "lines": model.lines._instructions,
        "displacements": model.results._displacement_instructions,
        "calculation": model._calculations.instructions,
    }
    picture = {key: describe(pair(il), seen) for key, il in lists.items()}
    picture["node objects"] = [describe_object(o, seen) for o in model.nodes._objects]
    picture["line objects"] = [describe_object(o, seen) for o in model.lines._objects]
    picture["members"] = [(k, describe_object(m, seen)) for k, m in model.lines._members.items()]
    if isinstance(returned, _JobContent):
        picture["returned"] = (type(returned), describe(returned.to_dict(), seen))
    elif isinstance(returned, femora.Object):
        picture["returned"] = describe_object(returned, seen)
    else:
        picture["returned"] = returned
    return picture
