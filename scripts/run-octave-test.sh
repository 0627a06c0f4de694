#!/bin/sh
# Runs one Octave test script with the built modules, and the test folder's
# shared helpers, on the path.  The test
# passes only when the script finishes and Octave exits with status 0 (a
# module that leaves threads behind makes Octave crash at exit).
#   run-octave-test.sh <octave dir> <script.m>
set -u
dir=$1
script=$2
octave-cli --norc --no-history --no-window-system --path "$dir" --path "$(dirname "$script")" "$script"
status=$?
if [ "$status" -ne 0 ]; then
  echo "octave exited with status $status running $script" >&2
  exit 1
fi
