// Master label files: the reader, the class map, the indexed lookup (checked
// against the plain ordered walk with wildcardMatch) and the frame labels.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "htk/FrameLabels.h"
#include "htk/MLF.h"
#include "htk/MLFIndex.h"
#include "htk/Wildcard.h"

namespace vantrel::fuzz {
namespace {

// Frame labels are built only for utterances of at most this many frames, so
// that a huge (legal) end time does not make one input take gigabytes.
constexpr int32_t kMaxLabelFrames = 1 << 20;

// Names to look up: fixed ones, and each key with its wildcards filled in.
std::vector<std::string> namesFor(const MLFMap& mlf) {
  std::vector<std::string> names = {"", "a.lab", "x/a.lab", "dir/utt01.lab", "*", "?"};
  for (const auto& item : mlf) {
    std::string filled;
    for (const char c : item.first) {
      if (c == '*') {
        filled += "d/";
      } else if (c == '?') {
        filled += 'q';
      } else {
        filled += c;
      }
    }
    names.push_back(filled);
    names.push_back(item.first);
    if (names.size() > 64) break;
  }
  return names;
}

void checkLookups(const MLFMap& mlf) {
  const MLFIndex index(mlf);
  for (const std::string& name : namesFor(mlf)) {
    const MLFMap::value_type* walked = nullptr;
    for (const auto& item : mlf) {
      if (wildcardMatch(item.first.c_str(), name.c_str())) {
        walked = &item;
        break;
      }
    }
    if (index.findKey(name) != walked) fuzzFailure("indexed lookup differs from the walk: " + name);
  }
}

void checkFrameLabels(const MLFMap& mlf, const PhonemeMap& phonemes) {
  const int timings[][2] = {{10, 20}, {1, 25}, {7, 3}};
  for (const auto& item : mlf) {
    if (item.second.empty()) continue;
    for (const auto& timing : timings) {
      int32_t count = 0;
      if (!truncatedFrameCount(rawFrameCount(item.second, timing[0], timing[1]), count) ||
          count < 0 || count > kMaxLabelFrames) {
        continue;
      }
      if (getNumFrames(item.second, timing[0], timing[1]) != count) {
        fuzzFailure("getNumFrames differs from the raw frame count");
      }
      const arma::Col<double> labels =
          getFrameLabels(item.second, phonemes, timing[0], timing[1]);
      if (labels.n_elem != static_cast<arma::uword>(count)) fuzzFailure("label vector size");
      const double classes = static_cast<double>(phonemes.size());
      for (const double v : labels) {
        if (!(v == -1.0 || (v >= 0.0 && v < classes && v == static_cast<int>(v)))) {
          fuzzFailure("frame label outside -1, 0 .. K-1");
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  static MemoryFile file("mlf");
  file.assign(data, size);
  MLFMap mlf;
  if (!returnsOrEndsCleanly([&] { mlf = readMlf(file.path()); }, "readMlf")) return 0;

  const PhonemeMap phonemes = phonemeMapOf(mlf);
  std::vector<bool> used(phonemes.size(), false);
  for (const auto& item : phonemes) {
    const auto index = static_cast<size_t>(item.second);
    if (item.second < 0 || index >= used.size() || used[index]) {
      fuzzFailure("class indices are not 0 .. K-1 each once");
    }
    used[index] = true;
  }
  checkLookups(mlf);
  checkFrameLabels(mlf, phonemes);
  return 0;
}
