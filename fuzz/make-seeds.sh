#!/bin/sh
# Writes small starting inputs for the fuzz harnesses into DIR (default
# fuzz-seeds): the bundled example files and a few hand-made ones.
# Usage: fuzz/make-seeds.sh [DIR]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-fuzz-seeds}
ex="$root/examples"
mkdir -p "$out/mlf" "$out/iifdef" "$out/htk" "$out/config" "$out/audio" "$out/reduction" "$out/kaldi" "$out/datadir" "$out/online"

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

# The stream against the batch path (layout in fuzz_online.cpp): header bytes
# (window, flags, scale and IIF set, length, chunk sizes), then 16-bit samples.

python3 - "$out/online" <<'PY'
import math, random, struct, sys
random.seed(5)
def seed(name, win, flags, scaleset, length16, chunks, samples):
    b = bytes([win, flags, scaleset]) + struct.pack('<H', length16) + bytes(chunks)
    b += b''.join(struct.pack('<h', max(-32768, min(32767, int(v)))) for v in samples)
    open(sys.argv[1] + '/' + name, 'wb').write(b)
tone = [8000 * math.sin(2 * math.pi * 440 * i / 16000) + random.gauss(0, 300) for i in range(400)]
# N = 100, everything on, one second in mixed chunks
seed('tone-n100-all', 8, 0b01011111, 16 | 0x60, 1000, [1, 200, 15, 40, 255, 3, 90, 160], tone)
# N = 1, no deltas, float samples, pre-emphasis -0.9
seed('tone-n1-float', 1, 0b11111110 & ~1 | 0x20, 16, 300, [15] * 8, tone)
# the whole recording, no normalisation at all
seed('noise-n0-plain', 0, 0b00000001, 10 | 0x40, 200, [120, 7, 250, 0, 33, 64, 128, 200],
     [random.gauss(0, 2000) for _ in range(300)])
# a silent stretch, then a tone; N = 11
seed('silence-n11', 5, 0b01011111, 16 | 0x20, 600, [160] * 8, [0] * 200 + tone[:200])
# shorter than one window: both paths refuse
seed('short', 3, 0b01011111, 16, 10, [255] * 8, tone[:50])
PY

echo "Seeds written to $out"
