"""Fixtures of the Python module's tests: the bundled example, the built
program, and running it. ctest sets VANTREL_SOURCE_DIR, VANTREL_BINARY and
PYTHONPATH (the build's package first)."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import vantrel

SOURCE_DIR = pathlib.Path(os.environ.get("VANTREL_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE_DIR / "examples"


@pytest.fixture(scope="session")
def examples():
    return EXAMPLES


@pytest.fixture(scope="session")
def example_wavs():
    return sorted((EXAMPLES / "audio").glob("utt*.wav"))


@pytest.fixture(scope="session")
def example_config():
    return vantrel.Config(EXAMPLES / "vantrel.cfg")


@pytest.fixture(scope="session")
def example_iifs():
    return vantrel.IIFSet.load(EXAMPLES / "iifs.def")


@pytest.fixture(scope="session")
def extractor(example_config, example_iifs):
    return vantrel.Extractor(example_config, example_iifs)


@pytest.fixture(scope="session")
def run_vantrel():
    """Runs the built program; returns (exit status, standard output)."""
    binary = os.environ.get("VANTREL_BINARY")
    if not binary:
        pytest.skip("VANTREL_BINARY is not set (run the tests through ctest)")

    def run(*args, cwd=None):
        done = subprocess.run([binary, *map(str, args)], cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        return done.returncode, done.stdout

    return run


@pytest.fixture
def write_lists(tmp_path):
    """Writes an input and an output list for -C; returns their paths."""

    def write(inputs, outputs):
        i, o = tmp_path / "in.list", tmp_path / "out.list"
        i.write_text("".join(f"{p}\n" for p in inputs))
        o.write_text("".join(f"{p}\n" for p in outputs))
        return i, o

    return write


def run_python_module(*args):
    """Runs `python -m ...` with this interpreter and environment."""
    return subprocess.run([sys.executable, "-m", *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def glide(seconds, f0, seed, rate=16000):
    """A gliding tone with a little noise: a test signal of any length."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * rate)) / rate
    return 0.3 * np.sin(2 * np.pi * f0 * t * (1 + t)) + 0.01 * rng.standard_normal(t.size)
