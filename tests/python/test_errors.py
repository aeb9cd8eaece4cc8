"""Failures are Python exceptions with the program's message text: ValueError
for values, settings and file contents, OSError for files, TypeError for
arguments of the wrong type. None of them ends the interpreter."""

import re

import numpy as np
import pytest

import vantrel

from conftest import glide


@pytest.fixture
def files(tmp_path):
    """Small bad inputs, by name."""
    made = {}

    def write(name, content, mode="w"):
        path = tmp_path / name
        with open(path, mode) as f:
            f.write(content)
        made[name] = path
        return path

    write("bad.def", "# comment\n3 5 1 0 7\n")
    write("bad.mlf", "#!MLF!# \n")
    write("short.htk", b"\0\0\0\x05\0\x01\x86\xa0\0\x08\0\x09" + b"\0" * 20, "wb")
    write("text.wav", "not audio\n")
    made["missing"] = tmp_path / "missing"
    made["dir"] = tmp_path
    return made


FILE_CASES = [
    # (what, call on the dict of files, exception, message pattern)
    ("config missing", lambda f: vantrel.Config(f["missing"]), OSError,
     r"^\[ERROR\] Error opening file .*missing$"),
    ("iif file missing", lambda f: vantrel.IIFSet.load(f["missing"]), OSError,
     r"^\[ERROR\] Error opening file .*missing$"),
    ("iif line cut short", lambda f: vantrel.IIFSet.load(f["bad.def"]), ValueError,
     r"^\[ERROR\] IIF definition file .*bad\.def, line 2: the last triple .* is cut short$"),
    ("mlf first line", lambda f: vantrel.read_mlf(f["bad.mlf"]), ValueError,
     r"does not start with #!MLF!#\. Stopping\.$"),
    ("mlf missing", lambda f: vantrel.MLF(f["missing"]), OSError, r"^\[ERROR\] Error opening file"),
    ("audio missing", lambda f: vantrel.load_audio(f["missing"]), OSError,
     r"^\[ERROR\] Not able to open input file .*missing: "),
    ("audio not audio", lambda f: vantrel.load_audio(f["text.wav"]), OSError,
     r"^\[ERROR\] Not able to open input file .*text\.wav: "),
    ("htk missing", lambda f: vantrel.read_htk(f["missing"]), OSError,
     r"^\[ERROR\] Could not open input file .*missing for reading\.$"),
    ("htk truncated", lambda f: vantrel.read_htk(f["short.htk"]), ValueError,
     r"^\[ERROR\] Error while reading data part of HTK file .*short\.htk$"),
    ("htk unwritable", lambda f: vantrel.write_htk(f["missing"] / "x.htk", np.ones((3, 2))),
     OSError, r"^\[ERROR\] cannot write '.*x\.htk': No such file or directory$"),
    ("reduction missing", lambda f: vantrel.Extractor(vantrel.Config(), vantrel.IIFSet(),
                                                      reduction=f["missing"]),
     OSError, r"^\[ERROR\] Cannot load .*missing\.T$"),
    ("iif set unwritable", lambda f: vantrel.IIFSet([(0, [(1, 1, 0)])]).save(f["dir"]),
     OSError, r"^\[ERROR\] Cannot (create|write) IIF definition file"),
]


@pytest.mark.parametrize("what,call,error,pattern", FILE_CASES, ids=[c[0] for c in FILE_CASES])
def test_file_errors(files, what, call, error, pattern):
    with pytest.raises(error) as caught:
        call(files)
    assert re.search(pattern, str(caught.value)), str(caught.value)


def test_settings_that_do_not_work_together(example_iifs, tmp_path):
    cases = [
        (vantrel.Config(fb_freqmax=9000), example_iifs,
         "[ERROR] FB_FREQMAX = 9000 is above half the sampling rate (8000 Hz)"),
        (vantrel.Config(fb_windowsize=0), example_iifs,
         "[ERROR] FB_WINDOWSIZE = 0 gives a window of 0 samples at 16000 Hz (at least 2 are "
         "needed)"),
        (vantrel.Config(fb_nfilters=20), example_iifs,
         "[ERROR] IIF set {}: IIF 3 (W = 0, element numbers 30..30) has no channel shift that "
         "keeps all its elements within the 20 channels".format(example_iifs.source)),
        (vantrel.Config(), vantrel.IIFSet([(0, [(200, 1, 0)])]),
         "[ERROR] IIF set (made in Python): IIF 1 (W = 0, element numbers 200..200) has no "
         "channel shift that keeps all its elements within the 110 channels"),
    ]
    for config, iifs, message in cases:
        with pytest.raises(ValueError) as caught:
            vantrel.Extractor(config, iifs)
        assert str(caught.value) == message
    base = tmp_path / "red"
    for suffix, rows in ((".T", "1 2 3\n"), (".mean", "0 0 0\n"), (".std", "1 1 1\n")):
        (tmp_path / ("red" + suffix)).write_text(rows)
    with pytest.raises(ValueError, match=re.escape(
            "[ERROR] Matrix dimensions of reduction matrix (3x1) do not fit to number of feature "
            "components (90).")):
        vantrel.Extractor(vantrel.Config(), example_iifs, reduction=base)


