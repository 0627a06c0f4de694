#!/bin/sh
# Installs the Debian packages a set of tasks needs, when some are missing.
#   install-deps.sh <set> ...
#     build   the modules (CMake or mkoctfile) and the Octave package: a
#             compiler, CMake, FFTW 3, oneTBB, Octave with mkoctfile
#     test    what only the tests, benchmarks and fuzzing add: GoogleTest,
#             Google Benchmark, clang with libFuzzer
#     python  the Python package (make python): Debian's Python, numpy,
#             pybind11, meson-python, and what its command line and batches use
#     photos  the photographs of python3-skimage (make demo, make photos)
#     wallpapers  the photographs of four Debian wallpaper packages, a
#             second collection for make photos (make wallpapers)
#     all     build, test and python (the default; what "make test" needs)
#     none    nothing: check and install nothing (make DEPS=none)
# As root: apt-get update once, then apt-get install -y.  Otherwise: print the
# one command to run and fail.  Where dpkg is missing (not Debian or Ubuntu)
# nothing is checked: CMake then says what it cannot find.
set -eu

# "a|b": the first of these names that the package lists know, or none
# installed yet: octave-dev replaced liboctave-dev in Octave 7 (Debian 12),
# and Ubuntu 22.04 has only the older name.
build_packages="g++ cmake make pkg-config libfftw3-dev libtbb-dev octave octave-dev|liboctave-dev"
# libclang-rt-dev follows the default clang; without it clang builds no
# libFuzzer target and the fuzz run is skipped.
test_packages="libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev"
python_packages="python3-dev python3-venv python3-numpy pybind11-dev python3-pybind11 python3-mesonpy
  meson ninja-build python3-pil python3-tifffile python3-tqdm python3-dask python3-distributed
  python3-pytest python3-skimage"
photo_packages="python3-skimage"
wallpaper_packages="mate-backgrounds plasma-workspace-wallpapers lomiri-wallpapers-16.04 lomiri-wallpapers-20.04"

packages=""
[ $# -gt 0 ] || set -- all
for set in "$@"; do
  case "$set" in
    build) packages="$packages $build_packages" ;;
    test) packages="$packages $test_packages" ;;
    python) packages="$packages $python_packages" ;;
    photos) packages="$packages $photo_packages" ;;
    wallpapers) packages="$packages $wallpaper_packages" ;;
    all) packages="$packages $build_packages $test_packages $python_packages" ;;
    none) ;;
    *) echo "install-deps.sh: unknown set '$set' (build, test, python, photos, wallpapers, all or none)" >&2; exit 2 ;;
  esac
done
[ -n "$packages" ] || exit 0

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps.sh: no dpkg here; the packages are not checked"
  exit 0
fi

installed() {
  case "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" in
    *"install ok installed"*) return 0 ;;
  esac
  return 1
}

missing=""
for group in $packages; do
  names=$(echo "$group" | tr '|' ' ')
  choice=""
  for p in $names; do
    if installed "$p"; then choice=installed; break; fi
  done
  [ "$choice" = installed ] && continue
  for p in $names; do
    if apt-cache show --no-all-versions "$p" >/dev/null 2>&1; then choice=$p; break; fi
  done
  if [ -z "$choice" ]; then
    echo "install-deps.sh: no package $group in the package lists; going on without it" >&2
    continue
  fi
  missing="$missing $choice"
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
  echo "or build with what is there: make <target> DEPS=none" >&2
  exit 1
fi
