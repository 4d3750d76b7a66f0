# Two commands set up a fresh machine: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)

.PHONY: run test deps build bench fuzz clean

run: build
	./$(BUILD_DIR)/ostrel $(ARGS)

test: build
	scripts/run-tests.sh $(BUILD_DIR)

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

bench: build
	scripts/run-benchmarks.sh $(BUILD_DIR)

# Each fuzz target for FUZZ_SECONDS (default 20) from its seed corpus, with Clang.
FUZZ_SECONDS ?= 20
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
