#!/bin/sh
# The cores are host-free: no file under a core folder includes a host
# header (mex.h, matrix.h, or any header of host/), except the thin entries
# that define a module's mexFunction.  Prints each offending include.
#   hostFreeCores.sh <source root>
set -u
root=$1
hostHeaders="mex.h matrix.h $(cd "$root/host" && ls *.h 2>/dev/null)"
pattern=$(for h in $hostHeaders; do printf '%s|' "$h"; done | sed 's/\./\\./g; s/|$//')
status=0
checked=0
for core in kelvane torvish common photograph; do
  [ -d "$root/$core" ] || continue
  for file in $(find "$root/$core" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \)); do
    if grep -q 'mexFunction *(' "$file"; then
      continue                      # a module's entry: it is where the host is met
    fi
    checked=$((checked + 1))
    found=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]([^>\"]*/)?($pattern)[>\"]|^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](\.\./)*host/" "$file")
    if [ -n "$found" ]; then
      echo "${file#$root/}: includes a host header:"
      echo "$found" | sed 's/^/  /'
      status=1
    fi
  done
done
if [ "$checked" -eq 0 ]; then
  echo "no core files found under $root"
  exit 1
fi
[ "$status" -eq 0 ] && echo "hostFreeCores: $checked core files include no host header"
exit $status
