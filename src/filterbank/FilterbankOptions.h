// Settings of the filter-bank analysis (configuration keys IN_* and FB_*).
#pragma once

#include <cstdint>

namespace vantrel {

struct FilterbankOptions {
  int32_t sampleRateHz = 16000;  // IN_SAMPLERATE: the rate the frame geometry assumes
  bool zeroMeanSource = true;    // IN_ZMEANSOURCE: remove the signal's mean
  bool rmsNorm = true;           // IN_RMSNORM: scale the signal to unit RMS
  int32_t frameShiftMs = 10;     // FB_TARGETRATE: frame shift (also the HTK sample period)
  int32_t windowMs = 20;         // FB_WINDOWSIZE: analysis window
  double preEmphasis = 0.97;     // FB_PREEMCOEF: pre-emphasis coefficient a of (1, -a); 0 = off
  int32_t freqMinHz = 40;        // FB_FREQMIN: lowest centre frequency
  int32_t freqMaxHz = 8000;      // FB_FREQMAX: highest centre frequency
  int32_t channels = 110;        // FB_NFILTERS: gammatone channels
  bool percentileNorm = true;    // FB_PERCNORM: percentile normalisation of the frame sums
  double power = 0.1;            // FB_NONLINEARITY: power-law compression exponent
};

}  // namespace vantrel
