#!/usr/bin/python3
"""Speaker mismatch: frame accuracy of feature sets trained on one speaker.

Three synthetic Czech speakers (adult male, adult female, child; the Debian
voices festvox-czech-machac, -dita and -krb, made from recordings of three
people) read the same 90 sentences; the phone end times come from the
synthesiser. Every feature set is trained on the male speaker's first 63
sentences and tested on the last 27 sentences of all three speakers, through
one back end: standardise (training mean and deviation), LDA to 30
dimensions, one diagonal Gaussian per phone class with the class prior,
frame accuracy in %.

Feature sets (all with deltas and accelerations and per-utterance means
removed):
  mfcc        13 MFCCs (torchaudio's Kaldi-compatible MFCC, 20 ms / 10 ms)
  mfcc-vtln   the same with a warp factor per test speaker, chosen by the
              likelihood of its test frames under the trained back end over
              0.80, 0.82, ..., 1.20 (no labels of the test speaker used)
  selected    -T selection of 30 IIFs (IIFSEL_SELITERS = --steps)
  random      30 random IIFs (IIFSEL_SELITERS = 1)
  warps-union -T with IIFSEL_WARPS = --warps, IIFSEL_WARPWEIGHT = 0
  warps       -T with IIFSEL_WARPS = --warps, IIFSEL_WARPWEIGHT = each --weight
  fit         -T with IIFSEL_WARPS = --warps, IIFSEL_WARPFIT = each --fit
  worst       the same with IIFSEL_WARPFIT = each --worst and IIFSEL_WARPWORST = T
The IIF sets are drawn once per seed (IIFSEL_SEED); the table gives the
mean and the sample standard deviation over the seeds.

Usage: speaker_mismatch.py BUILD [--work DIR] [--seeds 1 2 3] [--steps 1500]
       [--warps "-400 -200 200 400"] [--weight 1] [--fit 0.8 1] [--worst 1]
       [--extra KEY=VALUE ...] [--picture PNG] [--table MD] [--replot]
Needs festival, the three voices, sox, python3-torchaudio and
python3-matplotlib (scripts/install-deps.sh speakers). Run it niced.
"""
import argparse
import json
import os
import random
import struct
import subprocess
import sys
import time

import numpy as np

SPEAKERS = [("male", "czech_machac"), ("female", "czech_dita"), ("child", "czech_krb")]
RATE = 16000
SHIFT_MS, WINDOW_MS = 10, 20
N_TRAIN, N_TEST = 63, 27


