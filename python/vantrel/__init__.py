"""Vantrel: gammatone time-frequency analysis and invariant integration
features (IIFs) for speech, on numpy arrays.

The same C++ code as the command-line program `vantrel` does the work, so
features computed here equal those `vantrel -C` writes, byte for byte once
written with write_htk::

    import vantrel
    cfg = vantrel.Config("train.cfg")           # or vantrel.Config() for the defaults
    cfg.fb_nfilters = 64                         # every configuration key is an attribute
    iifs = vantrel.IIFSet.load("iifs.def")
    ex = vantrel.Extractor(cfg, iifs)            # reduction="out/lda" applies -R's data
    samples, rate = vantrel.load_audio("a.wav")
    tf = ex.tf(samples)                          # frames x channels
    x = ex.features(samples)                     # frames x ex.dimension
    vantrel.write_htk("a.htk", x, period_ms=cfg.fb_targetrate)
    x2, period_ms, kind = vantrel.read_htk("a.htk")
    mlf = vantrel.read_mlf("labels.mlf")
    labels = mlf.frame_labels("a.wav", cfg, num_frames=len(x))

Errors are exceptions carrying the program's message: ValueError for bad
values, settings and file contents, OSError for files that cannot be opened,
read or written, TypeError for arguments of the wrong type. Extractor.tf and
Extractor.features release the interpreter lock, and one Extractor may be
used by several threads at once.

Importing the module changes no global state: neither the environment nor the
thread count of the BLAS library numpy shares. Features with a reduction are
a BLAS product whose last bits can depend on that count;
vantrel.use_one_blas_thread() sets it to one, as the program runs, when they
must equal the program's bytes. A computation out of memory raises
MemoryError.

vantrel.plot draws the TF matrix, features and IIF sets with matplotlib;
``python3 -m vantrel.show INPUT -o OUT.png`` draws a file.
"""

import numpy as _np

from ._vantrel import (
    MLF,
    Config,
    Extractor,
    IIFSet,
    OnlineExtractor,
    __version__,
    center_frequencies,
    load_audio,
    read_htk,
    read_mlf,
    use_one_blas_thread,
    write_htk,
)

__all__ = [
    "Config",
    "Extractor",
    "IIFSet",
    "MLF",
    "OnlineExtractor",
    "center_frequencies",
    "frame_times",
    "load_audio",
    "read_htk",
    "read_mlf",
    "use_one_blas_thread",
    "write_htk",
]


def frame_times(num_frames, config):
    """Centre times in seconds of the first `num_frames` analysis frames.

    Frame k is centred at fb_windowsize / 2 + k * fb_targetrate milliseconds,
    the timing the label files are matched with (MLF.frame_labels).
    """
    k = _np.arange(int(num_frames), dtype=float)
    return (config.fb_windowsize / 2.0 + k * config.fb_targetrate) / 1000.0
