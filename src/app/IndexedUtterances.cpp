/*
 * Flattens a mixed input list and later loads the matrices its index lines point to. expand must
 * run first: it files each index line in held_ under its position in the returned list, and the
 * other methods find it by that position, so the list must keep its order. Except for holds, they
 * throw std::out_of_range for a position that is not held.
 */
#include "app/IndexedUtterances.h"

#include "base/Errors.h"
#include "kaldi/KaldiArchiveReader.h"

namespace vantrel {

std::vector<std::string> IndexedUtterances::expand(const std::vector<std::string>& listEntries) {
  std::vector<std::string> entries;
  entries.reserve(listEntries.size());
  for (const std::string& listEntry : listEntries) {
    std::string indexName;
    if (!isIndexListEntry(listEntry, indexName)) {
      entries.push_back(listEntry);
      continue;
    }
    for (KaldiIndexEntry& line : readKaldiIndex(indexName)) {
      // The entry's own name is what the messages of the statistics call it.
      held_.emplace(entries.size(), Held{indexName, std::move(line)});
      // describe looks the entry up in held_, so the emplace must come first. With a.htk, an index
      // of two lines and b.htk, the index lines get positions 1 and 2.
      entries.push_back(describe(entries.size()));
    }
  }
  return entries;
}

bool IndexedUtterances::holds(std::size_t entry) const { return held_.count(entry) != 0; }

const std::string& IndexedUtterances::utteranceId(std::size_t entry) const {
  return held_.at(entry).line.id;
}

std::string IndexedUtterances::describe(std::size_t entry) const {
  const Held& held = held_.at(entry);
  return "utterance " + KaldiArchiveReader::printable(held.line.id) + " (Kaldi index " +
         KaldiIndexEntry::place(held.indexName, held.line.line) + ")";
}

void IndexedUtterances::read(std::size_t entry, std::vector<float>& values, std::size_t& frames,
                             std::size_t& components) const {
  const Held& held = held_.at(entry);
  const std::string place = KaldiIndexEntry::place(held.indexName, held.line.line);
  KaldiMatrix m;
  try {
    // Constructed inside the try so that a failure to open the archive also names the index line.
    KaldiArchiveReader reader(held.line.archive);
    reader.readAt(held.line.offset, m);
  } catch (ExitRequest& e) {
    // The reader's message, then the index line that led to it.
    std::string message = e.message;
    // Dropping the line end and full stop lets the index place continue the reader's sentence.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (!message.empty() && message.back() == '.') message.pop_back();
    e.message = message + " (entry " + KaldiArchiveReader::printable(held.line.id) +
                " of Kaldi index " + place + ").\n";
    // Rethrows the same object, changed through the reference, so its other fields survive.
    throw;
  }
  if (m.values.n_rows == 0) {
    fatal(kExitError, "[ERROR] Kaldi index " + place + ": the entry " +
                          KaldiArchiveReader::printable(held.line.id) + " at " + held.line.archive +
                          ":" + std::to_string(held.line.offset) + " holds no frames.\n");
  }
  frames = m.values.n_rows;
  components = m.values.n_cols;
  values.resize(frames * components);
  // Armadillo stores columns contiguously, so values are copied one by one into frame order: with
  // 3 components, frame 1 starts at index 3.
  float* out = values.data();
  for (std::size_t r = 0; r < frames; ++r) {
    for (std::size_t c = 0; c < components; ++c) *out++ = static_cast<float>(m.values.at(r, c));
  }
}

}  // namespace vantrel
