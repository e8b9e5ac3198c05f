"""Cost of calling a toolkit method against an equivalent Python `def` method and a builtin
method, measured side by side in one run.

Needs the test-only module zandel._testing._pyrt_probe (`make benchmarks` builds it).
"""

import timeit

from zandel._testing import _pyrt_probe as probe


class PyPlain:
    def echo(self, value, *, scale: float = 1.0):
        return value

    def nothing(self):
        return None


def best_ns(stmt, namespace, number=1_000_000, repeat=7):
    timer = timeit.Timer(stmt, globals=namespace)
    return min(timer.repeat(repeat=repeat, number=number)) / number * 1e9


def main():
    ns = {"ours": probe.Plain(), "twin": PyPlain(), "d": {1: 2}, "s": "a,b"}
    rows = [
        ("no arguments", "ours.nothing()", "twin.nothing()", "d.copy"),
        ("positional", "ours.echo(1)", "twin.echo(1)", "d.get(1)"),
        ("keyword", "ours.echo(value=1)", "twin.echo(value=1)", "s.split(sep=',')"),
        ("positional + keyword-only", "ours.echo(1, scale=2.0)", "twin.echo(1, scale=2.0)",
         "s.split(',', maxsplit=1)"),
    ]
    # Warm up the interpreter's specialisations before measuring.
    for _, a, b, c in rows:
        for stmt in (a, b, c):
            best_ns(stmt, ns, number=10_000, repeat=1)
    print(f"{'call form':28} {'toolkit ns':>11} {'def ns':>8} {'builtin ns':>11} {'toolkit/def':>12}")
    worst = 0.0
    for label, a, b, c in rows:
        if c == "d.copy":
            c = "d.copy()"
        ta, tb, tc = best_ns(a, ns), best_ns(b, ns), best_ns(c, ns)
        worst = max(worst, ta / tb)
        print(f"{label:28} {ta:11.1f} {tb:8.1f} {tc:11.1f} {ta / tb:12.2f}")
    print(f"worst toolkit/def ratio: {worst:.2f} (target <= 1.00)")


if __name__ == "__main__":
    main()
