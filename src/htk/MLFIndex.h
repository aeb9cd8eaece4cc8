// Fast lookup of an utterance's MLF entries by label file name.
//
// The lookup rule is an ordered walk: the first key of the MLFMap (byte
// order) that, used as a wildcard pattern, matches the name. With 100,000
// keys and as many names that walk is quadratic, so the keys are indexed
// once; the result is the same key the walk would find.
//
// Index: every key gets its rank in map order. Its literal tail is the text
// after its last wildcard ('*' or '?'); a name it matches must end with that
// tail.
//  - keys without wildcards match only the identical name: a hash table;
//  - tails containing '/' (the usual "*/utt.lab"): the name's last path
//    component must equal the tail's last component: a hash table by it;
//  - other non-empty tails ("*utt.lab", "*.lab"): a hash table by the tail,
//    probed with the name's suffix of each tail length that occurs;
//  - keys ending in a wildcard have no tail and are always candidates.
// Candidates are confirmed with wildcardMatch and the smallest matching rank
// wins.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "htk/MLF.h"

namespace vantrel {

// Label file name of a list entry: the text before its last '.' (all of it
// when there is none) + ".lab". A dot in a directory name counts too.
std::string labelFileNameFor(const std::string& listEntry);

class MLFIndex {
 public:
  // Keeps pointers into mlf; mlf must outlive the index and stay unchanged.
  explicit MLFIndex(const MLFMap& mlf);

  // Key and entries of the first key (byte order) whose pattern matches
  // `name`; nullptr when none.
  const MLFMap::value_type* findKey(const std::string& name) const;
  // Entries of that key; nullptr when none.
  const std::vector<MLFEntry>* find(const std::string& name) const;

  // Entries for a list entry: looks up labelFileNameFor(listEntry). Fatal
  // (status 20) when no key matches ("[ERROR] Did not find entry in MLF for
  // input file <entry>") or when the utterance has no label lines.
  const std::vector<MLFEntry>& require(const std::string& listEntry) const;
  // Same, and also fatal (status 20) when the utterance gives no frame at
  // this frame timing: its last segment ends too early for one window, or
  // the count is out of range. After this, getNumFrames and getFrameLabels
  // give at least one frame for the entries.
  const std::vector<MLFEntry>& require(const std::string& listEntry, int targetRateMs,
                                       int windowSizeMs) const;

  // Key and entries for an utterance known by its id alone (a Kaldi archive
  // entry): its label file name is ID.lab, as a file without folder, which a
  // key matches when it matches "ID.lab" or "/ID.lab" (so that the usual
  // "*/ID.lab", whose '*' then matches the empty folder, finds it); the first
  // such key in byte order wins. nullptr when none.
  const MLFMap::value_type* findUtteranceKey(const std::string& id) const;
  // Entries for such an utterance, fatal as require() is (same status and
  // checks); `subject` names it in the messages, e.g.
  // "utterance utt01 (index feats.scp, line 3)".
  const std::vector<MLFEntry>& requireUtterance(const std::string& id, const std::string& subject,
                                                int targetRateMs, int windowSizeMs) const;

 private:
  using Bucket = std::vector<size_t>;  // ranks, ascending

  // The checks of require() on the key found for a name; `subject` is what
  // the messages call the utterance ("input file <entry>").
  const std::vector<MLFEntry>& requireFound(const MLFMap::value_type* item,
                                            const std::string& subject, int targetRateMs,
                                            int windowSizeMs) const;
  const std::vector<MLFEntry>& requireFound(const MLFMap::value_type* item,
                                            const std::string& subject) const;

  std::vector<const MLFMap::value_type*> byRank_;
  std::unordered_map<std::string, size_t> literal_;
  std::unordered_map<std::string, Bucket> byComponent_;
  std::unordered_map<std::string, Bucket> byTail_;
  std::vector<size_t> tailLengths_;  // distinct lengths of byTail_ keys, ascending
  Bucket untailed_;
};

}  // namespace vantrel
