#!/bin/sh
# CMake's Octave build, the Octave package's Makefile and build_mex compile
# Kelvane with the same CXXFLAGS: each reads host/compilerFlags.txt with a
# parser of its own.
#   sameModuleFlags.sh <source dir> <build dir>
set -u
source_dir=$1
build_dir=$2
rules=$build_dir/toolbox/CMakeFiles/octave.dir/build.make
[ -f "$rules" ] || { echo "no $rules (another CMake generator?)"; exit 77; }
cmake_flags=$(sed -n 's|.*"CXXFLAGS=\([^"]*\)".*mkoctfile --mex -o [^ ]*/octave/Kelvane\.mex .*|\1|p' "$rules")

src=$(ls -d "$build_dir"/toolbox/package/kelvane-*/src | head -n 1)
[ -d "$src" ] || { echo "no staged package under $build_dir/toolbox/package"; exit 1; }
package_flags=$(make -s -B -n -C "$src" MKOCTFILE=mkoctfile ../inst/Kelvane.mex |
                sed -n 's|.*CXXFLAGS="\([^"]*\)".*|\1|p')

build_mex_flags=$(cd "${TMPDIR:-/tmp}" && octave-cli --norc --no-history --no-window-system \
  --path "$source_dir/toolbox" --eval "c = build_mex('dryRun', true, 'modules', 'Kelvane');" |
  sed -n 's|^CXXFLAGS="\([^"]*\)" mex .*|\1|p')

squeeze() { echo "$1" | tr -s ' \t' ' ' | sed 's/^ //; s/ $//'; }
cmake_flags=$(squeeze "$cmake_flags")
package_flags=$(squeeze "$package_flags")
build_mex_flags=$(squeeze "$build_mex_flags")
echo "CMake:     $cmake_flags"
echo "package:   $package_flags"
echo "build_mex: $build_mex_flags"
case "$cmake_flags" in *-ffp-contract=off*) ;; *) echo "no flags of host/compilerFlags.txt"; exit 1 ;; esac
[ "$cmake_flags" = "$package_flags" ] && [ "$cmake_flags" = "$build_mex_flags" ] && exit 0
echo "the three builds differ"
exit 1
