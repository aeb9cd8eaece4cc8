#!/usr/bin/env bash
# Worker threads against one thread, on the built program and the bundled
# example repeated to a larger corpus (48 recordings, 12 distinct):
#   -C -j 2 against -j 1: throughput ratio and peak resident memory,
#   -R statistics (-a) -j 2 against -j 1: throughput ratio of the whole run,
#      and of the gathering phase alone (timed from the program's lines as
#      below), on the features listed RCOPIES times (default 5: 1800 files,
#      an hour and a half of speech; the 360 files alone take 0.13 s, of
#      which the start, the label file and the statistics file written are a
#      third), with the same two-process ceiling as -C,
#   -T training data collection -j 2 against -j 1: the whole run with one
#      selection step, and the collection phase alone (from "Generating
#      time-frequency representations" to "Performing feature selection",
#      timed from the program's own lines on a terminal: the TF analyses,
#      their stacking and the initial IIF values).
# Each run is timed best of ROUNDS (default 5), the two settings alternating
# so that both see the same load of a shared machine.
# Usage: bench/threads-bench.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
prog="$build/src/vantrel"
examples="$(cd "$(dirname "$0")/../examples" && pwd)"
rounds=${ROUNDS:-5}
copies=${COPIES:-30}
rcopies=${RCOPIES:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p out feat audio

: >audio.list; : >feature.list; : >features.list; : >train.list; : >labels.mlf
echo '#!MLF!#' >labels.mlf
for ((c = 0; c < copies; c++)); do
  while IFS= read -r a; do
    [[ -z $a ]] && continue
    name=$(basename "$a" .wav)
    ln -sf "$examples/$a" "audio/c$c-$name.wav"
    echo "audio/c$c-$name.wav" >>audio.list
    echo "out/c$c-$name.htk" >>feature.list
    echo "feat/c$c-$name.htk" >>features.list
  done <"$examples/audio.list"
done
# Labels of every copy: the example's entries with the copy's prefix.
for ((c = 0; c < copies; c++)); do
  sed -n '2,$p' "$examples/labels.mlf" | sed "s#^\"\\*/#\"*/c$c-#"
done >>labels.mlf
printf 'IIFRED_METHOD = LDA\nIIFRED_TARGETDIM = 16\nIIFRED_MLLTITERS = 0\n' >lda.cfg
printf 'IIFSEL_SEED = 1\nIIFSEL_NUMIIFS = 30\nIIFSEL_SELITERS = 1\n' >sel.cfg
"$prog" -C -c "$examples/vantrel.cfg" -d "$examples/iifs.def" -i audio.list -o features.list \
  -j 0 >/dev/null

# The -C runs write into an empty output folder each time, as a first run
# over a corpus does: replacing existing files costs the file system (freeing
# and, on some mounts, discarding their blocks) far more than writing new ones,
# and that cost would only dilute what the threads change.
fresh_outputs() {
  rm -rf out
  mkdir out
}

# SECONDS and peak RSS (kB) of one run of a command. The time is bash's clock (microseconds)
# around /usr/bin/time, which reports only hundredths of a second itself.
best() {
  local t0 t1 rss
  t0=$EPOCHREALTIME
  rss=$( { /usr/bin/time -f '%M' "$@" >/dev/null; } 2>&1 | tail -1)
  t1=$EPOCHREALTIME
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }') $rss"
}
measure() {  # name, then the command line without -j; $before, if set, runs before each run
  local name=$1; shift
  local b1=999999 b2=999999 r1=0 r2=0 t m
  for ((k = 0; k < rounds; k++)); do
    ${before:-true}
    read -r t m < <(best "$@" -j 1)
    b1=$(awk -v a="$b1" -v b="$t" 'BEGIN { print (b < a ? b : a) }'); ((m > r1)) && r1=$m
    ${before:-true}
    read -r t m < <(best "$@" -j 2)
    b2=$(awk -v a="$b2" -v b="$t" 'BEGIN { print (b < a ? b : a) }'); ((m > r2)) && r2=$m
  done
  awk -v n="$name" -v a="$b1" -v b="$b2" -v r1="$r1" -v r2="$r2" 'BEGIN {
    printf "%-34s -j 1 %6.3f s  -j 2 %6.3f s  speed-up %.2fx  peak RSS %d / %d kB (%.2fx)\n",
      n, a, b, (b > 0 ? a / b : 0), r1, r2, (r1 > 0 ? r2 / r1 : 0) }'
}

echo "CPUs of this process: $(env -u OMP_NUM_THREADS nproc); best of $rounds runs; $((12 * copies)) recordings"
before=fresh_outputs measure "-C feature computation" "$prog" -C -c "$examples/vantrel.cfg" -d "$examples/iifs.def" \
  -i audio.list -o feature.list
