// Feature computation mode (-C): for every audio file of the input list,
// the features of FeatureExtractor (TF analysis -> IIFs -> mean
// normalisation -> deltas -> optional standardisation and projection) -> HTK
// file.
#include "app/FeatureComputation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Configuration.h"
#include "app/ConsoleProgress.h"
#include "app/DataDirectoryComputation.h"
#include "app/ExistingOutput.h"
#include "app/Modes.h"
#include "audio/AudioFileSource.h"
#include "base/Errors.h"
#include "base/Messages.h"
#include "base/OrderedPipeline.h"
#include "base/Threads.h"
#include "extract/FeatureExtractor.h"
#include "htk/HTKIO.h"
#include "htk/HtkFeatureWriter.h"
#include "iif/IifDefinitionFile.h"
#include "kaldi/KaldiArchiveWriter.h"
#include "kaldi/UtteranceIds.h"
#include "reduction/ReductionData.h"

namespace vantrel {
namespace {

constexpr arma::uword kMaxHTKComponents = 8191;

// The output entry of every input entry, in list order: entries pair by
// position (the utterance ids of an archive come from these names).
std::vector<OutputEntry> pairedOutputs(const FileList& inputs, const FileList& outputs) {
  std::vector<OutputEntry> entries;
  FileList::const_iterator out = outputs.begin();
  for (auto in = inputs.begin(); in != inputs.end() && out != outputs.end(); ++in, ++out) {
    entries.push_back(OutputEntry{entries.size() + 1, outputs.nextTrimmed(out)});
  }
  return entries;
}

// One entry of the input list with the names the loop needs.
struct Entry {
  std::size_t position = 0;  // 1-based position in the lists
  bool skipped = false;      // empty input entry: no work
  std::string inName, outName, name;  // name: output file or utterance id
};

// Input and output entries pair by position: an entry is never skipped
// without its output name, so no output goes to another entry's file.
std::vector<Entry> listEntries(const FileList& inputs, const FileList& outputs,
                               const std::vector<std::string>& ids) {
  std::vector<Entry> entries;
  FileList::const_iterator out = outputs.begin();
  for (FileList::const_iterator in = inputs.begin(); in != inputs.end(); ++in, ++out) {
    Entry e;
    e.inName = inputs.nextTrimmed(in);
    e.position = entries.size() + 1;
    if (in->empty()) {
      e.skipped = true;
    } else {
      e.outName = outputs.nextTrimmed(out);
      e.name = ids.empty() ? e.outName : ids[e.position - 1];
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// What became of one entry.
struct Outcome {
  std::string error;     // why the file was skipped; empty when it was not
  bool kept = false;     // -r: the complete output file was left as it was
  bool stale = false;    // -r: a complete output of another configuration was there
  bool pending = false;  // features wait for the writer of the calling thread
  arma::Mat<double> features;
  std::string warning;              // sampling-rate warning (workers only)
  std::string messages;             // captured writer messages (workers only)
  std::optional<ExitRequest> exit;  // a fatal error that ends the run
};

struct Counts {
  std::size_t failed = 0, skipped = 0, kept = 0, mismatched = 0;
};

// The work of one entry: resume check (an existing output judged against
// what this run writes, frames of `period` seconds), audio, warning (handed to `warn`),
// features and (unless `hold`) writing. Errors about this file become
// Outcome::error; a fatal error is carried in Outcome::exit, so that nothing
// escapes a worker.
Outcome computeEntry(const Entry& e, const FeatureExtractor& extractor,
                     FeatureExtractor::Workspace& workspace, AudioFileSource& file,
                     FeatureWriter& writer, bool resume, float period, bool hold,
                     const std::function<void(const std::string&)>& warn) {
  Outcome o;
  if (e.skipped) return o;
  try {
    if (resume) {
      const ExistingOutput existing = judgeExistingOutput(e.outName, e.inName, extractor, period);
      o.kept = existing == ExistingOutput::kKept;
      o.stale = existing == ExistingOutput::kMismatch;
      if (o.kept) return o;
    }
    openUtteranceAudio(e.inName, file);
    const std::string warning = samplingRateWarning(e.inName, file.sampleRate(),
                                                    extractor.options().filterbank.sampleRateHz);
    if (!warning.empty()) warn(warning);
    // A long recording is read in pieces, twice, instead of held whole, and
    // written block by block where the writer allows it.
    if (!hold && extractor.writeFeatures(file, workspace, writer, e.name)) return o;
    extractor.features(file, workspace, o.features);
    if (hold) {
      o.pending = true;
    } else {
      writer.write(e.name, o.features);
      o.features.reset();
    }
  } catch (const ExitRequest& x) {
    o.exit = x;
  } catch (const std::exception& x) {
    // vantrel::Error for files that cannot be read or analysed, the matrix
    // library's errors for anything unforeseen: the file is skipped either way.
    o.error = x.what();
    o.features.reset();
  }
  return o;
}

}  // namespace

void processUtterance(const std::string& name, const FeatureExtractor& extractor,
                      FeatureExtractor::Workspace& workspace, arma::Mat<double>& features) {
  AudioFileSource file;
  openUtteranceAudio(name, file);
  extractor.features(file, workspace, features);
}

void declareFeatureComputationFiles(const CommandLine& console, const FileList& inputs,
                                    const FileList& outputs, OutputGuard& guard) {
  // With -T in the same run the IIF set is the one -T writes (-F).
  if (!console.isFeatureSelectionMode()) {
    guard.addInput(console.getIifdefFileName(), "IIF definition file (-d)");
  }
  const std::string base = console.getReductionMatrix();
  if (!base.empty()) {
    for (const char* extension : {".T", ".mean", ".std"}) {
      guard.addInput(base + extension, "reduction data (-m)");
    }
  }
  for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
    const auto entry = static_cast<std::size_t>(it - inputs.cbegin()) + 1;
    guard.addInput(inputs.nextTrimmed(it), "input of entry " + std::to_string(entry));
  }
  // With -K the output entries only name the utterances: the run writes the
  // archive and its index instead.
  const std::string archiveBase = console.getKaldiArchiveBase();
  if (!archiveBase.empty()) {
    guard.addOutput(archiveBase + ".ark", "Kaldi archive (-K)");
    guard.addOutput(archiveBase + ".scp", "Kaldi archive index (-K)");
    return;
  }
  for (auto it = outputs.cbegin(); it != outputs.cend(); ++it) {
    const auto entry = static_cast<std::size_t>(it - outputs.cbegin()) + 1;
    guard.addOutput(outputs.nextTrimmed(it), "output of entry " + std::to_string(entry));
  }
}

void declareDataDirectoryFiles(const DataDirectory& data, OutputGuard& guard) {
  guard.addInput(data.wavScpName(), "wav.scp of the data directory (-D)");
  if (data.hasSegments) guard.addInput(data.segmentsName(), "segments of the data directory (-D)");
  for (const Recording& r : data.recordings) {
    if (!r.command) guard.addInput(r.source, "audio of recording '" + r.id + "'");
  }
}

void runFeatureComputationMode(HTKIO& htk, CommandLine& console, FileList& inputs,
                               FileList& outputs, const Configuration& config,
                               const DataDirectory* data) {
  const FeatureOptions& options = config.features;
  IifSetData iifs;
  ReductionData reduction;

  if (inputs.size() != outputs.size()) {
    fatal(kExitError, "[ERROR] Input file list and output file list do not have the same lengths!\n");
  }

  // With -K the output names only give the utterance ids of the archive.
  const std::string archiveBase = console.getKaldiArchiveBase();
  std::vector<std::string> ids;
  if (!archiveBase.empty()) ids = checkedUtteranceIds(pairedOutputs(inputs, outputs));

  const std::string base = console.getReductionMatrix();
  const bool reduce = !base.empty();
  if (reduce) {
    std::cout << "Using reduction data " << base << ".[T|mean|std] " << std::endl;
    loadReductionData(base, reduction);
  }

  const bool withDeltas = options.deltas.withDeltas;
  iifs = readIifDefinitionFile(console.getIifdefFileName());

  if (reduce) {
    const arma::uword d = static_cast<arma::uword>(iifs.size()) * (withDeltas ? 3 : 1);
    checkReductionData(base, reduction, d);
  }

  // HTK frames hold at most 8191 components (4 bytes each in a 16-bit size);
  // a Kaldi archive has no such limit.
  const arma::uword width =
      reduce ? reduction.T.n_cols : static_cast<arma::uword>(iifs.size()) * (withDeltas ? 3 : 1);
  if (archiveBase.empty() && width > kMaxHTKComponents) {
    fatal(kExitError, "[ERROR] " + std::to_string(width) +
                          " feature components per frame do not fit in an HTK file (at most " +
                          std::to_string(kMaxHTKComponents) + ").\n");
  }

  // Impossible settings and IIF sets (an empty one too) are refused before
  // any audio is read, in this order; the extractor checks what it needs again.
  check(options.filterbank);
  iifs.checkForChannels(options.filterbank.channels, options.iif, console.getIifdefFileName());
  const unsigned workers = workerThreads(console.getThreads());
  // The progress bar of long IIF computations is drawn only when one thread
  // does all the work.
  ConsoleChunkProgress chunkProgress;
  const FeatureExtractor extractor(options, iifs.iifs(), console.getIifdefFileName(),
                                   reduce ? &reduction : nullptr,
                                   workers == 1 ? &chunkProgress : nullptr);

  const float period = static_cast<float>(options.filterbank.frameShiftMs / 1000.0);
  std::unique_ptr<FeatureWriter> writer;
  if (archiveBase.empty()) {
    writer = std::make_unique<HtkFeatureWriter>(htk, period);
  } else {
    auto archive = std::make_unique<KaldiArchiveWriter>(archiveBase);
    std::cout << "Writing Kaldi archive " << archive->archiveName() << " with index "
              << archive->indexName() << std::endl;
    writer = std::move(archive);
  }

  if (data != nullptr) {
    const std::size_t failed = computeDataDirectory(*data, extractor, *writer, console, workers);
    writer->finish();
    std::cout << std::endl << "done." << std::endl;
    if (failed > 0) {
      fatal(kExitError,
            "[ERROR] " + std::to_string(failed) + " of " + std::to_string(data->segments.size()) +
                " utterances could not be processed; no output was written for them.\n");
    }
    return;
  }

  const std::size_t n = inputs.size();
  // Progress every n/100 files; with fewer than 100 files, after every file.
  const std::size_t step = std::max<std::size_t>(
      1, static_cast<std::size_t>(static_cast<float>(n) / 100.0));
  std::cout << "Processing " << n << " files ..." << std::endl;

  const std::vector<Entry> entries = listEntries(inputs, outputs, ids);
  Counts counts;
  const bool resume = console.isResumeMode() && writer->writesFilePerUtterance();
  bool barOpen = false;  // a progress line without line end is on the console

  // Printed by the thread that owns the console, entry after entry in list
  // order, before (one thread) or after (several) the entry's work.
  auto announce = [&](const Entry& e) {
    if (e.skipped) return;
    if (console.isVerboseMode()) {
      std::cout << "Processing '" << e.inName << "' -> " << e.name << std::endl;
    } else if (e.position % step == 0) {
      runProgressBar().draw(static_cast<int>(std::floor(
          100.0 * static_cast<float>(static_cast<float>(e.position) / static_cast<float>(n)))));
      barOpen = progressShown();
    }
  };
  auto printWarning = [&](const std::string& warning) {
    std::cout << (barOpen ? "\n" : "") << warning << std::flush;
    barOpen = false;
  };
  auto report = [&](const Entry& e, Outcome& o) {
    if (e.skipped) {
      ++counts.skipped;
      return;
    }
    if (!o.warning.empty()) printWarning(o.warning);
    std::cout << o.messages;
    if (o.exit) throw *o.exit;
    if (o.kept) ++counts.kept;
    if (o.stale) ++counts.mismatched;
    if (o.error.empty() && o.pending) {
      try {
        writer->write(e.name, o.features);
      } catch (const std::exception& ex) {
        o.error = ex.what();
      }
    }
    if (!o.error.empty()) {
      ++counts.failed;
      std::cout << (console.isVerboseMode() || !progressShown() ? "" : "\n")
                << "[ERROR] Skipped input file '"
                << e.inName << "' (entry " << e.position << "): " << o.error << std::endl;
      barOpen = false;
    }
  };

  if (workers == 1) {
    FeatureExtractor::Workspace workspace(extractor);
    AudioFileSource file;
    for (const Entry& e : entries) {
      announce(e);
      Outcome o =
          computeEntry(e, extractor, workspace, file, *writer, resume, period, false, printWarning);
      report(e, o);
    }
  } else {
    // Every worker has its own workspace, audio file and, for one HTK file
    // per entry, its own writer; an archive is written here, in list order.
    // The pipeline starts no more workers than there are entries.
    const auto used = static_cast<unsigned>(std::min<std::size_t>(workers, entries.size()));
    std::vector<std::unique_ptr<FeatureExtractor::Workspace>> spaces;
    std::vector<AudioFileSource> files(used);
    std::vector<std::unique_ptr<HTKIO>> handlers;
    std::vector<std::unique_ptr<FeatureWriter>> writers;
    for (unsigned w = 0; w < used; ++w) {
      spaces.push_back(std::make_unique<FeatureExtractor::Workspace>(extractor));
      if (writer->writesFilePerUtterance()) {
        handlers.push_back(std::make_unique<HTKIO>());
        writers.push_back(std::make_unique<HtkFeatureWriter>(*handlers.back(), period));
      }
    }
    const bool hold = !writer->writesFilePerUtterance();
    // Workers may run ahead of the first unfinished entry by this many
    // entries, so that one long recording does not leave the others idle.
    // An outcome is small when the worker has written its file; features
    // held for the archive keep the window short.
    OrderedPipeline<Outcome> pipeline(workers, (hold ? 2 : 16) * static_cast<std::size_t>(workers));
    pipeline.run(
        entries.size(),
        [&](std::size_t k, unsigned w) {
          CapturedMessages captured;
          std::string warning;
          Outcome o = computeEntry(entries[k], extractor, *spaces[w], files[w],
                                   hold ? *writer : *writers[w], resume, period, hold,
                                   [&warning](const std::string& text) { warning = text; });
          o.warning = std::move(warning);
          o.messages = captured.take();
          return o;
        },
        [&](std::size_t k, Outcome&& o) {
          announce(entries[k]);
          report(entries[k], o);
        });
  }
  writer->finish();
  std::cout << std::endl << "done." << std::endl;

  if (resume && counts.kept > 0) {
    std::cout << counts.kept << " output files were complete already and were kept (-r)."
              << std::endl;
  }
  if (resume && counts.mismatched > 0) {
    std::cout << counts.mismatched
              << " existing output files did not fit this run (parameter kind, bytes per frame, "
                 "sample period or frame count) and were not kept (-r)."
              << std::endl;
  }
  if (counts.failed > 0) {
    fatal(kExitError, "[ERROR] " + std::to_string(counts.failed) + " of " +
                          std::to_string(n - counts.skipped) +
                          " files could not be processed; no output was written for them.\n");
  }
}

}  // namespace vantrel
