// Utterances of a reduction's list that are not feature files of their own
// but entries of a store (the matrices of a Kaldi archive named by its
// index). The statistics see only their ids and frames; the program, which
// knows the store's format, supplies them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {

class UtteranceStore {
 public:
  virtual ~UtteranceStore() = default;

  // True when list entry `entry` (its position in StatisticsInput::entries)
  // is read from the store rather than from the file it names.
  virtual bool holds(std::size_t entry) const = 0;
  // The utterance id of a held entry: its labels are those of ID.lab in the
  // MLF (MLFIndex::requireUtterance).
  virtual const std::string& utteranceId(std::size_t entry) const = 0;
  // What messages call a held entry, e.g. "utterance utt01 (index
  // feats.scp, line 3)".
  virtual std::string describe(std::size_t entry) const = 0;
  // Reads a held entry into `values`, `frames` rows of `components` values,
  // frame after frame, as single-precision floats. Fatal (status 10) when
  // it cannot be read or holds no frame. Called by several worker threads
  // at once: an implementation keeps no state between calls.
  virtual void read(std::size_t entry, std::vector<float>& values, std::size_t& frames,
                    std::size_t& components) const = 0;
};

}  // namespace vantrel
