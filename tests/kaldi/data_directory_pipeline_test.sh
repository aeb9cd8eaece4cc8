#!/usr/bin/env bash
# The training pipeline on a Kaldi data directory made from the example: two long recordings
# joined with sox from six of its utterances, the second given in wav.scp as a
# 'sox ... -t wav - |' command, and a segments file cutting them back into the utterances
# (ids as in the MLF). Against the per-file pipeline on the files sox cuts out:
#  - -T -D selects the same IIF set as -T over the cut files (seeded, byte for byte), also
#    with -j 2, with IIFSEL_NUMFILES, in one run with -C -D -K, and with the warped copies of
#    IIFSEL_WARPS (the cross fit of IIFSEL_WARPFIT and the spread weight of IIFSEL_WARPWEIGHT
#    tell the plain analyses from the copies and the copies apart);
#  - -C -D -K gives the features of -C to HTK files, -R over 'scp:' of its index the reduction
#    data of -R over the HTK files (.T, .mean, .std byte for byte), and -C -D -K -m the
#    features of -C -m (features compared as the single-precision values both files hold).
# Small settings (8 IIFs, 40 selection steps, 40 channels) keep it to a few seconds.
# Usage: data_directory_pipeline_test.sh VANTREL EXAMPLES_DIR
set -euo pipefail
vantrel=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples"/labels.mlf .
audio=$examples/audio
export SOURCE_DATE_EPOCH=0  # the date line of the IIF definition files

fail() { echo "FAILED: $*"; exit 1; }
run() { "$@" -q > log 2>&1 || { cat log; fail "$*"; }; }

sed -e 's/^IIFSEL_NUMIIFS = .*/IIFSEL_NUMIIFS = 8/' -e 's/^IIFSEL_SELITERS = .*/IIFSEL_SELITERS = 40/' \
  -e 's/^IIFRED_TARGETDIM = .*/IIFRED_TARGETDIM = 6/' -e 's/^IIFRED_MLLTITERS = .*/IIFRED_MLLTITERS = 50/' \
  "$examples"/train.cfg > small.cfg
echo "FB_NFILTERS = 40" >> small.cfg
grep -q '^IIFSEL_SEED = ' small.cfg || fail "the example's training configuration has no seed"

# seconds SAMPLES: the time of a sample at 16 kHz, exactly.
seconds() { awk -v n="$1" 'BEGIN { printf "%.7f", n / 16000 }'; }

sox "$audio"/utt0{1,2,3}.wav long1.wav
sox "$audio"/utt0{4,5,6}.wav long2.wav
mkdir d cut htk htkm
printf 'rA %s/long1.wav\nrB sox %s/long2.wav -t wav - |\n' "$work" "$work" > d/wav.scp
: > cut.list
for recording in "rA long1.wav 1 2 3" "rB long2.wav 4 5 6"; do
  read -r id file utterances <<< "$recording"
  start=0
  for k in $utterances; do
    end=$((start + $(soxi -s "$audio/utt0$k.wav")))
    echo "utt0$k $id $(seconds $start) $(seconds $end)" >> d/segments
    sox "$file" "cut/utt0$k.wav" trim "${start}s" "=${end}s"
    echo "cut/utt0$k.wav" >> cut.list
    start=$end
  done
done
sed 's|^cut/|htk/|; s|\.wav$|.htk|' cut.list > htk.list
sed 's|^cut/|htkm/|; s|\.wav$|.htk|' cut.list > htkm.list

