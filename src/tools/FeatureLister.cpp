/*
 * Lists the content of one input as text: feature matrices, IIF definitions or class statistics.
 * list() first judges the argument by its form (a Kaldi index, or an archive with an offset), then
 * by the file's first bytes, and hands it to the reader for that format. HTK files and Kaldi
 * entries become a matrix with one row per frame and meet in showMatrix(), which prints title,
 * header, frames and column statistics as the options ask. IIF definitions and statistics files
 * have no such matrix and write their own lines under the same options.
 */
#include "tools/FeatureLister.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

#include "base/Errors.h"
#include "htk/FeatureFileReader.h"
#include "htk/ParmKind.h"
#include "iif/IifDefinitionFile.h"
#include "kaldi/KaldiArchiveReader.h"
#include "kaldi/KaldiIndex.h"
#include "kaldi/UtteranceIds.h"
#include "stats/StatisticsFile.h"

namespace vantrel {
namespace {

// Bytes looked at to tell the format of a file.
constexpr std::size_t kSniffBytes = 4096;
// Values per line in the aligned frame listing (fits 80 columns).
constexpr arma::uword kValuesPerLine = 6;

std::string format(const char* pattern, double v) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, v);
  return text;
}

// Values start at column 19 (from 0): "  Format:" has 9 characters and gets 10 blanks. A label of
// more than 15 characters pushes its value right but keeps one blank before it.
std::string headerLine(const std::string& label, const std::string& value) {
  std::string line = "  " + label + ":";
  line.resize(std::max<std::size_t>(line.size() + 1, 19), ' ');
  return line + value;
}

std::string title(const std::string& name) { return "---------- " + name + " ----------"; }

enum class Format { kHtk, kArchive, kIifDefinition, kStatistics };

// Tells the format from the first 4096 bytes. The order of the tests matters, because the last two
// look at nothing but whether a zero byte occurs.
Format sniff(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) fatal(kExitError, "[ERROR] Could not open input file " + fileName + " for reading.\n");
  std::string head(kSniffBytes, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  // A shorter file fills just part of the buffer. Without this cut the zero bytes left over would
  // make a short text file look binary.
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) {
    fatal(kExitError, "[ERROR] " + fileName +
                          " is empty: neither a feature file nor an IIF definition file.\n");
  }
  // The magic string has to be tested before the zero byte: a statistics file holds small 32-bit
  // integers, whose high bytes are zero, and would otherwise pass for an HTK file.
  if (isStatisticsData(head)) return Format::kStatistics;
  if (KaldiArchiveReader::looksLikeArchive(head)) return Format::kArchive;
  // Text has no zero byte. An HTK header begins with a 4-byte big-endian frame count, whose first
  // byte is zero below 2^24 frames.
  if (head.find('\0') == std::string::npos) return Format::kIifDefinition;
  return Format::kHtk;
}

// An archive entry's id for titles and headers.
std::string utteranceName(const std::string& id) {
  return id.empty() ? "(empty utterance id)" : KaldiArchiveReader::printable(id);
}

// stat() follows symbolic links, so a link to a regular file passes too. A name that cannot be
// looked up gives false, hence the separate exists() where the messages differ.
bool isRegularFile(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0;
}

}  // namespace

FeatureLister::FeatureLister(const ListOptions& options, std::ostream& out)
    : options_(options), out_(out) {}

// Tries the readings of the argument from the most specific to the plainest; the first that
// applies is listed and ends the call.
void FeatureLister::list(const std::string& argument) {
  std::string indexName;
  if (isIndexListEntry(argument, indexName)) {
    listIndex(indexName);
    return;
  }
  std::string archive;
  uint64_t offset = 0;
  // An existing file wins over the offset reading: if a file is really named "a.ark:15" it is
  // listed as a file, otherwise entry 15 of a.ark is meant, provided a.ark exists.
  if (!exists(argument) && KaldiArchiveReader::splitOffset(argument, archive, offset) &&
      exists(archive)) {
    if (!isRegularFile(archive)) fatal(kExitError, "[ERROR] " + archive + " is not a regular file.\n");
    listArchiveEntry(archive, offset);
    return;
  }
  if (!exists(argument)) {
    fatal(kExitError, "[ERROR] Could not open input file " + argument + " for reading.\n");
  }
  // Pipes and devices are refused: their content cannot be looked at twice,
  // and a device may never end.
  if (!isRegularFile(argument)) fatal(kExitError, "[ERROR] " + argument + " is not a regular file.\n");
  switch (sniff(argument)) {
    case Format::kArchive:
      listArchive(argument);
      break;
    case Format::kIifDefinition:
      listIifs(argument);
      break;
    case Format::kHtk:
      listHtk(argument);
      break;
    case Format::kStatistics:
      listStatistics(argument);
      break;
  }
}

