#!/usr/bin/env bash
# scripts/vantrel-slurm refuses what it cannot run before it submits anything:
# each case of the table gives the exit status and a line of the output.
# Needs no cluster.
#
#   slurm_arguments_test.sh VANTREL-PROGRAM SOURCE-DIR
set -euo pipefail
prog=$(realpath "$1")
src=$(realpath "$2")
script=$src/scripts/vantrel-slurm
source "$src/tests/scale/common.sh"
export VANTREL=$prog

tmp=$(mktemp -d /tmp/vantrel-slurm-args-test.XXXXXX)
trap 'rm -rf -- "$tmp"' EXIT
trap 'exit 1' INT TERM
make_workdir "$tmp/work" "$src"
cd "$tmp/work"
head -n 5 feature.list >short.list
printf '# only a comment\n\n' >empty.list

C=(-C -c vantrel.cfg -d iifs.def)
n=0
# case STATUS REGEX ARGUMENT...: the script ends with STATUS and prints a line matching REGEX
case_() {
  local want=$1 regex=$2
  shift 2
  n=$((n + 1))
  expect_status "$want" "$tmp/case-$n.out" "$script" "$@"
  expect_line "$tmp/case-$n.out" "$regex"
  [[ ! -e vantrel-slurm-logs ]] || fail "case $n left a log directory"
}

case_ 2 "^Usage: vantrel-slurm --shards N"
case_ 0 "^Usage: vantrel-slurm --shards N" --help
case_ 2 "^\[SYNTAX\] unknown argument '-C' \(the vantrel arguments follow '--'\)" --shards 3 "${C[@]}" -s train.scp
case_ 2 "^\[SYNTAX\] the vantrel arguments must follow '--'" --shards 3
case_ 2 "^\[SYNTAX\] --shards N is not set" -- "${C[@]}" -s train.scp
case_ 2 "^\[SYNTAX\] --shards needs a value" --shards
for bad in 0 -1 x 3.5 1234567; do
  case_ 2 "^\[SYNTAX\] --shards '$bad' is not a whole number" --shards "$bad" -- "${C[@]}" -s train.scp
done
case_ 2 "^\[SYNTAX\] unknown argument '--shard'" --shard 3 -- "${C[@]}" -s train.scp
case_ 2 "^\[SYNTAX\] no vantrel arguments after '--'" --shards 3 --
case_ 2 "^\[SYNTAX\] -T \(feature selection\) is not split" --shards 3 -- -T -c train.cfg \
  -i audio.list -o audio.list -M labels.mlf -F sel.def
case_ 2 "^\[SYNTAX\] give -C or -R, not both" --shards 3 -- "${C[@]}" -R -s train.scp -M labels.mlf -m red
case_ 2 "^\[SYNTAX\] the vantrel arguments hold neither -C nor -R" --shards 3 -- -c vantrel.cfg -s train.scp
case_ 2 "^\[SYNTAX\] -a is set by vantrel-slurm" --shards 3 -- -R -c train.cfg -i features.list \
  -o features.list -M labels.mlf -m red -a stats
# vantrel's own command line checks, with its messages.
case_ 2 "^\[SYNTAX\] Parameter '-d iifdeffile' is not set" --shards 3 -- -C -c vantrel.cfg -s train.scp
case_ 2 "^\[SYNTAX\] Parameter '-o outputlist' is not set" --shards 3 -- "${C[@]}" -i audio.list
case_ 2 "^\[SYNTAX\] Parameter '-c configfile' is not set" --shards 3 -- -C -d iifs.def -s train.scp
case_ 2 "^\[SYNTAX\] If reduction matrix should be computed \(-R\), parameters -m and -M" \
  --shards 3 -- -R -c train.cfg -i features.list -o features.list -M labels.mlf
# A value option given last has no value, as in vantrel.
case_ 2 "^\[SYNTAX\] Parameter '-i inputlist' is not set" --shards 3 -- "${C[@]}" -v -s
# Lists.
case_ 10 "^\[ERROR\] Input list audio.list \(12 entries\) and output list short.list \(5 entries\) do not have the same lengths" \
  --shards 3 -- "${C[@]}" -i audio.list -o short.list