# Selection: the labels of cut/uttNN.wav and of utterance uttNN are the MLF's "*/uttNN.lab".
run "$vantrel" -T -c small.cfg -i cut.list -o cut.list -M labels.mlf -F ref.def
run "$vantrel" -T -c small.cfg -D d -M labels.mlf -F dd.def
cmp ref.def dd.def || fail "-T -D selected another IIF set than -T over the cut files"
run "$vantrel" -T -c small.cfg -D d -M labels.mlf -F dj.def -j 2
cmp ref.def dj.def || fail "-T -D -j 2 selected another IIF set"
{ cat small.cfg; echo "IIFSEL_NUMFILES = 4"; } > four.cfg
run "$vantrel" -T -c four.cfg -i cut.list -o cut.list -M labels.mlf -F ref4.def
run "$vantrel" -T -c four.cfg -D d -M labels.mlf -F dd4.def
cmp ref4.def dd4.def || fail "-T -D with IIFSEL_NUMFILES chose other utterances than -T"
run "$vantrel" -T -C -c small.cfg -D d -K tc -M labels.mlf -F tc.def
cmp ref.def tc.def || fail "-T -C -D selected another IIF set"

# Warped copies: every chosen utterance analysed once more per warp, copy after copy, as the
# files are.
for warped in "IIFSEL_WARPFIT = 0.5" "IIFSEL_WARPWEIGHT = 5
IIFSEL_NUMFILES = 4"; do
  { cat small.cfg; echo "IIFSEL_WARPS = -200 150"; echo "$warped"; } > warp.cfg
  run "$vantrel" -T -c warp.cfg -i cut.list -o cut.list -M labels.mlf -F warp-ref.def
  ! cmp -s ref.def warp-ref.def || fail "the warped copies changed nothing ($warped)"
  run "$vantrel" -T -c warp.cfg -D d -M labels.mlf -F warp-dd.def -j 2
  cmp warp-ref.def warp-dd.def || fail "-T -D selected another IIF set with warps ($warped)"
done

# Without segments each recording is one utterance: a wav.scp of whole files (one read
# through 'cat ... |') selects as the files do.
mkdir w
printf 'utt01 %s/utt01.wav\nutt02 cat %s/utt02.wav |\nutt03 %s/utt03.wav\n' "$audio" "$audio" "$audio" > w/wav.scp
printf '%s/utt0%d.wav\n' "$audio" 1 "$audio" 2 "$audio" 3 > whole.list
run "$vantrel" -T -c small.cfg -i whole.list -o whole.list -M labels.mlf -F whole-ref.def
run "$vantrel" -T -c small.cfg -D w -M labels.mlf -F whole-dd.def
cmp whole-ref.def whole-dd.def || fail "-T -D without segments selected another IIF set"

# status EXPECTED MESSAGE ARGS...: the run ends with that status and that line, and writes no
# IIF set.
status() {
  local expected=$1 message=$2 got=0
  shift 2
  rm -f out.def
  "$vantrel" "$@" > log 2>&1 || got=$?
  [[ $got == "$expected" ]] || { cat log; fail "status $got, not $expected: $*"; }
  grep -qxF -- "$message" log || { cat log; fail "no line '$message': $*"; }
  [[ ! -e out.def ]] || fail "an IIF set was written: $*"
}
# A recording that cannot be read ends the selection, as an unreadable training file does: a
# failing command (its utterances are not used, though its output was complete) and a
# missing file.
mkdir bad
printf 'rA %s/long1.wav\nrB sh -c "cat %s/long2.wav; exit 3" |\n' "$work" "$work" > bad/wav.scp
cp d/segments bad/
status 10 "[ERROR] Cannot use training recording 'rB': command 'sh -c \"cat $work/long2.wav; exit 3\"' exited with status 3" \
  -T -c small.cfg -D bad -M labels.mlf -F out.def -j 2
printf 'rA %s/long1.wav\nrB %s/missing.wav\n' "$work" "$work" > bad/wav.scp
status 10 "[ERROR] Cannot use training recording 'rB' ('$work/missing.wav'): the audio file cannot be opened (System error : No such file or directory.)" \
  -T -c small.cfg -D bad -M labels.mlf -F out.def
# A segment past its recording's end is that utterance's failure.
printf 'rA %s/long1.wav\n' "$work" > bad/wav.scp
printf 'utt01 rA 0 2\nutt02 rA 2 9.5\n' > bad/segments
status 10 "[ERROR] Cannot use training utterance 'utt02' (recording 'rA'): the segment (bad/segments, line 2) ends at 9.5 s, more than one frame shift (10 ms) after the end of its recording at 9.30425 s" \
  -T -c small.cfg -D bad -M labels.mlf -F out.def
