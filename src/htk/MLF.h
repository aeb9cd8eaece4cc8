// Master label files (MLF): utterance name patterns with their labelled
// segments, read from a "#!MLF!#" text file (layout in MLF.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

// One labelled segment; times in 100 ns units as written in the MLF.
struct MLFEntry {
  int64_t startTime = 0;
  int64_t endTime = 0;
  std::string label;
};

// Utterance name pattern (quotes removed) -> segments in file order. Keys are
// ordered byte-wise; the first matching key in that order wins a lookup.
using MLFMap = std::map<std::string, std::vector<MLFEntry>>;

// Label -> class index 0 .. K-1.
using PhonemeMap = std::map<std::string, int32_t>;

// The utterances of the MLF fileName, after printing "Reading MLF <file> ..."
// to stdout. Of two utterances with the same name the first is kept. Errors
// are fatal: unopenable file (10), first line not "#!MLF!#" (20), a label
// line whose start and end are not integers, with a negative time, a start
// after its end or no label (20, file and line named).
MLFMap readMlf(const std::string& fileName);

}  // namespace vantrel
