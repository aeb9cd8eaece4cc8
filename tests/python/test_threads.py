"""One Extractor used by several Python threads at once gives the results of
one thread, bit for bit."""

import threading

import numpy as np

import vantrel

from conftest import glide


def test_threads_sharing_one_extractor(extractor, example_wavs):
    signals = [vantrel.load_audio(w)[0] for w in example_wavs] + \
              [glide(0.3 + 0.2 * k, 150 + 50 * k, k) for k in range(4)]
    expected = [(extractor.tf(x), extractor.features(x)) for x in signals]

    results = {}
    errors = []
    start = threading.Barrier(4)

    def work(t):
        try:
            start.wait()
            for round_ in range(2):
                order = range(len(signals)) if t % 2 == 0 else reversed(range(len(signals)))
                for k in order:
                    results[(t, round_, k)] = (extractor.tf(signals[k]),
                                               extractor.features(signals[k]))
        except Exception as e:  # reported below, in the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors
    assert len(results) == 4 * 2 * len(signals)
    for (t, round_, k), (tf, x) in results.items():
        np.testing.assert_array_equal(tf, expected[k][0], err_msg=f"thread {t}, signal {k}")
        np.testing.assert_array_equal(x, expected[k][1], err_msg=f"thread {t}, signal {k}")


def test_errors_in_threads_stay_in_their_thread(extractor):
    outcomes = []

    def work(samples):
        try:
            outcomes.append(extractor.features(samples).shape[0])
        except ValueError as e:
            outcomes.append(str(e))

    good, bad = glide(1.0, 200, 1), np.zeros(16000)
    threads = [threading.Thread(target=work, args=(x,)) for x in (good, bad, good, bad)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    silent = "[ERROR] signal is silent: all 16000 samples are zero"
    assert sorted(map(str, outcomes)) == sorted(["99", "99", silent, silent])
