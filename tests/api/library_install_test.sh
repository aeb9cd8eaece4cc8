#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small program
# outside the project against the installed libvantrel twice, once through
# find_package(Vantrel) and once through pkg-config; both must give the
# features the installed vantrel writes to an HTK file, value for value in
# single precision.
# Usage: library_test.sh BUILD_DIR CMAKE SOURCE_DIR
set -euo pipefail
build=$1
cmake=${2:-cmake}
source=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$prefix/install.log"

# The shared library under its versioned soname, the headers, both packages.
lib=$(ls "$prefix"/lib*/libvantrel.so.*.*.* 2> /dev/null | head -1)
[[ -n "$lib" ]] || fail "no libvantrel.so.X.Y.Z under $prefix/lib"
libdir=$(dirname "$lib")
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ "$soname" =~ ^libvantrel\.so\.[0-9]+$ ]] || fail "soname '$soname' is not libvantrel.so.<major>"
[[ -e "$libdir/$soname" && -e "$libdir/libvantrel.so" ]] || fail "links $soname, libvantrel.so missing"
for f in include/vantrel/vantrel.h "$(basename "$libdir")/cmake/Vantrel/VantrelConfig.cmake" \
         "$(basename "$libdir")/pkgconfig/vantrel.pc"; do
  [[ -f "$prefix/$f" ]] || fail "$f is not installed"
done

# The public headers include the standard library and each other only.
others=$(grep -h '^\s*#\s*include' "$prefix"/include/vantrel/*.h | grep -v '<[a-z_]*>' |
         grep -v '"vantrel/[A-Za-z]*\.h"' || true)
[[ -z "$others" ]] || fail "public headers include more than the standard library: $others"

# Only the public classes are exported (and the standard library's templates
# they instantiate): no module class, no third-party symbol.
exported=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
stray=$(grep -oE 'vantrel::[A-Za-z_]+' <<< "$exported" | sort -u |
        grep -vxE 'vantrel::(Config|IifSet|Reduction|Extractor|OnlineExtractor|Features|Error)' || true)
[[ -z "$stray" ]] || fail "libvantrel exports internal classes: $stray"
third=$(grep -iE 'arma|fftw|sleef|sf_|sndfile|openblas' <<< "$exported" || true)
[[ -z "$third" ]] || fail "libvantrel exports third-party symbols: $third"

# The program's features of the example's first recording.
work="$prefix/work"
cp -r "$prefix/share/doc/vantrel/examples" "$work"
cd "$work"
echo audio/utt01.wav > one.list
echo utt01.htk > one.out
"$prefix/bin/vantrel" -C -c vantrel.cfg -d iifs.def -i one.list -o one.out -q > vantrel.log ||
  { cat vantrel.log; fail "vantrel -C"; }
tail -c +13 utt01.htk > expected.bin

check() {  # check HOW BINARY
  "$2" vantrel.cfg iifs.def audio/utt01.wav "$1.bin" > "$1.log" ||
    { cat "$1.log"; fail "the consumer built with $1 (status $?)"; }
  cmp -s expected.bin "$1.bin" || fail "the consumer built with $1 differs from utt01.htk"
  grep -qx "\[ERROR\] 'NO_SUCH_KEY' is not a configuration key (Config::keys() lists them)" \
    "$1.log" || fail "the consumer built with $1 did not catch vantrel::Error"
}

# 1. find_package(Vantrel REQUIRED), target Vantrel::vantrel.
cp -r "$source/tests/api/consumer" "$prefix/cmake-consumer"
"$cmake" -S "$prefix/cmake-consumer" -B "$prefix/cmake-consumer/build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release > "$prefix/consumer-cmake.log" 2>&1 ||
  { cat "$prefix/consumer-cmake.log"; fail "configuring the consumer with find_package"; }
"$cmake" --build "$prefix/cmake-consumer/build" >> "$prefix/consumer-cmake.log" 2>&1 ||
  { cat "$prefix/consumer-cmake.log"; fail "building the consumer with find_package"; }
check find_package "$prefix/cmake-consumer/build/consumer"

# 2. pkg-config --cflags --libs vantrel.
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs vantrel) ||
  fail "pkg-config finds no vantrel"
# shellcheck disable=SC2086
c++ -std=c++17 -O2 -o "$prefix/pkg-consumer" "$source/tests/api/consumer/consumer.cpp" $flags ||
  fail "building the consumer with pkg-config ($flags)"
LD_LIBRARY_PATH="$libdir" check pkg-config "$prefix/pkg-consumer"
echo "built two programs against libvantrel in $prefix; both give the program's features"
