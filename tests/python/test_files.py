"""HTK files, master label files, configurations and IIF sets: the program's
readers and writers seen from Python."""

import pickle
import re

import numpy as np
import pytest

import vantrel


def test_htk_round_trip_and_header(tmp_path):
    rng = np.random.default_rng(3)
    x = rng.standard_normal((99, 20)) * 1e3
    path = tmp_path / "a.htk"
    vantrel.write_htk(path, x, period_ms=10)
    data = path.read_bytes()
    assert len(data) == 12 + 99 * 20 * 4
    assert data[:12].hex() == "00000063000186a000500009"
    y, period_ms, kind = vantrel.read_htk(path)
    assert (period_ms, kind) == (10.0, 9)
    assert y.dtype == np.float64 and y.shape == (99, 20)
    np.testing.assert_array_equal(y, x.astype(np.float32))
    # A C-ordered and a Fortran-ordered array give the same file.
    vantrel.write_htk(path, np.asfortranarray(x), period_ms=10)
    assert path.read_bytes() == data
    # The period goes through single precision and is rounded up, as the
    # program does: 25 ms is 250001 units of 100 ns.
    vantrel.write_htk(path, x[:2], period_ms=25)
    assert vantrel.read_htk(path)[1] == 25.0001


def test_htk_file_of_the_program(run_vantrel, write_lists, tmp_path, examples, extractor):
    wav = examples / "audio" / "utt03.wav"
    inputs, outputs = write_lists([wav], [tmp_path / "utt03.htk"])
    status, output = run_vantrel("-C", "-c", examples / "vantrel.cfg", "-d",
                                 examples / "iifs.def", "-i", inputs, "-o", outputs)
    assert status == 0, output
    x, period_ms, kind = vantrel.read_htk(tmp_path / "utt03.htk")
    assert (period_ms, kind) == (10.0, 9)
    np.testing.assert_array_equal(
        x, extractor.features(vantrel.load_audio(wav)[0]).astype(np.float32))


MLF_TEXT = """#!MLF!#
"*/b.lab"
0 1000000 a
1000000 2000000 b
.
"*b.lab"
0 500000 x
.
"*/gap.lab"
0 500000 a
800000 1200000 b
.
"x/lit?ral.lab"
.
"""


def test_mlf_lookups_follow_the_patterns_in_byte_order(tmp_path):
    path = tmp_path / "l.mlf"
    path.write_text(MLF_TEXT)
    mlf = vantrel.read_mlf(path)
    assert len(mlf) == 4
    assert list(mlf) == sorted(["*/b.lab", "*b.lab", "*/gap.lab", "x/lit?ral.lab"])
    assert "*/b.lab" in mlf and "b.lab" not in mlf
    assert mlf["*b.lab"] == [(0, 500000, "x")]
    with pytest.raises(KeyError):
        mlf["nothing"]
    # '*/b.lab' sorts before '*b.lab' and wins for names with a directory;
    # a name without one only matches '*b.lab'. The extension becomes .lab.
    cases = [("data/b.wav", "*/b.lab"), ("b.htk", "*b.lab"), ("dir/sub/gap", "*/gap.lab"),
             ("x/literal.wav", "x/lit?ral.lab"), ("x/litral.wav", None), ("B.wav", None)]
    for name, pattern in cases:
        assert mlf.pattern(name) == pattern, name
        assert mlf.find(name) == (None if pattern is None else mlf[pattern]), name
    # Classes in order of first appearance, patterns in byte order.
    assert mlf.classes == {"a": 0, "b": 1, "x": 2}


