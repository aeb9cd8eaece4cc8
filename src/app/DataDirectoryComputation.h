// Feature computation of a Kaldi data directory (-C -D DIR -K BASE): one feature matrix per
// utterance into the archive, under the utterance's id, in the order of the segments file (of
// wav.scp without one).
//
// How recordings are read and segments cut from them: RecordingReader.h. Features go to the
// archive as soon as every utterance before them in the segments order has gone; utterances
// that come out of turn (a segments file not in recording and time order) wait for it.
//
// When a wav.scp command fails, none of its utterances is written, and "[ERROR] Skipped
// recording '<id>': command '<cmd>' exited with status N" is printed. Its utterances go to the
// archive as they come where they can be taken back (one thread, an archive in a regular file,
// the utterances next in the archive and one after the other in it): the archive is then cut
// back to before them. Otherwise their features are held until the command has ended. A
// recording that cannot be opened is skipped with "[ERROR] Skipped recording '<id>':
// <reason>", a failed utterance with "[ERROR] Skipped utterance '<id>' (recording '<id>'):
// <reason>", and the batch goes on.
//
// With several worker threads (-j) recordings are spread over them; the archive's order stays
// the same, and the features of a recording are held until the recording is done.
#pragma once

#include <cstddef>

#include "app/CommandLine.h"
#include "app/RecordingReader.h"
#include "htk/FeatureWriter.h"
#include "kaldi/DataDirectory.h"
#include "extract/FeatureExtractor.h"

namespace vantrel {

// Computes and writes every utterance of `data` with `workers` threads; returns how many
// utterances failed (each reported on standard output as described above). `writer` is not
// finished here.
std::size_t computeDataDirectory(const DataDirectory& data, const FeatureExtractor& extractor,
                                 FeatureWriter& writer, CommandLine& console, unsigned workers);

}  // namespace vantrel
