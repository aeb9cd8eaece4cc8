#!/usr/bin/env bash
# Peak resident memory of -C -D on one long recording cut by a segments file: a 2-hour
# recording (16 kHz, 16-bit, pink noise made by sox, 230 MB) with 1000 segments of 7.2 s, read
# as a file and through 'sox ... |'; against one segment of it alone, one of the 1000 segments
# made 120 s long, one 7.2 s segment at the recording's end alone, and the whole recording as
# one utterance (no segments file). Memory follows the longest segment, not the recording.
# Needs about 1 GB in $TMPDIR and GNU time (/usr/bin/time).
# Usage: bench/datadir-memory.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
examples="$(cd "$(dirname "$0")/../examples" && pwd)"
vantrel="$build/src/vantrel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 16000 -b 16 -c 1 long.wav synth 7200 pinknoise vol 0.3
mkdir file pipe one longest gap whole
echo "r $work/long.wav" > file/wav.scp
echo "r sox $work/long.wav -t wav - |" > pipe/wav.scp
cp file/wav.scp one/; cp file/wav.scp longest/; cp file/wav.scp gap/; cp file/wav.scp whole/
awk 'BEGIN { for (i = 0; i < 1000; i++) printf "u%04d r %.3f %.3f\n", i, i * 7.2, (i + 1) * 7.2 }' \
  > file/segments
cp file/segments pipe/
head -1 file/segments > one/segments
awk '{ if (NR == 501) $4 = $3 + 120; print }' file/segments > longest/segments
echo "u r 7190 7197.2" > gap/segments
for d in one file pipe longest gap whole; do
  /usr/bin/time -f "$d: %M KiB peak resident, %e s" \
    "$vantrel" -C -c "$examples/vantrel.cfg" -d "$examples/iifs.def" -D $d -K $d -q > /dev/null
done
cmp file.ark pipe.ark && echo "file and pipe: the same archive"
