#!/usr/bin/env bash
# -C -D: a Kaldi data directory made from the example (two long recordings joined with sox from
# its utterances, one of them given as a 'sox ... |' command, and a segments file cutting them
# back, plus segments cut at odd times, one cut at the end and one running less than a frame
# past it) gives the same archive, byte for byte, as the per-file pipeline on the files sox
# cuts out, with and without -j and -m; without a segments file, the same as the files listed.
# Bad data directories: each refusal's message and status, nothing else lost.
# Usage: data_directory_test.sh VANTREL EXAMPLES_DIR
set -euo pipefail
vantrel=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples"/vantrel.cfg "$examples"/train.cfg "$examples"/iifs.def "$examples"/labels.mlf .
audio=$examples/audio

fail() { echo "FAILED: $*"; exit 1; }

samples() { soxi -s "$1"; }
n1=$(samples "$audio/utt01.wav"); n2=$(samples "$audio/utt02.wav"); n3=$(samples "$audio/utt03.wav")
n4=$(samples "$audio/utt04.wav"); n5=$(samples "$audio/utt05.wav")
sox "$audio/utt01.wav" "$audio/utt02.wav" "$audio/utt03.wav" long1.wav
sox "$audio/utt04.wav" "$audio/utt05.wav" long2.wav
total1=$((n1 + n2 + n3))
total2=$((n4 + n5))

# seconds SAMPLES: the time of a sample at 16 kHz, exactly.
seconds() { awk -v n="$1" 'BEGIN { printf "%.7f", n / 16000 }'; }

mkdir d
printf 'rA %s/long1.wav\nrB sox %s/long2.wav -t wav - |\n' "$work" "$work" > d/wav.scp
echo "rA spk1" > d/utt2spk  # present, not read
# utterance, recording, start sample, end sample (-1: to the end), in archive order.
cat > cuts <<CUTS
b1 rB 0 $n4
a1 rA 0 $n1
a2 rA $n1 $((n1 + n2))
a3 rA $((n1 + n2)) -1
b2 rB $n4 -1
x1 rA 19753 40000
x2 rA 30001 $((n1 + 5000))
e1 rB $((total2 - 20000)) $((total2 + 100))
CUTS
while read -r utt rec start end; do
  if [[ $end == -1 ]]; then e=-1; else e=$(seconds "$end"); fi
  echo "$utt $rec $(seconds "$start") $e"
done < cuts > d/segments

# The per-file reference: each segment cut out with sox (e1 up to the recording's end, where
# it is cut), listed with output names giving the same utterance ids.
: > in.list; : > out.list
while read -r utt rec start end; do
  if [[ $rec == rA ]]; then file=long1.wav; total=$total1; else file=long2.wav; total=$total2; fi
  if [[ $end == -1 || $end -gt $total ]]; then end=$total; fi
  sox "$file" "cut-$utt.wav" trim "${start}s" "=${end}s"
  echo "cut-$utt.wav" >> in.list
  echo "$utt" >> out.list
done < cuts

"$vantrel" -C -c vantrel.cfg -d iifs.def -i in.list -o out.list -K ref -q > log 2>&1 ||
  { cat log; fail "per-file reference"; }
"$vantrel" -C -c vantrel.cfg -d iifs.def -D d -K dd -q > log 2>&1 || { cat log; fail "-D"; }
cmp ref.ark dd.ark || fail "-D archive differs from the per-file archive"
diff <(sed 's/ ref.ark:/ /' ref.scp) <(sed 's/ dd.ark:/ /' dd.scp) || fail "-D index differs"
"$vantrel" -C -c vantrel.cfg -d iifs.def -D d -K dj -j 3 -q > log 2>&1 || { cat log; fail "-D -j 3"; }
cmp ref.ark dj.ark || fail "-D -j 3 archive differs from the per-file archive"

# With reduction data (from the example's features and labels) the same.
mkdir feat
sed "s|^|$audio/|; s|$|.wav|" <(seq -f 'utt%02g' 1 12) > audio.list
sed 's|^|feat/|; s|$|.htk|' <(seq -f 'utt%02g' 1 12) > feature.list
"$vantrel" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -q > log 2>&1 ||
  { cat log; fail "example features"; }
