// Everything that decides the features of a recording: the filter bank, the
// IIF evaluation, the normalisation of the IIF values and the deltas.
#pragma once

#include "filterbank/FilterbankOptions.h"
#include "iif/IifOptions.h"

namespace vantrel {

struct NormalisationOptions {
  bool iifMeanNorm = true;  // IIF_MEANNORM: subtract each IIF's mean over the utterance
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
