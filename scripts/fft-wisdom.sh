#!/usr/bin/env bash
# Measures FFTW plans for the filter bank's transform lengths on this machine and writes them
# to src/filterbank/FftWisdom.h (see scripts/fft_wisdom.cpp):
#
#   scripts/fft-wisdom.sh [TRIALS]
#
# Run it on an idle machine; the program's results change in their last bits when the plans
# change, so the header is rewritten only on purpose and committed with its figures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
trials="${1:-8}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-wisdom.XXXXXX")"
trap 'rm -rf "$work"' EXIT

g++ -O2 -std=c++17 "$here/fft_wisdom.cpp" -o "$work/fft_wisdom" -lfftw3
"$work/fft_wisdom" "$trials" > "$work/wisdom"
fftw="$(pkg-config --modversion fftw3 2>/dev/null || echo unknown)"
cpu="$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
{
  echo "// FFTW wisdom: measured plans of the filter bank's real-to-complex transforms of 512 to"
  echo "// 4096 points, written by scripts/fft-wisdom.sh (FFTW $fftw, $cpu)."
  echo "// RealFft gives it to FFTW once per process; FFTW uses a plan of it only where the plan's"
  echo "// instructions run and the FFTW version reads it, and estimates a plan otherwise."
  echo "#pragma once"
  echo
  echo "namespace vantrel {"
  echo
  echo "inline constexpr char kFftWisdom[] = R\"wisdom("
  cat "$work/wisdom"
  echo ")wisdom\";"
  echo
  echo "}  // namespace vantrel"
} > "$here/../src/filterbank/FftWisdom.h"
echo "wrote src/filterbank/FftWisdom.h"
