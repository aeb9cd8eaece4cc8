"""The module leaves the interpreter as it found it: importing it and
extracting features change neither the environment nor the thread count of
the BLAS library numpy shares; only use_one_blas_thread() sets that count,
and then features with a reduction are those of one BLAS thread. Out of
memory is MemoryError; an unknown forced instruction set makes the import
fail."""

import ctypes
import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import vantrel

from conftest import glide

BLAS_VARIABLES = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS",
                  "BLIS_NUM_THREADS")


def openblas():
    """The OpenBLAS library the module links (by its soname), or a skip."""
    try:
        blas = ctypes.CDLL("libopenblas.so.0")
        blas.openblas_get_num_threads
    except (OSError, AttributeError):
        pytest.skip("the module does not use OpenBLAS")
    return blas


def run_script(script, *args, env=None):
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env if env is not None else os.environ)
    return done.returncode, done.stdout, done.stderr


# The state before the import, after it and after an extraction with a
# reduction (a matrix product in BLAS): the thread count of the loaded
# OpenBLAS, the variables as the C library sees them (setenv does not show in
# os.environ) and os.environ.
STATE_SCRIPT = r"""
import ctypes, json, os, sys
import numpy as np
blas = ctypes.CDLL("libopenblas.so.0")
blas.openblas_set_num_threads(2)
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
names = sys.argv[3].split(",")

def state():
    return {"threads": blas.openblas_get_num_threads(),
            "c": {n: (libc.getenv(n.encode()) or b"").decode() for n in names},
            "environ": dict(os.environ)}

states = [state()]
import vantrel
states.append(state())
ex = vantrel.Extractor(vantrel.Config(sys.argv[1] + "/vantrel.cfg"),
                       vantrel.IIFSet.load(sys.argv[1] + "/iifs.def"), reduction=sys.argv[2])
ex.features(vantrel.load_audio(sys.argv[1] + "/audio/utt01.wav")[0])
states.append(state())
vantrel.use_one_blas_thread()
states.append(state())
print(json.dumps(states))
"""


def reduction_data(tmp_path, rows=40, seed=3):
    """Random reduction data for the example's 90 features: T (rows x 90), mean, std."""
    rng = np.random.default_rng(seed)
    base = tmp_path / "red"
    np.savetxt(f"{base}.T", rng.standard_normal((rows, 90)), fmt="%.17g")
    np.savetxt(f"{base}.mean", rng.standard_normal((1, 90)), fmt="%.17g")
    np.savetxt(f"{base}.std", 0.5 + rng.random((1, 90)), fmt="%.17g")
    return base


def test_import_and_extraction_change_no_global_state(tmp_path, examples):
    openblas()
    env = {k: v for k, v in os.environ.items() if k not in BLAS_VARIABLES}
    status, out, err = run_script(STATE_SCRIPT, examples, reduction_data(tmp_path),
                                  ",".join(BLAS_VARIABLES), env=env)
    assert status == 0, err
    before, imported, extracted, asked = json.loads(out)
    assert before["threads"] == 2
    assert before["c"] == dict.fromkeys(BLAS_VARIABLES, "")
    assert imported == before
    assert extracted == before
    assert asked == dict(before, threads=1)


def test_one_blas_thread_gives_the_features_of_one_thread(tmp_path, example_config,
                                                           example_iifs):
    # 600 frames x 90 x 40 products: BLAS shares them out among its threads,
    # and the last bits of a product can depend on how.
    blas = openblas()
    ex = vantrel.Extractor(example_config, example_iifs, reduction=reduction_data(tmp_path))
    signal = glide(6.0, 180, 4)
    saved = blas.openblas_get_num_threads()
    try:
        blas.openblas_set_num_threads(1)
        one = ex.features(signal)
        blas.openblas_set_num_threads(4)
        vantrel.use_one_blas_thread()
        assert blas.openblas_get_num_threads() == 1
        np.testing.assert_array_equal(ex.features(signal), one)
    finally:
        blas.openblas_set_num_threads(saved)


MEMORY_SCRIPT = r"""
import resource, sys
import numpy as np
import vantrel
ex = vantrel.Extractor(vantrel.Config(), vantrel.IIFSet())
x = np.random.default_rng(1).standard_normal(8_000_000)  # a TF matrix of about 44 MB
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (16 << 20), resource.RLIM_INFINITY))
try:
    ex.tf(x)
    print("no error")
except MemoryError as e:
    print("MemoryError", e)
except Exception as e:
    print(type(e).__name__, e)
"""


def test_out_of_memory_is_memory_error():
    status, out, err = run_script(MEMORY_SCRIPT)
    assert status == 0, err
    assert out.strip() == \
        "MemoryError [ERROR] not enough memory to analyse a signal of 8000000 samples"


@pytest.mark.parametrize("value, pattern", [
    ("sse4", r"\[ERROR\] VANTREL_ISA = sse4 is not an instruction set: use baseline, avx2 or "
             r"avx512"),
    ("AVX2", r"\[ERROR\] VANTREL_ISA = AVX2 is not an instruction set"),
])
def test_an_unknown_instruction_set_fails_the_import(value, pattern):
    status, out, err = run_script("import vantrel",
                                  env=dict(os.environ, VANTREL_ISA=value))
    assert status != 0
    assert "ImportError" in err
    assert re.search(pattern, err), err
