#!/bin/sh
# The Octave modules must be rebuilt when any header their sources can
# include changes: every header of host/, kelvane/ and torvish/ must be a
# dependency of the rule that builds them (Makefile generator).
#   octaveModuleDependencies.sh <source dir> <build dir>
set -u
source_dir=$1
rules=$2/toolbox/CMakeFiles/octave.dir/build.make
[ -f "$rules" ] || { echo "no $rules (another CMake generator?)"; exit 77; }
missing=0
for header in "$source_dir"/host/*.h "$source_dir"/kelvane/*.h "$source_dir"/torvish/*.h; do
  for module in Kelvane Torvish; do
    # The rule's lines: "octave/<Module>.mex: <dependency>".
    if ! grep -q "octave/$module.mex: $header\$" "$rules"; then
      echo "$module.mex does not depend on $header"
      missing=1
    fi
  done
done
exit $missing
