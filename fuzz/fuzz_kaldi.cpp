// Kaldi archives: the reader (entry by entry and by offset), accepted entries
// written back and read again, and vantrel-list's listing of the same bytes
// (which also reaches the HTK and IIF definition readers when the content
// does not look like an archive); the same bytes read as an archive index
// (its lines only: the archives they name are not opened).
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kaldi/KaldiArchiveReader.h"
#include "kaldi/KaldiArchiveWriter.h"
#include "kaldi/KaldiIndex.h"
#include "tools/FeatureLister.h"

namespace vantrel::fuzz {
namespace {

// Entries looked at per input: enough for every property, bounded work.
constexpr size_t kMaxEntries = 64;

bool sameValues(const arma::Mat<double>& a, const arma::Mat<double>& b) {
  if (a.n_rows != b.n_rows || a.n_cols != b.n_cols) return false;
  for (arma::uword i = 0; i < a.n_elem; ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

void checkArchive(const std::string& path, size_t size, const std::string& copyBase) {
  std::vector<KaldiMatrix> entries;
  returnsOrEndsCleanly(
      [&] {
        KaldiArchiveReader reader(path);
        KaldiMatrix m;
        while (entries.size() < kMaxEntries && reader.next(m)) entries.push_back(m);
      },
      "reading the archive");
  for (const KaldiMatrix& e : entries) {
    const size_t width = e.doublePrecision ? 8 : 4;
    if (e.offset >= size || e.values.n_elem * width > size - e.offset) {
      fuzzFailure("accepted an entry larger than the input");
    }
    KaldiMatrix again;
    const bool read = returnsOrEndsCleanly(
        [&] {
          KaldiArchiveReader reader(path);
          reader.readAt(e.offset, again);
        },
        "reading an entry at its offset");
    if (!read || !sameValues(e.values, again.values)) fuzzFailure("entry differs at its offset");
  }

  // Entries the writer can store come back unchanged.
  std::vector<const KaldiMatrix*> stored;
  returnsOrEndsCleanly(
      [&] {
        KaldiArchiveWriter writer(copyBase);
        for (const KaldiMatrix& e : entries) {
          try {
            writer.write(e.id, e.values);
            stored.push_back(&e);
          } catch (const Error&) {
            // Refused (empty id, id with white space or a control character,
            // values not finite as floats): not written.
          }
        }
        writer.finish();
      },
      "writing the entries back");
  returnsOrEndsCleanly(
      [&] {
        KaldiArchiveReader reader(copyBase + ".ark");
        KaldiMatrix m;
        for (const KaldiMatrix* e : stored) {
          if (!reader.next(m) || m.id != e->id) fuzzFailure("written entry missing");
          // A double matrix is written as floats: compare after the same rounding.
          arma::Mat<double> expected = e->values;
          if (e->doublePrecision) {
            expected.transform([](double v) { return static_cast<double>(static_cast<float>(v)); });
          }
          if (!sameValues(expected, m.values)) fuzzFailure("written entry differs");
        }
        if (reader.next(m)) fuzzFailure("written archive holds more entries");
      },
      "reading the written archive");
}

// The listing prints at most this many bytes per input byte (plus a fixed
// allowance): a line of statistics (about 80 bytes) needs a column, which
// needs at least one 4-byte value, and every header needs an entry of at
// least 15 bytes. More means a size read from the file drives the output.
constexpr size_t kListingBytesPerInputByte = 64;
constexpr size_t kListingAllowance = 4096;

void checkListing(const std::string& path, size_t size) {
  ListOptions all;
  all.header = true;
  all.statistics = true;
  all.rangeGiven = true;
  all.end = 50;
  for (bool raw : {false, true}) {
    all.raw = raw;
    std::ostringstream out;
    FeatureLister lister(all, out);
    returnsOrEndsCleanly([&] { lister.list(path); }, "listing");
    if (out.str().size() > kListingBytesPerInputByte * size + kListingAllowance) {
      fuzzFailure("a listing of " + std::to_string(out.str().size()) + " bytes for " +
                  std::to_string(size) + " bytes of input");
    }
  }
}

// An accepted index line has an id without white space, a non-empty archive
// name, and a line number within the input, the lines in order.
void checkIndex(const std::string& path, const uint8_t* data, size_t size) {
  std::vector<KaldiIndexEntry> lines;
  returnsOrEndsCleanly([&] { lines = readKaldiIndex(path); }, "reading the index");
  size_t lineCount = 1;
  for (size_t k = 0; k < size; ++k) lineCount += data[k] == '\n';
  size_t previous = 0;
  for (const KaldiIndexEntry& line : lines) {
    if (line.id.empty() || line.id.find_first_of(" \t\r\n") != std::string::npos) {
      fuzzFailure("accepted an index line with an empty id or one with white space");
    }
    if (line.archive.empty()) fuzzFailure("accepted an index line without archive name");
    if (line.line <= previous || line.line > lineCount) {
      fuzzFailure("index line numbers out of order or beyond the input");
    }
    previous = line.line;
  }
}

}  // namespace
}  // namespace vantrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel::fuzz;
  static MemoryFile file("kaldi");
  static const std::string copy = scratchPath("kaldi-copy");
  file.assign(data, size);
  checkArchive(file.path(), size, copy);
  checkListing(file.path(), size);
  checkIndex(file.path(), data, size);
  return 0;
}