def test_frame_labels_for_a_configuration(tmp_path):
    path = tmp_path / "l.mlf"
    path.write_text(MLF_TEXT)
    mlf = vantrel.MLF(path)
    cfg = vantrel.Config()  # 20 ms windows every 10 ms
    a, b = mlf.classes["a"], mlf.classes["b"]
    # 0-100 ms a, 100-200 ms b: 19 frames, centres 10, 20, ... 190 ms.
    np.testing.assert_array_equal(mlf.frame_labels("d/b.wav", cfg), [a] * 9 + [b] * 10)
    # A gap from 50 to 80 ms: frames centred at 50, 60 and 70 ms get -1.
    gap = mlf.frame_labels("d/gap.wav", cfg)
    np.testing.assert_array_equal(gap, [a] * 4 + [-1] * 3 + [b] * 4)
    assert gap.dtype == np.int32
    # With the frames at hand, at most that many.
    assert len(mlf.frame_labels("d/b.wav", cfg, num_frames=5)) == 5
    assert len(mlf.frame_labels("d/b.wav", cfg, num_frames=50)) == 19
    np.testing.assert_array_equal(mlf.frame_labels("d/b.wav", vantrel.Config(fb_targetrate=20)),
                                  [a] * 5 + [b] * 5)
    # Lookups that fail give the program's messages.
    for name, message in [("d/none.wav", "Did not find entry in MLF for input file d/none.wav"),
                          ("x/literal.wav", "has no label lines")]:
        with pytest.raises(ValueError, match=re.escape(message)):
            mlf.frame_labels(name, cfg)


def test_example_labels(examples, example_wavs, extractor, example_config):
    mlf = vantrel.read_mlf(examples / "labels.mlf")
    assert len(mlf) == 12
    for wav in example_wavs[:3]:
        x = extractor.features(vantrel.load_audio(wav)[0])
        labels = mlf.frame_labels(wav, example_config, num_frames=len(x))
        assert 0 < len(labels) <= len(x)
        assert labels.max() < len(mlf.classes) and labels.min() >= -1


def test_config_reads_files_as_the_program_does(run_vantrel, tmp_path, examples):
    # Non-default values for every key the listing shows, with the program's
    # quirks: a number followed by words, a boolean that is not exactly T.
    path = tmp_path / "c.cfg"
    path.write_text("IN_SAMPLERATE = 8000\nIN_ZMEANSOURCE = true\nIN_RMSNORM = F\n"
                    "FB_TARGETRATE = 12 ms\nFB_WINDOWSIZE = 25\nFB_PREEMCOEF = 0.5\n"
                    "FB_FREQMIN = 60\nFB_FREQMAX = 3900\nFB_NFILTERS = 48\nFB_PERCNORM = F\n"
                    "FB_NONLINEARITY = 0.33\nIIF_ZEROPADCH = F\nIIF_WITHDELTAS = F\n"
                    "IIF_MEANNORM = F\nIIFSEL_ORDERS = 1 2  3\nIIFSEL_TEMPOFFSETS = -1 1\n"
                    "IIFSEL_INTRADIUS_MIN = 2\nIIFSEL_INTRADIUS_MAX = 9\nIIFSEL_SELITERS = 7\n"
                    "IIFSEL_NUMFILES = 3\nIIFRED_METHOD = PCA\nIIFRED_TARGETDIM = 5\n"
                    "IIFRED_MLLTITERS = 0\nIIFSEL_NUMIIFS = 4\nIIFSEL_SEED = 42\n")
    cfg = vantrel.Config(path)
    assert (cfg.fb_targetrate, cfg.in_zmeansource, cfg.iifsel_orders) == (12, False, [1, 2, 0, 3])
    assert (cfg.iifsel_numiifs, cfg.iifsel_seed) == (4, "42")
    # The -A listing of the same file shows the same values (the run itself
    # then fails on the IIF set; the listing comes first).
    empty = tmp_path / "empty.list"
    empty.write_text("")
    _, output = run_vantrel("-C", "-A", "-c", path, "-d", examples / "iifs.def", "-i", empty,
                            "-o", empty)
    listed = dict(re.findall(r"^ (\w+): +(.*?) *$", output, re.M))
    assert len(listed) == 23  # all keys but IIFSEL_NUMIIFS and IIFSEL_SEED
    for key, text in listed.items():
        value = getattr(cfg, key.lower())
        if isinstance(value, list):
            assert [float(v) for v in text.split()] == value, key
        elif isinstance(value, bool):
            assert text == str(int(value)), key
        elif isinstance(value, float):
            assert text == format(value, "g"), key
        else:
            assert text == str(value), key


