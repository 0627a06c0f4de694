# Thin front end over CMake.  See README.md.
BUILD ?= build
# Half the cores, at least 2 and at most 8: a shared machine keeps room for
# its other users (JOBS=<n> to choose).
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 4); j=$$((n / 2)); \
  [ $$j -lt 2 ] && j=2; [ $$j -gt 8 ] && j=8; echo $$j)
# Compiler warnings stop the build of CMake's own targets (WERROR=OFF for a
# compiler that warns where g++ 12 and clang 14 do not).
WERROR ?= ON
CMAKE_FLAGS ?=

.PHONY: all deps configure build test octave package bench demo photos wallpapers python tsan asan clean

all: build

# The Debian packages (scripts/install-deps.sh): the build set for the
# modules and the package, the test and Python sets too for everything else,
# the photographs for the demo, make photos and make wallpapers.  DEPS=none
# installs and checks nothing.
DEPS = build test python
octave package: DEPS = build
demo photos: DEPS = build photos
wallpapers: DEPS = build wallpapers
python: DEPS = python

deps:
	@./scripts/install-deps.sh $(DEPS)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKT_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

octave: configure
	cmake --build $(BUILD) --target octave -j $(JOBS)

# The Octave package $(BUILD)/kelvane-<version>.tar.gz, for pkg install.
package: configure
	cmake --build $(BUILD) --target octave-package -j $(JOBS)

bench: configure
	cmake --build $(BUILD) --target run-bench -j $(JOBS)

# Kernel recovery with the default settings; the pictures go to out/demo/.
demo: octave
	octave-cli --norc --no-history --no-window-system --path $(BUILD)/octave --eval kelvaneDemo

# From blurred photographs to kernels and sharp images (bench/README.md,
# "Photographs"); the pictures and summary.md go to out/photos/.
photos: octave
	octave-cli --norc --no-history --no-window-system --path $(BUILD)/octave --path bench/photos \
	  --eval photosBench

# The same benchmark on a second collection, the photographs of four Debian
# wallpaper packages (bench/README.md, "Photographs"); out/wallpapers/.
wallpapers: octave
	octave-cli --norc --no-history --no-window-system --path $(BUILD)/octave --path bench/photos \
	  --eval "photosBench('collections', {'wallpapers'}, 'outputFolder', fullfile(pwd(), 'out', 'wallpapers'))"

# The Python package and its command line, installed with pip into a virtual
# environment that sees Debian's Python packages: $(VENV)/bin/python and
# $(VENV)/bin/deblurkit (README, "Python").
VENV ?= $(BUILD)/venv
python: deps
	/usr/bin/python3 -m venv --system-site-packages $(VENV)
	$(VENV)/bin/pip install --no-build-isolation --no-index --no-cache-dir .

clean:
	rm -rf $(BUILD) build-tsan build-asan

# ---- robustness runs (README, "Robustness") -------------------------------
.PHONY: fuzz leakcheck
FUZZ_SECONDS ?= 300
SANITIZER_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_BUILD_OCTAVE=OFF -DKT_BUILD_BENCH=OFF
# Leaks are not checked while building: gtest_discover_tests runs the programs.
ASAN_TREE = cmake -S . -B build-asan $(SANITIZER_FLAGS) -DKT_SANITIZE="address;undefined" && \
	ASAN_OPTIONS=detect_leaks=0 cmake --build build-asan -j $(JOBS)
# No detect_stack_use_after_return: g++ 12 places 64-byte vector stores on
# its fake stack frames without their alignment.
# A request the allocator cannot grant fails as in an ordinary build
# (std::bad_alloc), which the tests of out-of-memory paths rely on.
ASAN_CHECKS = strict_string_checks=1:check_initialization_order=1:allocator_may_return_null=1
UBSAN_RUN = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
HARNESS_TESTS = '^(StandaloneHost|KelvaneEntry|TorvishEntry|PhotographEntry|TorvishLifetime|FuzzReplay|FuzzFindings)\.'

# Each libFuzzer target for FUZZ_SECONDS, its corpus kept in $(BUILD)/fuzz/corpus/.
fuzz: deps
	./scripts/fuzz.sh --build-dir $(abspath $(BUILD))/fuzz --seconds $(FUZZ_SECONDS) --jobs $(JOBS) \
	  $(if $(filter ON,$(WERROR)),--werror)

# Unit and harness tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# The Python tests are not run here: the interpreter is not instrumented, and
# the sanitizer's runtime must come first among a process's libraries.
asan: deps
	$(ASAN_TREE)
	ASAN_OPTIONS=detect_leaks=0:$(ASAN_CHECKS) $(UBSAN_RUN) \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE 'fuzz|python'

# The harness tests under LeakSanitizer: once every module is unloaded at
# exit, nothing that a call acquired may be left, whether it returned or was
# refused.
leakcheck: deps
	$(ASAN_TREE)
	ASAN_OPTIONS=detect_leaks=1:$(ASAN_CHECKS) $(UBSAN_RUN) \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -R $(HARNESS_TESTS)

# Every unit and harness test (the parallel tries and the batch loop
# included) under ThreadSanitizer.  TBB is not instrumented: the ITT bridge
# shows its hand-overs to the sanitizer, and tests/fuzz/sanitizers/tsan.supp
# covers only TBB's own bookkeeping; libtbb is kept loaded, as that file's
# suppression by library requires.  The fuzz replay runs under asan.  The
# Python tests are not run here: the interpreter is not instrumented and
# cannot load libtsan once started (it needs the initial static TLS), and
# they hold bounds in wall-clock time (an interrupt answered within a
# second) that a run under ThreadSanitizer does not keep.  The longest
# access history (history_size=7) lets a report on memory that TBB released
# from another thread restore that thread's stack, which the suppressions
# are matched against.
tsan: deps
	cmake -S . -B build-tsan $(SANITIZER_FLAGS) -DKT_SANITIZE=thread \
	  -DCMAKE_CXX_FLAGS=-DTBB_USE_PROFILING_TOOLS=2
	cmake --build build-tsan -j $(JOBS)
	KMP_FOR_TCHECK=1 INTEL_LIBITTNOTIFY64=$(CURDIR)/build-tsan/tests/fuzz/libittToTsan.so \
	  LD_PRELOAD=libtbb.so.12 TSAN_OPTIONS="suppressions=$(CURDIR)/tests/fuzz/sanitizers/tsan.supp halt_on_error=1 allocator_may_return_null=1 history_size=7" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -LE 'fuzz|python' -E '^FuzzReplay'
