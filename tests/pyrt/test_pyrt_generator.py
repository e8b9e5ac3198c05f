"""The toolkit's generator type, compared call by call with the interpreter's own generators.

The probe makes a toolkit generator around a step function; `toolkit(body)` steps a real
Python generator running `body` inside it, so every body below runs once as a Python
generator and once behind the toolkit's protocol handling, and both must answer alike.
"""

import collections.abc
import gc
import sys
import weakref

import pytest

from zandel._testing import _pyrt_probe


def toolkit(body, *args):
    """The toolkit generator whose steps are those of body(me, *args)."""
    inner = None

    def step(sent, thrown):
        try:
            value = inner.throw(thrown) if thrown is not None else inner.send(sent)
        except StopIteration:
            return ()
        return (value,)

    outer = _pyrt_probe.generator(step, body.__name__, body.__qualname__)
    inner = body(lambda: outer, *args)
    return outer


def python(body, *args):
    """body(me, *args) as the interpreter runs it; me() is the generator itself."""
    holder = []
    gen = body(lambda: holder[0], *args)
    holder.append(gen)
    return gen


def counter(me):
    for i in range(3):
        yield i


def echo(me):
    sent = yield "ready"
    while True:
        sent = yield ("got", sent)


def catcher(me):
    for i in range(3):
        try:
            yield i
        except KeyError as e:
            yield ("caught", e.args)


def stubborn(me):
    # Ignores the first GeneratorExit only, so that the Python generator that toolkit() steps
    # inside is not stubborn again when it is dropped in its turn.
    ignored = False
    while True:
        try:
            yield 1
        except GeneratorExit:
            if ignored:
                raise
            ignored = True


def quitter(me):
    try:
        yield 1
    except (ValueError, GeneratorExit):
        return
    yield 2


def failing(me):
    yield 1
    raise KeyError("inside")


def reentrant(me):
    yield 1
    yield next(me())


def traceback_object():
    try:
        raise OSError("marker")
    except OSError as e:
        return e.__traceback__


TB = traceback_object()


def outcome(gen, op):
    """What one call ("next", "list(g)", or a method call, "close" meaning close()) gives."""
    if op == "next":
        code = "next(g)"
    elif op.startswith("list("):
        code = op
    else:
        code = "g." + (op if "(" in op else op + "()")
    try:
        value = eval(code, {"g": gen, "TB": TB})
    except BaseException as e:  # noqa: B902 - GeneratorExit is one of the outcomes
        chain, tb = [], e.__traceback__
        while tb is not None:
            chain.append(tb)
            tb = tb.tb_next
        cause = type(e.__cause__).__name__ if e.__cause__ is not None else None
        result = ("raised", type(e).__name__, str(e), cause, TB in chain)
    else:
        result = ("value", value)
    return result, gen.gi_running, gen.gi_suspended


SEQUENCES = [
    (counter, "next next next next next send(None)"),
    (counter, "send(1) send(None) send(2) list(g) send(1) next"),
    (counter, "throw(KeyError) next close"),
    (counter, "next throw(KeyError('k')) next"),
    (counter, "next throw(ValueError,'v') send(None)"),
    (counter, "next throw(ValueError,('a',2))"),
    (counter, "next throw(LookupError,KeyError('z'))"),
    (counter, "next throw(KeyError('k'),'v') next"),
    (counter, "next throw(1) throw(int) next"),
    (counter, "throw() throw(1,2,3,4) next"),
    (counter, "next throw(ValueError,None,5) next"),
    (counter, "next throw(ValueError,None,TB)"),
    (counter, "next throw(ValueError('x'),None,TB)"),
    (counter, "next throw(StopIteration) next"),
    (counter, "throw(StopIteration) next"),
    (counter, "next throw(GeneratorExit) next"),
    (counter, "close next close"),
    (counter, "next close next send(1) throw(KeyError) close"),
    (counter, "list(g) throw(KeyError) close send(None)"),
    (echo, "next send(5) send('x') close send(1)"),
    (echo, "send('early') next send(None)"),
    (catcher, "next throw(KeyError,'a') next throw(ValueError) next"),
    (catcher, "next throw(KeyError) throw(KeyError) next next"),
    (catcher, "throw(KeyError) next"),
    (stubborn, "close next close"),
    (stubborn, "next close next throw(GeneratorExit)"),
    (quitter, "next close next"),
    (quitter, "next throw(ValueError) next"),
    (quitter, "next throw(GeneratorExit) next"),
    (failing, "next next next"),
    (failing, "next send(3) close"),
    (reentrant, "next next next"),
]


@pytest.mark.parametrize("body, ops", SEQUENCES, ids=[f"{b.__name__}: {o}" for b, o in SEQUENCES])
def test_call_sequences_answer_as_python_generators(body, ops):
    ours, theirs = toolkit(body), python(body)
    for op in ops.split():
        assert outcome(ours, op) == outcome(theirs, op), op


def test_a_stop_iteration_leaving_the_body_becomes_a_runtime_error():
    def step(sent, thrown):
        raise StopIteration("early")

    def python_twin():
        raise StopIteration("early")
        yield

    for gen in (_pyrt_probe.generator(step), python_twin()):
        with pytest.raises(RuntimeError, match="^generator raised StopIteration$") as raised:
            next(gen)
        assert isinstance(raised.value.__cause__, StopIteration)
        assert raised.value.__context__ is raised.value.__cause__
        assert raised.value.__suppress_context__
        assert list(gen) == []


def test_a_generator_dropped_while_suspended_is_closed(monkeypatch):
    def cleaning(me, log):
        try:
            yield 1
        finally:
            log.append("closed")

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: unraisable.append(
        (type(u.exc_value).__name__, str(u.exc_value), u.object.__qualname__)))
    logs = {}
    for make in (toolkit, python):
        log = logs[make] = []
        started, fresh = make(cleaning, log), make(cleaning, log)
        next(started)
        del started, fresh
        gc.collect()
        dropped = make(stubborn)
        next(dropped)
        del dropped
        gc.collect()
    assert logs[toolkit] == logs[python] == ["closed"]
    ignored = ("RuntimeError", "generator ignored GeneratorExit", "stubborn")
    assert unraisable == [ignored, ignored]


def test_protocol_and_introspection_as_for_a_python_generator():
    ours, theirs = toolkit(counter), python(counter)
    assert isinstance(ours, collections.abc.Generator)
    assert iter(ours) is ours and type(ours).__name__ == type(theirs).__name__ == "generator"
    assert (ours.__name__, ours.__qualname__) == (theirs.__name__, theirs.__qualname__)
    assert repr(ours) == f"<generator object counter at {id(ours):#x}>"
    assert weakref.ref(ours)() is ours
    ours.__qualname__ = "Renamed.counter"
    assert repr(ours).startswith("<generator object Renamed.counter at ")
    for gen in (ours, theirs):
        for attribute in ("__name__", "__qualname__"):
            with pytest.raises(TypeError, match=f"^{attribute} must be set to a string object$"):
                setattr(gen, attribute, 1)
    with pytest.raises(TypeError):
        type(ours)()


def test_cycles_through_the_body_are_collected():
    def holding(me, box):
        box.append(me())  # the generator reaches itself through its own body
        yield 1

    box = []
    gen = toolkit(holding, box)
    next(gen)
    ref = weakref.ref(gen)
    del gen, box
    gc.collect()
    assert ref() is None
