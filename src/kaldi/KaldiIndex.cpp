/*
 * Parses an archive index into entries that name an archive and a byte offset. isIndexListEntry()
 * recognises a list entry that stands for an index and yields the name to hand to
 * readKaldiIndex(), which cuts each line into id and location and leaves the location to
 * KaldiArchiveReader::splitOffset(). A malformed line ends the run, so no partial list is
 * returned.
 */
#include "kaldi/KaldiIndex.h"

#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "base/Errors.h"
#include "kaldi/KaldiArchiveReader.h"

namespace vantrel {
namespace {

constexpr char kIndexPrefix[] = "scp:";
// sizeof counts the terminating null, hence the 1 taken off: 4 bytes.
constexpr std::size_t kIndexPrefixBytes = sizeof kIndexPrefix - 1;

// Counting '\r' as a blank lets the trimming below drop it from lines that end in "\r\n".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

[[noreturn]] void refuseLine(const std::string& indexName, std::size_t line,
                             const std::string& what) {
  fatal(kExitError,
        "[ERROR] Kaldi index " + KaldiIndexEntry::place(indexName, line) + ": " + what + "\n");
}

}  // namespace

std::string KaldiIndexEntry::place(const std::string& indexName, std::size_t line) {
  return indexName + ", line " + std::to_string(line);
}

bool isIndexListEntry(const std::string& listEntry, std::string& indexName) {
  // With <= a bare "scp:", which names no index, is not taken for one.
  if (listEntry.size() <= kIndexPrefixBytes ||
      listEntry.compare(0, kIndexPrefixBytes, kIndexPrefix) != 0) {
    return false;
  }
  struct stat info;
  if (::stat(listEntry.c_str(), &info) == 0) return false;
  indexName = listEntry.substr(kIndexPrefixBytes);
  return true;
}

std::vector<KaldiIndexEntry> readKaldiIndex(const std::string& indexName) {
  struct stat info;
  std::ifstream in;
  if (::stat(indexName.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) in.open(indexName);
  if (!in) fatal(kExitError, "[ERROR] Could not open Kaldi index " + indexName + " for reading.\n");
  std::vector<KaldiIndexEntry> entries;
  std::string text;
  for (std::size_t line = 1; std::getline(in, text); ++line) {
    // [begin, end) is the line without its outer blanks: "utt01 \tfeat.ark:6\r" ends up as the id
    // "utt01" and the location "feat.ark:6".
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    if (begin == end) continue;
    std::size_t idEnd = begin;
    while (idEnd < end && !isBlank(text[idEnd])) ++idEnd;
    std::size_t target = idEnd;
    while (target < end && isBlank(text[target])) ++target;
    const std::string id = text.substr(begin, idEnd - begin);
    const std::string location = text.substr(target, end - target);
    if (location.empty()) {
      refuseLine(indexName, line,
                 "'" + KaldiArchiveReader::printable(id) +
                     "' is not followed by <archive>:<offset>");
    }
    KaldiIndexEntry entry;
    // A blank inside the location means a third field. The split is at the last colon, so an
    // archive name may hold colons itself: "a:b.ark:6" gives "a:b.ark" and 6.
    if (location.find_first_of(" \t") != std::string::npos ||
        !KaldiArchiveReader::splitOffset(location, entry.archive, entry.offset)) {
      refuseLine(indexName, line,
                 "'" + KaldiArchiveReader::printable(location) +
                     "' is not <archive>:<offset> with a decimal byte offset");
    }
    entry.id = id;
    entry.line = line;
    entries.push_back(std::move(entry));
  }
  // getline stops in the same way at the end of the file and on a read error; this tells them
  // apart, so a list cut short by an error is not returned.
  if (in.bad()) fatal(kExitError, "[ERROR] Could not read Kaldi index " + indexName + ".\n");
  return entries;
}

}  // namespace vantrel
