// Class numbers of labels, frame counts and per-frame class indices of
// labelled utterances.
#pragma once

#include <armadillo>
#include <cstdint>
#include <vector>

#include "htk/MLF.h"

namespace vantrel {

// Labels numbered 0, 1, ... in order of first appearance, walking mlf in key
// order.
PhonemeMap phonemeMapOf(const MLFMap& mlf);

// trunc((lastEnd_ms - windowSizeMs) / targetRateMs + 1), lastEnd the end of
// the last entry in file order. No entries, or a count outside the 32-bit
// range, is an internal error ("Error in getNumFrames").
int getNumFrames(const std::vector<MLFEntry>& entries, int targetRateMs, int windowSizeMs);

// One class index per frame (frame k centred at windowSizeMs / 2 + k *
// targetRateMs); -1 for a frame in the gap before a segment, 0 for frames
// no segment reaches. A negative frame count or a label missing from
// phonemes is an internal error ("Error in getFrameLabels"). Callers that
// want such utterances refused by name use MLFIndex::require with the frame
// timing first.
arma::Col<double> getFrameLabels(const std::vector<MLFEntry>& entries, const PhonemeMap& phonemes,
                                 int targetRateMs, int windowSizeMs);

// Frame count before truncation: (lastEnd_ms - windowSizeMs) / targetRateMs
// + 1, with lastEnd_ms = endTime / 10000 of the last entry in file order
// (not the largest end time). entries must not be empty.
double rawFrameCount(const std::vector<MLFEntry>& entries, int targetRateMs, int windowSizeMs);

// rawFrameCount truncated toward zero; false (count untouched) when the
// value is not a number or lies outside the signed 32-bit range.
bool truncatedFrameCount(double raw, int32_t& count);

// The labels of the first n frames of an utterance, computed as
// getFrameLabels computes them (frames past the labelled ones keep 0). With n = min(frame count, frames at hand) a caller gets the labels it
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
