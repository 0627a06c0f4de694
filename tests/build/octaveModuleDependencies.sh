#!/bin/sh
# The Octave modules must be rebuilt when any file their sources can include
# changes: every file of host/, kelvane/ and torvish/ (headers, .inc, the
# flags file) must be a dependency of the rule that builds them (Makefile
# generator).
#   octaveModuleDependencies.sh <source dir> <build dir>
set -u
source_dir=$1
rules=$2/toolbox/CMakeFiles/octave.dir/build.make
[ -f "$rules" ] || { echo "no $rules (another CMake generator?)"; exit 77; }
missing=0
for header in "$source_dir"/host/* "$source_dir"/kelvane/* "$source_dir"/torvish/*; do
  case $header in *.cpp|*/CMakeLists.txt) continue ;; esac
  for module in Kelvane Torvish; do
    # The rule's lines: "octave/<Module>.mex: <dependency>".
    if ! grep -q "octave/$module.mex: $header\$" "$rules"; then
      echo "$module.mex does not depend on $header"
      missing=1
    fi
  done
done
exit $missing
