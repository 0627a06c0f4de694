#!/bin/sh
# A verbose Kelvane call in octave-cli: its lines appear while the call
# runs (read here as they arrive, each stamped with the time), about one a
# second, and the last one when the call ends.
#   test_verbose.sh <octave dir>
set -u
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
octave-cli --norc --no-history --no-window-system --path "$dir" --eval "
  P = kernelPowerSpectrum(ones(5) / 25, 128);
  [a, b] = Kelvane(P, 5, 4, 20000, 'verbose', true, 'numThreads', 2);
  printf('returned\n');" 2>&1 |
  while IFS= read -r line; do echo "$(date +%s.%N) $line"; done >stamped.txt
sed 's/^/  | /' stamped.txt

first=$(grep -m1 ' Kelvane: N = 128, K = 5, 4 tries of 20000 iterations' stamped.txt | cut -d' ' -f1)
progress=$(grep -c ' Kelvane: [0-9]* of 4 tries finished' stamped.txt)
last=$(grep -m1 ' Kelvane: done in ' stamped.txt | cut -d' ' -f1)
returned=$(grep -m1 ' returned$' stamped.txt | cut -d' ' -f1)
if [ -z "$first" ] || [ -z "$last" ] || [ -z "$returned" ] || [ "$progress" -lt 1 ]; then
  echo "test_verbose: lines missing"
  exit 1
fi
# The first line must come well before the call returns, not with its end.
if awk -v a="$first" -v b="$returned" 'BEGIN { exit !(b - a > 0.9) }'; then
  echo "test_verbose: ok ($progress progress lines)"
  exit 0
fi
echo "test_verbose: the lines came only when the call returned"
exit 1