"$vantrel" -R -c train.cfg -i feature.list -o feature.list -M labels.mlf -m lda -q > log 2>&1 ||
  { cat log; fail "example reduction"; }
"$vantrel" -C -c train.cfg -d iifs.def -i in.list -o out.list -K refm -m lda -q > log 2>&1 ||
  { cat log; fail "per-file reference with -m"; }
"$vantrel" -C -c train.cfg -d iifs.def -D d -K ddm -m lda -q > log 2>&1 || { cat log; fail "-D -m"; }
cmp refm.ark ddm.ark || fail "-D -m archive differs from the per-file archive"

# Without segments: one utterance per recording, as the files themselves.
mkdir w
printf 'u1 %s/utt01.wav\nu2 cat %s/utt02.wav |\nu3 %s/utt03.wav\n' "$audio" "$audio" "$audio" > w/wav.scp
printf '%s/utt01.wav\n%s/utt02.wav\n%s/utt03.wav\n' "$audio" "$audio" "$audio" > w.list
printf 'u1\nu2\nu3\n' > wo.list
"$vantrel" -C -c vantrel.cfg -d iifs.def -i w.list -o wo.list -K wref -q > log 2>&1 ||
  { cat log; fail "per-file reference of whole files"; }
for j in 1 2; do
  "$vantrel" -C -c vantrel.cfg -d iifs.def -D w -K wd -j $j -q > log 2>&1 ||
    { cat log; fail "-D without segments, -j $j"; }
  cmp wref.ark wd.ark || fail "-D without segments (-j $j) differs from the files"
done

# Failures of single recordings and utterances: reported, the rest written, status 10. The
# failing command's utterances come one after the other (written as they come, then cut back
# out of the archive when the command fails) or apart (held until it has ended), with one
# thread and with two.
mkdir bad
printf 'rA %s/long1.wav\nrB sh -c "echo complaint >&2; cat %s/long2.wav; exit 3" |\nrC %s/missing.wav\n' \
  "$work" "$work" "$work" > bad/wav.scp
"$vantrel" -C -c vantrel.cfg -d iifs.def -i <(echo "$audio/utt01.wav") -o <(echo a1) -K one -q > log 2>&1
late="late rA $(seconds $((total1 - 16000))) $(seconds $((total1 + 161)))"
a1="a1 rA 0 $(seconds "$n1")"
for order in "$a1|b1 rB 0 1|b2 rB 1 2|c1 rC 0 1|$late" "b1 rB 0 1|$a1|c1 rC 0 1|b2 rB 1 2|$late"; do
  tr '|' '\n' <<< "$order" > bad/segments
  for j in 1 2; do
    status=0
    "$vantrel" -C -c vantrel.cfg -d iifs.def -D bad/ -K badout -j $j -q > log 2> err || status=$?
    [[ $status == 10 ]] || { cat log; fail "bad data directory: status $status"; }
    grep -qxF "[ERROR] Skipped recording 'rB': command 'sh -c \"echo complaint >&2; cat $work/long2.wav; exit 3\"' exited with status 3" log ||
      { cat log; fail "failing command message"; }
    grep -qx "complaint" err || fail "the command's standard error did not pass through"
    grep -qF "[ERROR] Skipped recording 'rC' ('$work/missing.wav'): the audio file cannot be opened" log ||
      { cat log; fail "missing file message"; }
    grep -qxF "[ERROR] Skipped utterance 'late' (recording 'rA'): the segment (bad/segments, line 5) ends at 9.3143125 s, more than one frame shift (10 ms) after the end of its recording at 9.30425 s" log ||
      { cat log; fail "segment past the end message"; }
    grep -qxF "[ERROR] 4 of 5 utterances could not be processed; no output was written for them." log ||
      { cat log; fail "summary"; }
    cmp one.ark badout.ark || fail "the archive is not the good utterance alone ($order, -j $j)"
    [[ $(cut -d' ' -f1 badout.scp) == a1 ]] || fail "the index is not the good utterance alone"
  done
done

