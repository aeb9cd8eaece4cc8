#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing. Does nothing (and needs no network) when all are there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libarmadillo-dev libopenblas-dev liblapack-dev
  libfftw3-dev libsndfile1-dev libsleef-dev
  libgtest-dev libbenchmark-dev
  sox
  # scripts/vantrel-slurm and the scale tests: a one-node Slurm cluster, GNU parallel
  slurm-wlm munge parallel
  groff-base
  pybind11-dev python3-dev python3-numpy python3-matplotlib python3-pytest
)

# `install-deps.sh fuzz` adds what the fuzz harnesses need: clang and its
# fuzzing and sanitizer runtimes.
if [[ "${1:-}" == "fuzz" ]]; then
  packages+=(clang libclang-rt-dev)
fi
# `install-deps.sh speakers` adds what bench/speaker_mismatch.py needs: the
# speech synthesiser with three Czech voices (adult male, adult female,
# child) and the MFCC of torchaudio.
if [[ "${1:-}" == "speakers" ]]; then
  packages+=(festival festvox-czech-machac festvox-czech-dita festvox-czech-krb
             python3-torchaudio)
fi
# `install-deps.sh study` adds the recorded speech of bench/online-quality.py.
if [[ "${1:-}" == "study" ]]; then
  packages+=(pocketsphinx-testdata)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
