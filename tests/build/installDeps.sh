#!/bin/sh
# scripts/install-deps.sh against stand-ins of dpkg-query, apt-cache, apt-get
# and id: the first known name of an alternative is installed, an installed
# alternative counts, a user without root is told the one command and
# DEPS=none, "none" and a system without dpkg check nothing.
#   installDeps.sh <source dir>
set -u
script=$1/scripts/install-deps.sh
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
# INSTALLED and KNOWN: the packages installed and those the lists know.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
for p in $INSTALLED; do [ "$p" = "$3" ] && { echo "install ok installed"; exit 0; }; done
exit 1
STUB
cat >"$stubs/apt-cache" <<'STUB'
#!/bin/sh
for p in $KNOWN $INSTALLED; do [ "$p" = "$3" ] && exit 0; done
exit 100
STUB
printf '#!/bin/sh\necho "$@" >>"%s/apt-get.log"\n' "$stubs" >"$stubs/apt-get"
printf '#!/bin/sh\necho "${UID_SHOWN:-0}"\n' >"$stubs/id"
ln -s "$(command -v tr)" "$stubs/tr"
chmod +x "$stubs"/*
export INSTALLED KNOWN UID_SHOWN
build="g++ cmake make pkg-config libfftw3-dev libtbb-dev octave"
failures=0

# check <name> <expected status> <expected text in the output or apt-get's
# arguments> <set> <installed> <known> <user id>; only the stand-ins (and tr)
# are on the PATH.
check() {
  INSTALLED=$5 KNOWN=$6 UID_SHOWN=$7
  rm -f "$stubs/apt-get.log"
  output=$(PATH="$stubs" /bin/sh "$script" "$4" 2>&1)
  status=$?
  [ -f "$stubs/apt-get.log" ] && output="$output $(cat "$stubs/apt-get.log")"
  if [ "$status" -ne "$2" ] || ! echo "$output" | grep -q -- "$3"; then
    echo "$1: status $status (expected $2), output: $output (expected \"$3\")"
    failures=$((failures + 1))
  fi
}

check "Debian 12 names" 0 "install -y -q --no-install-recommends octave-dev$" build "$build" "octave-dev liboctave-dev" 0
check "Ubuntu 22.04 names" 0 "no-install-recommends liboctave-dev$" build "$build" "liboctave-dev" 0
check "the older name installed" 0 "" build "$build liboctave-dev" "octave-dev" 0
check "without root" 1 "DEPS=none" build "g++" "cmake make" 1000
check "without root, the command" 1 "sudo apt-get install -y cmake make" build "g++" "cmake make" 1000
check "the test set" 0 "libgtest-dev.*libclang-rt-dev" test "" "libclang-rt-dev libgtest-dev" 0
check "the photographs alone" 0 "no-install-recommends python3-skimage$" photos "" "python3-skimage" 0
check "none" 0 "" none "" "" 1000
rm "$stubs/dpkg-query"
check "no dpkg" 0 "not checked" build "" "" 1000
exit $((failures != 0))
