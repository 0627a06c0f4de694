#!/bin/sh
# Installs the Octave package into a scratch prefix in a fresh octave-cli,
# with no build tree on the path, and checks it there
# (tests/octave/package/checkInstalledPackage.m).  Octave must also exit
# with status 0.
#   test-package.sh <kelvane-x.y.z.tar.gz> <README.md>
set -u
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
check=$(cd "$(dirname "$0")/../tests/octave/package" && pwd)
cd "${TMPDIR:-/tmp}"
octave-cli --norc --no-history --no-window-system --path "$check" \
  --eval "checkInstalledPackage('$tarball', '$readme')"
status=$?
if [ "$status" -ne 0 ]; then
  echo "octave exited with status $status checking the package $tarball" >&2
  exit 1
fi
