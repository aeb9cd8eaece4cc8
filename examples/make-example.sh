#!/usr/bin/env bash
# Regenerates the bundled example data: the speech recordings under audio/,
# their phone-level labels in labels.mlf, and the list files that name them.
#
# Run by hand from any directory (the build never runs it):
#     examples/make-example.sh
# Needs espeak-ng (its shared library libespeak-ng.so.1), sox, soxi and python3.
#
# How the labels are obtained
#   Every sentence is synthesised once through the espeak-ng library with
#   phoneme events switched on. The synthesiser reports, for every phoneme it
#   starts, the index of the output sample at which that phoneme begins, so
#   the phone boundaries are those of the very waveform that is written, not an
#   estimate made afterwards. A phone's segment runs from its own start sample
#   to the start sample of the next phoneme.
#   The synthesiser's phoneme names are mapped onto a small set of lower-case
#   phone labels (table PHONE_LABELS below); its pause phonemes and the padding
#   at both ends become "sil", and adjacent "sil" segments are merged.
#
# Signal path per utterance
#   espeak-ng at 22050 Hz -> 150 ms of padding before and after the speech ->
#   very low-level Gaussian noise over the whole utterance (about -70 dBFS,
#   fixed seed, so that silence is not digital zero and reruns give identical
#   files) -> sox: peak normalised to -3 dBFS, 16 kHz, mono, 16-bit PCM WAV,
#   no dither (reproducible).
#
# Label times
#   Units of 100 ns, as master label files use them. Boundaries are converted
#   from 22050 Hz sample indices to time and rounded to the 16 kHz sample grid
#   (one 16 kHz sample = 625 units). The last segment ends exactly at the end
#   of the converted audio file (its sample count from soxi times 625).
#
# Outputs (all relative to this directory)
#   audio/uttNN.wav   the recordings
#   labels.mlf        keys "*/uttNN.lab", label lines "start end phone"
#   audio.list        audio/uttNN.wav             (input list)
#   feature.list      out/uttNN.htk               (output list)
#   train.scp         audio/uttNN.wav out/uttNN.htk (script list, one blank)
#   features.list     out/uttNN.htk               (feature files to reduce)
set -euo pipefail

cd "$(dirname "$0")"

for tool in espeak-ng sox soxi python3; do
    command -v "$tool" >/dev/null || { echo "make-example.sh: $tool not found" >&2; exit 1; }
done

# The utterances: id | voice (language + optional variant) | speed in words
# per minute | sentence. Sentences are chosen so that every phone label
# occurs several times across the set.
UTTERANCES=(
    "utt01|en-us|175|The quick brown fox jumps over the lazy dog."
    "utt02|en+f3|160|Please call Stella and ask her to bring these things."
    "utt03|en-us+m3|150|The boy enjoyed the usual noise of the busy town."
    "utt04|en+f2|170|She would put the good book on the wooden chair."
    "utt05|en-us|160|Could you show me the way to the big yellow garage?"
    "utt06|en+m7|165|Our father thought the weather was rather warm today."
    "utt07|en-us+f4|150|Five wise owls sat quietly in the old oak tree."
    "utt08|en|175|How much money did the young man pay for the house?"
    "utt09|en-us+m1|160|Judge Roger taught the joyful choir a strange song."
    "utt10|en+f3|150|Thank you for the thick cheese and the fresh juice."
    "utt11|en-us+f2|165|Vivian usually shares her treasure with pleasure."
    "utt12|en+m3|160|His cheerful coach watched the sheep eat fresh hay."
)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ---------------------------------------------------------------------------
# Python helper: synthesis with phoneme events, and the label writer.
# ---------------------------------------------------------------------------
cat >"$tmp/phones.py" <<'PY'
"""Synthesis with phone boundaries (espeak-ng library) and MLF writing.

  phones.py synth VOICE SPEED TEXT OUT.wav OUT.phones
      writes the padded, noise-dithered 22050 Hz waveform and one line
      "start_sample label" per phone (pauses already named "sil").
  phones.py mlf OUT.mlf  ID PHONES SAMPLES16K  [ID PHONES SAMPLES16K ...]
      writes the master label file from the .phones files and the sample
      counts of the converted 16 kHz files.
"""
import ctypes
import random
import struct
import sys
import wave

