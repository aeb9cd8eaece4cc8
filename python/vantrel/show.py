"""python3 -m vantrel.show INPUT -o OUT.png [-c CFG] [-d IIFS] [-m REDUCTION]

Draws a picture of INPUT into OUT.png (any format matplotlib writes, chosen
by the extension):

  audio file      the waveform, its TF matrix and, with -d, its features, one
                  above the other on a shared time axis
  HTK file        its features
  IIF definition  the IIF set: which channels and time offsets each IIF
  file            multiplies (with -c, channels labelled in Hz)

The kind of INPUT is recognised from its content (an HTK header whose sizes
account for the file exactly, a text of IIF definition lines, otherwise
audio); --kind overrides it. -c names the configuration (default: the
program's defaults), -m the reduction data applied to the features.
Errors are reported as "[ERROR] ..." on standard error with exit status 10.
"""

import argparse
import os
import struct
import sys

import vantrel

EXIT_ERROR = 10


def detect_kind(path):
    """'htk', 'iifs' or 'audio' for the file at `path` (also 'audio' when it
    cannot be read: the audio reader then reports why)."""
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return "audio"
    if len(head) >= 12:
        frames, _, frame_bytes, _ = struct.unpack(">iihH", head[:12])
        data = size - 12
        if frames > 0 and frame_bytes > 0 and frame_bytes % 4 == 0 and \
                data in (frames * frame_bytes, frames * frame_bytes + 2):
            return "htk"
    try:
        text = head.decode("ascii")
    except UnicodeDecodeError:
        return "audio"
    lines = [line for line in text.splitlines() if line.strip() and not line.startswith("#")]
    if "\0" not in text and lines and all(_integers(line) for line in lines[:-1] or lines):
        return "iifs"
    return "audio"


def _integers(line):
    try:
        [int(token) for token in line.split("#")[0].split()]
        return True
    except ValueError:
        return False


def draw_audio(path, config, iifs, reduction, figure_size):
    import matplotlib.pyplot as plt

    from vantrel import plot

    samples, rate = vantrel.load_audio(path)
    extractor = vantrel.Extractor(config, iifs if iifs is not None else vantrel.IIFSet(),
                                  reduction)
    tf = extractor.tf(samples)
    rows = [1.0, 2.6] + ([2.6] if iifs is not None else [])
    fig, axes = plt.subplots(len(rows), 1, sharex=True, figsize=figure_size or (11, 1.6 + 2.3 * len(rows)),
                             gridspec_kw={"height_ratios": rows}, layout="constrained")
    plot.waveform(samples, rate, ax=axes[0])
    axes[0].set_xlabel("")
    title = f"{os.path.basename(path)}: {samples.size / rate:.2f} s at {rate} Hz"
    if rate != config.in_samplerate:
        title += f" (analysed as {config.in_samplerate} Hz, IN_SAMPLERATE)"
    axes[0].set_title(title, loc="left")
    plot.tf_image(tf, config, extractor.center_frequencies, ax=axes[1])
    axes[1].set_title(f"TF matrix: {tf.shape[0]} frames x {tf.shape[1]} channels", loc="left")
    if iifs is not None:
        x = extractor.features(samples)
        groups = 3 if config.iif_withdeltas and reduction is None else None
        plot.features_image(x, config.fb_targetrate, config.fb_windowsize, ax=axes[2],
                            groups=groups)
        what = f"{len(iifs)} IIFs" + (", deltas, accelerations" if groups else "")
        if reduction is not None:
            what += f", reduced with {os.path.basename(reduction)}"
        axes[2].set_title(f"Features: {x.shape[1]} components ({what})", loc="left")
        axes[1].set_xlabel("")
    return fig


def draw_htk(path, figure_size):
    import matplotlib.pyplot as plt

    from vantrel import plot

    x, period_ms, kind = vantrel.read_htk(path)
    fig, ax = plt.subplots(figsize=figure_size or (11, 4.5), layout="constrained")
    plot.features_image(x, period_ms, ax=ax)
    ax.set_title(f"{os.path.basename(path)}: {x.shape[0]} frames x {x.shape[1]} components, "
                 f"period {period_ms:g} ms, kind {kind}", loc="left")
    return fig


def draw_iifs(path, config, figure_size):
    import matplotlib.pyplot as plt

    from vantrel import plot

    iifs = vantrel.IIFSet.load(path)
    cf = vantrel.center_frequencies(config)
    width = max(7.0, 0.3 * len(iifs) + 3.0)
    fig, ax = plt.subplots(figsize=figure_size or (width, 5.5), layout="constrained")
    plot.iifs_image(iifs, center_frequencies=cf, zero_pad=config.iif_zeropadch, ax=ax)
    ax.set_title(f"{os.path.basename(path)}: {len(iifs)} IIFs on {len(cf)} channels", loc="left")
    return fig


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m vantrel.show",
        description="Draws an audio file (waveform, TF matrix, features), an HTK feature file "
                    "or an IIF definition file into an image file.")
    parser.add_argument("input", help="audio file, HTK feature file or IIF definition file")
    parser.add_argument("-o", "--output", required=True, help="image file to write (e.g. out.png)")
    parser.add_argument("-c", "--config", help="configuration file (default: the defaults)")
    parser.add_argument("-d", "--iifs", help="IIF definition file: also draw the features")
    parser.add_argument("-m", "--reduction", help="reduction data base name (with -d)")
    parser.add_argument("--kind", choices=("audio", "htk", "iifs"),
                        help="kind of INPUT (default: recognised from its content)")
    parser.add_argument("--size", type=float, nargs=2, metavar=("WIDTH", "HEIGHT"),
                        help="figure size in inches")
    parser.add_argument("--dpi", type=int, default=120, help="resolution (default 120)")
    args = parser.parse_args(argv)
    if args.reduction and not args.iifs:
        parser.error("-m needs -d (the reduction applies to the features)")

    import matplotlib

    matplotlib.use("Agg")
    try:
        config = vantrel.Config(args.config) if args.config else vantrel.Config()
        kind = args.kind or detect_kind(args.input)
        if kind == "audio":
            iifs = vantrel.IIFSet.load(args.iifs) if args.iifs else None
            fig = draw_audio(args.input, config, iifs, args.reduction, args.size)
        elif kind == "htk":
            fig = draw_htk(args.input, args.size)
        else:
            fig = draw_iifs(args.input, config, args.size)
        fig.savefig(args.output, dpi=args.dpi)
    except (OSError, ValueError) as e:
        message = str(e)
        if not message.startswith("[ERROR]"):
            message = "[ERROR] " + message
        print(message, file=sys.stderr)
        return EXIT_ERROR
    print(f"Wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