void FeatureLister::listHtk(const std::string& fileName) {
  FeatureFileReader reader;
  // A file without frames is still listed: its header is shown and showMatrix() deals with the
  // empty matrix.
  const bool noFramesAllowed = true;
  reader.read(fileName, noFramesAllowed);
  // The floats are copied into a matrix of doubles, which holds them exactly, so that HTK and
  // Kaldi data share the same output code.
  arma::Mat<double> values(reader.frames(), reader.components());
  for (std::size_t r = 0; r < reader.frames(); ++r) {
    const float* frame = reader.frame(r);
    for (std::size_t c = 0; c < reader.components(); ++c) values.at(r, c) = frame[c];
  }
  // One millisecond is 10^4 units of 100 ns, so a period of 100000 is shown as 10 ms.
  const int32_t period = reader.samplePeriod100ns();
  const std::vector<std::string> header = {
      headerLine("Format", "HTK parameter file"),
      headerLine("Frames", std::to_string(reader.frames())),
      headerLine("Sample period",
                 std::to_string(period) + " x 100 ns = " + format("%g", period / 1e4) + " ms"),
      headerLine("Parameter kind", parmkind::kindName(reader.parmKind()) + " (" +
                                       std::to_string(reader.parmKind()) + ")"),
      headerLine("Components", std::to_string(reader.components()) + " per frame")};
  // The false says that the values were stored as 32-bit floats, which sets the digits of the raw
  // listing.
  showMatrix(fileName, header, values, false);
}

// Each entry is written out before the next one is asked for, so the matrices need not be held
// together.
void FeatureLister::listArchive(const std::string& fileName) {
  KaldiArchiveReader reader(fileName);
  KaldiMatrix m;
  while (reader.next(m)) showArchiveEntry(fileName, m);
}

void FeatureLister::showArchiveEntry(const std::string& fileName, const KaldiMatrix& m) {
  const std::string where = fileName + ":" + std::to_string(m.offset);
  const std::vector<std::string> header = {
      headerLine("Format", m.doublePrecision ? "Kaldi archive entry, 64-bit floats (DM)"
                                             : "Kaldi archive entry, 32-bit floats (FM)"),
      headerLine("Utterance", utteranceName(m.id)),
      headerLine("Position", where),
      headerLine("Frames", std::to_string(m.values.n_rows)),
      headerLine("Components", std::to_string(m.values.n_cols) + " per frame")};
  showMatrix(utteranceName(m.id) + " in " + where, header, m.values, m.doublePrecision);
}

// Shows the entries in the order of the index lines, opening the archive anew for each. The first
// line that fails ends the listing, after the entries before it were written.
void FeatureLister::listIndex(const std::string& indexName) {
  for (const KaldiIndexEntry& line : readKaldiIndex(indexName)) {
    KaldiMatrix m;
    try {
      // These checks stand inside the try block so that their messages also get the index line
      // added below.
      if (!exists(line.archive) || !isRegularFile(line.archive)) {
        fatal(kExitError, exists(line.archive)
                              ? "[ERROR] " + line.archive + " is not a regular file.\n"
                              : "[ERROR] Could not open input file " + line.archive +
                                    " for reading.\n");
      }
      KaldiArchiveReader reader(line.archive);
      reader.readAt(line.offset, m);
    } catch (ExitRequest& e) {
      // The reader's message, then the index line that led to it.
      std::string message = e.message;
      // Takes off the line end and then the full stop, so that "x.ark is not a regular file." goes
      // on as "x.ark is not a regular file (entry ...)." in one sentence.
      if (!message.empty() && message.back() == '\n') message.pop_back();
      if (!message.empty() && message.back() == '.') message.pop_back();
      e.message = message + " (entry " + KaldiArchiveReader::printable(line.id) +
                  " of Kaldi index " + KaldiIndexEntry::place(indexName, line.line) + ").\n";
      // The exception was caught by reference, so this passes on the same object with its longer
      // message and its other fields unchanged.
      throw;
    }
    // The id is the index line's: an entry read at its offset has none.
    m.id = line.id;
    showArchiveEntry(line.archive, m);
  }
}

// Has no utterance line, unlike showArchiveEntry(), because an entry read by its offset comes
// without an id.
void FeatureLister::listArchiveEntry(const std::string& fileName, uint64_t offset) {
  KaldiArchiveReader reader(fileName);
  KaldiMatrix m;
  reader.readAt(offset, m);
  const std::string where = fileName + ":" + std::to_string(offset);
  const std::vector<std::string> header = {
      headerLine("Format", m.doublePrecision ? "Kaldi archive entry, 64-bit floats (DM)"
                                             : "Kaldi archive entry, 32-bit floats (FM)"),
      headerLine("Position", where),
      headerLine("Frames", std::to_string(m.values.n_rows)),
      headerLine("Components", std::to_string(m.values.n_cols) + " per frame")};
  showMatrix(where, header, m.values, m.doublePrecision);
}

