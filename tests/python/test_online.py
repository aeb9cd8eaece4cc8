"""vantrel.OnlineExtractor: pieces in, Extractor.features() out bit for bit;
what it refuses."""

import numpy as np
import pytest

import vantrel


@pytest.mark.parametrize("piece", [None, 160, 997])
def test_frames_equal_batch_whatever_the_pieces(extractor, example_config, example_iifs,
                                                example_wavs, piece):
    samples, _ = vantrel.load_audio(example_wavs[0])
    batch = extractor.features(samples)
    online = vantrel.OnlineExtractor(example_config, example_iifs)
    assert online.lookahead == -1
    got = []
    for start in range(0, len(samples), piece or len(samples)):
        online.accept_waveform(samples[start:start + (piece or len(samples))])
        got.append(online.pop_frames())  # nothing is final before the end
        assert got[-1].shape == (0, 90)
    online.input_finished()
    assert online.num_frames_ready == batch.shape[0]
    rest = online.pop_frames()
    assert rest.dtype == np.float64 and rest.shape == batch.shape
    assert np.array_equal(rest, batch)
    assert online.pop_frames().shape == (0, 90)
    assert online.num_frames_popped == batch.shape[0]


def test_refusals(example_config, example_iifs):
    online = vantrel.OnlineExtractor(example_config, example_iifs)
    online.accept_waveform(np.zeros(100))
    with pytest.raises(ValueError, match=r"^\[ERROR\] "):
        online.input_finished()  # a silent, too short recording
    with pytest.raises(ValueError, match=r"after inputFinished"):
        online.accept_waveform(np.ones(10))
    with pytest.raises(ValueError, match=r"^\[ERROR\] samples must be a 1-D array"):
        vantrel.OnlineExtractor(example_config, example_iifs).accept_waveform(np.ones((4, 2)))
    bad = example_config.copy()
    bad.fb_freqmax = 9000
    with pytest.raises(ValueError, match=r"^\[ERROR\] .*FB_FREQMAX"):
        vantrel.OnlineExtractor(bad, example_iifs)
    with pytest.raises(OSError, match=r"^\[ERROR\] Cannot load no-such-base"):
        vantrel.OnlineExtractor(example_config, example_iifs, reduction="no-such-base")


def test_online_window_gives_frames_before_the_end(tmp_path, examples, example_iifs,
                                                   example_wavs):
    cfg_file = tmp_path / "online.cfg"
    cfg_file.write_text((examples / "vantrel.cfg").read_text() + "ONLINE_WINDOW = 100\n")
    config = vantrel.Config(cfg_file)
    samples, _ = vantrel.load_audio(example_wavs[0])
    batch = vantrel.Extractor(config, example_iifs).features(samples)
    online = vantrel.OnlineExtractor(config, example_iifs)
    assert online.lookahead >= 0
    got = []
    for start in range(0, len(samples), 1600):
        online.accept_waveform(samples[start:start + 1600])
        got.append(online.pop_frames())
    before_end = sum(len(g) for g in got)
    assert before_end >= batch.shape[0] - online.lookahead - 3
    online.input_finished()
    got.append(online.pop_frames())
    assert np.array_equal(np.concatenate(got), batch)
