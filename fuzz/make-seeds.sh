#!/bin/sh
# Writes small starting inputs for the fuzz harnesses into DIR (default
# fuzz-seeds): the bundled example files and a few hand-made ones.
# Usage: fuzz/make-seeds.sh [DIR]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-fuzz-seeds}
ex="$root/examples"
mkdir -p "$out/mlf" "$out/iifdef" "$out/htk" "$out/config" "$out/audio" "$out/reduction" "$out/kaldi" "$out/datadir"

# Master label files: the example's first utterances and an edge-case file.
head -n 40 "$ex/labels.mlf" > "$out/mlf/example.mlf"
printf '#!MLF!#\n"*/a.lab"\n0 100000 sil\n100000 250000 a b\n\n250000 300000\n.\n"?/b.lab"\n-5 +7 x\n.\n' \
  > "$out/mlf/small.mlf"

# IIF definition files.
cp "$ex/iifs.def" "$out/iifdef/example.def"
printf '# comment\n5 3 1 0 7 1 -1\n0 1 2 0 2 -1 3\n2 1 1 -2 # trailing comment\n' \
  > "$out/iifdef/small.def"

# HTK files: 2 frames x 2 components, and 1 frame x 1 component.
printf '\000\000\000\002\000\001\206\240\000\010\000\011\077\200\000\000\100\000\000\000\100\100\000\000\100\200\000\000' \
  > "$out/htk/2x2.htk"
printf '\000\000\000\001\000\000\000\001\000\004\000\011\277\200\000\000' > "$out/htk/1x1.htk"

# Configuration and list files.
cat "$ex/vantrel.cfg" "$ex/train.cfg" > "$out/config/example.cfg"
printf 'IIFSEL_ORDERS = 1 2 3\nIIFSEL_TEMPOFFSETS = -2 0 2\nIIFSEL_INTRADIUS_MIN = 0\nIIFSEL_INTRADIUS_MAX = 4\nFB_NFILTERS = 12\nFB_WINDOWSIZE = 8\n' \
  > "$out/config/selection.cfg"
cp "$ex/train.scp" "$out/config/script.scp"

# Audio: the start of one example recording, as WAV and (with sox) as FLAC.
head -c 4044 "$ex/audio/utt01.wav" > "$out/audio/cut.wav"
if command -v sox > /dev/null 2>&1; then
  sox "$ex/audio/utt01.wav" "$out/audio/short.flac" trim 0 0.1
  sox "$ex/audio/utt01.wav" -c 2 "$out/audio/stereo.wav" trim 0 0.1
fi
# Reduction data: d byte, then T, mean and std separated by zero bytes.
printf '\002 1.0 0 0\n0 2.5 -1e-3\n\000 0.1 0.2 0.3\n\000 1 2 3\n' > "$out/reduction/3x2.red"
printf '\000 1\000 0\000 1\n' > "$out/reduction/1x1.red"

# Kaldi archives: two float entries (2 x 2 and 1 x 1), and a double entry.
printf 'utt1 \000BFM \004\002\000\000\000\004\002\000\000\000\000\000\200\077\000\000\000\100\000\000\100\100\000\000\200\100u2 \000BFM \004\001\000\000\000\004\001\000\000\000\000\000\200\277' \
  > "$out/kaldi/two.ark"
printf 'd \000BDM \004\001\000\000\000\004\001\000\000\000\232\231\231\231\231\231\271\077\n' > "$out/kaldi/double.ark"
# An index of them, with the white space the reader allows and a bad offset.
printf 'utt1 two.ark:5\n\n\tu2  two.ark:43 \r\nd double.ark:2\nx two.ark:-1\n' > "$out/kaldi/feats.scp"

# Kaldi data directories: a wav.scp, byte 0, a segments file.
printf 'r1 /data/r1.wav\nr2 sox /data/r2.flac -t wav - |\nr3 sph2pipe -f wav r3.sph|\n\000u1 r1 0 1.5\nu2 r1 1.25 -1\nu3 r2 0.5 2e1\n' \
  > "$out/datadir/segments.txt"
printf 'a a.wav\nb b.wav\n' > "$out/datadir/wavscp.txt"

echo "Seeds written to $out"
