#!/bin/sh
# Sessions that clear modules while they are in use end normally: three
# sessions side by side (a loaded machine widens the window in which a
# worker thread is still returning through a module's code), each a few
# hundred random calls and clears and then a tight call-and-clear loop.
#   test_clear_while_loaded.sh <octave dir> [random operations [loop calls]]
set -u
dir=$(cd "$1" && pwd)
mixed=${2:-150}
loop=${3:-1500}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for s in 1 2 3; do
  timeout -s KILL 500 octave-cli --norc --no-history --no-window-system --path "$dir" --path "$here" \
    --eval "clearWhileLoaded($mixed, $loop, $s)" > "out$s.txt" 2>&1 &
done
wait
status=0
for s in 1 2 3; do
  if grep -q '^done$' "out$s.txt"; then
    echo "session $s: ok"
  else
    echo "session $s: did not end normally:"
    tail -n 20 "out$s.txt"
    status=1
  fi
done
exit $status