case_ 10 "^\[ERROR\] Cannot read list file missing.scp" --shards 3 -- "${C[@]}" -s missing.scp
case_ 10 "^\[ERROR\] The input list empty.list holds no entries" --shards 3 -- "${C[@]}" -i empty.list -o empty.list
# The program.
VANTREL=$tmp/none case_ 10 "^\[ERROR\] VANTREL=$tmp/none is not a program that can be run" \
  --shards 3 -- "${C[@]}" -s train.scp
if ! lists_option "$prog" -a; then
  case_ 10 "^\[ERROR\] .* cannot write class statistics \(it has no -a option\)" \
    --shards 3 -- -R -c train.cfg -i features.list -o features.list -M labels.mlf -m red
fi

# The script refuses what one vantrel run refuses, with vantrel's message.
# same_refusal REGEX VANTREL-ARGUMENT...: vantrel's own output holds a line
# matching REGEX; the script ends with status 10 and prints that line too.
same_refusal() {
  local regex=$1 line
  shift
  n=$((n + 1))
  expect_status 10 "$tmp/case-$n.program" "$prog" "$@"
  line=$(grep -E -- "$regex" "$tmp/case-$n.program") || { cat "$tmp/case-$n.program"; fail "vantrel: no line matching '$regex'"; }
  case_ 10 "^$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$line")\$" --shards 3 -- "$@"
}
# -K: the utterance ids of the whole list (each part sees only its own).
{ echo a/utt01.htk; sed -n '2,11p' feature.list; echo b/utt01.htk; } >same-id.list
same_refusal "^\[ERROR\] Output entry 1 .* and entry 12 .* give the same utterance id 'utt01'" \
  "${C[@]}" -i audio.list -o same-id.list -K feats
{ sed -n '1,10p' feature.list; echo out/; sed -n '12p' feature.list; } >empty-id.list
same_refusal "^\[ERROR\] Output entry 11 \('out/'\) gives the utterance id ''" \
  "${C[@]}" -i audio.list -o empty-id.list -K feats
{ sed -n '1,10p' feature.list; printf 'out/utt\001x.htk\n'; sed -n '12p' feature.list; } >control-id.list
same_refusal "^\[ERROR\] Output entry 11 \('out/utt\\\\x01x.htk'\) gives the utterance id 'utt\\\\x01x', which holds a control character" \
  "${C[@]}" -i audio.list -o control-id.list -K feats
# Outputs against the files of the whole run.
same_refusal "^\[ERROR\] Output file 'train.scp' \(Kaldi archive index \(-K\)\) would overwrite 'train.scp'" \
  "${C[@]}" -s train.scp -K train
{ sed -n '1,11p' feature.list; echo audio/utt01.wav; } >into-input.list
same_refusal "^\[ERROR\] Output file 'audio/utt01.wav' \(output of entry 12\) would overwrite" \
  "${C[@]}" -i audio.list -o into-input.list
{ sed -n '1,11p' feature.list; echo ./out/utt01.htk; } >twice.list
same_refusal "^\[ERROR\] Output file '\./out/utt01.htk' \(output of entry 12\) is the same file as" \
  "${C[@]}" -i audio.list -o twice.list
{ sed -n '1,11p' feature.list; echo audio.list; } >into-list.list
same_refusal "^\[ERROR\] Output file 'audio.list' \(output of entry 12\) would overwrite 'audio.list'" \
  "${C[@]}" -i audio.list -o into-list.list
{ sed -n '1,2p' features.list; echo red.T; } >into-feature.list
same_refusal "^\[ERROR\] Output file 'red.T' \(reduction data written by -R \(-m\)\) would overwrite 'red.T' \(feature file of entry 3\)" \
  -R -c train.cfg -i into-feature.list -o into-feature.list -M labels.mlf -m red

