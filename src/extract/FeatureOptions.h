// Everything that decides the features of a recording: the filter bank, the
// IIF evaluation, the normalisation of the IIF values and the deltas.
#pragma once

#include <cstdint>

#include "filterbank/FilterbankOptions.h"
#include "iif/IifOptions.h"

namespace vantrel {

struct NormalisationOptions {
  bool iifMeanNorm = true;  // IIF_MEANNORM: subtract each IIF's mean over the utterance
  // ONLINE_WINDOW: 0 normalises over the whole recording; N > 0 over the last N frames up to
  // the current one (causal, as a stream computes it: extract/StreamingExtractor.h).
  int32_t onlineWindowFrames = 0;
};

struct DeltaOptions {
  bool withDeltas = true;  // IIF_WITHDELTAS: append deltas and accelerations
};

struct FeatureOptions {
  FilterbankOptions filterbank;
  IifOptions iif;
  NormalisationOptions normalisation;
  DeltaOptions deltas;
};

}  // namespace vantrel
