#!/usr/bin/env bash
# vantrel-stream against vantrel -C on the same 5-minute recording (16 kHz,
# 16-bit, pink noise and a tone made by sox) with the example's configuration
# and ONLINE_WINDOW = 100: wall time of the stream (WAV through a pipe, float32
# frames to /dev/null) as a ratio to the batch run, best of 3 each, timed in
# the same run; the peak resident memory of each (GNU time), and that of the
# stream on a recording 4 times as long, which should not grow with it.
# Usage: bench/stream-bench.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
examples="$(cd "$(dirname "$0")/../examples" && pwd)"
vantrel="$build/src/vantrel"
stream="$build/src/stream/vantrel-stream"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 16000 -b 16 -c 1 short.wav synth 300 pinknoise vol 0.3 synth 300 sine mix 440
sox short.wav short.wav short.wav short.wav long.wav
{ cat "$examples/vantrel.cfg"; echo "ONLINE_WINDOW = 100"; } > online.cfg
echo "$work/short.wav" > in.list
echo "$work/short.htk" > out.list

best() {  # COMMAND...: the best wall time of 3 runs, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" > /dev/null
    e=$(date +%s.%N)
    b=$(echo "$s $e ${b:-1e9}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  echo "$b"
}
batch_run() { "$vantrel" -C -c online.cfg -d "$examples/iifs.def" -i in.list -o out.list -q; }
stream_run() { "$stream" -c online.cfg -d "$examples/iifs.def" < "$1" > /dev/null; }
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }

tb=$(best batch_run)
ts=$(best stream_run short.wav)
echo "5 min of audio: vantrel -C ${tb} s, vantrel-stream ${ts} s, ratio stream/batch" \
  "$(awk -v a="$ts" -v b="$tb" 'BEGIN { printf "%.2f", a / b }')"
echo "peak memory: vantrel -C $(peak "$vantrel" -C -c online.cfg -d "$examples/iifs.def" \
  -i in.list -o out.list -q) KB, vantrel-stream 5 min $(peak "$stream" -c online.cfg \
  -d "$examples/iifs.def" --raw 16000 < <(sox short.wav -t raw -)) KB," \
  "20 min $(peak "$stream" -c online.cfg -d "$examples/iifs.def" --raw 16000 \
  < <(sox long.wav -t raw -)) KB"
