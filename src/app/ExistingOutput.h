// -r: whether an output file that is already there can stand for the one
// this run would write.
#pragma once

#include <string>

#include "extract/FeatureExtractor.h"

namespace vantrel {

enum class ExistingOutput {
  kAbsent,    // missing, or not a complete HTK file: computed (as without -r)
  kMismatch,  // a complete HTK file of another configuration: computed again
  kKept,      // the output this run would write, as far as can be told
};

// Judges the output `outName` of the audio file `inName`. The file is kept
// only when it is complete (isCompleteHtkFile) and its header gives what this
// run writes: parameter kind USER, 4 bytes per component of
// extractor.dimension(), the sample period of `periodSeconds` as the writer
// rounds it, and at least one frame; and, when `inName` is a regular file
// whose audio header gives its length (read without decoding a sample),
// exactly the frames the analysis makes of that many samples
// (GammatoneFB::framesFor). Reads nothing but the two headers.
ExistingOutput judgeExistingOutput(const std::string& outName, const std::string& inName,
                                   const FeatureExtractor& extractor, float periodSeconds);

}  // namespace vantrel
