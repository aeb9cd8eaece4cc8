#!/usr/bin/env bash
# Installs the build into a temporary prefix (cmake --install BUILD --prefix
# TMP) and runs the installed programs on the installed example.
# Usage: install_test.sh BUILD_DIR CMAKE
set -euo pipefail
build=$1
cmake=${2:-cmake}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" > "$prefix/install.log"

fail() { echo "FAILED: $*"; exit 1; }
# Nothing is written outside the prefix (cmake lists every installed file).
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
[[ -z "$outside" ]] || fail "installed outside the prefix: $outside"
# The Python module (when built) sits under the prefix and imports from there.
if [[ -x "$build/python/run-python" ]]; then
  python=$(grep -o 'exec "[^"]*"' "$build/python/run-python" | sed 's/^exec "\(.*\)"$/\1/')
  site=$(ls -d "$prefix"/lib/python3.*/site-packages 2> /dev/null | head -1)
  [[ -n "$site" && -f "$site/vantrel/__init__.py" ]] ||
    fail "the Python package is not in PREFIX/lib/python3.X/site-packages"
  (cd /tmp && PYTHONPATH="$site" "${python:-python3}" -c \
    "import vantrel, sys; sys.exit(0 if vantrel.__file__.startswith('$site/') else 1)") ||
    fail "PYTHONPATH=$site does not import the installed vantrel"
fi
for f in bin/vantrel bin/vantrel-list bin/vantrel-stream; do
  [[ -x "$prefix/$f" ]] || fail "$f is not installed as a program"
done
for f in share/man/man1/vantrel.1 share/man/man1/vantrel-list.1 share/man/man1/vantrel-stream.1 \
         share/doc/vantrel/examples/run-demo.sh share/doc/vantrel/examples/iifs.def; do
  [[ -f "$prefix/$f" ]] || fail "$f is not installed"
done
[[ -x "$prefix/share/doc/vantrel/examples/run-demo.sh" ]] || fail "run-demo.sh is not executable"
[[ -e "$prefix/share/doc/vantrel/examples/out" ]] && fail "the example's output folder was installed"

# The installed example, run from a copy as a user would.
work="$prefix/work"
cp -r "$prefix/share/doc/vantrel/examples" "$work"
bash "$work/run-demo.sh" "$prefix/bin/vantrel" > "$prefix/demo.log" ||
  { cat "$prefix/demo.log"; fail "run-demo.sh with the installed vantrel"; }
grep -q "out/utt12.htk" "$prefix/demo.log" || fail "the demo lists no feature files"

cd "$work"
"$prefix/bin/vantrel" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -K out/feats \
  > "$prefix/kaldi.log" || { cat "$prefix/kaldi.log"; fail "vantrel -K"; }
[[ $(wc -l < out/feats.scp) -eq 12 ]] || fail "the index does not list 12 utterances"
# The archive's first utterance equals its HTK file, value for value.
"$prefix/bin/vantrel-list" -r out/utt01.htk > "$prefix/htk.txt"
"$prefix/bin/vantrel-list" -r "$(grep '^utt01 ' out/feats.scp | cut -d' ' -f2)" > "$prefix/ark.txt"
cmp -s "$prefix/htk.txt" "$prefix/ark.txt" || fail "archive entry utt01 differs from out/utt01.htk"
"$prefix/bin/vantrel-list" -h out/utt01.htk | grep -q "Components:      90 per frame" ||
  fail "vantrel-list -h"
"$prefix/bin/vantrel" --version | grep -q "^vantrel [0-9]" || fail "vantrel --version"

if command -v man > /dev/null; then
  MANPATH="$prefix/share/man" man -w vantrel-list > /dev/null || fail "man finds no vantrel-list page"
fi
echo "installed into $prefix and ran the example"
