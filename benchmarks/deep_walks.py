"""Cost of the recursive walks that keep their own stack (raw_results, _encode, _decode) against
their Python twins, on wide and on deep input.
"""

import io
import sys
import timeit

from zandel.external import _ortelo
from zandel.external.sectrix import sectrix


def element_to_dict(e):
    children = [element_to_dict(c) for c in e]
    return {e.tag: children or e.text}


def encode(value):
    if isinstance(value, (list, tuple)):
        return [encode(v) for v in value]
    return value


def decode(value):
    if isinstance(value, list):
        return [decode(v) for v in value]
    return value


def best_ms(func, number, repeat=5):
    return min(timeit.repeat(func, number=number, repeat=repeat)) / number * 1e3


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value, 2.0, "x"]
    return value


def main():
    sys.setrecursionlimit(100_000)
    wide = sectrix.OutputFileParser(
        io.StringIO("<r>" + "<s><a>1</a><b>2</b><c><d>x</d></c></s>" * 20_000 + "</r>")
    )
    deep = sectrix.OutputFileParser(io.StringIO("<d>" * 5_000 + "</d>" * 5_000))
    conn = _ortelo._OrteloConnection(worker_kind="benchmark", timeout=5)
    flat = [[1, 2.0, "x", (3, 4)] for _ in range(20_000)]
    chain = nested(5_000)
    rows = [
        ("raw_results, 100k elements wide", wide.raw_results,
         lambda: element_to_dict(wide._root), 3),
        ("raw_results, 5k elements deep", deep.raw_results,
         lambda: element_to_dict(deep._root), 20),
        ("_encode, 20k small lists", lambda: conn._encode(flat), lambda: encode(flat), 5),
        ("_encode, 5k lists deep", lambda: conn._encode(chain), lambda: encode(chain), 20),
        ("_decode, 20k small lists", lambda: conn._decode(flat), lambda: decode(flat), 5),
        ("_decode, 5k lists deep", lambda: conn._decode(chain), lambda: decode(chain), 20),
    ]
    print(f"{'walk':34} {'ours ms':>9} {'Python ms':>10} {'ratio':>6}")
    for label, ours, twin, number in rows:
        a, b = best_ms(ours, number), best_ms(twin, number)
        print(f"{label:34} {a:9.3f} {b:10.3f} {a / b:6.2f}")


if __name__ == "__main__":
    main()