# Refused before any audio is read (the command would leave a file behind): an utterance the
# MLF does not know (status 20, as a file), a malformed segments file, too few utterances.
printf 'rA touch %s/ran; cat %s/long1.wav |\n' "$work" "$work" > bad/wav.scp
printf 'utt01 rA 0 2\nspeech7 rA 2 3\n' > bad/segments
status 20 "[ERROR] Did not find entry in MLF for utterance speech7 (bad/segments, line 2)" \
  -T -c small.cfg -D bad -M labels.mlf -F out.def
printf 'utt01 rA 0 2\nutt02 rZ 2 3\n' > bad/segments
status 10 "[ERROR] bad/segments, line 2: recording 'rZ' is not in bad/wav.scp" \
  -T -c small.cfg -D bad -M labels.mlf -F out.def
printf 'utt01 rA 0 2\n' > bad/segments
status 10 "[ERROR] IIFSEL_NUMFILES = 4 must lie between 0 (all utterances) and the 1 utterances of the data directory bad." \
  -T -c four.cfg -D bad/ -M labels.mlf -F out.def
: > bad/segments
status 10 "[ERROR] The data directory bad holds no utterance for the feature selection." \
  -T -c small.cfg -D bad -M labels.mlf -F out.def
[[ ! -e ran ]] || fail "a refused data directory's command was run"
# -D takes the place of -i and -o; -R cannot take it.
status 2 "[SYNTAX] -D takes the place of -i and -o (or -s): give either" \
  -T -c small.cfg -D d -M labels.mlf -F out.def -i cut.list
status 2 "[SYNTAX] -D works with -C and -T, not with -R" \
  -T -R -c small.cfg -D d -M labels.mlf -F out.def -m red

# features NAME.ark LIST: the archive's matrices and the HTK files of the list (in the order
# of the index) hold the same values.
features() {
  python3 - "$@" <<'PY' || fail "features of $1 differ from the HTK files of $2"
import struct, sys
def archive(name):
    data, at, out = open(name, "rb").read(), 0, []
    while at < len(data):
        space = data.index(b" ", at)
        assert data[space + 1:space + 6] == b"\0BFM ", "not a float matrix"
        rows, cols = struct.unpack("<xixi", data[space + 6:space + 16])
        at = space + 16 + 4 * rows * cols
        out.append((rows, cols, data[space + 16:at]))
    return out
def htk(name):
    data = open(name, "rb").read()
    frames, _, size, _ = struct.unpack(">iihh", data[:12])
    values = struct.unpack(">%df" % (len(data[12:]) // 4), data[12:])
    return frames, size // 4, struct.pack("<%df" % len(values), *values)
ark = archive(sys.argv[1])
files = open(sys.argv[2]).read().split()
assert len(ark) == len(files), "%d utterances, %d files" % (len(ark), len(files))
for entry, name in zip(ark, files):
    assert entry == htk(name), name
PY
}

run "$vantrel" -C -c small.cfg -d ref.def -i cut.list -o htk.list
run "$vantrel" -C -c small.cfg -d ref.def -D d -K dd
features dd.ark htk.list
cmp dd.ark tc.ark || fail "-T -C -D wrote other features than -C -D"

run "$vantrel" -R -c small.cfg -i htk.list -o htk.list -M labels.mlf -m ref
echo "scp:dd.scp" > index.list
run "$vantrel" -R -c small.cfg -i index.list -o index.list -M labels.mlf -m kd
for part in T mean std; do
  cmp "ref.$part" "kd.$part" || fail "reduction data .$part of 'scp:' differ from the HTK files'"
done

run "$vantrel" -C -c small.cfg -d ref.def -i cut.list -o htkm.list -m ref
run "$vantrel" -C -c small.cfg -d ref.def -D d -K ddm -m kd
features ddm.ark htkm.list
echo "data directory pipeline tests passed"
