# Two commands set up a fresh machine: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
# The C++ files of the tree that the formatter and the linter look at.
CXX_FILES = $(shell git ls-files '*.cpp' '*.h')

.PHONY: run test deps build build-paint-nosimd bench fuzz package clean format check-format lint check-windows windows-test

# Which packages the install step brings: `run` (building and running) or `test` (also the
# tests, the benchmarks and the developer tools). `make run` needs the first only.
DEPS ?= test

run: DEPS = run
run: build
	./$(BUILD_DIR)/ostrel $(ARGS)

# Format and lint findings fail the run before any test. The painter's tests run a second time
# on its plain loops (the painter alone, SIMD off).
test: build build-paint-nosimd check-format lint
	scripts/check-windows.sh --if-available
	scripts/run-tests.sh $(BUILD_DIR)
	scripts/run-tests.sh build/paint-nosimd
	scripts/run-windows-tests.sh --if-available

deps:
	scripts/install-deps.sh $(DEPS)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

build-paint-nosimd: deps
	cmake --preset paint-nosimd
	cmake --build --preset paint-nosimd

# The Linux packages (.deb and .tar.gz) in the build folder; on macOS the .dmg.
package: DEPS = run
package: build
	cd $(BUILD_DIR) && cpack

bench: build
	scripts/run-benchmarks.sh $(BUILD_DIR)

# Formats every C++ file in place (.clang-format).
format:
	clang-format -i $(CXX_FILES)

# Fails when a file is not formatted; changes nothing.
check-format:
	@echo "clang-format --dry-run --Werror ($(words $(CXX_FILES)) files)"
	@clang-format --dry-run --Werror $(CXX_FILES)

# clang-tidy (.clang-tidy, every finding an error) over the core, the HUD and the program and
# the headers they include, with the build's flags; the painter a second time on its plain
# loops. About a minute on four cores.
LINT_JOBS ?= $(shell nproc 2>/dev/null || echo 4)
lint: build build-paint-nosimd
	run-clang-tidy -quiet -p $(BUILD_DIR) -j $(LINT_JOBS) '$(CURDIR)/src/.*\.cpp$$'
	run-clang-tidy -quiet -p build/paint-nosimd -j $(LINT_JOBS) '$(CURDIR)/src/ui/paint/.*\.cpp$$'

# Compiles the Windows-only code with mingw-w64 (syntax only).
check-windows:
	scripts/check-windows.sh

# The Windows core built with mingw-w64 and its tests run under Wine (build/windows).
windows-test: deps
	scripts/run-windows-tests.sh

# Each fuzz target for FUZZ_SECONDS (default 20) from its seed corpus, with Clang.
FUZZ_SECONDS ?= 20
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
