#!/usr/bin/env bash
# The outputs of the example pipeline are the same bytes whichever instruction set the kernels
# run (VANTREL_ISA): features (-C, and -K archives), class statistics (-R -a), reduction data
# (-R -m) and reduced features; with every level this processor offers against the default.
# The baseline's power law (pow) differs from the vector versions' in the last bits of a
# double, which the rounding of the features to single precision hides on the example but the
# projection of reduced features can show (one value of the example): the baseline's reduced
# features are left out.
# The statistics are also the same whichever kernels OpenBLAS picks for the processor
# (OPENBLAS_CORETYPE: those of processors with and without fused multiply-add).
# Usage: same_bits_test.sh VANTREL EXAMPLES_DIR
set -euo pipefail
vantrel=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# pipeline DIR: the example's outputs in DIR/out, with the environment as it stands.
pipeline() {
  cp -r "$examples" "$1"
  (
    cd "$1"
    mkdir -p out
    sed 's/\.htk$/-reduced.htk/' feature.list > reduced.list
    "$vantrel" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -j 2 > log 2>&1
    "$vantrel" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -K out/all > log 2>&1
    "$vantrel" -R -c train.cfg -i features.list -o features.list -M labels.mlf -a out/all.stats \
      > log 2>&1
    "$vantrel" -R -c train.cfg -i features.list -o features.list -M labels.mlf -m out/lda > log 2>&1
    "$vantrel" -C -c train.cfg -d iifs.def -i audio.list -o reduced.list -m out/lda > log 2>&1
  ) || { echo "pipeline in $1 failed:"; cat "$1/log"; exit 1; }
}

# same REFERENCE_DIR DIR [FILE...]: every named output (all of them by default) equal.
same() {
  local reference=$1 other=$2 failed=0
  shift 2
  local files=("$@")
  if [ ${#files[@]} -eq 0 ]; then
    mapfile -t files < <(cd "$reference/out" && ls)
  fi
  for f in "${files[@]}"; do
    if ! cmp -s "$reference/out/$f" "$other/out/$f"; then
      echo "differs from the default: $other/out/$f"
      failed=1
    fi
  done
  return $failed
}

unset VANTREL_ISA OPENBLAS_CORETYPE
pipeline "$work/default"
outputs=$(ls "$work/default/out" | wc -l)
[ "$outputs" -ge 30 ] || { echo "only $outputs outputs"; exit 1; }

status=0
levels=(baseline)
grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && levels+=(avx2)
grep -qw avx512f /proc/cpuinfo && levels+=(avx512)
for isa in "${levels[@]}"; do
  VANTREL_ISA=$isa pipeline "$work/$isa"
  if [ "$isa" = baseline ]; then
    mapfile -t compared < <(cd "$work/default/out" && ls | grep -v -- '-reduced\.htk$')
    same "$work/default" "$work/$isa" "${compared[@]}" || status=1
  else
    same "$work/default" "$work/$isa" || status=1
  fi
done

# Statistics from the default's features with OpenBLAS's kernels of other processors, the
# baseline kernels of the program.
for core in Nehalem Sandybridge Haswell; do
  mkdir -p "$work/$core/out"
  (
    cd "$work/default"
    OPENBLAS_CORETYPE=$core VANTREL_ISA=baseline "$vantrel" -R -c train.cfg -i features.list \
      -o features.list -M labels.mlf -a "$work/$core/out/all.stats" > "$work/$core/log" 2>&1
  ) || { cat "$work/$core/log"; exit 1; }
  same "$work/default" "$work/$core" all.stats || status=1
done

# An unknown level, and one this processor cannot run, are refused before anything is written.
refused() {
  local value=$1 expected=$2 out code
  set +e
  out=$(cd "$work/default" && VANTREL_ISA=$value "$vantrel" -C -c vantrel.cfg -d iifs.def \
    -i audio.list -o reduced.list 2>&1)
  code=$?
  set -e
  if [ $code -ne 10 ] || [[ "$out" != $expected ]]; then
    echo "VANTREL_ISA=$value: status $code, output: $out"
    status=1
  fi
}
refused avx3 "[[]ERROR[]] VANTREL_ISA = avx3 is not an instruction set: use baseline, avx2 or avx512 (or leave it unset for the widest this processor runs)"
if [ ${#levels[@]} -lt 3 ]; then
  refused avx512 "[[]ERROR[]] VANTREL_ISA = avx512 cannot run on this processor: it offers *"
fi
exit $status
