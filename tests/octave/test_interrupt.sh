#!/bin/sh
# A signal ends a long Kelvane call in Octave within about a second:
# - SIGINT (Ctrl-C): the call ends with Kelvane:interrupted, the script goes
#   on and the module serves the next call;
# - SIGTERM under octave-cli --eval: the call ends and Octave exits.
#   test_interrupt.sh <octave dir>
set -u
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$(cd "$dir" && pwd)
cd "$work"  # Octave saves its workspace here when SIGTERM stops it
failed=0

. "$here/waitForLine.sh"

# 64 tries of a million iterations: hours, unless interrupted.
long_call="P = kernelPowerSpectrum(ones(5) / 25, 128); [a, b] = Kelvane(P, 5, 64, 1e6, 'verbose', true);"

for sig in INT TERM; do
  out=$work/$sig.txt
  if [ $sig = INT ]; then
    script="try, $long_call catch err, printf('caught %s\n', err.identifier); end
            [a, b] = Kelvane(P, 5, 2, 150); printf('next call: %d tries\n', size(a, 3));"
  else
    script=$long_call
  fi
  octave-cli --norc --no-history --no-window-system --path "$dir" --eval "$script" >"$out" 2>&1 &
  pid=$!
  if ! wait_for "$out" "Kelvane: N = 128" 60; then
    echo "SIG$sig: the call did not start"; cat "$out"; kill -9 $pid; failed=1; continue
  fi
  sleep 0.5
  kill -$sig $pid
  start=$(date +%s.%N)
  wait $pid
  status=$?
  seconds=$(since "$start")
  echo "SIG$sig: octave ended $seconds s after the signal, status $status"
  sed 's/^/  | /' "$out"
  if greater "$seconds" 2.5; then echo "SIG$sig: too slow"; failed=1; fi
  if [ $sig = INT ]; then
    grep -q "caught Kelvane:interrupted" "$out" || { echo "SIGINT: no Kelvane:interrupted"; failed=1; }
    grep -q "next call: 2 tries" "$out" || { echo "SIGINT: the next call failed"; failed=1; }
    [ $status -eq 0 ] || { echo "SIGINT: octave exit status $status"; failed=1; }
  else
    grep -q "interrupted" "$out" || { echo "SIGTERM: the call was not interrupted"; failed=1; }
  fi
done
[ $failed -eq 0 ] && echo "test_interrupt: ok"
exit $failed
