// Class numbering of labels and per-frame class indices of an utterance.
#include "htk/FrameLabels.h"

#include <cmath>
#include <limits>

#include "base/Errors.h"

namespace vantrel {

double rawFrameCount(const std::vector<MLFEntry>& entries, int targetRateMs, int windowSizeMs) {
  const double endMs = static_cast<double>(entries.back().endTime) / 10000.0;
  return (endMs - windowSizeMs) / targetRateMs + 1.0;
}

bool truncatedFrameCount(double raw, int32_t& count) {
  const double whole = std::trunc(raw);
  if (!(whole >= std::numeric_limits<int32_t>::min() &&
        whole <= std::numeric_limits<int32_t>::max())) {
    return false;
  }
  count = static_cast<int32_t>(whole);
  return true;
}

PhonemeMap phonemeMapOf(const MLFMap& mlf) {
  PhonemeMap phonemes;
  int32_t next = 0;
  for (const auto& [key, entries] : mlf) {
    for (const MLFEntry& entry : entries) {
      if (phonemes.emplace(entry.label, next).second) ++next;
    }
  }
  return phonemes;
}

int getNumFrames(const std::vector<MLFEntry>& entries, int targetRateMs, int windowSizeMs) {
  return reportInternalErrors("getNumFrames", [&] {
    if (entries.empty()) {
      throw Error("frame count asked for an utterance without label entries", Error::kInternal);
    }
    int32_t count = 0;
    if (!truncatedFrameCount(rawFrameCount(entries, targetRateMs, windowSizeMs), count)) {
      throw Error("frame count of an utterance out of range (last end time " +
                      std::to_string(entries.back().endTime) + ", frame shift " +
                      std::to_string(targetRateMs) + " ms)",
                  Error::kInternal);
    }
    return static_cast<int>(count);
  });
}

arma::Col<double> getFrameLabels(const std::vector<MLFEntry>& entries, const PhonemeMap& phonemes,
                                 int targetRateMs, int windowSizeMs) {
  return reportInternalErrors("getFrameLabels", [&] {
    const int numFrames = getNumFrames(entries, targetRateMs, windowSizeMs);
    if (numFrames < 0) {
      throw Error("negative frame count " + std::to_string(numFrames) +
                      " (last segment ends before the first window)",
                  Error::kInternal);
    }
    return firstFrameLabels(entries, phonemes, targetRateMs, windowSizeMs,
                            static_cast<arma::uword>(numFrames));
  });
}

namespace {

// Walks the first n frames of an utterance and hands each labelled frame's
// class (-1 for a gap frame) to `visit`. Frame k is centred at
// windowSizeMs / 2 + k * targetRateMs, advanced by repeated addition. Both
// comparisons are strict, so a centre on a boundary belongs to the following
// segment; k only moves forward. Frames past the last segment are not
// visited (their label stays 0). Returns the number of frames visited.
template <class Visit>
arma::uword walkFrameLabels(const std::vector<MLFEntry>& entries, const PhonemeMap& phonemes,
                            int targetRateMs, int windowSizeMs, arma::uword n, Visit visit) {
  double frameCenter = windowSizeMs * 0.5;
  arma::uword k = 0;
  for (const MLFEntry& entry : entries) {
    const auto found = phonemes.find(entry.label);
    if (found == phonemes.end()) {
      throw Error("label \"" + entry.label + "\" is not in the class map", Error::kInternal);
    }
    const auto index = static_cast<double>(found->second);
    const double startMs = static_cast<double>(entry.startTime) / 10000.0;
    const double endMs = static_cast<double>(entry.endTime) / 10000.0;
    while (k < n && startMs > frameCenter) {
      visit(k++, -1.0);
      frameCenter += targetRateMs;
    }
    while (k < n && endMs > frameCenter) {
      visit(k++, index);
      frameCenter += targetRateMs;
    }
  }
  return k;
}

}  // namespace

arma::Col<double> firstFrameLabels(const std::vector<MLFEntry>& entries,
                                   const PhonemeMap& phonemes, int targetRateMs,
                                   int windowSizeMs, arma::uword n) {
  arma::Col<double> labels(n, arma::fill::zeros);
  walkFrameLabels(entries, phonemes, targetRateMs, windowSizeMs, n,
                  [&labels](arma::uword k, double label) { labels[k] = label; });
  return labels;
}

void countFrameLabels(const std::vector<MLFEntry>& entries, const PhonemeMap& phonemes,
                      int targetRateMs, int windowSizeMs, arma::uword n,
                      arma::Col<double>& counts) {
  const arma::uword visited = walkFrameLabels(
      entries, phonemes, targetRateMs, windowSizeMs, n, [&counts](arma::uword, double label) {
        if (label >= 0.0) counts[static_cast<arma::uword>(label)] += 1.0;
      });
  // Frames that no segment reaches keep the label 0.
  if (visited < n && counts.n_elem > 0) counts[0] += static_cast<double>(n - visited);
}

}  // namespace vantrel
