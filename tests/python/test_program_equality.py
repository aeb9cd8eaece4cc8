"""Extractor.features and Extractor.tf give what `vantrel -C` writes, byte for
byte once written with write_htk."""

import numpy as np
import pytest

import vantrel


def program_features(run_vantrel, write_lists, tmp_path, cfg, iifs, wavs, reduction=None):
    outputs = [tmp_path / f"cli-{w.stem}.htk" for w in wavs]
    inputs, outlist = write_lists(wavs, outputs)
    args = ["-C", "-c", cfg, "-d", iifs, "-i", inputs, "-o", outlist]
    if reduction:
        args += ["-m", reduction]
    status, output = run_vantrel(*args)
    assert status == 0, output
    return outputs


def python_bytes(tmp_path, x, period_ms, name):
    path = tmp_path / name
    vantrel.write_htk(path, x, period_ms=period_ms)
    return path.read_bytes()


def test_features_are_the_programs_bytes(run_vantrel, write_lists, tmp_path, examples,
                                         example_wavs, example_config, extractor):
    wavs = example_wavs[:4]
    written = program_features(run_vantrel, write_lists, tmp_path, examples / "vantrel.cfg",
                               examples / "iifs.def", wavs)
    for wav, htk in zip(wavs, written):
        samples, rate = vantrel.load_audio(wav)
        assert rate == 16000
        x = extractor.features(samples)
        assert x.shape[1] == extractor.dimension == 90
        assert python_bytes(tmp_path, x, example_config.fb_targetrate, "py.htk") == \
            htk.read_bytes(), wav.name


def test_reduced_features_are_the_programs_bytes(run_vantrel, write_lists, tmp_path, examples,
                                                 example_wavs, example_config, example_iifs):
    # Reduction data as -R writes them: T (16 x 90), mean and std (1 x 90), plain text.
    rng = np.random.default_rng(5)
    base = tmp_path / "red"
    np.savetxt(f"{base}.T", rng.standard_normal((16, 90)), fmt="%.17g")
    np.savetxt(f"{base}.mean", rng.standard_normal((1, 90)), fmt="%.17g")
    np.savetxt(f"{base}.std", 0.5 + rng.random((1, 90)), fmt="%.17g")
    wavs = example_wavs[4:6]
    vantrel.use_one_blas_thread()  # the program's BLAS runs one thread
    written = program_features(run_vantrel, write_lists, tmp_path, examples / "vantrel.cfg",
                               examples / "iifs.def", wavs, reduction=base)
    ex = vantrel.Extractor(example_config, example_iifs, reduction=base)
    assert ex.dimension == 16 and ex.reduction == str(base)
    for wav, htk in zip(wavs, written):
        x = ex.features(vantrel.load_audio(wav)[0])
        assert python_bytes(tmp_path, x, 10, "py.htk") == htk.read_bytes(), wav.name


def test_tf_is_the_programs_tf(run_vantrel, write_lists, tmp_path, example_wavs):
    # One IIF per channel (W = 0, exponent 1, offset 0) without mean
    # normalisation and deltas: the program writes the TF matrix itself.
    cfg = tmp_path / "tf.cfg"
    cfg.write_text("FB_NFILTERS = 64\nFB_FREQMAX = 7000\nIIF_MEANNORM = F\nIIF_WITHDELTAS = F\n")
    identity = tmp_path / "identity.def"
    identity.write_text("".join(f"0 {c} 1 0\n" for c in range(1, 65)))
    wavs = example_wavs[6:8]
    written = program_features(run_vantrel, write_lists, tmp_path, cfg, identity, wavs)

    config = vantrel.Config(cfg)
    ex = vantrel.Extractor(config, vantrel.IIFSet())  # the TF matrix needs no IIFs
    cf = ex.center_frequencies
    assert ex.num_channels == cf.size == 64
    assert cf[0] == pytest.approx(40) and cf[-1] == pytest.approx(7000)
    assert np.all(np.diff(cf) > 0)
    np.testing.assert_array_equal(cf, vantrel.center_frequencies(config))
    for wav, htk in zip(wavs, written):
        tf = ex.tf(vantrel.load_audio(wav)[0])
        assert tf.shape[1] == 64
        assert python_bytes(tmp_path, tf, 10, "tf.htk") == htk.read_bytes(), wav.name


def test_sample_dtypes_are_converted_not_misread(extractor, example_wavs):
    samples, _ = vantrel.load_audio(example_wavs[0])
    reference = extractor.features(samples)
    # float32 values widen exactly; the analysis scales to the peak, so the
    # scale of integer samples does not matter (up to rounding).
    as_float32 = samples.astype(np.float32)
    np.testing.assert_array_equal(extractor.features(as_float32),
                                  extractor.features(as_float32.astype(np.float64)))
    as_int16 = np.round(samples * 32767).astype(np.int16)
    np.testing.assert_allclose(extractor.features(as_int16),
                               extractor.features(as_int16 / 32767.0), rtol=1e-9, atol=1e-9)
    # A strided view and a list give the values they hold.
    every_other = samples[::2]
    np.testing.assert_array_equal(extractor.tf(every_other),
                                  extractor.tf(np.ascontiguousarray(every_other)))
    np.testing.assert_array_equal(extractor.tf(list(samples[:8000])), extractor.tf(samples[:8000]))
    assert reference.dtype == np.float64 and reference.shape[1] == 90
