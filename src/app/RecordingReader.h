// Reading the utterances of a Kaldi data directory's recordings (-D), shared by the feature
// computation (-C) and the selection (-T).
//
// An utterance of a segments file holds the samples round(start * rate) up to, not including,
// round(end * rate) of its recording (rate: the recording's own sampling rate; end -1: to the
// recording's end) and is analysed exactly as a file holding those samples would be, every
// normalisation over the segment. A segment that ends past its recording by less than one frame
// shift (FB_TARGETRATE) is cut at the recording's end; by more, it is that utterance's failure.
// Without a segments file each recording is analysed as its file would be.
//
// Every recording is read once, from its start, for all its segments taken in order of their
// start: only the samples from the start of the segment at hand to the furthest end read so far
// are held (the longest segment, or the longest run of overlapping ones, plus one read of
// kReadSamples), whatever the recording's length and number of segments.
//
// A wav.scp entry ending in '|' is run through /bin/sh -c as the user running the program, and
// its standard output is read as the audio (non-seekable); its standard error passes through.
// It fails when it ends with a non-zero status (or by a signal: 128 + its number); its
// utterances then all fail with the recording.
#pragma once

#include <armadillo>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "audio/AudioFileSource.h"
#include "audio/SampleSource.h"
#include "filterbank/FilterbankOptions.h"
#include "kaldi/DataDirectory.h"

namespace vantrel {

// Samples read from a recording per call (512 KiB of doubles).
inline constexpr std::size_t kReadSamples = std::size_t{1} << 16;

// The sample at `seconds` in a recording sampled at `rate` Hz: seconds * rate rounded to the
// nearest sample (halves away from zero), at most 2^53.
unsigned long long sampleAt(double seconds, int rate);

// What became of one utterance.
struct UtteranceOutcome {
  std::size_t segment = 0;       // index into DataDirectory::segments
  std::string error;             // why it failed; empty when it did not
  bool recordingFailed = false;  // the error is its recording's, the same for all its utterances
  arma::Mat<double> values;      // what the analysis made of its samples
};

// What is made of an utterance's samples (features, a TF matrix).
class UtteranceAnalysis {
 public:
  virtual ~UtteranceAnalysis() = default;
  // The samples of a segment, cut from its recording. Throws std::exception for samples that
  // cannot be analysed.
  virtual void segment(SampleSource& samples, arma::Mat<double>& out) = 0;
  // A whole recording, opened and not yet read: the same as segment() of all its samples.
  virtual void whole(AudioFileSource& file, arma::Mat<double>& out) = 0;
};

// Reads recordings one after the other and hands their utterances to an analysis; one reader
// per thread, kept from recording to recording (its buffers are reused).
class RecordingReader {
 public:
  using Deliver = std::function<void(UtteranceOutcome&&)>;
  using Warn = std::function<void(const std::string&)>;

  // `options` gives the configured sampling rate (for the warning) and the frame shift (for a
  // segment ending past its recording). Keeps references to all three.
  RecordingReader(const DataDirectory& data, const FilterbankOptions& options,
                  UtteranceAnalysis& analysis);

  // Analyses the utterances `segments` (indices into data.segments) of recording `index` and
  // hands every outcome to `deliver` (segments in order of their start), the sampling-rate
  // warning to `warn`. A command's outcomes are held until it has ended, unless `undo` is
  // given: they are then delivered as they come, and `undo` takes them back when the command
  // fails. A recording that fails (it cannot be opened, its command fails) delivers every
  // utterance with recordingFailed set, in the order of `segments`.
  void run(std::size_t index, const std::vector<std::size_t>& segments, const Deliver& deliver,
           const Warn& warn, const std::function<void()>& undo = nullptr);

 private:
  // The recording as one utterance, analysed as its file is by the per-file path.
  UtteranceOutcome whole(std::size_t segment);
  void analyseSegments(const std::vector<std::size_t>& segments, const Deliver& give);
  // Reads on until sample `until` (or the end) is in the buffer.
  void readUpTo(unsigned long long until);

  const DataDirectory& data_;
  const FilterbankOptions& options_;
  UtteranceAnalysis& analysis_;
  AudioFileSource file_;
  std::vector<double> buffer_;  // the samples [first_, read_) of the recording
  unsigned long long first_ = 0, read_ = 0;
  bool ended_ = false;
};

// Reads the recordings `order` (indices into data.recordings), each for its utterances
// `utterances[r]`, on one worker thread per reader of `readers`, and hands their outcomes to
// `deliver` and their warnings to `warn` on the calling thread, recording after recording in
// the order of `order`, whatever the number of threads. The messages the readers print are
// captured and printed there too, before the recording's outcomes; a fatal error of a worker
// (ExitRequest) is raised on the calling thread when its recording's turn comes. Only a short
// window of recordings runs ahead, so that what they hold stays bounded.
void readRecordingsInOrder(const std::vector<RecordingReader*>& readers,
                           const std::vector<std::size_t>& order,
                           const std::vector<std::vector<std::size_t>>& utterances,
                           const RecordingReader::Warn& warn,
                           const RecordingReader::Deliver& deliver);

}  // namespace vantrel
