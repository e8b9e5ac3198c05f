# The two commands of the README: `make demo` and `make test`. Each makes its own virtual
# environment on first use, builds the extension modules into it and runs.
#
# `make test` runs the suite in four modes, one after the other, and stops at the first that
# fails: test-plain (as built for development), test-nofast (every fast path off), test-asan
# (AddressSanitizer + UndefinedBehaviorSanitizer build) and test-install (a user's plain
# `pip install .` into a fresh environment, then an import of the four modules).
PYTHON ?= python3.11
VENV := .venv
VPY := $(VENV)/bin/python
ASAN_VENV := .venv-asan
ASAN_VPY := $(ASAN_VENV)/bin/python
INSTALL_VENV := build/install-venv
BUILD_DEPS = $(shell $(PYTHON) -c "import tomllib; print(' '.join(repr(r) for r in tomllib.load(open('pyproject.toml', 'rb'))['build-system']['requires']))")

# Development builds: test modules and -Werror on, each in a build folder of its own so that a
# user's `pip install .` (build/<wheel tag>) never inherits their cached options.
DEV_DEFINES := -C cmake.define.ZANDEL_TEST_MODULES=ON -C cmake.define.ZANDEL_WERROR=ON
# Built without build isolation so that the CMake build folder is reused between runs.
DEV_INSTALL := -m pip install -q --no-build-isolation $(DEV_DEFINES)

# The sanitizer runtimes must be loaded before anything else in an uninstrumented interpreter;
# Python's own allocator would hide its objects from ASan, and the interpreter's intentional
# leaks at exit are not ours to report.
ASAN_ENV := LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	PYTHONMALLOC=malloc ZANDEL_SANITIZED=1

TEST_MODES ?= plain nofast asan install
MODULES := zandel.external.femora zandel.external.sectrix.sectrix zandel.external._ortelo \
	zandel.external.struxa.struxa

.PHONY: demo test test-plain test-nofast test-asan test-install install install-asan \
	benchmarks clean

$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q $(BUILD_DEPS) "cmake>=3.24" ninja
	touch $@

$(ASAN_VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(ASAN_VENV)
	$(ASAN_VPY) -m pip install -q $(BUILD_DEPS) "cmake>=3.24" ninja
	touch $@

install: $(VENV)/.ready
	$(VPY) $(DEV_INSTALL) -C build-dir=build/dev ".[test]"

install-asan: $(ASAN_VENV)/.ready
	$(ASAN_VPY) $(DEV_INSTALL) -C build-dir=build/asan -C cmake.define.ZANDEL_SANITIZE=ON ".[test]"

demo: install
	$(VPY) examples/demo.py

# One line per mode with its time; a failing mode fails the whole run (pytest's "no tests
# collected", exit code 5, too).
test:
	@summary=""; failed=0; \
	for mode in $(TEST_MODES); do \
	    start=$$(date +%s); \
	    $(MAKE) --no-print-directory test-$$mode; rc=$$?; \
	    if [ $$rc = 0 ]; then result=passed; else result="FAILED ($$rc)"; failed=1; fi; \
	    line="mode $$mode: $$result in $$(( $$(date +%s) - start )) s"; \
	    echo "=== $$line"; summary="$$summary$$line\n"; \
	    [ $$rc = 0 ] || break; \
	done; \
	printf "$$summary"; exit $$failed

test-plain: install
	$(VPY) -m pytest

test-nofast: install
	ZANDEL_NO_FAST_PATHS=1 $(VPY) -m pytest

test-asan: install-asan
	@test -f "$$(gcc -print-file-name=libasan.so)" || { echo "gcc's libasan.so is missing"; exit 1; }
	$(ASAN_ENV) $(ASAN_VPY) -m pytest

# What a user does: build isolation, no test modules, no -Werror, then an import from outside
# the source tree (the environment's own folder, so that src/ cannot stand in for the package).
# The build starts from nothing, as on a fresh clone: a CMake cache keeps the options it saw.
test-install:
	rm -rf $(INSTALL_VENV) build/cp3*
	$(PYTHON) -m venv $(INSTALL_VENV)
	$(INSTALL_VENV)/bin/python -m pip install -q .
	cd $(INSTALL_VENV) && bin/python -c "import importlib, importlib.util, sys; \
	    [print('imported', importlib.import_module(m).__file__) for m in sys.argv[1:]]; \
	    assert all(importlib.util.find_spec(f'zandel._testing.{t}') is None \
	        for t in ('_pyrt_probe', '_femora_floor')), 'test module installed'" \
	    $(MODULES)

benchmarks: install
	for b in benchmarks/*.py; do $(VPY) $$b || exit 1; done

clean:
	rm -rf build $(VENV) $(ASAN_VENV)