void FeatureLister::listIifs(const std::string& fileName) {
  const IifSetData set = readIifDefinitionFile(fileName);
  const std::vector<Iif>& iifs = set.iifs();
  // The title is left out just for a raw listing without a header, which then holds nothing but
  // data lines. The other listings use the same test.
  if (!options_.raw || options_.header) out_ << title(fileName) << '\n';
  if (options_.header) {
    out_ << headerLine("Format", "IIF definition file") << '\n'
         << headerLine("IIFs", std::to_string(iifs.size())) << '\n';
  }
  if (!options_.showFrames()) return;
  // Positions count from 0 and both ends are included: start 2 and end 4 show three IIFs. An end
  // past the last one is harmless.
  for (std::size_t j = options_.start; j < iifs.size() && j <= options_.end; ++j) {
    const Iif& f = iifs[j];
    if (options_.raw) {
      // The definition line: W, then channel (from 1), exponent and offset.
      out_ << f.W;
      for (const IifComponent& c : f.components) {
        out_ << ' ' << int64_t{c.element} + 1 << ' ' << c.exponent << ' ' << c.offset;
      }
      out_ << '\n';
      continue;
    }
    char index[32];
    std::snprintf(index, sizeof index, "%7zu: ", j);
    out_ << index << "window " << f.W << ", components";
    for (const IifComponent& c : f.components) {
      // Channels are stored from 0 and shown from 1: element 4 with exponent 2 and offset 1 prints
      // as 5^2@1. Widening before the addition keeps the largest 32-bit value from overflowing.
      out_ << ' ' << int64_t{c.element} + 1 << '^' << c.exponent << '@' << c.offset;
    }
    out_ << ", order " << f.order << '\n';
  }
}

// Reads the whole file into memory, since decodeStatistics() needs all bytes to verify the
// checksum. Decoding comes before the first output, so a refused file leaves no partial listing.
void FeatureLister::listStatistics(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream bytes;
  // The insertion also fails when it copies no byte at all, so a file that has become empty since
  // sniff() ends here.
  if (!in || !(bytes << in.rdbuf())) {
    fatal(kExitError, "[ERROR] Cannot read statistics file " + fileName + "\n");
  }
  ClassMoments moments;
  StatisticsInfo info;
  try {
    decodeStatistics(bytes.str(), moments, info);
  } catch (const Error& e) {
    // The decoder's messages are parts of a sentence without a full stop, such as "the file is
    // truncated", so the name goes before them and the stop after.
    fatal(kExitError,
          "[ERROR] Statistics file " + fileName + " cannot be used: " + e.what() + ".\n");
  }
  if (!options_.raw || options_.header) out_ << title(fileName) << '\n';
  if (options_.header) {
    out_ << headerLine("Format", "class statistics file") << '\n'
         << headerLine("Classes", std::to_string(moments.classes())) << '\n'
         << headerLine("Frames", std::to_string(moments.totalCount()) + " (" +
                                     std::to_string(moments.beyondCount()) + " beyond the labels)")
         << '\n'
         << headerLine("Components", std::to_string(moments.dimension()) + " per frame") << '\n'
         << headerLine("Feature files", std::to_string(info.files)) << '\n'
         << headerLine("Frame timing", "IN_SAMPLERATE = " + std::to_string(info.sampleRate) +
                                           ", FB_TARGETRATE = " + std::to_string(info.frameShift) +
                                           ", FB_WINDOWSIZE = " + std::to_string(info.windowSize))
         << '\n';
  }
  if (!options_.showFrames()) return;
  // One class a line: its index, frame count and label.
  for (std::size_t c = options_.start; c < moments.classes() && c <= options_.end; ++c) {
    // The decoder checks a label's length but not its bytes, so a label could hold a line end,
    // which would break the rule of one class a line.
    const std::string label = escapedControls(info.labels[c]);
    if (options_.raw) {
      out_ << moments.count(c) << ' ' << label << '\n';
      continue;
    }
    // The decoder bounds both numbers: an index below 2^20 has at most 7 digits and a count up to
    // 2^53 has 16, so the text takes at most 34 characters.
    char index[48];
    std::snprintf(index, sizeof index, "%7zu: %12llu frames  ", c,
                  static_cast<unsigned long long>(moments.count(c)));
    out_ << index << label << '\n';
  }
}