# What this machine's CPUs give two independent single-thread processes: each
# half of a list in a process of its own, both at once, against the whole
# list in one -j 1 process. On a shared host (or CPUs that share a core) this
# ceiling can be well below 2, and -j 2 cannot pass it.
# ceiling NAME WHOLE HALF1 HALF2: the three are functions that run a command;
# $before, if set, runs before the whole run and before the pair.
ceiling() {
  local name=$1 whole=$2 first=$3 second=$4 c1=999999 c2=999999 start t
  for ((k = 0; k < rounds; k++)); do
    ${before:-true}
    start=$EPOCHREALTIME
    "$whole" >/dev/null
    t=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    c1=$(awk -v a="$c1" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    ${before:-true}
    start=$EPOCHREALTIME
    "$first" >/dev/null &
    "$second" >/dev/null
    wait
    t=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    c2=$(awk -v a="$c2" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  awk -v n="$name" -v a="$c1" -v b="$c2" 'BEGIN {
    printf "%-34s one    %6.3f s  two    %6.3f s  speed-up %.2fx (the ceiling for -j 2)\n",
      n, a, b, a / b }'
}
half=$(( $(wc -l < audio.list) / 2 ))
head -n "$half" audio.list > a1.list; tail -n +$((half + 1)) audio.list > a2.list
head -n "$half" feature.list > f1.list; tail -n +$((half + 1)) feature.list > f2.list
computeAll() { "$prog" -C -c "$examples/vantrel.cfg" -d "$examples/iifs.def" -i audio.list -o feature.list; }
computeFirst() { "$prog" -C -c "$examples/vantrel.cfg" -d "$examples/iifs.def" -i a1.list -o f1.list; }
computeSecond() { "$prog" -C -c "$examples/vantrel.cfg" -d "$examples/iifs.def" -i a2.list -o f2.list; }
before=fresh_outputs ceiling "-C two processes of half the list" computeAll computeFirst computeSecond
# The -R list: every feature file under RCOPIES names (links in folders
# r0, r1, ...; the label file's "*/name" patterns match them in any folder).
: >rfeatures.list
for ((r = 0; r < rcopies; r++)); do
  mkdir -p "r$r"
  for f in feat/*.htk; do ln -sf "../$f" "r$r/${f#feat/}"; done
  sed "s#^feat/#r$r/#" features.list >>rfeatures.list
done
measure "-R statistics (-a), $(wc -l < rfeatures.list) files" "$prog" -R -c lda.cfg \
  -i rfeatures.list -o rfeatures.list -M labels.mlf -a stats.bin
half=$(( $(wc -l < rfeatures.list) / 2 ))
head -n "$half" rfeatures.list > r1.list; tail -n +$((half + 1)) rfeatures.list > r2.list
gatherAll() { "$prog" -R -c lda.cfg -i rfeatures.list -o rfeatures.list -M labels.mlf -a stats.bin; }
gatherFirst() { "$prog" -R -c lda.cfg -i r1.list -o r1.list -M labels.mlf -a stats1.bin; }
gatherSecond() { "$prog" -R -c lda.cfg -i r2.list -o r2.list -M labels.mlf -a stats2.bin; }
ceiling "-R two processes of half the list" gatherAll gatherFirst gatherSecond
# A phase of a run: seconds between the first output line containing FROM and
# the first containing TO, read through a terminal (so that they arrive when
# written) by this shell itself, which is running before the program starts.
phase() {  # FROM TO command...
  local from=$1 to=$2 start="" end="" line
  shift 2
  while IFS= read -r line; do
    [[ -z $start && $line == *"$from"* ]] && start=$EPOCHREALTIME
    [[ -z $end && $line == *"$to"* ]] && end=$EPOCHREALTIME
  done < <(script -qf -c "$(printf '%q ' "$@")" /dev/null)
  if [[ -n $start && -n $end ]]; then
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
  else
    echo nan
  fi
}
measure_phase() {  # name, FROM, TO, then the command line without -j
  local name=$1 from=$2 to=$3; shift 3
  local b1=999999 b2=999999 t
  for ((k = 0; k < rounds; k++)); do
    t=$(phase "$from" "$to" "$@" -j 1); b1=$(awk -v a="$b1" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    t=$(phase "$from" "$to" "$@" -j 2); b2=$(awk -v a="$b2" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  awk -v n="$name" -v a="$b1" -v b="$b2" 'BEGIN {
    printf "%-34s -j 1 %6.3f s  -j 2 %6.3f s  speed-up %.2fx\n", n, a, b, (b > 0 ? a / b : 0) }'
}

# The -R gathering phase: from "Gathering class statistics" to the line that
# reports the statistics file written (without the start, the list checks and
# the label file).
measure_phase "-R statistics gathering phase" "Gathering class statistics" "Class statistics of" \
  "$prog" -R -c lda.cfg -i rfeatures.list -o rfeatures.list -M labels.mlf -a stats.bin
measure "-T whole run (1 step)" "$prog" -T -c sel.cfg -i audio.list -o audio.list \
  -M labels.mlf -F sel.def
measure_phase "-T data collection phase" "Generating time-frequency" "Performing feature selection" \
  "$prog" -T -c sel.cfg -i audio.list -o audio.list -M labels.mlf -F sel.def
