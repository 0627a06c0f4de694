#!/bin/sh
# The modules and the Octave package build without GoogleTest and Google
# Benchmark (clang is needed only by scripts/fuzz.sh): a scratch tree is
# configured as if they were missing, which must say so and go on, and
# builds the Octave modules and the package.
#   withoutTestTools.sh <source dir> <scratch dir>
set -u
source_dir=$1
tree=$2
rm -rf "$tree"
if ! cmake -S "$source_dir" -B "$tree" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
     >"$tree.log" 2>&1; then
  cat "$tree.log"; echo "configure failed without the test tools"; exit 1
fi
for tool in GoogleTest "Google Benchmark"; do
  grep -q "$tool not found" "$tree.log" || { cat "$tree.log"; echo "no message that $tool is missing"; exit 1; }
done
# Two compiles at a time: this runs beside the other tests.
if ! cmake --build "$tree" --target octave octave-package -j 2 >>"$tree.log" 2>&1; then
  cat "$tree.log"; echo "the modules or the package failed to build without the test tools"; exit 1
fi
for output in octave/Kelvane.mex octave/Torvish.mex; do
  [ -f "$tree/$output" ] || { echo "no $output"; exit 1; }
done
ls "$tree"/kelvane-*.tar.gz >/dev/null 2>&1 || { echo "no package"; exit 1; }
rm -rf "$tree" "$tree.log"
