/*
 * Derives archive ids from output names and checks them. checkedUtteranceIds() runs the whole list
 * through utteranceIdOf() and utteranceIdFault() and also refuses duplicates, while the archive
 * writer calls utteranceIdFault() again for each entry it writes. Names and ids that may hold
 * control characters pass through escapedControls() before they go into a message.
 */
#include "kaldi/UtteranceIds.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "base/Errors.h"

namespace vantrel {
namespace {

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The unsigned cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and so
// as below 0x20.
bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

std::string describe(const OutputEntry& e) {
  return "entry " + std::to_string(e.entry) + " ('" + escapedControls(e.name) + "')";
}

}  // namespace

// Only the last extension goes, and a name that ends in '/' has an empty stem, which
// utteranceIdFault() then reports.
std::string utteranceIdOf(const std::string& outputName) {
  return std::filesystem::path(outputName).stem().string();
}

// White space is looked for in the whole id first, so a tab, which is also a control character, is
// reported as white space.
std::string utteranceIdFault(const std::string& id) {
  if (id.empty()) return "is empty";
  for (const char c : id) {
    if (isWhiteSpace(c)) return "holds white space";
  }
  for (const char c : id) {
    if (isControl(c)) return "holds a control character";
  }
  return "";
}

std::string escapedControls(const std::string& text) {
  static const char kNamed[] = "\t\n\v\f\r";  // written out as \t \n \v \f \r
  static const char kLetters[] = "tnvfr";
  std::string out;
  for (const char c : text) {
    // strchr also matches the terminator of kNamed, so a null byte is kept out and written as \x00
    // below.
    const char* named = c != '\0' ? std::strchr(kNamed, c) : nullptr;
    if (named != nullptr) {
      out += '\\';
      // The two strings run in parallel: '\v' is at index 2 in kNamed, and kLetters[2] is 'v'.
      out += kLetters[named - kNamed];
    } else if (isControl(c)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> checkedUtteranceIds(const std::vector<OutputEntry>& entries) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  std::unordered_map<std::string, std::size_t> first;  // id -> position in entries
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string id = utteranceIdOf(entries[k].name);
    const std::string fault = utteranceIdFault(id);
    if (!fault.empty()) {
      fatal(kExitError, "[ERROR] Output " + describe(entries[k]) + " gives the utterance id '" +
                            escapedControls(id) + "', which " + fault +
                            " (not allowed in a Kaldi archive).\n");
    }
    // emplace leaves an id already present alone, so it->second is the earlier entry: "a/u.htk"
    // and "b/u.htk" both give "u", and the message names both.
    const auto [it, isNew] = first.emplace(id, k);
    if (!isNew) {
      fatal(kExitError, "[ERROR] Output " + describe(entries[it->second]) + " and " +
                            describe(entries[k]) + " give the same utterance id '" + id +
                            "'; the ids in a Kaldi archive must differ.\n");
    }
    ids.push_back(id);
  }
  return ids;
}

}  // namespace vantrel
