#!/bin/sh
# The Octave modules must be rebuilt when any file their sources can include
# changes: every file of each include folder of a module's mkoctfile command
# (headers, .inc, the flags file of host/) must be a dependency of the rule
# that builds it (Makefile generator).
#   octaveModuleDependencies.sh <source dir> <build dir>
set -u
source_dir=$1
rules=$2/toolbox/CMakeFiles/octave.dir/build.make
[ -f "$rules" ] || { echo "no $rules (another CMake generator?)"; exit 77; }
modules=$(sed -n 's|.*mkoctfile --mex -o [^ ]*/octave/\([^ ]*\)\.mex .*|\1|p' "$rules" | sort -u)
[ -n "$modules" ] || { echo "no mkoctfile rule in $rules"; exit 1; }
missing=0
for module in $modules; do
  # The include folders of this module's command, within the source tree.
  folders=$(grep "mkoctfile --mex -o [^ ]*/octave/$module\.mex " "$rules" | tr ' ' '\n' |
            sed -n "s|^-I\($source_dir/.*\)|\1|p" | sort -u)
  [ -n "$folders" ] || { echo "$module.mex: no include folder of the source tree"; missing=1; }
  for folder in $folders; do
    for header in "$folder"/*; do
      [ -f "$header" ] || continue
      case $header in *.cpp|*/CMakeLists.txt) continue ;; esac
      # The rule's lines: "octave/<Module>.mex: <dependency>".
      if ! grep -q "octave/$module.mex: $header\$" "$rules"; then
        echo "$module.mex does not depend on $header"
        missing=1
      fi
    done
  done
done
exit $missing
