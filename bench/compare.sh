#!/usr/bin/env bash
# Times two builds of the program on the same data in the same run and prints
# each figure as a ratio, new against baseline (best of RUNS runs each, the
# two builds taking turns so that load on the machine falls on both alike):
#
#   bench/compare.sh BASELINE_BUILD NEW_BUILD [RUNS]
#
# BASELINE_BUILD and NEW_BUILD are build directories (each with src/vantrel
# and bench/bench_*). The speech is made here from the bundled example
# recordings and deleted at the end:
#   - 10 minutes as copies of the twelve recordings (one folder per copy, so
#     the example label file names every copy),
#   - one 30-minute recording, the examples concatenated with sox.
# Figures:
#   -C      whole feature computation of the 10 minutes (default configuration
#           and the example's 30 IIFs with deltas): throughput ratio;
#   -C 30'  the 30-minute file: seconds of audio per second against the short
#           files of the same build, and peak resident memory of each build;
#           also the file listed twice in one run, whose second entry finds
#           the memory the first one let go (the CPU time of the two less
#           that of one: the rate without a process's first touch of fresh
#           memory, which a virtual machine can make costly);
#   FB      bench_filterbank (analysis alone): throughput ratio;
#   -T      1500 selection steps on the 10 minutes: time ratio;
#   MLLT    bench_reduction, the part after the statistics (MLLT, 2500 line
#           searches at d = 55, K = 45): time ratio.
# Every figure runs with one BLAS thread. The outputs of the two builds are
# compared as well: HTK values (largest relative difference), selected IIF
# sets and reduction data (byte for byte).
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 BASELINE_BUILD NEW_BUILD [RUNS]" >&2
  exit 2
fi
base="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
runs="${3:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
examples="$here/../examples"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# --- Data -------------------------------------------------------------------
mapfile -t utts < <(grep -v '^#' "$examples/audio.list" | sed '/^$/d')
seconds=0
copy=0
: > "$work/short.list"
while awk -v s="$seconds" 'BEGIN { exit !(s < 600) }'; do
  mkdir -p "$work/c$copy"
  for u in "${utts[@]}"; do
    cp "$examples/$u" "$work/c$copy/"
    echo "$work/c$copy/$(basename "$u")" >> "$work/short.list"
    seconds=$(awk -v s="$seconds" -v d="$(soxi -D "$examples/$u")" 'BEGIN { print s + d }')
  done
  copy=$((copy + 1))
done
long_inputs=()
long_seconds=0
while awk -v s="$long_seconds" 'BEGIN { exit !(s < 1800) }'; do
  for u in "${utts[@]}"; do
    long_inputs+=("$examples/$u")
    long_seconds=$(awk -v s="$long_seconds" -v d="$(soxi -D "$examples/$u")" 'BEGIN { print s + d }')
  done
done
sox "${long_inputs[@]}" "$work/long.wav"
echo "$work/long.wav" > "$work/long.list"
printf '%s\n%s\n' "$work/long.wav" "$work/long.wav" > "$work/long2.list"
printf 'data: %d short files, %.1f s; one file of %.1f s\n' "$(wc -l < "$work/short.list")" \
  "$seconds" "$long_seconds"

# Output lists: one per build, so both outputs can be compared afterwards.
for b in base new; do
  # out-B/cN/uttNN.htk: the utterance names stay those of the example label file.
  for ((c = 0; c < copy; c++)); do mkdir -p "$work/out-$b/c$c"; done
  awk -v d="$work/out-$b" '{ n = $0; sub(/.*\/c/, "c", n); sub(/\.wav$/, "", n); print d "/" n ".htk" }' \
    "$work/short.list" > "$work/out-$b.list"
  echo "$work/out-$b/long.htk" > "$work/long-$b.list"
  printf '%s\n%s\n' "$work/out-$b/long-a.htk" "$work/out-$b/long-b.htk" > "$work/long2-$b.list"
done
cp "$examples/vantrel.cfg" "$work/c.cfg"
cp "$examples/train.cfg" "$work/t.cfg"

# --- Timing helpers ---------------------------------------------------------
# Every CLI run is timed by wall clock and by CPU time (user + system, from
# /usr/bin/time); the machine is shared, so the CPU figures are the steadier.
declare -A best
keep() {  # keep NAME SECONDS: the smallest time per name
  if [[ -z "${best[$1]:-}" ]] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN { exit !(a < b) }'; then
    best[$1]="$2"
  fi
}
# CPU time from perf's task clock (microseconds) and wall time from its duration of the
# command alone, where perf runs; else the wall time around /usr/bin/time (bash's clock, in
# microseconds) and its user + system time (in hundredths of a second). Timing the command
# from outside with `date` would add perf's own start-up, tens of milliseconds, to both builds.
if perf stat -x, -e task-clock,duration_time -o /dev/null true > /dev/null 2>&1; then
  use_perf=yes
else
  use_perf=no
