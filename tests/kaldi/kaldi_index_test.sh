#!/usr/bin/env bash
# -R and vantrel-list on "scp:INDEX" list entries. The example's features written once as HTK
# files and once into two Kaldi archives (six utterances each) give, through one index over
# both archives, the same reduction data and statistics files, byte for byte, as the HTK list:
# with and without -j, with -a, and in a list that mixes HTK files, the index and a statistics
# file. vantrel-list shows the index's entries as it shows the archives. A damaged index or
# archive is refused naming the index line, with the status the HTK files give the same fault.
# Usage: kaldi_index_test.sh VANTREL VANTREL_LIST EXAMPLES_DIR
set -euo pipefail
vantrel=$1
list=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp -r "$examples"/audio "$examples"/train.cfg "$examples"/iifs.def "$examples"/labels.mlf .
cp "$examples"/audio.list "$examples"/feature.list "$examples"/features.list .
mkdir out

fail() { echo "FAILED: $*"; exit 1; }
quiet() { "$@" > /dev/null 2>&1 || fail "$* gave status $?"; }

quiet "$vantrel" -C -q -c train.cfg -d iifs.def -i audio.list -o feature.list
head -6 audio.list > a1.list; tail -6 audio.list > a2.list
head -6 feature.list > f1.list; tail -6 feature.list > f2.list
quiet "$vantrel" -C -q -c train.cfg -d iifs.def -i a1.list -o f1.list -K out/first
quiet "$vantrel" -C -q -c train.cfg -d iifs.def -i a2.list -o f2.list -K out/second
cat out/first.scp out/second.scp > out/all.scp
echo "scp:out/all.scp" > index.list

# reduce NAME LIST [OPTIONS]: -R on LIST into out/NAME (reduction data, or with -a the statistics).
reduce() {
  local name=$1 input=$2
  shift 2
  if [[ " $* " == *" -a "* ]]; then
    quiet "$vantrel" -R -c train.cfg -i "$input" -o "$input" -M labels.mlf "$@" "out/$name.stat"
  else
    quiet "$vantrel" -R -c train.cfg -i "$input" -o "$input" -M labels.mlf -m "out/$name" "$@"
  fi
}
# same A B SUFFIX...: out/A and out/B agree byte for byte in every SUFFIX.
same() {
  local a=$1 b=$2
  shift 2
  for f in "$@"; do cmp "out/$a$f" "out/$b$f" || fail "out/$b$f differs from out/$a$f"; done
}

reduce htk features.list
reduce scp index.list
same htk scp .T .mean .std
reduce scp index.list -j 3
same htk scp .T .mean .std
reduce htk features.list -a
reduce scp index.list -a
same htk scp .stat

# A mixed list: six HTK files, the index, a statistics file; against the same as HTK files.
(head -6 features.list; echo scp:out/all.scp; echo out/htk.stat) > mixed.list
(head -6 features.list; cat features.list; echo out/htk.stat) > mixed-htk.list
reduce mixhtk mixed-htk.list -j 2
reduce mixscp mixed.list -j 2
same mixhtk mixscp .T .mean .std
reduce mixhtk mixed-htk.list -a
reduce mixscp mixed.list -a
same mixhtk mixscp .stat

# vantrel-list: the index's entries as the archives show them.
for options in "-r" "-h -S" "-h -s 2 -e 3"; do
  # shellcheck disable=SC2086
  "$list" $options scp:out/all.scp > index.txt
  # shellcheck disable=SC2086
  "$list" $options out/first.ark out/second.ark > archives.txt
  cmp index.txt archives.txt || fail "vantrel-list $options scp:out/all.scp"
done

# Refusals: CASE | index lines | message | status (of -R; vantrel-list gives 10 where it reads
# the entry, and lists what the MLF does not know).
python3 - <<'PY'
import struct
with open("out/empty.ark", "wb") as f:
    f.write(b"e \0BFM \x04" + struct.pack("<i", 0) + b"\x04" + struct.pack("<i", 90))
PY
second=$(sed -n 2p out/first.scp | cut -d: -f2)
check() {
  local name=$1 lines=$2 message=$3 status=$4 listStatus=$5
  printf '%b' "$lines" > bad.scp
  echo scp:bad.scp > bad.list
  local got=0
  "$vantrel" -R -c train.cfg -i bad.list -o bad.list -M labels.mlf -m out/bad > bad.out 2>&1 ||
    got=$?
  [[ $got == "$status" ]] || fail "$name: -R status $got, not $status"
  grep -qxF -- "$message" bad.out || { cat bad.out; fail "$name: -R does not say: $message"; }
  got=0
  "$list" -h scp:bad.scp > list.out 2>&1 || got=$?
  [[ $got == "$listStatus" ]] || fail "$name: vantrel-list status $got, not $listStatus"
  if [[ $listStatus != 0 ]]; then
    grep -qxF -- "$message" list.out || { cat list.out; fail "$name: vantrel-list message"; }
  fi
}
check "missing archive" "utt01 out/first.ark:6\nutt02 out/none.ark:6\n" \
  "[ERROR] Could not open input file out/none.ark for reading (entry utt02 of Kaldi index bad.scp, line 2)." 10 10
check "offset off an entry" "\nutt02 out/first.ark:$((second + 1))\n" \
  "[ERROR] Kaldi archive out/first.ark, byte $((second + 1)): no binary entry starts here ('\\0' 'B' expected; text-mode archives are not read) (entry utt02 of Kaldi index bad.scp, line 2)." 10 10
check "offset past the end" "utt01 out/first.ark:6\nutt02 out/first.ark:99999999\n" \
  "[ERROR] Kaldi archive out/first.ark, byte 99999999: the offset lies beyond the end of the file ($(stat -c %s out/first.ark) bytes) (entry utt02 of Kaldi index bad.scp, line 2)." 10 10
check "entry without frames" "utt01 out/first.ark:6\nutt02 out/empty.ark:2\n" \
  "[ERROR] Kaldi index bad.scp, line 2: the entry utt02 at out/empty.ark:2 holds no frames." 10 0
check "line without position" "utt01 out/first.ark:6\n  utt02  \n" \
  "[ERROR] Kaldi index bad.scp, line 2: 'utt02' is not followed by <archive>:<offset>" 10 10
check "offset not a number" "utt01 out/first.ark:6\nutt02 out/first.ark:x\n" \
  "[ERROR] Kaldi index bad.scp, line 2: 'out/first.ark:x' is not <archive>:<offset> with a decimal byte offset" 10 10
check "utterance not in the MLF" "utt01 out/first.ark:6\nnone out/first.ark:$second\n" \
  "[ERROR] Did not find entry in MLF for utterance none (Kaldi index bad.scp, line 2)" 20 0
echo "all Kaldi index cases passed"
