#!/usr/bin/python3
"""How far causal normalisation (ONLINE_WINDOW = N) moves the features from
the whole-recording ones, and what it costs a frame classifier.

Audio: the recordings of the Debian package pocketsphinx-testdata
(`bash scripts/install-deps.sh study` installs it; only its audio is used:
the .wav files and the headerless 16 kHz 16-bit .raw files, which are
wrapped into WAV). Every file is extracted with the bundled example IIF set
and the default settings, once with ONLINE_WINDOW = 0 and once for each N.

Distance, per component over all frames of all files:
  relative RMS difference = sqrt(mean (x_N - x_0)^2) / sqrt(mean (x_0 - mean x_0)^2)
  correlation             = Pearson correlation of x_N and x_0
reported as the median and the worst over the components, and the median of
the static components, the deltas and the accelerations apart, and of the
static components over the frames from 1 s on (the first second of a stream
has the least history).

Classification: the package has no phone times, so the frame labels come from
a detector that reads only the waveform, never the features: silence (frame
energy more than 35 dB below the file's 95th percentile), voiced (normalised
autocorrelation (unbiased) peak above 0.5 at a lag of 2.5 .. 17.5 ms, a
pitch of 57 .. 400 Hz), otherwise unvoiced. The classifier is LDA to 2
dimensions and one full-covariance Gaussian per class, trained on the frames of every other
file and tested on the rest (the split is by file). The labels are the same
for every N, so the accuracies compare the features alone.

Usage: bench/online-quality.py BUILD_DIR [N ...]   (default N: 100 300 1000)
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

DATA = "/usr/share/pocketsphinx/test/data"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHIFT, WINDOW = 160, 320  # 10 ms and 20 ms at 16 kHz


def audio_files(tmp):
    files = []
    for path in sorted(glob.glob(DATA + "/**/*.wav", recursive=True)):
        with wave.open(path) as w:
            if w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2:
                files.append(path)
    for path in sorted(glob.glob(DATA + "/**/*.raw", recursive=True)):
        out = os.path.join(tmp, "raw-" + os.path.basename(path)[:-4] + ".wav")
        with open(path, "rb") as f, wave.open(out, "wb") as w:
            w.setnchannels(1), w.setsampwidth(2), w.setframerate(16000)
            w.writeframes(f.read())
        files.append(out)
    return files


def samples(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)


def read_htk(path):
    with open(path, "rb") as f:
        n, _, size, _ = struct.unpack(">iihh", f.read(12))
        return np.frombuffer(f.read(), dtype=">f4").reshape(n, size // 4).astype(float)


def labels(x, frames):
    """0 silence, 1 unvoiced, 2 voiced, from the waveform alone."""
    x = np.concatenate([x, np.zeros(max(0, (frames - 1) * SHIFT + WINDOW - len(x)))])
    segs = np.stack([x[f * SHIFT:f * SHIFT + WINDOW] for f in range(frames)])
    segs = segs - segs.mean(axis=1, keepdims=True)
    energy = 10 * np.log10((segs ** 2).mean(axis=1) + 1e-3)
    silent = energy < np.percentile(energy, 95) - 35
    voiced = np.zeros(frames, bool)
    for f in range(frames):
        s = segs[f]
        ac = np.correlate(s, s, "full")[WINDOW - 1:]
        if ac[0] > 0:  # unbiased: each lag's sum divided by its count of products
            voiced[f] = (ac[40:280] * WINDOW / (WINDOW - np.arange(40, 280))).max() / ac[0] > 0.5
    return np.where(silent, 0, np.where(voiced, 2, 1))


def extract(build, files, tmp, n):
    cfg = os.path.join(tmp, f"n{n}.cfg")
    with open(os.path.join(ROOT, "examples/vantrel.cfg")) as f, open(cfg, "w") as out:
        out.write(f.read() + f"ONLINE_WINDOW = {n}\n")
    outs = [os.path.join(tmp, f"n{n}-{i}.htk") for i in range(len(files))]
    for name, items in (("in.list", files), (f"out{n}.list", outs)):
        with open(os.path.join(tmp, name), "w") as f:
            f.write("".join(p + "\n" for p in items))
    subprocess.run([os.path.join(build, "src/vantrel"), "-C", "-c", cfg, "-q",
                    "-d", os.path.join(ROOT, "examples/iifs.def"),
                    "-i", os.path.join(tmp, "in.list"), "-o", os.path.join(tmp, f"out{n}.list")],
                   check=True, stdout=subprocess.DEVNULL)
    return [read_htk(p) for p in outs]


def train(x, y, k=3):
    mean = x.mean(axis=0)
    sw = sum(np.cov(x[y == c].T, bias=True) * (y == c).sum() for c in range(k)) / len(y)
    sb = sum((y == c).sum() * np.outer(x[y == c].mean(0) - mean, x[y == c].mean(0) - mean)
             for c in range(k)) / len(y)
    w, v = np.linalg.eig(np.linalg.solve(sw + 1e-9 * np.eye(len(mean)), sb))
    proj = np.real(v[:, np.argsort(-np.real(w))[:k - 1]])
    z = x @ proj
    model = [(z[y == c].mean(0), np.cov(z[y == c].T), np.log((y == c).mean())) for c in range(k)]
    return proj, model


def classify(proj, model, x):
    z = x @ proj
    scores = []
    for mu, cov, prior in model:
        d = z - mu
        scores.append(prior - 0.5 * (np.linalg.slogdet(cov)[1] +
                                     np.einsum("ij,jk,ik->i", d, np.linalg.inv(cov), d)))
    return np.argmax(np.stack(scores, axis=1), axis=1)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    windows = [int(a) for a in sys.argv[2:]] or [100, 300, 1000]
    with tempfile.TemporaryDirectory() as tmp:
        files = audio_files(tmp)
        feats = {n: extract(build, files, tmp, n) for n in [0] + windows}
        labs = [labels(samples(p), len(f)) for p, f in zip(files, feats[0])]
        seconds = sum(len(f) for f in feats[0]) / 100
        print(f"{len(files)} files, {seconds:.0f} s; frames silence/unvoiced/voiced: "
              + "/".join(str(int((np.concatenate(labs) == c).sum())) for c in range(3)))
        test = np.arange(len(files)) % 2 == 1
        print("| ONLINE_WINDOW | rel. RMS diff median (max) | static / delta / accel. median "
              "| static past 1 s | correlation median (min) | frame accuracy |")
        print("|---|---|---|---|---|---|")
        late = np.concatenate([np.arange(len(f)) >= 100 for f in feats[0]])
        ref = np.concatenate(feats[0])
        for n in [0] + windows:
            x = np.concatenate(feats[n])
            rel = np.sqrt(((x - ref) ** 2).mean(0)) / ref.std(0)
            corr = np.array([np.corrcoef(x[:, c], ref[:, c])[0, 1] for c in range(x.shape[1])])
            xtr = np.concatenate([f for f, t in zip(feats[n], test) if not t])
            ytr = np.concatenate([l for l, t in zip(labs, test) if not t])
            xte = np.concatenate([f for f, t in zip(feats[n], test) if t])
            yte = np.concatenate([l for l, t in zip(labs, test) if t])
            acc = (classify(*train(xtr, ytr), xte) == yte).mean()
            name = "0 (whole recording)" if n == 0 else str(n)
            blocks = " / ".join(f"{np.median(b):.3f}" for b in np.split(rel, 3))
            rl = np.sqrt(((x[late] - ref[late]) ** 2).mean(0)) / ref[late].std(0)
            print(f"| {name} | {np.median(rel):.3f} ({rel.max():.3f}) | {blocks} | "
                  f"{np.median(np.split(rl, 3)[0]):.3f} | "
                  f"{np.median(corr):.3f} ({corr.min():.3f}) | {100 * acc:.1f} % |")


if __name__ == "__main__":
    main()