PAD_SECONDS = 0.15   # silence added before and after the speech
NOISE_STD = 10.0     # Gaussian noise, in 16-bit sample units (about -70 dBFS)
NOISE_SEED = 1234    # fixed so that reruns give identical files
OUT_RATE = 16000     # rate of the converted files
UNITS_PER_SECOND = 10_000_000  # label times are in 100 ns units

# espeak-ng phoneme mnemonics (English voices) -> phone labels.
PHONE_LABELS = {
    # consonants
    "p": "p", "b": "b", "t": "t", "d": "d", "k": "k", "g": "g",
    "t#": "t", "d#": "d", "?": "t",
    "f": "f", "v": "v", "T": "th", "D": "dh", "s": "s", "z": "z",
    "S": "sh", "Z": "zh", "h": "hh", "tS": "ch", "dZ": "jh",
    "m": "m", "n": "n", "N": "ng", "m-": "m", "n-": "n",
    "l": "l", "l/": "l", "l/2": "l", "l-": "l", "@L": "l",
    "r": "r", "r-": "r", "w": "w", "j": "y",
    # vowels and diphthongs
    "@": "ax", "@2": "ax", "@5": "ax", "@-": "ax", "a#": "ax",
    "3": "er", "3:": "er", "@r": "er",
    "a": "ae", "aa": "ae", "a2": "ae",
    "A:": "aa", "A@": "aa", "A": "aa", "0": "aa",
    "O:": "ao", "O@": "ao", "o@": "ao", "O": "ao", "O2": "ao",
    "V": "ah",
    "E": "eh", "E2": "eh", "E#": "eh", "e@": "eh",
    "I": "ih", "I2": "ih", "I#": "ih", "i@": "ih", "i@3": "ih",
    "i": "iy", "i:": "iy",
    "U": "uh", "U@": "uh",
    "u": "uw", "u:": "uw",
    "eI": "ey", "aI": "ay", "aI@": "ay", "aI3": "ay",
    "aU": "aw", "aU@": "aw", "oU": "ow", "OI": "oy",
}
# Event names that mark no sound of their own (linking marks); the
# preceding phone simply continues over them.
NO_SEGMENT = {";", "'", ","}


def phone_label(name):
    if name.startswith("_"):
        return "sil"
    if name in PHONE_LABELS:
        return PHONE_LABELS[name]
    sys.exit("phones.py: no label for espeak-ng phoneme '%s'; "
             "add it to PHONE_LABELS" % name)


class EventId(ctypes.Union):
    _fields_ = [("number", ctypes.c_int), ("name", ctypes.c_char_p),
                ("string", ctypes.c_char * 8)]


class Event(ctypes.Structure):   # espeak_EVENT
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                ("text_position", ctypes.c_int), ("length", ctypes.c_int),
                ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", EventId)]


EVENT_LIST_END = 0
EVENT_PHONEME = 7
AUDIO_OUTPUT_SYNCHRONOUS = 2
INITIALIZE_PHONEME_EVENTS = 1
PARAM_RATE = 1
POS_CHARACTER = 1
SynthCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short),
                                 ctypes.c_int, ctypes.POINTER(Event))


def synthesise(voice, speed, text):
    """Returns (rate, samples, [(start_sample, espeak phoneme name), ...])."""
    lib = ctypes.CDLL("libespeak-ng.so.1")
    samples, phonemes = [], []

    def on_audio(wav, count, events):
        if wav and count > 0:
            samples.extend(wav[:count])
        i = 0
        while events[i].type != EVENT_LIST_END:
            ev = events[i]
            if ev.type == EVENT_PHONEME:
                name = bytes(ev.id.string).split(b"\0")[0].decode()
                phonemes.append((ev.sample, name))
            i += 1
        return 0

    callback = SynthCallback(on_audio)
    rate = lib.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, None,
                                 INITIALIZE_PHONEME_EVENTS)
    if rate <= 0:
        sys.exit("phones.py: espeak-ng library failed to initialise")
    lib.espeak_SetSynthCallback(callback)
    if lib.espeak_SetVoiceByName(voice.encode()) != 0:
        sys.exit("phones.py: unknown espeak-ng voice '%s'" % voice)
    lib.espeak_SetParameter(PARAM_RATE, int(speed), 0)
    data = text.encode()
    lib.espeak_Synth(data, len(data) + 1, 0, POS_CHARACTER, 0, 0, None, None)
    lib.espeak_Synchronize()
    lib.espeak_Terminate()
    return rate, samples, phonemes


