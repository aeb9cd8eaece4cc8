// Feature computation of a Kaldi data directory (-C -D DIR -K BASE): one feature matrix per
// utterance into the archive, under the utterance's id, in the order of the segments file (of
// wav.scp without one).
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
// kReadSamples), whatever the recording's length and number of segments. Features go to the
// archive as soon as every utterance before them in the segments order has gone; utterances
// that come out of turn (a segments file not in recording and time order) wait for it.
//
// A wav.scp entry ending in '|' is run through /bin/sh -c as the user running the program, and
// its standard output is read as the audio (non-seekable); its standard error passes through.
// When it fails (a non-zero status, or a signal: 128 + its number), none of its utterances is
// written, and "[ERROR] Skipped recording '<id>': command '<cmd>' exited with status N" is
// printed. Its utterances go to the archive as they come where they can be taken back (one
// thread, an archive in a regular file, the utterances next in the archive and one after the
// other in it): the archive is then cut back to before them. Otherwise their features are held
// until the command has ended. A recording that cannot be opened
// is skipped with "[ERROR] Skipped recording '<id>': <reason>", a failed utterance with
// "[ERROR] Skipped utterance '<id>' (recording '<id>'): <reason>", and the batch goes on.
//
// With several worker threads (-j) recordings are spread over them; the archive's order stays
// the same, and the features of a recording are held until the recording is done.
#pragma once

#include <cstddef>

#include "app/CommandLine.h"
#include "htk/FeatureWriter.h"
#include "kaldi/DataDirectory.h"
#include "extract/FeatureExtractor.h"

namespace vantrel {

// Samples read from a recording per call (512 KiB of doubles).
inline constexpr std::size_t kReadSamples = std::size_t{1} << 16;

// The sample at `seconds` in a recording sampled at `rate` Hz: seconds * rate rounded to the
// nearest sample (halves away from zero), at most 2^53.
unsigned long long sampleAt(double seconds, int rate);

// Computes and writes every utterance of `data` with `workers` threads; returns how many
// utterances failed (each reported on standard output as described above). `writer` is not
// finished here.
std::size_t computeDataDirectory(const DataDirectory& data, const FeatureExtractor& extractor,
                                 FeatureWriter& writer, CommandLine& console, unsigned workers);

}  // namespace vantrel
