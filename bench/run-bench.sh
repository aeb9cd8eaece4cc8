#!/usr/bin/env bash
# Runs every benchmark program of the build, one after another, with one
# BLAS thread, then the benchmark of the Python module.
set -euo pipefail
build="${1:-build}"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
# The Python module: threads and the binding's overhead (needs bench_extractor).
if [[ -x "$build/python/run-python" ]]; then
  echo "== python_bench.py"
  "$build/python/run-python" "$(dirname "$0")/python_bench.py" "$build"
fi
echo "== stream-bench.sh"
bash "$(dirname "$0")/stream-bench.sh" "$build"
echo "== threads-bench.sh"
bash "$(dirname "$0")/threads-bench.sh" "$build"
