# The two commands of the README: `make demo` and `make test`. Each makes its own virtual
# environment on first use, builds the extension modules into it and runs.
PYTHON ?= python3.11
VENV := .venv
VPY := $(VENV)/bin/python
BUILD_DEPS = $(shell $(PYTHON) -c "import tomllib; print(' '.join(repr(r) for r in tomllib.load(open('pyproject.toml', 'rb'))['build-system']['requires']))")

.PHONY: demo test install benchmarks clean

$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q $(BUILD_DEPS) "cmake>=3.24" ninja
	touch $@

# Built without build isolation so that the CMake build folder is reused between runs.
install: $(VENV)/.ready
	$(VPY) -m pip install -q --no-build-isolation -C cmake.define.ZANDEL_TEST_MODULES=ON ".[test]"

demo: install
	$(VPY) examples/demo.py

test: install
	$(VPY) -m pytest

benchmarks: install
	for b in benchmarks/*.py; do $(VPY) $$b || exit 1; done

clean:
	rm -rf build $(VENV)
