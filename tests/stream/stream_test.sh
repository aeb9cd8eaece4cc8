#!/usr/bin/env bash
# vantrel-stream against the program: the frames of a recording piped in equal
# the HTK file `vantrel -C` writes for it (float32 values); frames come out
# before a slow writer's input ends; broken input and bad command lines are
# refused with no partial frame.
# Usage: stream_test.sh VANTREL VANTREL_STREAM EXAMPLES
set -uo pipefail
vantrel=$1
stream=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

wav="$examples/audio/utt02.wav"
dim=90
row=$((dim * 4))

# The HTK file of `vantrel -C` for CONFIG as little-endian float32 rows.
batch() {
  echo "$wav" > "$work/in.list"
  echo "$work/batch.htk" > "$work/out.list"
  "$vantrel" -C -c "$1" -d "$examples/iifs.def" -i "$work/in.list" -o "$work/out.list" \
    > "$work/batch.log" || { cat "$work/batch.log"; return 1; }
  python3 -c '
import sys
from array import array
data = open(sys.argv[1], "rb").read()[12:]
v = array("f"); v.frombytes(data); v.byteswap()
sys.stdout.buffer.write(v.tobytes())' "$work/batch.htk" > "$work/batch.f32"
}

for window in 100 0; do
  cfg="$work/online$window.cfg"
  { cat "$examples/vantrel.cfg"; echo "ONLINE_WINDOW = $window"; } > "$cfg"
  batch "$cfg" || { fail "vantrel -C with ONLINE_WINDOW = $window"; continue; }
  sox "$wav" -t raw - | "$stream" --raw 16000 -c "$cfg" -d "$examples/iifs.def" > "$work/raw.f32" ||
    fail "--raw with ONLINE_WINDOW = $window: status $?"
  cmp -s "$work/raw.f32" "$work/batch.f32" ||
    fail "--raw with ONLINE_WINDOW = $window: frames differ from vantrel -C"
  sox "$wav" -t wav - | "$stream" -c "$cfg" -d "$examples/iifs.def" > "$work/wav.f32" ||
    fail "WAV with ONLINE_WINDOW = $window: status $?"
  cmp -s "$work/wav.f32" "$work/batch.f32" ||
    fail "WAV with ONLINE_WINDOW = $window: frames differ from vantrel -C"
  # --text: one line of dim values per frame, the same float32 values.
  sox "$wav" -t wav - | "$stream" --text -c "$cfg" -d "$examples/iifs.def" > "$work/text.txt"
  python3 -c '
import sys
from array import array
v = array("f"); v.frombytes(open(sys.argv[2], "rb").read())
lines = open(sys.argv[1]).read().splitlines()
rows = [array("f", map(float, l.split(" "))) for l in lines]
ok = all(len(r) == int(sys.argv[3]) for r in rows) and array("f", [x for r in rows for x in r]) == v
sys.exit(0 if ok else 1)' "$work/text.txt" "$work/batch.f32" "$dim" ||
    fail "--text with ONLINE_WINDOW = $window: values differ from vantrel -C"
done

# A slow writer: half the samples, a pause, then the rest. With ONLINE_WINDOW
# > 0 frames are out before the input ends.
sox "$wav" -t raw "$work/all.raw"
size=$(stat -c %s "$work/all.raw")
half=$(((size / 4) * 2))
{
  head -c "$half" "$work/all.raw"
  for _ in $(seq 50); do
    sleep 0.1
    [[ -s "$work/slow.f32" ]] && break
  done
  stat -c %s "$work/slow.f32" > "$work/before-end"
  tail -c +$((half + 1)) "$work/all.raw"
} | "$stream" --raw 16000 -c "$work/online100.cfg" -d "$examples/iifs.def" > "$work/slow.f32"
batch "$work/online100.cfg"
before=$(cat "$work/before-end")
((before > 0 && before % row == 0)) || fail "no whole frames before the input ended ($before bytes)"
cmp -s "$work/slow.f32" "$work/batch.f32" || fail "the slow writer's frames differ from vantrel -C"

# Refused input: [ERROR] on stderr, status 10, only whole frames on stdout.
check_refused() {  # NAME EXPECTED-MESSAGE-PART
  local status=$1 name=$2 part=$3
  [[ $status -eq 10 ]] || fail "$name: status $status, not 10"
  grep -q "^\[ERROR\] .*$part" "$work/err" && [[ $(grep -o "\[ERROR\]" "$work/err" | wc -l) -eq 1 ]] ||
    fail "$name: message '$(cat "$work/err")'"
  (($(stat -c %s "$work/out") % row == 0)) || fail "$name: a partial frame was written"
}
{ cat "$work/all.raw"; printf 'x'; } |
  "$stream" --raw 16000 -c "$work/online100.cfg" -d "$examples/iifs.def" > "$work/out" 2> "$work/err"
check_refused $? "odd byte count" "odd number of bytes"
head -c 20000 /dev/urandom |
  "$stream" -c "$work/online100.cfg" -d "$examples/iifs.def" > "$work/out" 2> "$work/err"
check_refused $? "garbage" "not an audio stream"
[[ -s "$work/out" ]] && fail "garbage: frames were written"
sox "$wav" -r 8000 -t wav - |
  "$stream" -c "$work/online100.cfg" -d "$examples/iifs.def" > "$work/out" 2> "$work/err"
check_refused $? "other rate" "8000 Hz, but the configuration's IN_SAMPLERATE is 16000"
head -c 200 "$work/all.raw" |
  "$stream" --raw 16000 -c "$work/online100.cfg" -d "$examples/iifs.def" > "$work/out" 2> "$work/err"
check_refused $? "too short" ""
"$stream" --raw 16000 -c "$work/none.cfg" -d "$examples/iifs.def" < /dev/null > "$work/out" 2> "$work/err"
check_refused $? "missing configuration" "none.cfg"

# Usage: [SYNTAX] and the usage text on stderr, status 2; --help on stdout.
for args in "" "-c $work/online100.cfg" "-d x -c" "--raw 0 -c a -d b" "--raw x -c a -d b" \
            "-c a -d b --bogus"; do
  # shellcheck disable=SC2086
  "$stream" $args < /dev/null > "$work/out" 2> "$work/err"
  status=$?
  [[ $status -eq 2 ]] || fail "'$args': status $status, not 2"
  grep -q "^\[SYNTAX\] " "$work/err" && grep -q "^USAGE: vantrel-stream" "$work/err" ||
    fail "'$args': no [SYNTAX] message and usage"
  [[ -s "$work/out" ]] && fail "'$args': output written"
done
"$stream" --help > "$work/out" || fail "--help: status $?"
for option in -c -d -m --raw --text --help; do
  grep -q -- " $option" "$work/out" || fail "--help does not show $option"
done

((failures == 0)) || exit 1
echo "vantrel-stream: all cases passed"