fi
timed() {  # timed NAME command...: keeps NAME (wall) and NAME-cpu
  local name="$1"
  shift
  local t0 t1 cpu wall
  if [[ $use_perf == yes ]]; then
    perf stat -x, -e task-clock,duration_time -o "$work/time" "$@" > /dev/null
    cpu=$(awk -F, '/task-clock/ { print $1 / 1000 }' "$work/time")
    wall=$(awk -F, '/duration_time/ { print $1 / 1e9 }' "$work/time")
  else
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null
    t1=$EPOCHREALTIME
    cpu=$(awk '{ print $1 + $2 }' "$work/time")
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  fi
  keep "$name" "$wall"
  keep "$name-cpu" "$cpu"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Every -C run writes into empty output folders, as a first run over a corpus
# does: replacing existing files costs the file system (freeing and, on some
# mounts, discarding their blocks) more than writing new ones, a cost of both
# builds alike that has nothing to do with the computation.
fresh_outputs() {  # fresh_outputs BUILD
  rm -rf "$work/out-$1"
  for ((c = 0; c < copy; c++)); do mkdir -p "$work/out-$1/c$c"; done
}

for ((r = 0; r < runs; ++r)); do
  for b in base new; do
    bin="${!b}/src/vantrel"
    fresh_outputs "$b"
    timed "C-$b" "$bin" -C -c "$work/c.cfg" -d "$examples/iifs.def" -i "$work/short.list" \
      -o "$work/out-$b.list"
    timed "L-$b" "$bin" -C -c "$work/c.cfg" -d "$examples/iifs.def" -i "$work/long.list" \
      -o "$work/long-$b.list"
    timed "L2-$b" "$bin" -C -c "$work/c.cfg" -d "$examples/iifs.def" -i "$work/long2.list" \
      -o "$work/long2-$b.list"
    line=$("${!b}/bench/bench_filterbank" | grep "output matrix reused")
    keep "FB-$b" "$(sed -n 's/.*(best \([0-9.e+-]*\) ms.*/\1/p' <<< "$line")"
    keep "FB-$b-cpu" "$(sed -n 's/.*CPU \([0-9.e+-]*\) ms.*/\1/p' <<< "$line")"
    timed "T-$b" "$bin" -T -c "$work/t.cfg" -i "$work/short.list" -o "$work/short.list" \
      -M "$examples/labels.mlf" -F "$work/sel-$b.def"
    out=$("${!b}/bench/bench_reduction")
    keep "R-$b" "$(sed -n 's/.*after the statistics[^:]*: \([0-9.]*\) s.*/\1/p' <<< "$out")"
    keep "R-$b-cpu" "$(sed -n 's/.*whole -R mode: *[0-9.]* s (wall), \([0-9.]*\) s (cpu).*/\1/p' <<< "$out")"
  done
  echo "run $((r + 1)) of $runs done"
done

# Peak resident memory of the 30-minute file.
for b in base new; do
  rm -f "$work/out-$b/long.htk"
  /usr/bin/time -f "%M" -o "$work/rss-$b" "${!b}/src/vantrel" -C -c "$work/c.cfg" \
    -d "$examples/iifs.def" -i "$work/long.list" -o "$work/long-$b.list" > /dev/null
done

echo
echo "best of $runs runs each (baseline $base, new $new); ratios > 1 mean new is faster"
row() {  # row LABEL KEY: wall and CPU figures of both builds and their ratios
  printf '%-34s %9.3f %9.3f %6s   %9.3f %9.3f %6s\n' "$1" "${best[$2-base]}" "${best[$2-new]}" \
    "$(ratio "${best[$2-base]}" "${best[$2-new]}")" "${best[$2-base-cpu]}" "${best[$2-new-cpu]}" \
    "$(ratio "${best[$2-base-cpu]}" "${best[$2-new-cpu]}")"
}
printf '%-34s %9s %9s %6s   %9s %9s %6s\n' "" "wall base" "new" "ratio" "cpu base" "new" "ratio"
row "-C, 10 min in short files [s]" C
row "-C, one 30-min file [s]" L
row "filter bank, 60 s [ms]" FB
row "-T, 1500 steps on 10 min [s]" T
row "MLLT, d 55, K 45, 2500 searches [s]" R
echo "(filter bank: best wall and median CPU of bench_filterbank; MLLT: wall after the statistics,"
echo " CPU of the whole -R bench run)"
for b in base new; do
  short_rate=$(awk -v s="$seconds" -v t="${best[C-$b-cpu]}" 'BEGIN { print s / t }')
  long_rate=$(awk -v s="$long_seconds" -v t="${best[L-$b-cpu]}" 'BEGIN { print s / t }')
  printf '%-4s -C seconds of audio per CPU second: short files %.0f, 30-min file %.0f (%.2f of short); peak RSS 30 min: %d MB\n' \
    "$b" "$short_rate" "$long_rate" "$(ratio "$long_rate" "$short_rate")" \
    $(($(cat "$work/rss-$b") / 1024))
  second_rate=$(awk -v s="$long_seconds" -v a="${best[L-$b-cpu]}" -v b="${best[L2-$b-cpu]}" \
    'BEGIN { print (b > a ? s / (b - a) : 0) }')
  printf '%-4s    the 30-min file listed twice, its second entry: %.0f (%.2f of short)\n' \
    "$b" "$second_rate" "$(ratio "$second_rate" "$short_rate")"
done

# Largest relative difference of two reduction data sets (T rows up to sign,
# measured against each row's largest element; mean and std elementwise).
reduction_difference() {  # reduction_difference BASE_A BASE_B
  python3 - "$1" "$2" <<'PY'
import sys
def load(path):
    return [[float(v) for v in line.split()] for line in open(path) if line.strip()]
a, b = sys.argv[1], sys.argv[2]
worst = {}
for ext in ("T", "mean", "std"):
    x, y = load(a + "." + ext), load(b + "." + ext)
    w = 0.0
    for rx, ry in zip(x, y):
        scale = max(abs(v) for v in rx) or 1.0
        k = max(range(len(rx)), key=lambda i: abs(rx[i]))
        sign = -1.0 if ext == "T" and rx[k] * ry[k] < 0 else 1.0
        w = max(w, max(abs(u - sign * v) for u, v in zip(rx, ry)) / scale)
    worst[ext] = w
print("largest relative difference: T %.2g (rows up to sign), mean %.2g, std %.2g"
      % (worst["T"], worst["mean"], worst["std"]))
PY
}

# --- Same results? ----------------------------------------------------------
echo
python3 "$here/compare_htk.py" "$work/out-base.list" "$work/out-new.list"
python3 "$here/compare_htk.py" "$work/long-base.list" "$work/long-new.list"
for b in base new; do
  "${!b}/src/vantrel" -R -c "$work/t.cfg" -i "$work/out-base.list" -o "$work/out-base.list" \
    -M "$examples/labels.mlf" \
    -m "$work/red-$b" > /dev/null
done
same=yes
for ext in T mean std; do cmp -s "$work/red-base.$ext" "$work/red-new.$ext" || same=no; done
echo "-R on the same features: reduction data identical byte for byte: $same"
[[ $same == yes ]] || reduction_difference "$work/red-base" "$work/red-new"
if cmp -s <(grep -v '^#' "$work/sel-base.def") <(grep -v '^#' "$work/sel-new.def"); then
  echo "-T, 1500 steps on the 10 minutes: selected IIF sets identical"
else
  echo "-T, 1500 steps on the 10 minutes: selected IIF sets differ"
fi

# The scenarios of the selection and pipeline tests: 4 example files, 40 steps, orders 1 and
# 2, seed 7 (and 1 step from a given set); -C then -R (LDA to 16, 50 MLLT line searches) on
# the 12 example files.
printf 'IIFSEL_SELITERS = 40\nIIFSEL_NUMIIFS = 5\nIIFSEL_SEED = 7\nIIFSEL_ORDERS = 1 2\n' \
  > "$work/sel.cfg"
sed 's/= 40/= 1/' "$work/sel.cfg" > "$work/sel1.cfg"
printf '1 10 1 0\n2 20 1 0\n3 30 1 0\n4 40 1 0\n5 50 1 0\n6 60 1 0\n7 70 1 0\n' > "$work/start.def"
printf '%s\n' "${utts[@]:0:4}" | sed "s|^|$examples/|" > "$work/four.list"
printf 'IIFRED_TARGETDIM = 16\nIIFRED_MLLTITERS = 50\nIIFRED_METHOD = LDA\n' > "$work/p.cfg"
printf '%s\n' "${utts[@]}" | sed "s|^|$examples/|" > "$work/twelve.list"
same=yes
for b in base new; do
  bin="${!b}/src/vantrel"
  "$bin" -T -c "$work/sel.cfg" -i "$work/four.list" -o "$work/four.list" -M "$examples/labels.mlf" \
    -F "$work/t40-$b.def" > /dev/null
  "$bin" -T -c "$work/sel1.cfg" -d "$work/start.def" -i "$work/four.list" -o "$work/four.list" \
    -M "$examples/labels.mlf" -F "$work/t1-$b.def" > /dev/null
  mkdir -p "$work/p-$b"
  sed "s|.*/|$work/p-$b/|; s|\.wav$|.htk|" "$work/twelve.list" > "$work/p-$b.list"
  "$bin" -C -c "$work/p.cfg" -d "$examples/iifs.def" -i "$work/twelve.list" -o "$work/p-$b.list" \
    > /dev/null
  "$bin" -R -c "$work/p.cfg" -i "$work/p-$b.list" -o "$work/p-$b.list" -M "$examples/labels.mlf" \
    -m "$work/p-$b" > /dev/null
done
for f in t40 t1; do
  cmp -s <(grep -v '^#' "$work/$f-base.def") <(grep -v '^#' "$work/$f-new.def") || same=no
done
echo "selection test scenarios: selected sets identical: $same"
same=yes
for ext in T mean std; do cmp -s "$work/p-base.$ext" "$work/p-new.$ext" || same=no; done
echo "pipeline test scenario (-C, then -R): reduction data identical byte for byte: $same"
[[ $same == yes ]] || reduction_difference "$work/p-base" "$work/p-new"