def test_config_text_repr_and_pickle_round_trip(tmp_path):
    cfg = vantrel.Config(fb_nfilters=64, fb_preemcoef=0.1 + 0.2, in_rmsnorm=False,
                         iifsel_orders="1 2", iifsel_tempoffsets=np.array([-2.5, 0, 2.5]),
                         iifred_method="PCA")
    assert vantrel.Config() == vantrel.Config(None) != cfg
    text = str(cfg)
    assert "FB_NFILTERS = 64\n" in text and "IN_RMSNORM = F\n" in text
    assert "IIFSEL_TEMPOFFSETS = -2.5 0 2.5\n" in text
    cfg.save(tmp_path / "saved.cfg")
    assert vantrel.Config(tmp_path / "saved.cfg") == cfg
    assert eval(repr(cfg), {"vantrel": vantrel}) == cfg
    assert repr(vantrel.Config()) == "vantrel.Config()"
    assert pickle.loads(pickle.dumps(cfg)) == cfg
    other = cfg.copy()
    other.fb_nfilters = 32
    assert cfg.fb_nfilters == 64 and other != cfg
    assert cfg.as_dict()["fb_preemcoef"] == 0.1 + 0.2
    assert len(vantrel.Config.keys()) == 25


def test_iif_sets_load_save_and_build(tmp_path, examples, example_iifs):
    lines = [line for line in (examples / "iifs.def").read_text().splitlines()
             if line and not line.startswith("#")]
    assert len(example_iifs) == len(lines) == 30
    first = lines[0].split()
    assert example_iifs[0] == (int(first[0]), [tuple(map(int, first[1:4]))])
    assert example_iifs[-1] == list(example_iifs)[-1]
    example_iifs.save(tmp_path / "copy.def")
    written = (tmp_path / "copy.def").read_text().splitlines()
    assert [line for line in written if not line.startswith("#")] == lines
    again = vantrel.IIFSet.load(tmp_path / "copy.def")
    assert again == example_iifs and again.source == str(tmp_path / "copy.def")
    built = vantrel.IIFSet(list(example_iifs))
    assert built == example_iifs and built.source == ""
    assert pickle.loads(pickle.dumps(example_iifs)) == example_iifs
    assert repr(vantrel.IIFSet([(2, [(5, 1, -1), (9, 2, 1)])])) == "vantrel.IIFSet(1 IIFs)"


# The newer keys: (attribute, value set, value read back, configuration line).
NEWER_KEY_CASES = [
    ("online_window", 150, 150, "ONLINE_WINDOW = 150"),
    ("online_window", 0, 0, None),
    ("iifsel_warps", [-50, 50.5], [-50.0, 50.5], "IIFSEL_WARPS = -50 50.5"),
    ("iifsel_warps", "-100 0 100", [-100.0, 0.0, 100.0], "IIFSEL_WARPS = -100 0 100"),
    ("iifsel_warps", np.array([1200.0]), [1200.0], "IIFSEL_WARPS = 1200"),
    ("iifsel_warps", [], [], None),
    ("iifsel_warps", "", [], None),
    ("iifsel_warpweight", 0.25, 0.25, "IIFSEL_WARPWEIGHT = 0.25"),
    ("iifsel_warpfit", 1, 1.0, "IIFSEL_WARPFIT = 1"),
    ("iifsel_warpworst", True, True, "IIFSEL_WARPWORST = T"),
    ("iifsel_warpworst", False, False, None),
]


