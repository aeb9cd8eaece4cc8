// Utterance ids of a Kaldi archive written by the feature computation mode:
// each entry's output name (output list, or second column of the script
// list) without its folders and its extension, so "feat/spk1/utt01.htk"
// gives "utt01" and "a.b.htk" gives "a.b".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {

std::string utteranceIdOf(const std::string& outputName);

// "" for a usable id; otherwise why it cannot be used ("is empty", "holds
// white space", "holds a control character": a byte below 0x20, or 0x7f).
std::string utteranceIdFault(const std::string& id);

// `text` with its control characters written out for a message: \t \n \r
// \v \f, the others as \xNN; every other byte as it is.
std::string escapedControls(const std::string& text);

// One output entry: its position in the output list (from 1) and its name.
struct OutputEntry {
  std::size_t entry = 0;
  std::string name;
};

// The ids of the entries, in order. An empty id, an id with white space or
// a control character, or an id that two entries share is fatal ("[ERROR] "
// naming the entries, control characters escaped, status 10).
std::vector<std::string> checkedUtteranceIds(const std::vector<OutputEntry>& entries);

}  // namespace vantrel
