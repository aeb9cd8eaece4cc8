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
printf 'audio/utt01.wav out/utt01.htk\naudio/utt02.wav\n' >noblank.scp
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

case_ 10 "^Usage: vantrel-slurm --shards N"
case_ 0 "^Usage: vantrel-slurm --shards N" --help
case_ 10 "^\[SYNTAX\] unknown argument '-C' \(the vantrel arguments follow '--'\)" --shards 3 "${C[@]}" -s train.scp
case_ 10 "^\[SYNTAX\] the vantrel arguments must follow '--'" --shards 3
case_ 10 "^\[SYNTAX\] --shards N is not set" -- "${C[@]}" -s train.scp
case_ 10 "^\[SYNTAX\] --shards needs a value" --shards
for bad in 0 -1 x 3.5 1234567; do
  case_ 10 "^\[SYNTAX\] --shards '$bad' is not a whole number" --shards "$bad" -- "${C[@]}" -s train.scp
done
case_ 10 "^\[SYNTAX\] unknown argument '--shard'" --shard 3 -- "${C[@]}" -s train.scp
case_ 10 "^\[SYNTAX\] no vantrel arguments after '--'" --shards 3 --
case_ 10 "^\[SYNTAX\] -T \(feature selection\) is not split" --shards 3 -- -T -c train.cfg \
  -i audio.list -o audio.list -M labels.mlf -F sel.def
case_ 10 "^\[SYNTAX\] give -C or -R, not both" --shards 3 -- "${C[@]}" -R -s train.scp -M labels.mlf -m red
case_ 10 "^\[SYNTAX\] the vantrel arguments hold neither -C nor -R" --shards 3 -- -c vantrel.cfg -s train.scp
case_ 10 "^\[SYNTAX\] -a is set by vantrel-slurm" --shards 3 -- -R -c train.cfg -i features.list \
  -o features.list -M labels.mlf -m red -a stats
# vantrel's own command line checks, with its messages.
case_ 10 "^\[SYNTAX\] Parameter '-d iifdeffile' is not set" --shards 3 -- -C -c vantrel.cfg -s train.scp
case_ 10 "^\[SYNTAX\] Parameter '-o outputlist' is not set" --shards 3 -- "${C[@]}" -i audio.list
case_ 10 "^\[SYNTAX\] Parameter '-c configfile' is not set" --shards 3 -- -C -d iifs.def -s train.scp
case_ 10 "^\[SYNTAX\] If reduction matrix should be computed \(-R\), parameters -m and -M" \
  --shards 3 -- -R -c train.cfg -i features.list -o features.list -M labels.mlf
# A value option given last has no value, as in vantrel.
case_ 10 "^\[SYNTAX\] Parameter '-i inputlist' is not set" --shards 3 -- "${C[@]}" -v -s
# Lists.
case_ 10 "^\[ERROR\] Input list audio.list \(12 entries\) and output list short.list \(5 entries\) do not have the same lengths" \
  --shards 3 -- "${C[@]}" -i audio.list -o short.list
case_ 10 "^\[ERROR\] Script list noblank.scp, entry 2 'audio/utt02.wav' has no blank" \
  --shards 3 -- "${C[@]}" -s noblank.scp
case_ 10 "^\[ERROR\] Cannot read list file missing.scp" --shards 3 -- "${C[@]}" -s missing.scp
case_ 10 "^\[ERROR\] The input list empty.list holds no entries" --shards 3 -- "${C[@]}" -i empty.list -o empty.list
# The program.
VANTREL=$tmp/none case_ 10 "^\[ERROR\] VANTREL=$tmp/none is not a program that can be run" \
  --shards 3 -- "${C[@]}" -s train.scp
if ! lists_option "$prog" -a; then
  case_ 10 "^\[ERROR\] .* cannot write class statistics \(it has no -a option\)" \
    --shards 3 -- -R -c train.cfg -i features.list -o features.list -M labels.mlf -m red
fi
echo "PASSED ($n cases)"
