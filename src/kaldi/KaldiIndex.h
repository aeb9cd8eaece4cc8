// Reader of a Kaldi archive index (BASE.scp as KaldiArchiveWriter writes
// it): one line "<id> <archive>:<offset>" per matrix, the offset being the
// byte position of the entry's '\0' 'B' in the archive. The archive name is
// taken as the line gives it (a relative name is relative to the current
// directory, as the writer wrote it).
//
// Lists name an index as "scp:<index file>" (the reduction's -i list,
// vantrel-list's FILE arguments), standing for every entry of the index in
// index order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// One line of an index.
struct KaldiIndexEntry {
  std::string id;       // utterance id
  std::string archive;  // archive file, as the line names it
  uint64_t offset = 0;  // byte position of the entry's '\0' 'B'
  std::size_t line = 0; // line of the index, from 1

  // "<index>, line <line>", for messages.
  static std::string place(const std::string& indexName, std::size_t line);
};

// True when `listEntry` is "scp:<index>" with a non-empty index name and no
// file of the name `listEntry` itself exists (such a file is read as
// before); `indexName` then receives the index's name.
bool isIndexListEntry(const std::string& listEntry, std::string& indexName);

// The entries of the index, in order. Lines that are empty or hold only
// white space are skipped; blanks and tabs around a line and between its two
// fields are ignored, as is a '\r' before the line end. Fatal (status 10,
// "[ERROR] Kaldi index <name>, line <n>: <what>"): a line that does not hold
// exactly an id and "<archive>:<offset>" with a decimal offset. An index
// that cannot be read is fatal ("[ERROR] Could not open Kaldi index <name>
// for reading.").
std::vector<KaldiIndexEntry> readKaldiIndex(const std::string& indexName);

}  // namespace vantrel