# With -v every utterance's "Processing" line comes once, also those of the failing command
# written as they came and then taken back out of the archive (one thread, rB's utterances
# one after the other).
tr '|' '\n' <<< "$a1|b1 rB 0 1|b2 rB 1 2|c1 rC 0 1|$late" > bad/segments
"$vantrel" -C -c vantrel.cfg -d iifs.def -D bad -K badout -v > log 2>&1 || true
grep -qxF "[ERROR] Skipped recording 'rB': command 'sh -c \"echo complaint >&2; cat $work/long2.wav; exit 3\"' exited with status 3" log ||
  { cat log; fail "-v: failing command message"; }
[[ $(grep "^Processing '" log | sort | uniq -c | awk '{ print $1 }' | sort -u) == 1 &&
   $(grep -c "^Processing '" log) == 5 ]] ||
  { cat log; fail "-v: a Processing line missing or repeated"; }

# A command ended by a signal: 128 + its number, as a shell reports it.
mkdir killed
cat > killed/wav.scp <<'SCP'
rK sh -c 'kill -KILL $$' |
SCP
echo "rA $work/long1.wav" >> killed/wav.scp
status=0
"$vantrel" -C -c vantrel.cfg -d iifs.def -D killed -K killed -q > log 2>&1 || status=$?
[[ $status == 10 ]] || { cat log; fail "command ended by a signal: status $status"; }
grep -qxF "[ERROR] Skipped recording 'rK': command 'sh -c 'kill -KILL \$\$'' exited with status 137" log ||
  { cat log; fail "command ended by a signal: message"; }
[[ $(cut -d' ' -f1 killed.scp) == rA ]] || fail "the recording after the killed command is missing"

# Memory follows the segments, not the recording: a 10-minute recording (9.6 million samples,
# 77 MB as the doubles the analysis reads) with 50 segments of 1.2 s in its first minute and
# one of 2 s near its end, 9 minutes later, peaks far below the recording's samples (about
# 18 MB here).
sox -n -r 16000 -b 16 -c 1 ten.wav synth 600 pinknoise vol 0.3
mkdir ten
echo "t $work/ten.wav" > ten/wav.scp
{
  awk 'BEGIN { for (i = 0; i < 50; i++) printf "t%03d t %.1f %.1f\n", i, i * 1.2, (i + 1) * 1.2 }'
  echo "t050 t 595 597"
} > ten/segments
peak=$(python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)' \
  "$vantrel" -C -c vantrel.cfg -d iifs.def -D ten -K ten -q)
# AddressSanitizer's shadow memory and quarantine say nothing about the
# program's own peak: the bound holds for builds without it.
if ! grep -q __asan_init "$vantrel"; then
  (( peak < 50 )) || fail "10-minute recording with 51 short segments: peak $peak MB"
fi

# Refusals before any audio is read: status 10, nothing written.
mkdir malformed
cp d/wav.scp malformed/
printf 'a1 rA 0 1\na2 rZ 1 2\n' > malformed/segments
status=0
"$vantrel" -C -c vantrel.cfg -d iifs.def -D malformed -K mal > log 2>&1 || status=$?
[[ $status == 10 ]] || fail "malformed segments: status $status"
grep -qxF "[ERROR] malformed/segments, line 2: recording 'rZ' is not in malformed/wav.scp" log ||
  { cat log; fail "malformed segments message"; }
[[ ! -e mal.ark && ! -e mal.scp ]] || fail "malformed data directory wrote an archive"

# -D needs -K, and replaces -i/-o: command-line refusals with status 2.
status=0
"$vantrel" -C -c vantrel.cfg -d iifs.def -D d -q > log 2>&1 || status=$?
[[ $status == 2 ]] && grep -qF "[SYNTAX] -D needs -K BASE" log || { cat log; fail "-D without -K"; }
status=0
"$vantrel" -C -c vantrel.cfg -d iifs.def -D d -K x -i in.list -o out.list > log 2>&1 || status=$?
[[ $status == 2 ]] && grep -qF "[SYNTAX] -D takes the place of -i and -o (or -s)" log ||
  { cat log; fail "-D with -i"; }
echo "data directory tests passed"
