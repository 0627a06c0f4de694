#!/bin/sh
# Runs Octave tests with the built modules on the path: the %! blocks of one
# m-file ("test <name>"), or one test script (with its folder on the path too,
# for shared helpers).  The test passes only when every block passes and
# Octave exits with status 0 (a module that leaves threads behind makes
# Octave crash at exit).
#   run-octave-test.sh <octave dir> --test <name>
#   run-octave-test.sh <octave dir> <script.m>
set -u
dir=$(cd "$1" && pwd)      # the tests change folders
shift
octave="octave-cli --norc --no-history --no-window-system --path $dir"
if [ "$1" = --test ]; then
  name=$2
  $octave --eval "[passed, total] = test('$name', 'quiet', stdout);
    printf('test %s: %d of %d passed\n', '$name', passed, total);
    if passed < total || total == 0, exit(1); end"
  status=$?
  what="test $name"
else
  script=$1
  $octave --path "$(dirname "$script")" "$script"
  status=$?
  what=$script
fi
if [ "$status" -ne 0 ]; then
  echo "octave exited with status $status running $what" >&2
  exit 1
fi
