# Thin front end over CMake.  See README.md.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test octave bench demo tsan asan clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

octave: configure
	cmake --build $(BUILD) --target octave -j $(JOBS)

bench: configure
	cmake --build $(BUILD) --target run-bench -j $(JOBS)

# Kernel recovery with the default settings; the pictures go to out/demo/.
demo: octave
	octave-cli --norc --no-history --no-window-system --path $(BUILD)/octave --eval kelvaneDemo

clean:
	rm -rf $(BUILD) build-tsan build-asan