def sentences(n, seed=7):
    """n different Czech sentences of subject, verb, object, place and time."""
    subj = ["Pavel", "Marta", "Tomas", "Petra", "Honza", "Lenka", "Karel", "Jana", "Milan",
            "Olga", "Radek", "Vera"]
    verb = ["nese", "vidi", "kupuje", "hleda", "maluje", "prodava", "opravuje", "dostane",
            "bere", "ukazuje", "myje", "pere"]
    obj = ["velkou rybu", "starou knihu", "modrou tasku", "novou lampu", "malou kozu",
           "cervenou kytaru", "dobrou polevku", "teplou bundu", "pekny obraz", "stary stul",
           "zelene jablko", "bilou kocku"]
    place = ["na zahrade", "v obchode", "doma", "u reky", "na nadrazi", "ve meste",
             "pod mostem", "za domem", "na poli", "v lese", "u babicky", "ve skole"]
    when = ["rano", "vecer", "dnes", "zitra", "potom", "v pondeli", "o prazdninach", "v zime",
            "hned", "kazdy den"]
    rng = random.Random(seed)
    out, seen = [], set()
    while len(out) < n:
        s = " ".join(rng.choice(x) for x in (subj, verb, obj, place, when))
        if s not in seen:
            seen.add(s)
            out.append(s[0].upper() + s[1:] + ".")
    return out


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def synthesise(work):
    """audio/<speaker>/sNN.wav (16 kHz) and labels.mlf, made once."""
    mlf_path = os.path.join(work, "labels.mlf")
    if os.path.exists(mlf_path):
        return mlf_path
    texts = sentences(N_TRAIN + N_TEST)
    mlf = ["#!MLF!#"]
    for speaker, voice in SPEAKERS:
        d = os.path.join(work, "audio", speaker)
        os.makedirs(d, exist_ok=True)
        script = [f"(voice_{voice})"]
        for i, t in enumerate(texts):
            raw, segs = os.path.join(d, f"raw{i:02d}.wav"), os.path.join(d, f"s{i:02d}.segs")
            script.append(f'(set! u (utt.synth (eval (list \'Utterance \'Text "{t}"))))')
            script.append(f'(utt.save.wave u "{raw}" \'riff)')
            script.append(f'(utt.save.segs u "{segs}")')
        with open(os.path.join(d, "synth.scm"), "w") as f:
            f.write("\n".join(script) + "\n")
        run(["festival", "-b", os.path.join(d, "synth.scm")])
        for i in range(len(texts)):
            raw, wav = os.path.join(d, f"raw{i:02d}.wav"), os.path.join(d, f"s{i:02d}.wav")
            run(["sox", "-V1", "-G", raw, "-r", str(RATE), "-b", "16", wav])
            os.remove(raw)
            mlf.append(f'"*/{speaker}-s{i:02d}.lab"')
            start = 0
            for line in open(os.path.join(d, f"s{i:02d}.segs"), encoding="latin-1"):
                p = line.split()
                if len(p) < 3 or p[0] == "#":
                    continue
                end = int(round(float(p[0]) * 1e7))
                if end > start:
                    mlf.append(f"{start} {end} {p[2]}")
                    start = end
            mlf.append(".")
    # The audio files are linked under names that the MLF patterns tell apart.
    for speaker, _ in SPEAKERS:
        d = os.path.join(work, "audio", speaker)
        for i in range(N_TRAIN + N_TEST):
            link = os.path.join(work, "audio", f"{speaker}-s{i:02d}.wav")
            if not os.path.exists(link):
                os.symlink(os.path.join(speaker, f"s{i:02d}.wav"), link)
    with open(mlf_path, "w") as f:
        f.write("\n".join(mlf) + "\n")
    return mlf_path


def read_mlf(path):
    labels, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith('"'):
            name = line.strip('"').split("/")[-1][:-4]
            labels[name] = []
        elif line and line not in (".", "#!MLF!#"):
            a, b, ph = line.split()
            labels[name].append((int(a), int(b), ph))
    return labels


def frame_labels(entries, frames, classes):
    """Class of every frame: the phone at the frame's centre (-1: none)."""
    out = np.full(frames, -1)
    centres = (np.arange(frames) * SHIFT_MS + WINDOW_MS / 2) * 1e4  # 100 ns
    for a, b, ph in entries:
        out[(centres >= a) & (centres < b)] = classes.setdefault(ph, len(classes))
    return out


