#!/usr/bin/env bash
# Runs every benchmark program of the build, one after another, with one
# BLAS thread.
set -euo pipefail
build="${1:-build}"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== threads-bench.sh"
bash "$(dirname "$0")/threads-bench.sh" "$build"
