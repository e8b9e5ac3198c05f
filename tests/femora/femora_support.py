"""Helpers shared by the Femora tests."""

import subprocess
import sys
import textwrap


def functions(collection):
    return collection._serialize()["Functions"]


def properties(collection):
    return collection._serialize()["Properties"]


class Hostile:
    """Raises from every hook a create operation might touch."""

    def __bool__(self):
        raise RuntimeError("bool")

    def __eq__(self, other):
        raise RuntimeError("eq")

    __hash__ = object.__hash__

    def __getitem__(self, i):
        raise RuntimeError("getitem")

    def __iter__(self):
        raise RuntimeError("iter")

    def __getattr__(self, name):
        raise RuntimeError(name)


CONCRETE = dict(e_x=3.0e7, nu_x=0.2, rho=2500, f_ck=30000, gamma_c=1.5, alpha_cc=1.0)


def run_isolated(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120)
