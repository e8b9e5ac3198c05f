"""The demo: each integration driven end to end through the in-process platform workers."""

import importlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

PIECES = ["femora_demo", "sectrix_demo", "ortelo_demo", "struxa_demo"]


def main():
    for name in PIECES:
        if not (pathlib.Path(__file__).parent / f"{name}.py").exists():
            continue
        print(f"=== {name.removesuffix('_demo').capitalize()} ===")
        importlib.import_module(name).main()
        print()


if __name__ == "__main__":
    main()
