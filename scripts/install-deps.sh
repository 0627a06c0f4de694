#!/bin/sh
# Installs the Debian packages a set of tasks needs, when some are missing.
#   install-deps.sh [build|test|all]
#     build  the modules (CMake or mkoctfile), the Octave package and the demo:
#            a compiler, CMake, FFTW 3, oneTBB, Octave with mkoctfile, and the
#            photographs of python3-skimage (the demo's and make photos')
#     test   what only the tests, benchmarks and fuzzing need: GoogleTest,
#            Google Benchmark, clang with libFuzzer
#     python the Python package (make python): Debian's Python, numpy,
#            pybind11, meson-python, and what its command line and batches use
#     all    all three (the default; what "make test" needs)
# As root: apt-get update once, then apt-get install -y.  Otherwise: print the
# one command to run and fail.
set -eu

build_packages="g++ cmake make pkg-config libfftw3-dev libtbb-dev octave liboctave-dev python3-skimage"
test_packages="libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev"
python_packages="python3-dev python3-venv python3-numpy pybind11-dev python3-pybind11 python3-mesonpy
  meson ninja-build python3-pil python3-tifffile python3-tqdm python3-dask python3-distributed
  python3-pytest python3-skimage"

case "${1:-all}" in
  build) packages=$build_packages ;;
  test) packages=$test_packages ;;
  python) packages=$python_packages ;;
  all) packages="$build_packages $test_packages $python_packages" ;;
  *) echo "install-deps.sh: unknown set '$1' (build, test, python or all)" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
else
  echo "These packages are missing. Install them with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
