#!/bin/sh
# A call with a seed, or with an initial guess, gives bit-identical results
# in separate Octave sessions, whatever the load and the number of threads.
#   test_seed_sessions.sh <octave dir>
set -u
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill $load 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

# Prints a digest of the outputs of two calls in mode hio (which amplifies
# every difference in rounding): one seeded, one from an initial guess.
# N = 100 leaves FFTW many plans to choose from.
session() {
  octave-cli --norc --no-history --no-window-system --path "$dir" --eval "
    k = strokeKernel(9, [2 8 1; 3 4 2; 6 2 1; 8 3 0.6], 0);
    P = kernelPowerSpectrum(k, 100);
    [L1, M1] = Kelvane(P, 9, 16, 400, 'mode', 'hio', 'seed', 77 $1);
    guess = zeros(100);
    guess(:) = mod((1:100^2) * 0.618034, 1);
    [L2, M2] = Kelvane(P, 9, 4, 400, 'mode', 'hio', 'initialGuess', guess $1);
    bytes = typecast([L1(:); M1(:); L2(:); M2(:)], 'uint8');
    printf('%s\n', hash('md5', char(bytes(:)')));"
}

quiet=$(session "")
one=$(session ", 'numThreads', 1")
# Load while the third session runs: as many busy loops as it has threads
# (not one per core, which would stall a shared machine).
i=0
load=""
while [ $i -lt 3 ]; do
  sh -c 'end=$(($(date +%s) + 60)); while [ $(date +%s) -lt $end ]; do :; done' &
  load="$load $!"
  i=$((i + 1))
done
loaded=$(session ", 'numThreads', 3")
kill $load 2>/dev/null

echo "quiet:     $quiet"
echo "1 thread:  $one"
echo "loaded:    $loaded"
if [ -n "$quiet" ] && [ "$quiet" = "$one" ] && [ "$quiet" = "$loaded" ]; then
  echo "test_seed_sessions: ok"
  exit 0
fi
echo "test_seed_sessions: the sessions differ"
exit 1