@pytest.mark.parametrize("name,value,read,line", NEWER_KEY_CASES)
def test_newer_keys_set_listed_only_when_not_default(tmp_path, name, value, read, line):
    cfg = vantrel.Config()
    setattr(cfg, name, value)
    assert getattr(cfg, name) == read
    text = str(cfg)
    base = str(vantrel.Config())
    if line is None:
        assert text == base and repr(cfg) == "vantrel.Config()"
        assert name not in cfg.as_dict()
    else:
        assert text.replace(line + "\n", "", 1) == base
        assert repr(cfg) == "vantrel.Config(%s=%r)" % (name, read)
        assert cfg.as_dict()[name] == read
        # In the listing's place: after IIF_MEANNORM, or after IIFSEL_NUMFILES.
        previous = text.splitlines()[text.splitlines().index(line) - 1].split(" = ")[0]
        assert previous in ("IIF_MEANNORM", "IIFSEL_NUMFILES", "IIFSEL_WARPS",
                            "IIFSEL_WARPWEIGHT", "IIFSEL_WARPFIT")
    # The program's reader reads the saved text back to the same values.
    cfg.save(tmp_path / "saved.cfg")
    assert (tmp_path / "saved.cfg").read_text() == text
    again = vantrel.Config(tmp_path / "saved.cfg")
    assert again == cfg and getattr(again, name) == read
    assert pickle.loads(pickle.dumps(cfg)) == cfg
    assert eval(repr(cfg), {"vantrel": vantrel}) == cfg
    assert name not in vantrel.Config.keys()


def test_newer_keys_of_a_configuration_file(tmp_path):
    path = tmp_path / "warps.cfg"
    path.write_text("ONLINE_WINDOW = 40\nIIFSEL_WARPS = -60 60\nIIFSEL_WARPWEIGHT = 0.5\n"
                    "IIFSEL_WARPFIT = 0.3\n")
    cfg = vantrel.Config(path)
    assert (cfg.online_window, cfg.iifsel_warps, cfg.iifsel_warpweight,
            cfg.iifsel_warpfit) == (40, [-60.0, 60.0], 0.5, 0.3)
    assert cfg == vantrel.Config(online_window=40, iifsel_warps=[-60, 60],
                                 iifsel_warpweight=0.5, iifsel_warpfit=0.3)
    assert vantrel.Config(path, iifsel_warps=[], online_window=0).iifsel_warps == []


# Values the program refuses, with its messages; the attribute keeps its value.
NEWER_KEY_REFUSALS = [
    ("online_window", -1, ValueError,
     "[ERROR] ONLINE_WINDOW = -1 is not a number of frames (0: the whole recording, "
     "N > 0: the last N frames)"),
    ("online_window", 2.0, TypeError, "[ERROR] online_window must be an integer"),
    ("iifsel_warps", [50, -1200.5], ValueError,
     "[ERROR] IIFSEL_WARPS holds the warp -1200.5, outside -1200 ... 1200 cents."),
    ("iifsel_warps", [float("nan")], ValueError,
     "[ERROR] IIFSEL_WARPS holds the warp nan, outside -1200 ... 1200 cents."),
    ("iifsel_warps", "1500", ValueError,
     "[ERROR] IIFSEL_WARPS holds the warp 1500, outside -1200 ... 1200 cents."),
    ("iifsel_warps", True, TypeError, "[ERROR] iifsel_warps must be a list of numbers"),
    ("iifsel_warpweight", -0.5, ValueError,
     "[ERROR] IIFSEL_WARPWEIGHT = -0.5 must be a finite number of at least 0."),
    ("iifsel_warpweight", float("inf"), ValueError,
     "[ERROR] IIFSEL_WARPWEIGHT = inf must be a finite number of at least 0."),
    ("iifsel_warpfit", 1.5, ValueError, "[ERROR] IIFSEL_WARPFIT = 1.5 must lie between 0 and 1."),
    ("iifsel_warpfit", "0.5", TypeError, "[ERROR] iifsel_warpfit must be a number"),
]


@pytest.mark.parametrize("name,value,error,message", NEWER_KEY_REFUSALS)
def test_newer_key_values_refused_as_the_program_refuses_them(name, value, error, message):
    cfg = vantrel.Config()
    before = getattr(cfg, name)
    with pytest.raises(error) as raised:
        setattr(cfg, name, value)
    assert str(raised.value).startswith(message)
    assert getattr(cfg, name) == before and cfg == vantrel.Config()
    with pytest.raises(error):
        vantrel.Config(**{name: value})