SAMPLE_CASES = [
    ("2-D", np.zeros((2, 4000)), ValueError,
     r"1-D array of mono samples, but the array has shape \(2, 4000\); mix the channels"),
    ("0-D", np.float64(3.0), ValueError, r"1-D array .* shape \(\)"),
    ("empty", np.array([]), ValueError, r"^\[ERROR\] signal is empty"),
    ("complex", np.ones(4000, complex), TypeError, r"dtype complex128 cannot be used"),
    ("bool", np.ones(4000, bool), TypeError, r"dtype bool cannot be used"),
    ("text", ["a"] * 10, TypeError, r"dtype <U1 cannot be used"),
    ("object", object(), TypeError, r"dtype object cannot be used"),
    ("nan", np.where(np.arange(4000) == 7, np.nan, 1.0), ValueError,
     r"^\[ERROR\] signal has a non-finite value at sample 7$"),
    ("short", np.ones(100), ValueError,
     r"^\[ERROR\] signal of 100 samples \(101 after pre-emphasis\) is shorter than one analysis "
     r"window \(320 samples\)$"),
    ("too few frames", glide(0.05, 200, 1), ValueError, r"needs at least 11 frames"),
    ("silent", np.zeros(16000), ValueError, r"^\[ERROR\] signal is silent: all 16000 samples"),
]


@pytest.mark.parametrize("what,samples,error,pattern", SAMPLE_CASES,
                         ids=[c[0] for c in SAMPLE_CASES])
def test_bad_samples(extractor, what, samples, error, pattern):
    for method in (extractor.tf, extractor.features):
        with pytest.raises(error) as caught:
            method(samples)
        assert re.search(pattern, str(caught.value)), str(caught.value)


def test_features_need_iifs():
    with pytest.raises(ValueError, match=r"no IIFs: features need an IIF set"):
        vantrel.Extractor(vantrel.Config(), vantrel.IIFSet()).features(glide(0.5, 300, 2))


def test_arrays_htk_files_cannot_hold(tmp_path):
    path = tmp_path / "x.htk"
    cases = [
        (np.ones(10), ValueError, r"2-D array .* shape \(10,\)"),
        (np.ones((0, 3)), ValueError, r"shape \(0, 3\) are empty"),
        (np.array([[1.0, np.inf]]), ValueError, r"hold inf at frame 0, component 1"),
        (np.array([[1e39]]), ValueError, r"hold 1e\+39 at frame 0, component 0"),
        (np.ones((2, 8192)), ValueError, r"8192 components per frame, at most 8191"),
        (np.ones((2, 2), complex), TypeError, r"dtype complex128"),
    ]
    for x, error, pattern in cases:
        with pytest.raises(error, match=pattern):
            vantrel.write_htk(path, x)
        assert not path.exists()
    with pytest.raises(ValueError, match=r"period_ms = 0\.0 is not a positive frame period"):
        vantrel.write_htk(path, np.ones((2, 2)), period_ms=0)


def test_config_values_are_checked_not_misread():
    cfg = vantrel.Config()
    cases = [
        ("in_rmsnorm", "F", TypeError, r"in_rmsnorm must be True or False, not str 'F'"),
        ("in_rmsnorm", 0, TypeError, r"True or False"),
        ("fb_nfilters", 64.5, TypeError, r"fb_nfilters must be an integer, not float 64\.5"),
        ("fb_nfilters", "64", TypeError, r"must be an integer"),
        ("fb_nfilters", True, TypeError, r"must be an integer"),
        ("fb_nfilters", 2**40, ValueError, r"fb_nfilters = 1099511627776 is outside the 32-bit"),
        ("fb_preemcoef", "0.9", TypeError, r"must be a number"),
        ("iifsel_orders", [], ValueError,
         r"Configuration key IIFSEL_ORDERS needs at least one number"),
        ("iifsel_orders", [1, "x"], TypeError, r"must be a number"),
        ("iifred_method", 5, TypeError, r"must be a str"),
        ("iifred_method", "LDA\nFB_NFILTERS = 3", ValueError, r"cannot be written"),
    ]
    for name, value, error, pattern in cases:
        before = getattr(cfg, name)
        with pytest.raises(error, match=pattern):
            setattr(cfg, name, value)
        assert getattr(cfg, name) == before, name
    with pytest.raises(TypeError, match=r"'fb_nfilter' is not a configuration key"):
        vantrel.Config(fb_nfilter=64)
    with pytest.raises(AttributeError):
        cfg.fb_nfilter = 64


def test_iif_values_are_refused_as_the_file_reader_refuses_them():
    cases = [
        ([(-1, [(3, 1, 0)])], r"IIF 1: negative window length -1"),
        ([(0, [(3, 1, 0)]), (2, [])], r"IIF 2: the IIF has no components"),
        ([(0, [(3, 1, 0), (4, -1, 0)])], r"IIF 1: the exponents sum to 0"),
        ([(0, [(3, 2**31, 0)])], r"IIF 1: exponent 2147483648 is not a 32-bit integer"),
        ([(0, [(3, 1)])], r"IIF 1: expected \(window, \[\(channel, exponent, offset\)"),
        (["0 3 1 0"], r"IIF 1: expected"),
    ]
    for items, pattern in cases:
        with pytest.raises(ValueError, match=pattern):
            vantrel.IIFSet(items)
