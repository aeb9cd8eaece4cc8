// The Kaldi archive entries of a reduction's list: an -i entry
// "scp:<index>" stands for every line of that index, in index order, each
// an utterance read from its archive at the line's offset and labelled by
// its id (MLFIndex::requireUtterance). HTK feature files, index entries and
// statistics files may be mixed in one list.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/KaldiIndex.h"
#include "stats/UtteranceStore.h"

namespace vantrel {

class IndexedUtterances : public UtteranceStore {
 public:
  IndexedUtterances() = default;

  // The list with every "scp:<index>" entry (isIndexListEntry) replaced by
  // the lines of the index, which this store then holds; other entries stay
  // as they are. The index files are read here (fatal as readKaldiIndex).
  std::vector<std::string> expand(const std::vector<std::string>& listEntries);

  bool holds(std::size_t entry) const override;
  const std::string& utteranceId(std::size_t entry) const override;
  // "utterance <id> (Kaldi index <index>, line <n>)".
  std::string describe(std::size_t entry) const override;
  // Reads the matrix at the line's offset (32-bit values as they are,
  // 64-bit values rounded to single precision). Fatal (status 10): the
  // reader's refusals (an archive that cannot be opened, an offset beyond
  // its end, no matrix there, ...), their message followed by the entry's
  // index line, and a matrix without frames.
  void read(std::size_t entry, std::vector<float>& values, std::size_t& frames,
            std::size_t& components) const override;

 private:
  struct Held {
    std::string indexName;
    KaldiIndexEntry line;
  };
  std::unordered_map<std::size_t, Held> held_;  // by position in the expanded list
};

}  // namespace vantrel
