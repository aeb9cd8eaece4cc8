"""python3 -m vantrel.show writes a picture for each kind of input, and the
plot functions draw into given axes."""

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import vantrel  # noqa: E402
from vantrel import plot, show  # noqa: E402

from conftest import run_python_module  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def htk_file(tmp_path_factory, extractor, example_wavs):
    path = tmp_path_factory.mktemp("htk") / "utt01.htk"
    vantrel.write_htk(path, extractor.features(vantrel.load_audio(example_wavs[0])[0]))
    return path


def test_show_writes_a_png_for_each_kind(tmp_path, examples, example_wavs, htk_file):
    wav = example_wavs[0]
    cases = {
        "audio-features": [wav, "-c", examples / "vantrel.cfg", "-d", examples / "iifs.def"],
        "audio": [wav],
        "htk": [htk_file],
        "iifs": [examples / "iifs.def", "-c", examples / "vantrel.cfg"],
    }
    for name, args in cases.items():
        out = tmp_path / f"{name}.png"
        done = run_python_module("vantrel.show", *args, "-o", out)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == f"Wrote {out}"
        assert out.read_bytes().startswith(PNG_SIGNATURE), name
        assert out.stat().st_size > 10000, name


def test_show_recognises_inputs_and_reports_errors(tmp_path, examples, example_wavs, htk_file):
    assert show.detect_kind(example_wavs[0]) == "audio"
    assert show.detect_kind(htk_file) == "htk"
    assert show.detect_kind(examples / "iifs.def") == "iifs"
    done = run_python_module("vantrel.show", tmp_path / "missing.wav", "-o", tmp_path / "x.png")
    assert done.returncode == 10
    assert done.stderr.startswith("[ERROR] ")
    assert not (tmp_path / "x.png").exists()


def test_plot_functions_draw_into_given_axes(extractor, example_iifs, example_config,
                                             example_wavs):
    samples, rate = vantrel.load_audio(example_wavs[1])
    tf, x = extractor.tf(samples), extractor.features(samples)
    fig, axes = plt.subplots(4, 1)
    assert plot.waveform(samples, rate, ax=axes[0]) is axes[0]
    assert plot.tf_image(tf, example_config, ax=axes[1]) is axes[1]
    assert plot.features_image(x, 10, 20, ax=axes[2], groups=3) is axes[2]
    assert plot.iifs_image(example_iifs, num_channels=110, ax=axes[3]) is axes[3]
    # Time runs over the frame centres; the frequency ticks lie in the range.
    t = vantrel.frame_times(tf.shape[0], example_config)
    left, right = axes[1].get_xlim()
    assert left < t[0] < t[-1] < right
    labels = [tick.get_text() for tick in axes[1].get_yticklabels()]
    assert labels[0] == "50" and labels[-1] == "8k"
    plt.close(fig)
