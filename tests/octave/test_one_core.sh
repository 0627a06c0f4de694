#!/bin/sh
# On one core (a process pinned with taskset, a container of one CPU) the
# modules still run their parallel work, and the host still ends: the
# scheduler is released at unload (clear, and exit) without hanging.
#   test_one_core.sh <octave dir>
set -u
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The first core this process may run on.
core=$(taskset -cp $$ | sed 's/.*: *//; s/[,-].*//')

status=0
run() {
  if timeout -s KILL 60 taskset -c "$core" octave-cli --norc --no-history --no-window-system \
       --path "$dir" --eval "$2" > out.txt 2>&1 && grep -q '^done$' out.txt; then
    echo "$1: ok"
  else
    echo "$1: did not end, or failed:"
    cat out.txt
    status=1
  fi
}

kelvane="P = kernelPowerSpectrum(strokeKernel(9, [2 7 1; 4 3 2; 8 4 1], 0), 64);
         [L, M] = Kelvane(P, 9, 4, 200);"
torvish="img = reshape(mod((1:32^2) * 0.618, 1), 32, 32);
         B = Torvish([3; 1; 2], [1; 3; -2], img.', img);"
run "Kelvane, then exit" "$kelvane disp('done');"
run "Kelvane, clear, again" "$kelvane clear Kelvane; $kelvane clear all; disp('done');"
run "Torvish batch, then exit" "$torvish disp('done');"
run "Torvish batch, clear, again" "$torvish clear Torvish; $torvish disp('done');"
exit $status
