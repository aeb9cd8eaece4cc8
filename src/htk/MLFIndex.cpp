/*
 * Sorts the keys of an MLFMap once into buckets and answers name lookups from them. The
 * constructor files the rank of every key by the text after its last wildcard. findKey probes the
 * four containers in turn and carries the best rank found so far, so a later probe can only lower
 * it. The other lookups build a name and go through findKey; the require functions pass the result
 * to requireFound, which stops with a fatal error or hands out a reference into the caller's map.
 */
#include "htk/MLFIndex.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>

#include "base/Errors.h"
#include "htk/FrameLabels.h"
#include "htk/Wildcard.h"

namespace vantrel {
namespace {

// Larger than any rank in use, so firstMatch accepts every candidate until a first match has set a
// real bound.
constexpr size_t kNone = std::numeric_limits<size_t>::max();

// The text a C-string comparison sees: up to the first NUL byte.
std::string_view asCString(const std::string& s) { return std::string_view(s.c_str()); }

std::string_view lastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Smallest rank of `bucket` below `best` whose key matches `name`.
size_t firstMatch(const std::vector<size_t>& bucket,
                  const std::vector<const MLFMap::value_type*>& byRank, const char* name,
                  size_t best) {
  for (const size_t rank : bucket) {
    // Ranks ascend within a bucket, so from here on no candidate can beat best and the costlier
    // wildcard comparison is spared.
    if (rank >= best) break;
    if (wildcardMatch(byRank[rank]->first.c_str(), name)) return rank;
  }
  return best;
}

}  // namespace

// "data/utt01.mfc" gives "data/utt01.lab", but "data/s1.v2/utt" gives "data/s1.lab".
std::string labelFileNameFor(const std::string& listEntry) {
  const size_t dot = listEntry.rfind('.');
  return (dot == std::string::npos ? listEntry : listEntry.substr(0, dot)) + ".lab";
}

MLFIndex::MLFIndex(const MLFMap& mlf) {
  byRank_.reserve(mlf.size());
  for (const auto& item : mlf) {
    const size_t rank = byRank_.size();
    byRank_.push_back(&item);
    const std::string_view pattern = asCString(item.first);
    const size_t lastWild = pattern.find_last_of("*?");
    if (lastWild == std::string_view::npos) {
      // Keys that differ only after a NUL byte give the same pattern here; emplace keeps the
      // first, which has the smaller rank.
      literal_.emplace(std::string(pattern), rank);
      continue;
    }
    const std::string_view tail = pattern.substr(lastWild + 1);
    if (tail.empty()) {
      untailed_.push_back(rank);
    } else if (tail.find('/') != std::string_view::npos) {
      byComponent_[std::string(lastComponent(tail))].push_back(rank);
    } else {
      byTail_[std::string(tail)].push_back(rank);
    }
  }
  for (const auto& bucket : byTail_) tailLengths_.push_back(bucket.first.size());
  // unique drops only adjacent duplicates, so the sort must come first; findKey also needs
  // ascending order to stop at the first length longer than the name.
  std::sort(tailLengths_.begin(), tailLengths_.end());
  tailLengths_.erase(std::unique(tailLengths_.begin(), tailLengths_.end()), tailLengths_.end());
}

const MLFMap::value_type* MLFIndex::findKey(const std::string& name) const {
  const std::string_view text = asCString(name);
  const char* ctext = name.c_str();
  size_t best = kNone;

  if (const auto it = literal_.find(std::string(text)); it != literal_.end()) best = it->second;

  if (const auto it = byComponent_.find(std::string(lastComponent(text)));
      it != byComponent_.end()) {
    best = firstMatch(it->second, byRank_, ctext, best);
  }
  for (const size_t length : tailLengths_) {
    if (length > text.size()) break;
    // For "utt01.lab" and length 4 the probe is ".lab", the suffix from position 5.
    const auto it = byTail_.find(std::string(text.substr(text.size() - length)));
    if (it != byTail_.end()) best = firstMatch(it->second, byRank_, ctext, best);
  }
  best = firstMatch(untailed_, byRank_, ctext, best);
  return best == kNone ? nullptr : byRank_[best];
}

const std::vector<MLFEntry>* MLFIndex::find(const std::string& name) const {
  const MLFMap::value_type* item = findKey(name);
  return item == nullptr ? nullptr : &item->second;
}

const MLFMap::value_type* MLFIndex::findUtteranceKey(const std::string& id) const {
  const MLFMap::value_type* plain = findKey(id + ".lab");
  const MLFMap::value_type* inFolder = findKey("/" + id + ".lab");
  if (plain == nullptr) return inFolder;
  if (inFolder == nullptr) return plain;
  // Keys in map order are in rank order.
  return inFolder->first < plain->first ? inFolder : plain;
}

const std::vector<MLFEntry>& MLFIndex::requireFound(const MLFMap::value_type* item,
                                                   const std::string& subject) const {
  if (item == nullptr) {
    fatal(kExitFormat, "[ERROR] Did not find entry in MLF for " + subject + "\n");
  }
  if (item->second.empty()) {
    fatal(kExitFormat,
          "[ERROR] The MLF entry \"" + item->first + "\" of " + subject + " has no label lines.\n");
  }
  return item->second;
}

const std::vector<MLFEntry>& MLFIndex::requireFound(const MLFMap::value_type* item,
                                                   const std::string& subject, int targetRateMs,
                                                   int windowSizeMs) const {
  // Runs first because it rejects a null item and an empty list; entries.back() below needs at
  // least one segment.
  const std::vector<MLFEntry>& entries = requireFound(item, subject);
  const double raw = rawFrameCount(entries, targetRateMs, windowSizeMs);
  int32_t count = 0;
  const bool inRange = truncatedFrameCount(raw, count);
  if (!inRange || count < 1) {
    std::ostringstream message;
    // Times are in 100 ns units, so dividing by 10000 gives milliseconds: 2500000 is printed as
    // 250 ms.
    message << "[ERROR] The MLF entry \"" << item->first << "\" of " << subject
            << (inRange ? " gives no frames" : " gives a frame count out of range")
            << ": its last segment ends at "
            << static_cast<double>(entries.back().endTime) / 10000.0 << " ms, with a window of "
            << windowSizeMs << " ms and a frame shift of " << targetRateMs << " ms.\n";
    fatal(kExitFormat, message.str());
  }
  return entries;
}

const std::vector<MLFEntry>& MLFIndex::require(const std::string& listEntry) const {
  return requireFound(findKey(labelFileNameFor(listEntry)), "input file " + listEntry);
}

const std::vector<MLFEntry>& MLFIndex::require(const std::string& listEntry, int targetRateMs,
                                               int windowSizeMs) const {
  return requireFound(findKey(labelFileNameFor(listEntry)), "input file " + listEntry,
                      targetRateMs, windowSizeMs);
}

const std::vector<MLFEntry>& MLFIndex::requireUtterance(const std::string& id,
                                                        const std::string& subject,
                                                        int targetRateMs,
                                                        int windowSizeMs) const {
  return requireFound(findUtteranceKey(id), subject, targetRateMs, windowSizeMs);
}

}  // namespace vantrel
