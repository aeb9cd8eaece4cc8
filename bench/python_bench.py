"""Benchmarks of the Python module (run by bench/run-bench.sh, or
`build/python/run-python bench/python_bench.py build`):

1. two Python threads extracting features of different files with one
   Extractor, against one thread doing all of them (target: at least 1.7
   times the throughput on a 2-core machine), next to what two C++ threads
   reach in the same run (bench_extractor --threads): on a busy machine the
   second core may not be there to be had, and then neither scales;
2. the per-call overhead of the binding on a 3-second utterance: the best
   time of Extractor.features from Python against the best time of the same
   C++ call (bench_extractor --ms) (target: under 5 % of the computation).

The machine may be shared: every figure is the best of several runs, and the
two sides of each comparison are timed alternately in the same run.
"""

import pathlib
import subprocess
import sys
import threading
import time

import vantrel

SOURCE = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = SOURCE / "examples"


def best_time(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def run_threads(extractor, signals, threads):
    """All signals, split over `threads` threads (thread t takes t, t + threads, ...)."""

    def work(t):
        for x in signals[t::threads]:
            extractor.features(x)

    workers = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def run_baseline(build, option):
    program = pathlib.Path(build) / "bench" / "bench_extractor"
    done = subprocess.run([program, option], check=True, stdout=subprocess.PIPE, text=True)
    return float(done.stdout)


def main(build):
    extractor = vantrel.Extractor(vantrel.Config(), vantrel.IIFSet.load(EXAMPLES / "iifs.def"))
    wavs = sorted((EXAMPLES / "audio").glob("utt*.wav"))
    signals = [vantrel.load_audio(w)[0] for w in wavs] * 2
    seconds = sum(x.size for x in signals) / 16000.0

    one = two = float("inf")
    for _ in range(3):
        one = min(one, best_time(lambda: run_threads(extractor, signals, 1), 2))
        two = min(two, best_time(lambda: run_threads(extractor, signals, 2), 2))
    reference = run_baseline(build, "--threads")
    print(f"one Extractor, {len(signals)} utterances ({seconds:.1f} s): 1 Python thread "
          f"{one:.3f} s, 2 Python threads {two:.3f} s: {one / two:.2f} x the throughput "
          f"(target 1.7; two C++ threads in this run: {reference:.2f} x)")

    utterance = vantrel.load_audio(EXAMPLES / "audio" / "utt07.wav")[0][:48000]
    extractor.features(utterance)
    cpp = py = float("inf")
    for _ in range(3):
        cpp = min(cpp, run_baseline(build, "--ms"))
        py = min(py, best_time(lambda: extractor.features(utterance), 40) * 1000.0)
    print(f"features of a 3 s utterance: C++ {cpp:.2f} ms, from Python {py:.2f} ms: "
          f"binding overhead {100.0 * (py - cpp) / cpp:+.1f} % (target under 5 %)")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build")
