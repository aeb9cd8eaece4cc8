// What vantrel-list shows of one file: HTK parameter files, Kaldi archives
// (whole, or one entry as ARCHIVE:OFFSET), IIF definition files and class
// statistics files, read with the program's own readers.
#pragma once

#include <armadillo>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>
#include <vector>

#include "kaldi/KaldiArchiveReader.h"

namespace vantrel {

struct ListOptions {
  bool header = false;      // -h: the header of each file or archive entry
  bool raw = false;         // -r: values only, one frame a line
  bool statistics = false;  // -S: per-component statistics over all frames
  bool rangeGiven = false;  // -s or -e given
  uint64_t start = 0;       // -s: first frame shown (from 0)
  uint64_t end = std::numeric_limits<uint64_t>::max();  // -e: last frame shown

  // Frames are shown unless only -h and/or -S were asked for.
  bool showFrames() const { return raw || rangeGiven || (!header && !statistics); }
};

class FeatureLister {
 public:
  FeatureLister(const ListOptions& options, std::ostream& out);

  // Lists one FILE argument. The format is told by the content: a file that
  // starts with "VANTREL-STAT" is a class statistics file (its classes with
  // their labels and frame counts; the totals as header), one that starts
  // with "<id> \0B" a Kaldi archive, one without a zero byte in its first
  // 4096 bytes an IIF definition file, anything else an HTK parameter file;
  // "<archive>:<offset>" (when no file has that name) is the archive entry
  // at that byte, and "scp:<index>" (when no file has that name) stands for
  // every entry of a Kaldi archive index, listed in index order as the
  // entries of an archive are, under the index line's utterance id (a
  // failure names the index line). A matrix without frames is listed as "No frames." (nothing
  // with -r). A file that cannot be read or is malformed is fatal (status
  // 10) with the reader's "[ERROR] " message.
  void list(const std::string& argument);

 private:
  // One matrix: its title, header lines ("Label: value") and values.
  void showMatrix(const std::string& title, const std::vector<std::string>& headerLines,
                  const arma::Mat<double>& values, bool doublePrecision);
  void showFrames(const arma::Mat<double>& values, bool doublePrecision);
  void showStatistics(const arma::Mat<double>& values);
  void listHtk(const std::string& fileName);
  void listArchive(const std::string& fileName);
  void listArchiveEntry(const std::string& fileName, uint64_t offset);
  // Every entry of an index ("scp:<index>"), in index order, as listArchive
  // lists the entries of an archive.
  void listIndex(const std::string& indexName);
  void showArchiveEntry(const std::string& fileName, const KaldiMatrix& m);
  void listIifs(const std::string& fileName);
  void listStatistics(const std::string& fileName);

  ListOptions options_;
  std::ostream& out_;
};

}  // namespace vantrel
