# Two commands set up a fresh machine: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
# The C++ files of the tree that the formatter and the linter look at.
CXX_FILES = $(shell git ls-files '*.cpp' '*.h')

.PHONY: run test deps build bench fuzz package clean format check-format lint check-windows windows-test

# Which packages the install step brings: `run` (building and running) or `test` (also the
# tests, the benchmarks and the developer tools). `make run` needs the first only.
DEPS ?= test

run: DEPS = run
run: build
	./$(BUILD_DIR)/ostrel $(ARGS)

test: build
	scripts/check-windows.sh --if-available
	scripts/run-tests.sh $(BUILD_DIR)
	scripts/run-windows-tests.sh --if-available

deps:
	scripts/install-deps.sh $(DEPS)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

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
	clang-format --dry-run --Werror $(CXX_FILES)

# clang-tidy (.clang-tidy) over the core, the HUD and the program, with the build's flags.
lint: build
	run-clang-tidy -quiet -p $(BUILD_DIR) -j 4 '$(CURDIR)/src/.*\.cpp$$'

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
