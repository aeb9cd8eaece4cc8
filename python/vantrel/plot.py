"""Pictures of what vantrel computes, drawn with matplotlib.

tf_image(tf, config)            the TF matrix: time in seconds across, the
                                channels' centre frequencies up an ERB-spaced
                                axis
features_image(x, period_ms)    features: time across, component index up
iifs_image(iifs)                an IIF set: which channels and time offsets
                                each IIF multiplies, and the channel band its
                                shifts reach
waveform(samples, rate)         the samples against time

Each function draws into `ax` (a new figure when it is None) and returns the
axes. matplotlib is imported when a function is called, not with the module.
"""

import numpy as np

import vantrel

# Tick frequencies for the ERB-spaced axis, in Hz.
_FREQUENCY_TICKS = (50, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 8000, 12000, 16000, 20000)


def _new_axes(ax, size=(10, 4)):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    return plt.figure(figsize=size, layout="constrained").add_subplot()


def _hz_label(f):
    return f"{f / 1000:g}k" if f >= 1000 else f"{f:g}"


def _time_extent(num_frames, config_or_period, window_ms=None):
    """Image extent along time: frame k spans its centre time +- half a shift."""
    if isinstance(config_or_period, vantrel.Config):
        shift = config_or_period.fb_targetrate / 1000.0
        first = config_or_period.fb_windowsize / 2000.0
    else:
        shift = float(config_or_period) / 1000.0
        first = (window_ms if window_ms is not None else float(config_or_period)) / 2000.0
    return first - shift / 2, first + (num_frames - 0.5) * shift


def _robust_limits(values, low=1.0, high=99.5):
    finite = values[np.isfinite(values)]
    if finite.size == 0:
        return 0.0, 1.0
    lo, hi = np.percentile(finite, [low, high])
    return (lo, hi) if hi > lo else (lo - 0.5, lo + 0.5)


def erb_frequency_axis(ax, center_frequencies, axis="y"):
    """Labels a channel-index axis with centre frequencies in Hz.

    The channels are evenly spaced on the ERB-rate scale, so the channel
    index is an ERB-spaced frequency axis; ticks go to round frequencies,
    placed by interpolating between the channels' centre frequencies.
    """
    cf = np.asarray(center_frequencies, dtype=float)
    ticks = [f for f in _FREQUENCY_TICKS if cf[0] <= f <= cf[-1]]
    positions = np.interp(ticks, cf, np.arange(cf.size))
    labels = [_hz_label(f) for f in ticks]
    if axis == "y":
        ax.set_yticks(positions, labels)
        ax.set_ylabel("Centre frequency (Hz, ERB scale)")
    else:
        ax.set_xticks(positions, labels)
        ax.set_xlabel("Centre frequency (Hz, ERB scale)")


def tf_image(tf, config, center_frequencies=None, ax=None, cmap="magma", colorbar=True):
    """Draws a TF matrix (frames x channels, e.g. Extractor.tf) as an image.

    Time in seconds across (frame centres from config's frame timing), the
    channels' centre frequencies in Hz up an ERB-spaced axis. The colour
    scale spans the 1st to 99.5th percentile of the values (compressed
    magnitudes). `center_frequencies` defaults to those config gives.
    """
    tf = np.asarray(tf, dtype=float)
    if tf.ndim != 2:
        raise ValueError(f"[ERROR] tf must be a 2-D array (frames x channels), not shape {tf.shape}")
    if center_frequencies is None:
        center_frequencies = vantrel.center_frequencies(config)
    ax = _new_axes(ax)
    t0, t1 = _time_extent(tf.shape[0], config)
    vmin, vmax = _robust_limits(tf)
    image = ax.imshow(tf.T, origin="lower", aspect="auto", interpolation="nearest", cmap=cmap,
                      extent=(t0, t1, -0.5, tf.shape[1] - 0.5), vmin=vmin, vmax=vmax)
    erb_frequency_axis(ax, center_frequencies)
    ax.set_xlabel("Time (s)")
    if colorbar:
        ax.figure.colorbar(image, ax=ax, pad=0.01, label="TF value")
    return ax


def features_image(x, period_ms=10, window_ms=None, ax=None, cmap="RdBu_r", colorbar=True,
                   groups=None):
    """Draws features (frames x components, e.g. Extractor.features) as an image.

    Time in seconds across (frame k centred at window_ms / 2 + k * period_ms;
    window_ms defaults to period_ms), component index up, counted from 1.
    Features of very different scales share one picture (deltas are much
    smaller than the values), so every component is divided by its standard
    deviation over the frames before drawing; the diverging colour scale is
    centred on 0 and spans +-3 standard deviations.
    `groups` (e.g. 3 for values, deltas and accelerations) draws lines
    between that many equal blocks of components.
    """
    x = np.asarray(x, dtype=float)
    if x.ndim != 2:
        raise ValueError(f"[ERROR] features must be a 2-D array (frames x components), "
                         f"not shape {x.shape}")
    ax = _new_axes(ax)
    std = x.std(axis=0)
    std[~(std > 0)] = 1.0
    z = x / std
    t0, t1 = _time_extent(x.shape[0], period_ms, window_ms)
    image = ax.imshow(z.T, origin="lower", aspect="auto", interpolation="nearest", cmap=cmap,
                      extent=(t0, t1, 0.5, x.shape[1] + 0.5), vmin=-3, vmax=3)
    if groups and groups > 1 and x.shape[1] % groups == 0:
        block = x.shape[1] // groups
        for g in range(1, groups):
            ax.axhline(g * block + 0.5, color="black", linewidth=0.8)
    ax.set_xlabel("Time (s)")
    ax.set_ylabel("Component")
    ax.yaxis.get_major_locator().set_params(integer=True)
    if colorbar:
        ax.figure.colorbar(image, ax=ax, pad=0.01, label="value / std of component")
    return ax


