#!/usr/bin/env bash
# Runs the program's main job on the bundled example: the twelve recordings of
# audio.list become HTK feature files out/uttNN.htk, with the IIF set
# iifs.def and the configuration vantrel.cfg. With a second argument (the
# build's python/run-python) it also draws utt01.wav: waveform, TF matrix and
# features, in out/utt01.png.
set -euo pipefail
bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
python=""
if [[ $# -ge 2 ]]; then python="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; fi
cd "$(dirname "$0")"
mkdir -p out
"$bin" -C -c vantrel.cfg -d iifs.def -i audio.list -o feature.list -S demo

# Header of an HTK file: frames (int32), period in 100 ns (int32), bytes per
# frame (int16), kind (int16), all big-endian.
echo
echo "Feature files (in $(pwd)/out):"
while IFS= read -r f; do
  [[ -z "$f" || "$f" == \#* ]] && continue
  read -r frames period bytes < <(od -An -v -tu1 -N10 "$f" | tr -s ' \n' ' ' |
    awk '{ printf "%d %d %d\n", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8, $9*256+$10 }')
  printf '  %-16s %4d frames x %3d components, period %d x 100 ns\n' "$f" "$frames" $((bytes / 4)) "$period"
done < feature.list

if [[ -n "$python" ]]; then
  echo
  "$python" -m vantrel.show audio/utt01.wav -c vantrel.cfg -d iifs.def -o out/utt01.png >/dev/null
  echo "Picture of audio/utt01.wav (waveform, TF matrix, features): $(pwd)/out/utt01.png"
fi