// The common end of the HTK and Kaldi listings. The values hold one frame per row; doublePrecision
// tells how they were stored, and matters just for the digits of raw frames.
void FeatureLister::showMatrix(const std::string& name, const std::vector<std::string>& headerLines,
                               const arma::Mat<double>& values, bool doublePrecision) {
  if (!options_.raw || options_.header) out_ << title(name) << '\n';
  if (options_.header) {
    for (const std::string& line : headerLines) out_ << line << '\n';
  }
  if (values.n_rows == 0) {
    // Nothing to show or to gather statistics of: one line says so (none
    // in the raw listing, where no frames means no lines).
    if (!options_.raw && (options_.showFrames() || options_.statistics)) {
      out_ << "  No frames.\n";
    }
    // Leaving here keeps showStatistics() from printing a table of nan for a matrix that has
    // columns but no rows.
    return;
  }
  if (options_.showFrames()) showFrames(values, doublePrecision);
  // The statistics cover all frames of the matrix, whatever range start and end select for the
  // frame listing.
  if (options_.statistics) showStatistics(values);
}

void FeatureLister::showFrames(const arma::Mat<double>& values, bool doublePrecision) {
  const arma::uword rows = values.n_rows;
  for (arma::uword r = options_.start; r < rows && r <= options_.end; ++r) {
    std::string line;
    // Raw frames are one line each, however many components they have. A stored 32-bit 0.1 prints
    // as 0.100000001.
    if (options_.raw) {
      // Enough digits to give back the stored value exactly.
      const char* pattern = doublePrecision ? "%.17g" : "%.9g";
      for (arma::uword c = 0; c < values.n_cols; ++c) {
        if (c > 0) line += ' ';
        line += format(pattern, values.at(r, c));
      }
    } else {
      char index[32];
      std::snprintf(index, sizeof index, "%7llu:", static_cast<unsigned long long>(r));
      line = index;
      for (arma::uword c = 0; c < values.n_cols; ++c) {
        // The 8 blanks match the width of the index and its colon, so columns line up. With 6
        // values of 12 characters a line has 80; 13 components give lines of 6, 6 and 1 values.
        if (c > 0 && c % kValuesPerLine == 0) line += "\n        ";
        line += format(" %11.4e", values.at(r, c));
      }
    }
    out_ << line << '\n';
  }
}

// Goes over each column twice, first for the mean and then for the squared distances from it,
// which loses less precision than subtracting the squared mean from a mean square. The values 1, 3
// and nan give mean 2, deviation 1, minimum 1, maximum 3 and one non-finite value.
void FeatureLister::showStatistics(const arma::Mat<double>& values) {
  // Mean, population standard deviation, minimum and maximum of the finite
  // values of each component (nan when it has none), and the number of
  // values that are not finite.
  if (!options_.raw) {
    out_ << "  Statistics over " << values.n_rows << " frames:\n"
         << "  Component         Mean    Std. dev.      Minimum      Maximum  Non-finite\n";
  }
  for (arma::uword c = 0; c < values.n_cols; ++c) {
    // Starting from the infinities lets the first finite value replace both limits.
    double sum = 0.0, lowest = INFINITY, highest = -INFINITY;
    arma::uword finite = 0;
    for (arma::uword r = 0; r < values.n_rows; ++r) {
      const double v = values.at(r, c);
      // One nan or infinity would spoil the sum, so such values are passed over here and in the
      // second pass, and both divide by the finite count.
      if (!std::isfinite(v)) continue;
      ++finite;
      sum += v;
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    double mean = NAN, deviation = NAN;
    if (finite > 0) {
      mean = sum / static_cast<double>(finite);
      double squares = 0.0;
      for (arma::uword r = 0; r < values.n_rows; ++r) {
        const double v = values.at(r, c);
        if (std::isfinite(v)) squares += (v - mean) * (v - mean);
      }
      deviation = std::sqrt(squares / static_cast<double>(finite));
    } else {
      // Without a finite value the limits would still be the infinities they started from; mean
      // and deviation are nan already.
      lowest = highest = NAN;
    }
    const unsigned long long nonFinite = values.n_rows - finite;
    char line[160];
    // Both forms have the same six columns in the same order; the raw one has no heading and
    // separates them by single blanks.
    if (options_.raw) {
      std::snprintf(line, sizeof line, "%llu %.9g %.9g %.9g %.9g %llu",
                    static_cast<unsigned long long>(c), mean, deviation, lowest, highest, nonFinite);
    } else {
      std::snprintf(line, sizeof line, "  %9llu %12.5e %12.5e %12.5e %12.5e %11llu",
                    static_cast<unsigned long long>(c), mean, deviation, lowest, highest, nonFinite);
    }
    out_ << line << '\n';
  }
}

}  // namespace vantrel