def read_htk(path):
    with open(path, "rb") as f:
        frames, _, size, _ = struct.unpack(">iihh", f.read(12))
        data = np.frombuffer(f.read(), dtype=">f4")
    return data.reshape(frames, size // 4).astype(np.float64)


def with_deltas(x):
    import torch
    import torchaudio.functional as F
    t = torch.from_numpy(x.T.copy())
    d = F.compute_deltas(t)
    dd = F.compute_deltas(d)
    return torch.cat([t, d, dd]).T.numpy().astype(np.float64)


def mfcc_features(wav, warp=1.0):
    import torchaudio
    from torchaudio.compliance import kaldi
    waveform, rate = torchaudio.load(wav)
    m = kaldi.mfcc(waveform * 32768, sample_frequency=rate, frame_length=WINDOW_MS,
                   frame_shift=SHIFT_MS, num_ceps=13, dither=0.0, vtln_warp=warp,
                   low_freq=20, high_freq=0).numpy().astype(np.float64)
    m -= m.mean(axis=0)
    return with_deltas(m)


class BackEnd:
    """Standardise, LDA to `dim`, one diagonal Gaussian per class."""

    def __init__(self, x, y, dim=30):
        self.mean, self.std = x.mean(0), x.std(0) + 1e-9
        z = (x - self.mean) / self.std
        classes = np.unique(y)
        mu = z.mean(0)
        sw = np.zeros((z.shape[1], z.shape[1]))
        sb = np.zeros_like(sw)
        for c in classes:
            zc = z[y == c]
            mc = zc.mean(0)
            sw += (zc - mc).T @ (zc - mc)
            sb += len(zc) * np.outer(mc - mu, mc - mu)
        sw += 1e-6 * np.trace(sw) / len(sw) * np.eye(len(sw))
        ew, vw = np.linalg.eigh(sw)
        white = vw / np.sqrt(ew)
        eb, vb = np.linalg.eigh(white.T @ sb @ white)
        order = np.argsort(eb)[::-1][:min(dim, len(classes) - 1, z.shape[1])]
        self.proj = white @ vb[:, order]
        p = z @ self.proj
        self.classes = classes
        self.mu = np.array([p[y == c].mean(0) for c in classes])
        self.var = np.array([p[y == c].var(0) for c in classes]) + 1e-3
        self.logprior = np.log(np.array([np.mean(y == c) for c in classes]))

    def loglik(self, x):
        p = ((x - self.mean) / self.std) @ self.proj
        ll = -0.5 * (((p[:, None, :] - self.mu[None]) ** 2 / self.var[None]).sum(2)
                     + np.log(2 * np.pi * self.var).sum(1)[None])
        return ll + self.logprior[None]

    def predict(self, x):
        return self.classes[np.argmax(self.loglik(x), axis=1)]

    def total_loglik(self, x):
        ll = self.loglik(x)
        top = ll.max(1, keepdims=True)
        return float((top[:, 0] + np.log(np.exp(ll - top).sum(1))).sum())


def names(speaker, part):
    r = range(N_TRAIN) if part == "train" else range(N_TRAIN, N_TRAIN + N_TEST)
    return [f"{speaker}-s{i:02d}" for i in r]


def stack(feats, labels, keys, classes):
    xs, ys = [], []
    for k in keys:
        x = feats[k]
        y = frame_labels(labels[k], len(x), classes)
        xs.append(x[y >= 0])
        ys.append(y[y >= 0])
    return np.vstack(xs), np.concatenate(ys)


def evaluate(feats, labels, classes):
    x, y = stack(feats, labels, names("male", "train"), classes)
    back = BackEnd(x, y)
    acc = {}
    for speaker, _ in SPEAKERS:
        xt, yt = stack(feats, labels, names(speaker, "test"), classes)
        acc[speaker] = 100.0 * float(np.mean(back.predict(xt) == yt))
    return acc, back


def iif_features(build, work, mlf, tag, seed, extra):
    """-T on the male training sentences, then -C on every sentence."""
    d = os.path.join(work, "iif", f"{tag}-{seed}")
    os.makedirs(d, exist_ok=True)
    cfg = os.path.join(d, "vantrel.cfg")
    with open(cfg, "w") as f:
        f.write(f"IIFSEL_SEED = {seed}\n")
        for k, v in extra.items():
            f.write(f"{k} = {v}\n")
    audio = os.path.join(work, "audio")
    train = os.path.join(d, "train.list")
    with open(train, "w") as f:
        f.writelines(os.path.join(audio, n + ".wav") + "\n" for n in names("male", "train"))
    every = [n for s, _ in SPEAKERS for part in ("train", "test") for n in names(s, part)]
    ins, outs = os.path.join(d, "in.list"), os.path.join(d, "out.list")
    with open(ins, "w") as f:
        f.writelines(os.path.join(audio, n + ".wav") + "\n" for n in every)
    with open(outs, "w") as f:
        f.writelines(os.path.join(d, n + ".htk") + "\n" for n in every)
    exe = os.path.join(build, "src", "vantrel")
    iifs = os.path.join(d, "iifs.def")
    t0 = time.time()
    run([exe, "-T", "-c", cfg, "-i", train, "-o", train, "-M", mlf, "-F", iifs, "-j", "1",
         "-q"],
        stdout=subprocess.DEVNULL)
    seconds = time.time() - t0
    run([exe, "-C", "-c", cfg, "-d", iifs, "-i", ins, "-o", outs, "-j", "1", "-q"],
        stdout=subprocess.DEVNULL)
    return {n: read_htk(os.path.join(d, n + ".htk")) for n in every}, seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--work")
    ap.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    ap.add_argument("--steps", type=int, default=1500)
    ap.add_argument("--warps", default="-400 -200 200 400")
    ap.add_argument("--weight", nargs="+", default=["1"])
    ap.add_argument("--fit", nargs="+", default=["0.8", "1"])
    ap.add_argument("--worst", nargs="+", default=["1"])
    ap.add_argument("--sets", nargs="+",
                    default=["mfcc", "mfcc-vtln", "selected", "random", "warps-union", "warps",
                             "fit", "worst"])
    ap.add_argument("--extra", nargs="+", default=[], metavar="KEY=VALUE",
                    help="configuration lines added to every IIF set's configuration")
    ap.add_argument("--picture")
    ap.add_argument("--table")
    ap.add_argument("--replot", action="store_true",
                    help="table and picture again from the work folder's results.json")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(build, "speaker-bench"))
    os.makedirs(work, exist_ok=True)
    if a.replot:
        saved = json.load(open(os.path.join(work, "results.json")))
        for k, v in saved["labels"].items():
            LABELS.setdefault(k, v)
        report(saved["results"], saved["info"], argparse.Namespace(**{**vars(a), **saved["run"]}))
        return 0
    mlf = synthesise(work)
    labels = read_mlf(mlf)
    classes = {}
    audio = os.path.join(work, "audio")
    every = [n for s, _ in SPEAKERS for part in ("train", "test") for n in names(s, part)]
    results = {}  # set -> list of {speaker: accuracy}
    info = {}
    # The MFCC rows do not depend on the program: kept in the work folder.
    cached = os.path.join(work, "mfcc-results.json")
    if os.path.exists(cached):
        saved = json.load(open(cached))
        results.update({k: v for k, v in saved["results"].items() if k in a.sets})
        info.update(saved["info"])
    if ("mfcc" in a.sets or "mfcc-vtln" in a.sets) and not results:
        feats = {n: mfcc_features(os.path.join(audio, n + ".wav")) for n in every}
        acc, back = evaluate(feats, labels, classes)
        results["mfcc"] = [acc]
        if "mfcc-vtln" in a.sets:
            vt = {"male": acc["male"]}
            for speaker, _ in SPEAKERS[1:]:
                best = None
                for warp in np.round(np.arange(0.80, 1.2001, 0.02), 2):
                    ws = {n: mfcc_features(os.path.join(audio, n + ".wav"), warp)
                          for n in names(speaker, "test")}
                    x, _ = stack(ws, labels, names(speaker, "test"), classes)
                    ll = back.total_loglik(x)
                    if best is None or ll > best[0]:
                        best = (ll, warp, ws)
                xt, yt = stack(best[2], labels, names(speaker, "test"), classes)
                vt[speaker] = 100.0 * float(np.mean(back.predict(xt) == yt))
                info[f"vtln warp {speaker}"] = float(best[1])
            results["mfcc-vtln"] = [vt]
        with open(cached, "w") as f:
            json.dump({"results": results, "info": info}, f)
        print(json.dumps({k: v for k, v in results.items()}), flush=True)
    steps = str(a.steps)
    configs = {
        "selected": {"IIFSEL_SELITERS": steps},
        "random": {"IIFSEL_SELITERS": "1"},
        "warps-union": {"IIFSEL_SELITERS": steps, "IIFSEL_WARPS": a.warps,
                        "IIFSEL_WARPWEIGHT": "0"},
    }
    for w in a.weight:
        configs[f"warps-{w}"] = {"IIFSEL_SELITERS": steps, "IIFSEL_WARPS": a.warps,
                                 "IIFSEL_WARPWEIGHT": w}
        LABELS[f"warps-{w}"] = f"-T, IIFSEL_WARPS, IIFSEL_WARPWEIGHT = {w}"
    for b in a.fit:
        configs[f"fit-{b}"] = {"IIFSEL_SELITERS": steps, "IIFSEL_WARPS": a.warps,
                               "IIFSEL_WARPFIT": b}
        LABELS[f"fit-{b}"] = f"-T, IIFSEL_WARPS, IIFSEL_WARPFIT = {b}"
    for b in a.worst:
        configs[f"worst-{b}"] = {"IIFSEL_SELITERS": steps, "IIFSEL_WARPS": a.warps,
                                 "IIFSEL_WARPFIT": b, "IIFSEL_WARPWORST": "T"}
        LABELS[f"worst-{b}"] = f"-T, IIFSEL_WARPS, IIFSEL_WARPFIT = {b}, IIFSEL_WARPWORST = T"
    common = dict(kv.split("=", 1) for kv in a.extra)
    for tag, extra in configs.items():
        extra = {**common, **extra}
        if tag not in a.sets and not (tag.startswith("warps-") and tag != "warps-union"
                                      and "warps" in a.sets) \
                and not (tag.startswith("fit-") and "fit" in a.sets) \
                and not (tag.startswith("worst-") and "worst" in a.sets):
            continue
        results[tag] = []
        for seed in a.seeds:
            feats, seconds = iif_features(build, work, mlf, tag, seed, extra)
            acc, _ = evaluate(feats, labels, classes)
            results[tag].append(acc)
            info[f"-T seconds {tag} seed {seed}"] = round(seconds, 1)
            print(tag, seed, json.dumps(acc), f"{seconds:.1f} s", flush=True)
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"results": results, "info": info, "labels": LABELS,
                   "run": {"seeds": a.seeds, "steps": a.steps, "warps": a.warps}}, f)
    report(results, info, a)