def waveform(samples, rate, ax=None, color="#1f4e79"):
    """Draws mono samples against time in seconds."""
    samples = np.asarray(samples, dtype=float)
    ax = _new_axes(ax, size=(10, 2))
    t = np.arange(samples.size) / float(rate)
    ax.plot(t, samples, color=color, linewidth=0.5)
    peak = np.max(np.abs(samples)) if samples.size else 1.0
    ax.set_ylim(-1.05 * peak, 1.05 * peak)
    ax.set_xlim(0.0, samples.size / float(rate))
    ax.set_xlabel("Time (s)")
    ax.set_ylabel("Amplitude")
    return ax


def iifs_image(iifs, num_channels=None, center_frequencies=None, zero_pad=True, ax=None,
               cmap="coolwarm", colorbar=True):
    """Draws an IIF set: which channels and time offsets each IIF multiplies.

    One column per IIF (numbered from 1). Each component is a marker at its
    channel; its place across the column and its colour give its time offset
    in frames, a number beside it an exponent other than 1. The shaded band
    is the range of channels the IIF reaches over its channel shifts
    -W..W (with zero_pad, only shifts that keep every component inside the
    num_channels channels; without it, shifts beyond the edges repeat the
    edge channels). With center_frequencies the channel axis is labelled in
    Hz (ERB-spaced), otherwise with channel numbers.
    """
    import matplotlib.colors as mcolors

    items = list(iifs)
    if center_frequencies is not None and num_channels is None:
        num_channels = len(center_frequencies)
    channels = [c for _, comps in items for c, _, _ in comps]
    offsets = [m for _, comps in items for _, _, m in comps]
    if num_channels is None:
        num_channels = max(channels) if channels else 1
    reach = max([abs(m) for m in offsets] + [1])
    norm = mcolors.TwoSlopeNorm(vmin=-reach, vcenter=0.0, vmax=reach)
    spread = 0.35 / reach  # offset -> position across the column

    ax = _new_axes(ax, size=(max(6.0, 0.32 * len(items) + 2.5), 5))
    for i, (window, comps) in enumerate(items, start=1):
        lowest = min(c for c, _, _ in comps)
        highest = max(c for c, _, _ in comps)
        if zero_pad:
            shift_lo = max(-window, 1 - lowest)
            shift_hi = min(window, num_channels - highest)
        else:
            shift_lo, shift_hi = -window, window
        band_lo = max(1, lowest + shift_lo)
        band_hi = min(num_channels, highest + shift_hi)
        ax.add_patch(_band(i, band_lo, band_hi))
        for channel, exponent, offset in comps:
            xpos = i + offset * spread
            ax.scatter([xpos], [channel], c=[offset], cmap=cmap, norm=norm, s=36,
                       edgecolors="black", linewidths=0.5, zorder=3)
            if exponent != 1:
                ax.annotate(str(exponent), (xpos, channel), xytext=(4, 2),
                            textcoords="offset points", fontsize=7, zorder=4)
    ax.set_xlim(0.4, len(items) + 0.6)
    ax.set_ylim(0.5, num_channels + 0.5)
    step = max(1, int(np.ceil(len(items) / 30.0)))
    ax.set_xticks(range(1, len(items) + 1, step))
    ax.set_xlabel("IIF")
    if center_frequencies is not None:
        cf = np.asarray(center_frequencies, dtype=float)
        ticks = [f for f in _FREQUENCY_TICKS if cf[0] <= f <= cf[-1]]
        ax.set_yticks(np.interp(ticks, cf, np.arange(1, cf.size + 1)), [_hz_label(f) for f in ticks])
        ax.set_ylabel("Channel centre frequency (Hz, ERB scale)")
    else:
        ax.set_ylabel("Channel")
    ax.grid(axis="y", color="0.9", linewidth=0.6)
    ax.set_axisbelow(True)
    import matplotlib.lines as mlines

    key = [mlines.Line2D([], [], linestyle="none", marker="o", markersize=6,
                         markerfacecolor="0.85", markeredgecolor="black", markeredgewidth=0.5,
                         label="component (across and colour: time offset; number: exponent)"),
           _band(0, 0, 0)]
    key[1].set_label("channels reached over the shifts -W..W")
    # Below the IIF axis label; side by side when the picture is wide enough.
    ax.legend(handles=key, loc="upper center", bbox_to_anchor=(0.5, -0.1),
              ncols=2 if len(items) >= 12 else 1, frameon=False, fontsize=8,
              handletextpad=0.4)
    if colorbar:
        import matplotlib.cm as mcm

        bar = ax.figure.colorbar(mcm.ScalarMappable(norm=norm, cmap=cmap), ax=ax, pad=0.01,
                                 label="Time offset (frames)")
        bar.set_ticks(range(-reach, reach + 1))
    return ax


def _band(column, low, high):
    import matplotlib.patches as mpatches

    return mpatches.Rectangle((column - 0.42, low - 0.5), 0.84, high - low + 1.0,
                              facecolor="#c6dbef", edgecolor="#6baed6", linewidth=0.6, zorder=1)
