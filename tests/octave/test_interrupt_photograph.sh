#!/bin/sh
# Ctrl-C (SIGINT) ends a long estimateKernel, in its retrieval's tries or in
# its refinement, and a long deblurImage, within a second with an
# ...:interrupted error; the script goes on and the next call works.
#   test_interrupt_photograph.sh <octave dir>
set -u
dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)  # syntheticScene.m, waitForLine.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0

. "$here/waitForLine.sh"

# A photograph of discs and boxes (a tile of them), blurred; each case: its name, the long
# call, the line after which it is interrupted, and the identifier.
scene="addpath('$here'); y = conv2(repmat(syntheticScene(260, 1), 4, 4), ones(1, 9) / 9, 'valid');"
run_case() {
  name=$1 call=$2 ready=$3 identifier=$4
  out=$work/$name.txt
  script="$scene
    printf('ready\n'); fflush(stdout);
    try, $call catch err, printf('caught %s\n', err.identifier); fflush(stdout); end
    warning('off', 'all');
    k = estimateKernel(y(1:128, 1:128), 9, 'numTries', 4, 'seed', 1, 'scales', 1, 'numIterations', 1);
    printf('next call: %d x %d\n', size(deblurImage(y(1:64, 1:64), k)));"
  octave-cli --norc --no-history --no-window-system --path "$dir" --eval "$script" >"$out" 2>&1 &
  pid=$!
  if ! wait_for "$out" "$ready" 120; then
    echo "$name: the call did not start"; cat "$out"; kill -9 $pid; failed=1; return
  fi
  sleep 0.5
  kill -INT $pid
  start=$(date +%s.%N)
  if wait_for "$out" "caught" 10; then seconds=$(since "$start"); else seconds=never; fi
  wait $pid
  status=$?
  echo "$name: the call ended $seconds s after SIGINT, octave status $status"
  sed 's/^/  | /' "$out"
  if [ "$seconds" = never ] || greater "$seconds" 1.0; then echo "$name: too slow"; failed=1; fi
  grep -q "caught $identifier" "$out" || { echo "$name: no $identifier"; failed=1; }
  grep -q "next call: 64 x 64" "$out" || { echo "$name: the next call failed"; failed=1; }
  [ $status -eq 0 ] || { echo "$name: octave exit status $status"; failed=1; }
}

# Tries enough to take half a minute.
run_case retrieval "estimateKernel(y, 25, 'numTries', 1e4, 'seed', 1, 'verbose', true);" \
  "Kelvane: N = " estimateKernel:interrupted
# The refinement of the whole 1032 x 1032 photograph, many alternations.
run_case refinement "estimateKernel(y, 25, 'numTries', 8, 'seed', 1, 'maxSide', Inf, 'numIterations', 100, 'verbose', true);" \
  "estimateKernel: Kelvane, 8 tries" estimateKernel:interrupted
run_case deconvolution "deblurImage(y, ones(1, 9) / 9, 'numIterations', 1e5);" \
  "ready" deblurImage:interrupted
[ $failed -eq 0 ] && echo "test_interrupt_photograph: ok"
exit $failed
