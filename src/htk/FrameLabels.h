// Frame counts of labelled utterances.
#pragma once

#include <vector>

#include "htk/HTKIO.h"

namespace vantrel {

// Frame count before truncation: (lastEnd_ms - windowSizeMs) / targetRateMs
// + 1, with lastEnd_ms = endTime / 10000 of the last entry in file order
// (not the largest end time). entries must not be empty.
double rawFrameCount(const std::vector<MLFEntry>& entries, int targetRateMs, int windowSizeMs);

// rawFrameCount truncated toward zero; false (count untouched) when the
// value is not a number or lies outside the signed 32-bit range.
bool truncatedFrameCount(double raw, int32_t& count);

// The labels of the first n frames of an utterance, computed as
// HTKIO::getFrameLabels computes them (frames past the labelled ones keep
// 0). With n = min(frame count, frames at hand) a caller gets the labels it
// can use without allocating what a label file merely claims.
arma::Col<double> firstFrameLabels(const std::vector<MLFEntry>& entries,
                                   const PhonemeMap& phonemes, int targetRateMs,
                                   int windowSizeMs, arma::uword n);

// Adds to counts(c) the number of frames among the first n whose label is c,
// exactly as counting the elements of firstFrameLabels would, without
// holding the labels.
void countFrameLabels(const std::vector<MLFEntry>& entries, const PhonemeMap& phonemes,
                      int targetRateMs, int windowSizeMs, arma::uword n,
                      arma::Col<double>& counts);

}  // namespace vantrel
