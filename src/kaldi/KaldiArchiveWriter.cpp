/*
 * Turns feature matrices into archive entries and matching index lines. write() checks and
 * assembles a whole entry in memory before either output is touched, then appends the entry and
 * its index line and advances two byte counters. Those counters supply the index offsets and also
 * the marks that rollBack() cuts both files back to, so they must stay equal to what was written.
 * finish() comes last and moves the pair into place.
 */
#include "kaldi/KaldiArchiveWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/Errors.h"
#include "kaldi/UtteranceIds.h"

namespace vantrel {
namespace {

// Shifting the value rather than copying its memory fixes the byte order on every host: 0x01020304
// is appended as 04 03 02 01.
void appendLittleEndian32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The size marker (the byte 4: four bytes follow) and a 32-bit integer.
void appendSize(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(4);
  appendLittleEndian32(out, static_cast<uint32_t>(v));
}

// The end of the message of a failed archive write.
const std::string kArchiveKept =
    " The run stops here, as one archive holds every entry; the old archive and index are "
    "left as they were.\n";

}  // namespace

KaldiArchiveWriter::KaldiArchiveWriter(const std::string& base)
    : archiveName_(base + ".ark"), indexName_(base + ".scp") {
  if (archive_.open(archiveName_) == nullptr) {
    fatal(kExitError, "[ERROR] Cannot create Kaldi archive " + archiveName_ + ": " +
                          systemReason(errno) + "\n");
  }
  if (index_.open(indexName_) == nullptr) {
    fatal(kExitError, "[ERROR] Cannot create Kaldi archive index " + indexName_ + ": " +
                          systemReason(errno) + "\n");
  }
}

// Every throw comes before the first fwrite, so a refused utterance leaves files and counters
// untouched and the caller can go on with the next one.
void KaldiArchiveWriter::write(const std::string& id, const arma::Mat<double>& features) {
  const std::string fault = utteranceIdFault(id);
  if (!fault.empty()) throw Error("its utterance id '" + escapedControls(id) + "' " + fault);
  // Checked before the casts to int32_t below, which would otherwise turn a larger count into a
  // wrong size.
  constexpr auto kMax = static_cast<arma::uword>(std::numeric_limits<int32_t>::max());
  if (features.n_rows > kMax || features.n_cols > kMax) {
    throw Error("the feature matrix is too large for a Kaldi archive");
  }

  entry_.clear();
  entry_.insert(entry_.end(), id.begin(), id.end());
  entry_.push_back(' ');
  // Position of the '\0' within the entry, which is what the index points at: for the id "utt01"
  // it is 6, after five letters and the blank.
  const size_t binaryStart = entry_.size();
  // An array of characters, not a string literal, so sizeof gives exactly five bytes with no
  // terminator added.
  const char header[] = {'\0', 'B', 'F', 'M', ' '};
  entry_.insert(entry_.end(), header, header + sizeof header);
  appendSize(entry_, static_cast<int32_t>(features.n_rows));
  appendSize(entry_, static_cast<int32_t>(features.n_cols));
  entry_.reserve(entry_.size() + 4 * features.n_elem);
  for (arma::uword r = 0; r < features.n_rows; ++r) {
    for (arma::uword c = 0; c < features.n_cols; ++c) {
      // The test is on the narrowed value, since a finite double such as 1e39 is beyond the float
      // range and turns infinite here.
      const auto v = static_cast<float>(features.at(r, c));
      if (!std::isfinite(v)) {
        throw Error("the features hold values that are not finite in single precision");
      }
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      appendLittleEndian32(entry_, bits);
    }
  }

  // Uses offset_ before it is advanced, so it still is the start of this entry.
  const std::string line =
      id + ' ' + archiveName_ + ':' + std::to_string(offset_ + binaryStart) + '\n';
  if (std::fwrite(entry_.data(), 1, entry_.size(), archive_.stream()) != entry_.size()) {
    failWrite(archiveName_);
  }
  if (std::fwrite(line.data(), 1, line.size(), index_.stream()) != line.size()) {
    failWrite(indexName_);
  }
  // Advanced only once both writes were accepted, which keeps a mark on an entry boundary in both
  // files.
  offset_ += entry_.size();
  indexBytes_ += line.size();
}

bool KaldiArchiveWriter::canRollBack() const {
  for (const ReplacingOutput* output : {&archive_, &index_}) {
    struct stat st {};
    if (!output->isOpen() || fstat(fileno(output->stream()), &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
  }
  return true;
}

void KaldiArchiveWriter::rollBack(const Mark& mark) {
  const std::pair<ReplacingOutput*, uint64_t> cuts[] = {{&archive_, mark.archiveBytes},
                                                       {&index_, mark.indexBytes}};
  for (const auto& [output, bytes] : cuts) {
    std::FILE* f = output->stream();
    const std::string& name = output == &archive_ ? archiveName_ : indexName_;
    // The order matters: bytes still buffered would reach the file after the cut if they were not
    // flushed first, and without the seek the next write would land at the old position, leaving a
    // gap of zeros.
    if (std::fflush(f) != 0 || ::ftruncate(fileno(f), static_cast<off_t>(bytes)) != 0 ||
        std::fseek(f, static_cast<long>(bytes), SEEK_SET) != 0) {
      failWrite(name);
    }
  }
  offset_ = mark.archiveBytes;
  indexBytes_ = mark.indexBytes;
}

void KaldiArchiveWriter::finish() {
  // Flushing both before any rename brings out a late write error, such as a full disk, while the
  // old pair is still in place.
  if (std::fflush(archive_.stream()) != 0) failWrite(archiveName_);
  if (std::fflush(index_.stream()) != 0) failWrite(indexName_);
  // The archive is renamed first, then the index. When the index cannot
  // follow, the old archive is put back; only when that fails too is the old
  // index removed, so that it never points into an archive it was not
  // written for.
  ReplacingOutput::SetFailure failure;
  if (ReplacingOutput::commitTogether({&archive_, &index_}, failure)) return;
  const std::string name = failure.file == index_.target() ? indexName_ : archiveName_;
  std::string message =
      "[ERROR] Error while writing " + name + ": " + systemReason(failure.error) + ".";
  if (failure.replaced.empty()) {
    fatal(kExitError, message + kArchiveKept);
  }
  message += " The old archive " + archiveName_ + " could not be put back: ";
  // ENOENT counts as success: with no old index there is nothing that could point into the new
  // archive.
  if (::unlink(index_.target().c_str()) == 0 || errno == ENOENT) {
    message += "the new archive is in place and its old index " + indexName_ +
               " was removed; run again to write the index.\n";
  } else {
    message += "the old index " + indexName_ + " does not describe the new archive; remove it.\n";
  }
  fatal(kExitError, message);
}

void KaldiArchiveWriter::failWrite(const std::string& name) {
  // Saved first because discarding the outputs may change errno. Callers must therefore come here
  // directly after the call that failed.
  const int error = errno;
  archive_.discard();
  index_.discard();
  fatal(kExitError,
        "[ERROR] Error while writing " + name + ": " + systemReason(error) + "." + kArchiveKept);
}

}  // namespace vantrel
