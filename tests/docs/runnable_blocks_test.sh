#!/usr/bin/env bash
# Runs every command block README.md and docs/*.md mark as runnable, as a
# new user would: from an installed tree (cmake --install into a temporary
# prefix, its bin/ first on PATH, its Python package on PYTHONPATH), each
# block in a fresh copy of the installed example, HOME a temporary folder.
#
# A block is marked by the info string of its fence: ```sh runnable (run by
# bash with -e -u -o pipefail) or ```python runnable (run by the interpreter
# the module was built for). Any other "<language> runnable" is refused, so
# that a misspelt marker is not silently left out. Each block must end with
# status 0 within the time limit; the test fails when one does not, printing
# each such block and its output.
# Usage: runnable_blocks_test.sh SOURCE_DIR BUILD_DIR CMAKE
set -euo pipefail
source_dir=$1
build=$2
cmake=${3:-cmake}
limit_seconds=120

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

prefix="$tmp/prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install"; }
examples="$prefix/share/doc/vantrel/examples"
[[ -d "$examples" ]] || fail "no installed example in $examples"

# The interpreter the module was built for stands first on PATH as python3,
# as on a machine whose python3 is that one.
python=""
site=""
mkdir -p "$tmp/shim" "$tmp/home"
if [[ -x "$build/python/run-python" ]]; then
  python=$(grep -o 'exec "[^"]*"' "$build/python/run-python" | sed 's/^exec "\(.*\)"$/\1/')
  python=${python:-python3}
  ln -s "$(command -v "$python")" "$tmp/shim/python3"
  site=$(ls -d "$prefix"/lib/python3.*/site-packages 2> /dev/null | head -1)
  [[ -n "$site" ]] || fail "no Python package under $prefix/lib/python3.*/site-packages"
fi

# Cut the marked blocks out: blocks/N.sh or blocks/N.py, and blocks/N.where
# with "FILE:LINE" of the opening fence.
mkdir -p "$tmp/blocks"
(
  cd "$source_dir"
  for page in README.md docs/*.md; do
    [[ -f "$page" ]] || continue
    start=$(find "$tmp/blocks" -name '*.where' | wc -l)
    awk -v page="$page" -v out="$tmp/blocks" -v start="$start" '
      BEGIN { n = start }
      !inside && /^```[A-Za-z]+ +runnable *$/ {
        lang = $0; sub(/^```/, "", lang); sub(/ +runnable *$/, "", lang)
        if (lang == "sh") ext = "sh"; else if (lang == "python") ext = "py"
        else { print page ":" NR ": unknown runnable block language \"" lang "\"" > "/dev/stderr"; bad = 1; next }
        n++; file = sprintf("%s/%03d.%s", out, n, ext)
        where = sprintf("%s/%03d.where", out, n)
        printf "%s:%d\n", page, NR > where; close(where)
        printf "" > file
        inside = 1; next
      }
      inside && /^``` *$/ { inside = 0; close(file); next }
      inside { print > file }
      END {
        if (inside) { print page ": runnable block not closed" > "/dev/stderr"; bad = 1 }
        exit bad
      }' "$page"
  done
) || fail "malformed runnable blocks"

count=$(find "$tmp/blocks" -name '*.where' | wc -l)
[[ $count -gt 0 ]] || fail "no runnable block found in README.md or docs/"

failed=0
skipped=0
for where_file in "$tmp/blocks"/*.where; do
  id=${where_file%.where}
  where=$(cat "$where_file")
  block="$id.sh"
  [[ -f "$id.py" ]] && block="$id.py"
  work="$tmp/work.$(basename "$id")"
  cp -r "$examples" "$work"
  # Python snippets, and shell blocks that call python3, need the module.
  if [[ -z $python ]] && { [[ $block == *.py ]] || grep -q 'python3' "$block"; }; then
    echo "skipped $where: the Python module is not built"
    skipped=$((skipped + 1))
    continue
  fi
  run=(bash -euo pipefail "$block")
  [[ $block == *.py ]] && run=(python3 "$block")
  start=$(date +%s%N)
  status=0
  (cd "$work" && HOME="$tmp/home" PATH="$prefix/bin:$tmp/shim:$PATH" PYTHONPATH="$site" \
    timeout "$limit_seconds" "${run[@]}") > "$tmp/output" 2>&1 || status=$?
  milliseconds=$((($(date +%s%N) - start) / 1000000))
  if [[ $status -ne 0 ]]; then
    reason="ended with status $status"
    [[ $status -eq 124 ]] && reason="did not end within $limit_seconds s"
    echo "FAILED: $where $reason"
    echo "--- block:"
    cat "$block"
    echo "--- output (last 40 lines):"
    tail -n 40 "$tmp/output"
    failed=1
    continue
  fi
  printf 'ok %s (%d.%03d s)\n' "$where" $((milliseconds / 1000)) $((milliseconds % 1000))
  rm -rf "$work"
done
[[ $failed -eq 0 ]] || exit 1
echo "ran $((count - skipped)) of $count runnable blocks from an installed tree"
