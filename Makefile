# Two commands set up a fresh machine: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)

.PHONY: run test deps build bench package clean

run: build
	./$(BUILD_DIR)/ostrel $(ARGS)

test: build
	scripts/run-tests.sh $(BUILD_DIR)

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

# The Linux packages (.deb and .tar.gz) in the build folder; on macOS the .dmg.
package: build
	cd $(BUILD_DIR) && cpack

bench: build
	scripts/run-benchmarks.sh $(BUILD_DIR)

clean:
	rm -rf build
