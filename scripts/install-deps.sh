#!/bin/sh
# Installs the Debian packages the build needs, when some are missing.
# As root: apt-get update once, then apt-get install -y.  Otherwise: print the
# one command to run and fail.
set -eu

packages="g++ cmake make pkg-config libfftw3-dev libtbb-dev libgtest-dev libgmock-dev \
libbenchmark-dev octave liboctave-dev clang libclang-rt-14-dev"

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