# Names in the picture.
SHORT = {
    "mfcc": "MFCC",
    "mfcc-vtln": "MFCC\n+ VTLN",
    "selected": "-T\n(default)",
    "random": "random\nIIFs",
    "warps-union": "-T, warps\nλ = 0",
}

LABELS = {
    "mfcc": "MFCC 13 + D + DD",
    "mfcc-vtln": "MFCC + VTLN (warp per test speaker)",
    "selected": "-T selection (default)",
    "random": "random IIFs (IIFSEL_SELITERS = 1)",
    "warps-union": "-T, IIFSEL_WARPS, IIFSEL_WARPWEIGHT = 0",
}


def report(results, info, a):
    lines = [f"| Features | {' | '.join(s for s, _ in SPEAKERS)} |",
             "|---|" + "---|" * len(SPEAKERS)]
    summary = {}
    for tag, runs in results.items():
        cells = []
        for speaker, _ in SPEAKERS:
            v = np.array([r[speaker] for r in runs])
            sd = v.std(ddof=1) if len(v) > 1 else 0.0
            summary.setdefault(tag, {})[speaker] = (float(v.mean()), float(sd))
            cells.append(f"{v.mean():.1f} ± {sd:.1f}" if len(v) > 1 else f"{v.mean():.1f}")
        lines.append(f"| {LABELS.get(tag, tag)} | {' | '.join(cells)} |")
    text = "\n".join(lines)
    print(text)
    print(f"seeds {a.seeds}, {a.steps} selection steps, warps {a.warps} cents, "
          f"mean ± sample standard deviation over the seeds")
    for k, v in info.items():
        print(f"  {k}: {v}")
    if a.table:
        with open(a.table, "w") as f:
            f.write(text + "\n")
    if a.picture:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        tags = list(summary)
        fig, ax = plt.subplots(figsize=(9, 4.2))
        width = 0.8 / len(SPEAKERS)
        for j, (speaker, _) in enumerate(SPEAKERS):
            means = [summary[t][speaker][0] for t in tags]
            sds = [summary[t][speaker][1] for t in tags]
            ax.bar(np.arange(len(tags)) + (j - 1) * width, means, width, yerr=sds,
                   capsize=2, label=speaker + (" (matched)" if j == 0 else ""))
        ax.set_xticks(np.arange(len(tags)))
        def short_name(t):
            if t in SHORT:
                return SHORT[t]
            if t.startswith("warps-"):
                return "-T, warps\nλ = " + t[len("warps-"):]
            if t.startswith("worst-"):
                return "-T, warps\nβ = " + t[len("worst-"):] + ", worst"
            return "-T, warps\nβ = " + t[len("fit-"):]
        short = [short_name(t) for t in tags]
        ax.set_xticklabels(short, fontsize=8)
        ax.set_ylabel("frame accuracy (%)")
        ax.set_title("Trained on the male speaker, tested on three speakers "
                     f"(IIF sets: mean and sd over seeds {', '.join(map(str, a.seeds))})",
                     fontsize=10)
        ax.legend(fontsize=8)
        fig.tight_layout()
        fig.savefig(a.picture, dpi=90)


if __name__ == "__main__":
    sys.exit(main())