# -D: the data directory is checked whole, as one vantrel run checks it, before
# it is split. A table of directories, "WAV.SCP|SEGMENTS|REGEX" with \n, \t and
# \r written out (no segments file where the second field is "-"): vantrel
# refuses each with a line matching REGEX, and the script with the same line.
while IFS='|' read -r wav segments regex; do
  [[ -z $wav || $wav == \#* ]] && continue
  rm -rf dd && mkdir dd
  printf '%b' "$wav" >dd/wav.scp
  [[ $segments == - ]] || printf '%b' "$segments" >dd/segments
  same_refusal "$regex" "${C[@]}" -D dd/ -K feats
done <<'CASES'
r1\nr2 audio/utt02.wav\n|-|^\[ERROR\] dd/wav.scp, line 1: 1 field; a line holds a recording id
r1 audio/utt01.wav\n\n \t\r\nr2 a b.wav\n|-|^\[ERROR\] dd/wav.scp, line 4: 3 fields; .* \(a file name holds no blanks\)
r1 audio/utt01.wav\nr2  \x7c\t\n|-|^\[ERROR\] dd/wav.scp, line 2: the command before '\|' is empty
r1 audio/utt01.wav\r\nr1 cat audio/utt01.wav \x7c\r\n|-|^\[ERROR\] dd/wav.scp, line 2: recording id 'r1' is given on line 1 already
r1 audio/utt01.wav\n|u1 r1 0 1\nu2 r1 0\n|^\[ERROR\] dd/segments, line 2: 3 fields; a line holds an utterance id
r1 audio/utt01.wav\nr2 audio/utt02.wav\n|u1 r1 0 1\nu2 r2 0 1\nu1 r2 1 2\n|^\[ERROR\] dd/segments, line 3: utterance id 'u1' is given on line 1 already
r1 audio/utt01.wav\n|u1 r1 0 1\n\nu2 r9 0 1\n|^\[ERROR\] dd/segments, line 3: recording 'r9' is not in dd/wav.scp
r1 audio/utt01.wav\n|u1 r1 0 1\nu2 r1 1s 2\n|^\[ERROR\] dd/segments, line 2: start time '1s' is not a number of seconds
r1 audio/utt01.wav\n|u1 r1 0x1p-1 0x1.8p0\nu2 r1 0 inf\n|^\[ERROR\] dd/segments, line 2: end time 'inf' is not a number of seconds
r1 audio/utt01.wav\n|u1 r1 .5 5.\nu2 r1 1e-400 2\n|^\[ERROR\] dd/segments, line 2: start time '1e-400' is not a number of seconds
r1 audio/utt01.wav\n|u1 r1 0 1e400\n|^\[ERROR\] dd/segments, line 1: end time '1e400' is not a number of seconds
r1 audio/utt01.wav\n|u1 r1 0 -1.0\nu2 r1 -0.5 1\n|^\[ERROR\] dd/segments, line 2: start time -0.5 is below 0
r1 audio/utt01.wav\n|u1 r1 1 1e0\n|^\[ERROR\] dd/segments, line 1: end time 1e0 is not after the start time 1
CASES
rm -rf dd
same_refusal "^\[ERROR\] Error opening file dd/wav.scp" "${C[@]}" -D dd -K feats
mkdir dd && printf 'r1 audio/utt01.wav\nr2 feats.scp\nr3 cat audio/utt03.wav |\n' >dd/wav.scp
same_refusal "^\[ERROR\] Output file 'dd/wav.scp' \(Kaldi archive index \(-K\)\) would overwrite 'dd/wav.scp' \(wav.scp of the data directory \(-D\)\)" \
  "${C[@]}" -D dd -K dd/wav
same_refusal "^\[ERROR\] Output file 'feats.scp' \(Kaldi archive index \(-K\)\) would overwrite 'feats.scp' \(audio of recording 'r2'\)" \
  "${C[@]}" -D dd -K feats
case_ 2 "^\[SYNTAX\] -D needs -K BASE: the features of a data directory go to a Kaldi archive" \
  --shards 3 -- "${C[@]}" -D dd
case_ 2 "^\[SYNTAX\] -D takes the place of -i and -o \(or -s\): give either" \
  --shards 3 -- "${C[@]}" -D dd -K feats -s train.scp
: >dd/segments
case_ 10 "^\[ERROR\] The data directory dd holds no utterances: nothing to run" \
  --shards 3 -- "${C[@]}" -D dd -K feats

# ---------------------------------------------------------------------------
# Script lists are split as vantrel splits them: the cases of the program's
# own tests (tests/driver/script_list_cases.txt) through the script. Stand-ins
# for the Slurm commands let it get as far as the part lists; sbatch refuses.

mkdir "$tmp/stub"
for c in sbatch squeue scancel; do
  printf '#!/bin/sh\necho "%s: a stand-in of the test"\nexit 1\n' "$c" >"$tmp/stub/$c"
  chmod +x "$tmp/stub/$c"
done
accepted="" expected="" refused=()
while IFS='|' read -r kind line f3 f4; do
  [[ -z $kind || $kind == \#* ]] && continue
  line=${line//\\t/$'\t'} && line=${line//\\r/$'\r'}
  case $kind in
    pair)
      f3=${f3//\\t/$'\t'} && f3=${f3//\\r/$'\r'}
      f4=${f4//\\t/$'\t'} && f4=${f4//\\r/$'\r'}
      accepted+=$line$'\n' && expected+="$f3 $f4"$'\n'
      ;;
    skip) accepted+=$line$'\n' ;;
    refuse) refused+=("$line") ;;
    *) fail "tests/driver/script_list_cases.txt: no case: $kind|$line" ;;
  esac
done <"$src/tests/driver/script_list_cases.txt"
((${#refused[@]} >= 5)) || fail "fewer refused lines than expected in script_list_cases.txt"

# The accepted lines in one list, cut into two parts: the part lists hold the
# pairs of the table, and vantrel (-v: "Processing 'IN' -> OUT" per entry,
# each input then missing) pairs them the same way.
printf '%s' "$accepted" >cases.scp
n=$((n + 1))
PATH=$tmp/stub:$PATH expect_status 10 "$tmp/case-$n.out" "$script" --shards 2 --logdir "$tmp/logs-cases" \
  -- "${C[@]}" -s cases.scp
expect_line "$tmp/case-$n.out" "^\[ERROR\] sbatch refused the job"
[[ "$(cat "$tmp/logs-cases/part-1.scp" "$tmp/logs-cases/part-2.scp")"$'\n' == "$expected" ]] ||
  fail "the part lists of cases.scp are not the pairs of the table: $(cat -A "$tmp"/logs-cases/part-*.scp)"
expect_status 10 "$tmp/cases-program.out" "$prog" "${C[@]}" -s cases.scp -v
program_pairs=$(sed -n "s/^Processing '\(.*\)' -> \(.*\)\$/\1 \2/p" "$tmp/cases-program.out")
[[ $program_pairs$'\n' == "$expected" ]] || fail "vantrel pairs cases.scp otherwise: $(cat -A <<<"$program_pairs")"

# -i/-o lists with CR LF line ends and a line holding only a CR: entries as
# vantrel counts them (the CR is no part of a line, so that line is empty).
printf 'audio/utt01.wav\r\n\r\naudio/utt02.wav\r\n' >crlf.list
printf 'out/utt01.htk\nout/utt02.htk\n' >lf.list
n=$((n + 1))
PATH=$tmp/stub:$PATH expect_status 10 "$tmp/case-$n.out" "$script" --shards 2 --logdir "$tmp/logs-crlf" \
  -- "${C[@]}" -i crlf.list -o lf.list
expect_line "$tmp/case-$n.out" "^\[ERROR\] sbatch refused the job"
[[ $(<"$tmp/logs-crlf/part-2.in") == audio/utt02.wav ]] || fail "part 2 of crlf.list: $(cat -A "$tmp/logs-crlf/part-2.in")"

# Each refused line after two good ones: the script refuses the whole list
# with vantrel's two lines, before anything is written or submitted.
for line in "${refused[@]}"; do
  printf '# pairs\nin1 out1\n\n%s\r\n' "$line" >bad.scp
  n=$((n + 1))
  PATH=$tmp/stub:$PATH expect_status 10 "$tmp/case-$n.out" "$script" --shards 2 -- "${C[@]}" -s bad.scp
  expect_status 10 "$tmp/case-$n.program" "$prog" "${C[@]}" -s bad.scp -v
  want=$(grep -A1 "^\[ERROR\] Error while splitting script list" "$tmp/case-$n.program") ||
    fail "vantrel did not refuse $(cat -A bad.scp)"
  [[ $(<"$tmp/case-$n.out") == "$want" ]] || fail "refusing '$line': $(cat -A "$tmp/case-$n.out") instead of $(cat -A <<<"$want")"
  [[ ! -e vantrel-slurm-logs ]] || fail "a refused script list left a log directory"
done
# -D is split by recording into part data directories. Utterances per
# recording: r1 5, r2 1, r3 3, r4 2, r5 2, r6 none (not in segments), r7 1
# through a command; the segments of the recordings interleaved. Largest
# recording first, each to the part with the fewest utterances (the first of
# equal ones): 3 parts hold 5, 5 and 4 utterances, 2 parts 7 and 7. Each case: the shard count, then the recordings of each
# part, parts separated by "|"; "-" for a directory without segments (every
# recording one utterance).
mkdir -p dd-split
for k in 1 2 3 4 5 6; do echo "r$k audio/utt0$k.wav"; done >dd-split/wav.scp
echo "r7 cat audio/utt07.wav |" >>dd-split/wav.scp
cat >dd-split/segments <<'SEGMENTS'
u01 r1 0 0.2
u02 r3 0 0.3
u03 r1 0.2 0.4
u04 r4 0 -1
u05 r2 0.1 0.5
u06 r5 0 0.25
u07 r1 0.4 -1
u08 r3 0.3 0.6
u09 r5 0.25 -1
u10 r7 0 -1
u11 r1 0.1 0.3
u12 r4 0.2 0.4
u13 r3 0.6 -1
u14 r1 0 -1
SEGMENTS
while IFS='|' read -r segments shards want; do
  [[ -z $segments || $segments == \#* ]] && continue
  [[ $segments == - ]] && mv dd-split/segments dd-split/segments.off
  n=$((n + 1))
  rm -rf "$tmp/logs-split"
  PATH=$tmp/stub:$PATH expect_status 10 "$tmp/case-$n.out" "$script" --shards "$shards" \
    --logdir "$tmp/logs-split" -- "${C[@]}" -D dd-split -K out/feats
  expect_line "$tmp/case-$n.out" "^\[ERROR\] sbatch refused the job"
  k=0
  IFS='|' read -r -a groups <<<"$want"
  for group in "${groups[@]}"; do
    k=$((k + 1))
    part=$tmp/logs-split/part-$k
    regex="^($(tr ' ' '|' <<<"$group")) "
    cmp -s <(grep -E "$regex" dd-split/wav.scp) "$part/wav.scp" ||
      fail "case $n: part $k/wav.scp holds $(cut -d' ' -f1 "$part/wav.scp" | tr '\n' ' ')instead of $group"
    if [[ $segments == - ]]; then
      [[ ! -e $part/segments ]] || fail "case $n: part $k has a segments file"
    else
      cmp -s <(grep -E "^[^ ]+ ($(tr ' ' '|' <<<"$group")) " dd-split/segments) "$part/segments" ||
        fail "case $n: part $k/segments: $(cat "$part/segments")"
    fi
  done
  [[ ! -e $tmp/logs-split/part-$((k + 1)) ]] || fail "case $n: more than ${#groups[@]} parts"
  grep -q -- "-D \"\$dir/part-\$k\" -K \"\$kaldi.\$k\"" "$tmp/logs-split/job.sh" ||
    fail "case $n: the parts do not run on their data directories"
  [[ $segments == - ]] && mv dd-split/segments.off dd-split/segments
done <<'CASES'
segments|3|r1|r2 r3 r7|r4 r5
segments|2|r1 r5|r2 r3 r4 r7
segments|1|r1 r2 r3 r4 r5 r7
segments|9|r1|r3|r4|r5|r2|r7
-|3|r1 r4 r7|r2 r5|r3 r6
-|7|r1|r2|r3|r4|r5|r6|r7
CASES
echo "PASSED ($n cases)"