def segments(phonemes, total):
    """[(start, end, label)] in samples: consecutive, merged "sil" runs,
    zero-length segments dropped, covering 0..total."""
    starts = [(0, "sil")]
    for start, name in phonemes:
        if name not in NO_SEGMENT:
            starts.append((start, phone_label(name)))
    out = []
    for i, (start, label) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < len(starts) else total
        if end <= start:
            continue
        if out and out[-1][2] == label == "sil":
            out[-1] = (out[-1][0], end, label)
        else:
            out.append((start, end, label))
    if out[-1][2] != "sil":
        out.append((out[-1][1], total, "sil"))
    return out


def cmd_synth(voice, speed, text, wav_path, phones_path):
    rate, speech, phonemes = synthesise(voice, speed, text)
    pad = int(round(PAD_SECONDS * rate))
    noise = random.Random(NOISE_SEED)
    signal = [0] * pad + speech + [0] * pad
    signal = [max(-32768, min(32767, int(round(x + noise.gauss(0.0, NOISE_STD)))))
              for x in signal]
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(signal), *signal))
    # The end of the speech (start of the trailing padding) closes the last
    # phone if the synthesiser reported no final pause.
    shifted = [(s + pad, n) for s, n in phonemes] + [(pad + len(speech), "_")]
    with open(phones_path, "w") as f:
        f.write("%d\n" % rate)
        for start, end, label in segments(shifted, len(signal)):
            f.write("%d %d %s\n" % (start, end, label))


def cmd_mlf(mlf_path, triples):
    step = UNITS_PER_SECOND // OUT_RATE   # 625 units per 16 kHz sample
    with open(mlf_path, "w") as mlf:
        mlf.write("#!MLF!#\n")
        for utt_id, phones_path, count16k in triples:
            with open(phones_path) as f:
                rate = int(f.readline())
                segs = [line.split() for line in f]
            end_units = int(count16k) * step

            def to_units(sample):
                t = round(int(sample) * OUT_RATE / rate) * step
                return min(t, end_units)

            mlf.write('"*/%s.lab"\n' % utt_id)
            rows = []
            for start, end, label in segs:
                rows.append([to_units(start), to_units(end), label])
            rows[-1][1] = end_units
            prev_end = 0
            for start, end, label in rows:
                start = prev_end           # keep segments consecutive
                if end <= start:
                    continue               # vanished in the rounding
                mlf.write("%d %d %s\n" % (start, end, label))
                prev_end = end
            mlf.write(".\n")


if __name__ == "__main__":
    if sys.argv[1] == "synth":
        cmd_synth(*sys.argv[2:7])
    elif sys.argv[1] == "mlf":
        rest = sys.argv[3:]
        cmd_mlf(sys.argv[2], [rest[i:i + 3] for i in range(0, len(rest), 3)])
    else:
        sys.exit("phones.py: unknown command")
PY

# ---------------------------------------------------------------------------
# Synthesis and conversion.
# ---------------------------------------------------------------------------
rm -rf audio
mkdir -p audio
mlf_args=()
for entry in "${UTTERANCES[@]}"; do
    IFS='|' read -r id voice speed text <<<"$entry"
    python3 "$tmp/phones.py" synth "$voice" "$speed" "$text" "$tmp/$id.wav" "$tmp/$id.phones"
    sox -D "$tmp/$id.wav" -r 16000 -c 1 -b 16 -e signed-integer "audio/$id.wav" gain -n -3
    mlf_args+=("$id" "$tmp/$id.phones" "$(soxi -s "audio/$id.wav")")
    printf '%s  %5.2f s  %-9s %s\n' "$id" "$(soxi -D "audio/$id.wav")" "$voice" "$text"
done

python3 "$tmp/phones.py" mlf labels.mlf "${mlf_args[@]}"

# ---------------------------------------------------------------------------
# List files.
# ---------------------------------------------------------------------------
: >audio.list
: >feature.list
: >train.scp
for entry in "${UTTERANCES[@]}"; do
    id=${entry%%|*}
    echo "audio/$id.wav" >>audio.list
    echo "out/$id.htk" >>feature.list
    echo "audio/$id.wav out/$id.htk" >>train.scp
done
cp feature.list features.list

echo "Wrote audio/ ($(du -sh audio | cut -f1)), labels.mlf, audio.list, feature.list, train.scp, features.list"
