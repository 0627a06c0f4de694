#!/bin/sh
# Builds the libFuzzer targets fuzzKelvane and fuzzTorvish with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in a tree of their own, and
# runs each for a bound.
#
#   scripts/fuzz.sh [--ci] [--runs N | --seconds S] [--build-dir DIR] [--jobs J] [--werror] [target ...]
#
#   --ci        the short run of `make test`: fixed seed, a fixed number of
#               runs per target, a fresh working corpus seeded from the
#               regression corpus (tests/fuzz/corpus/<target>/).
#   default     a longer run (`make fuzz`, 300 s per target) that keeps its
#               working corpus in DIR/corpus/<target>/ between runs.
#   --jobs      parallel compiles of the build (default 2).
#   --werror    compiler warnings stop the build (KT_WERROR).
#   target      kelvane, torvish (default: both).
#   FUZZ_FLAGS  further libFuzzer flags, e.g. FUZZ_FLAGS=-jobs=4.
#
# A failing input is written to DIR/artifacts/<target>/.  Once its fault is
# fixed, copy it into tests/fuzz/corpus/<target>/ so that the ordinary tests
# replay it.  Exits 77 (a skip for ctest) when clang++ cannot build libFuzzer
# targets here.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/fuzz"
jobs=2
werror=OFF
mode=long
runs=""
seconds=300
targets=""

while [ $# -gt 0 ]; do
  case "$1" in
    --ci) mode=ci ;;
    --runs) runs=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --build-dir) build_dir=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --werror) werror=ON ;;
    kelvane|torvish) targets="$targets $1" ;;
    *) echo "fuzz.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$targets" ] || targets="kelvane torvish"

# ---- is there a clang that builds libFuzzer targets? --------------------
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ not found; skipping the fuzz run (install clang and libclang-rt-14-dev)"
  exit 77
fi
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe_dir/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
  >"$probe_dir/log" 2>&1; then
  echo "fuzz.sh: clang++ cannot link a libFuzzer target; skipping the fuzz run" \
    "(install libclang-rt-14-dev)"
  cat "$probe_dir/log"
  exit 77
fi

# ---- build ----------------------------------------------------------------
mkdir -p "$build_dir"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKT_FUZZ=ON -DKT_SANITIZE="address;undefined" -DKT_WERROR=$werror \
  -DKT_BUILD_OCTAVE=OFF -DKT_BUILD_BENCH=OFF >"$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log"; exit 1; }
binaries=""
for t in $targets; do
  case $t in
    kelvane) binaries="$binaries fuzzKelvane" ;;
    torvish) binaries="$binaries fuzzTorvish" ;;
  esac
done
# shellcheck disable=SC2086
cmake --build "$build_dir" -j "$jobs" --target $binaries

# ---- run ------------------------------------------------------------------
# Leaks are checked after every input; the sanitizers stop at the first
# report.  libFuzzer's own failure code is moved off 77, ctest's skip code.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for t in $targets; do
  case $t in
    kelvane) binary="$build_dir/tests/fuzz/fuzzKelvane"; ci_runs=4000 ;;
    torvish) binary="$build_dir/tests/fuzz/fuzzTorvish"; ci_runs=25000 ;;
  esac
  seeds="$source_dir/tests/fuzz/corpus/$t"
  artifacts="$build_dir/artifacts/$t"
  mkdir -p "$artifacts" "$seeds"
  if [ "$mode" = ci ]; then
    corpus="$build_dir/corpus-ci/$t"
    rm -rf "$corpus"
    bound="-seed=1 -runs=${runs:-$ci_runs} -timeout=10"
  else
    corpus="$build_dir/corpus/$t"
    if [ -n "$runs" ]; then bound="-runs=$runs"; else bound="-max_total_time=$seconds"; fi
  fi
  mkdir -p "$corpus"
  echo "fuzz.sh: $t ($bound)"
  # Inputs of any length from the start: an interesting call takes some tens
  # of bytes, which libFuzzer's slowly growing length limit reaches late.
  # shellcheck disable=SC2086
  # A call that runs past the timeout (10 s in the bounded run, 30 s else)
  # is a failure like a crash: libFuzzer ends with its timeout code.
  if ! "$binary" -timeout=30 $bound ${FUZZ_FLAGS:-} -len_control=0 -max_len=1024 \
    -rss_limit_mb=4096 -error_exitcode=1 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds"; then
    echo "fuzz.sh: $t FAILED; the input is in $artifacts/" >&2
    status=1
  fi
done
exit $status
