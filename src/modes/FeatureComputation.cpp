// Feature computation mode (-C): for every audio file of the input list,
// the features of FeatureExtractor (TF analysis -> IIFs -> mean
// normalisation -> deltas -> optional standardisation and projection) -> HTK
// file.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioFileSource.h"
#include "driver/Errors.h"
#include "htk/HtkFeatureWriter.h"
#include "iif/IntegrationFeatureFactory.h"
#include "kaldi/KaldiArchiveWriter.h"
#include "kaldi/UtteranceIds.h"
#include "modes/FeatureComputation.h"
#include "modes/FeatureExtractor.h"
#include "modes/Modes.h"
#include "modes/ReductionData.h"

namespace vantrel {
namespace {

constexpr arma::uword kMaxHTKComponents = 8191;

// True when both names lead to one existing file (or are the same name):
// writing the features there would destroy the audio.
bool isSameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The output entries the loop below pairs with input entries, in order: an
// empty input entry is skipped without using up an output entry.
std::vector<OutputEntry> pairedOutputs(const FileList& inputs, const FileList& outputs) {
  std::vector<OutputEntry> entries;
  FileList::const_iterator out = outputs.begin();
  for (const std::string& in : inputs) {
    if (in.empty()) continue;
    entries.push_back(OutputEntry{entries.size() + 1, outputs.nextTrimmed(out)});
    ++out;
  }
  return entries;
}

}  // namespace

void processUtterance(const std::string& name, const FeatureExtractor& extractor,
                      FeatureExtractor::Workspace& workspace, arma::Mat<double>& features) {
  if (name.empty()) throw Error("the file name is empty");
  AudioFileSource file;
  if (!file.open(name)) throw Error("the audio file cannot be read");
  extractor.features(file, workspace, features);
}

void runFeatureComputationMode(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                               FileList& outputs, inputparmstruct& parms) {
  IntegrationFeatureFactory iifs;
  ReductionData reduction;
  arma::Mat<double> features;

  if (inputs.size() != outputs.size()) {
    fatal(kExitError, "[ERROR] Input file list and output file list do not have the same lengths!\n");
  }

  // With -K the output names only give the utterance ids of the archive.
  const std::string archiveBase = console.getKaldiArchiveBase();
  std::vector<std::string> ids;
  if (!archiveBase.empty()) ids = checkedUtteranceIds(pairedOutputs(inputs, outputs));

  const std::string base = console.getReductionMatrix();
  if (!base.empty()) {
    std::cout << "Using reduction data " << base << ".[T|mean|std] " << std::endl;
    loadReductionData(base, reduction);
    parms.iifred_active = true;
  } else {
    parms.iifred_active = false;
  }

  iifs = IntegrationFeatureFactory(console.getIifdefFileName(), parms.iif_withdeltas,
                                   parms.iif_zeropadch);

  if (parms.iifred_active) {
    const arma::uword d =
        static_cast<arma::uword>(iifs.getNumIIFs()) * (parms.iif_withdeltas ? 3 : 1);
    checkReductionData(base, reduction, d);
  }

  // HTK frames hold at most 8191 components (4 bytes each in a 16-bit size);
  // a Kaldi archive has no such limit.
  const arma::uword width =
      parms.iifred_active
          ? reduction.T.n_cols
          : static_cast<arma::uword>(iifs.getNumIIFs()) * (parms.iif_withdeltas ? 3 : 1);
  if (archiveBase.empty() && width > kMaxHTKComponents) {
    fatal(kExitError, "[ERROR] " + std::to_string(width) +
                          " feature components per frame do not fit in an HTK file (at most " +
                          std::to_string(kMaxHTKComponents) + ").\n");
  }

  // Impossible settings and IIF sets (an empty one too) are refused before
  // any audio is read, in this order; the extractor checks what it needs again.
  checkFilterbankSettings(parms);
  iifs.checkForChannels(parms.fb_nfilters, console.getIifdefFileName());
  const FeatureExtractor extractor(parms, iifs.getIIFFeatSet(), console.getIifdefFileName(),
                                   parms.iifred_active ? &reduction : nullptr,
                                   FeatureExtractor::Progress::kShown);
  FeatureExtractor::Workspace workspace(extractor);

  const float period = static_cast<float>(parms.fb_targetrate / 1000.0);
  std::unique_ptr<FeatureWriter> writer;
  if (archiveBase.empty()) {
    writer = std::make_unique<HtkFeatureWriter>(htk, period);
  } else {
    auto archive = std::make_unique<KaldiArchiveWriter>(archiveBase);
    std::cout << "Writing Kaldi archive " << archive->archiveName() << " with index "
              << archive->indexName() << std::endl;
    writer = std::move(archive);
  }

  const std::size_t n = inputs.size();
  // Progress every n/100 files; with fewer than 100 files, after every file.
  const std::size_t step = std::max<std::size_t>(
      1, static_cast<std::size_t>(static_cast<float>(n) / 100.0));
  std::cout << "Processing " << n << " files ..." << std::endl;

  std::size_t i = 0, failed = 0, skipped = 0, paired = 0;
  FileList::const_iterator out = outputs.begin();
  for (FileList::const_iterator in = inputs.begin(); in != inputs.end(); ++in) {
    const std::string inName = inputs.nextTrimmed(in);
    ++i;
    if (in->empty()) {
      ++skipped;
      continue;
    }
    const std::string outName = outputs.nextTrimmed(out);
    ++out;
    const std::string name = ids.empty() ? outName : ids[paired];
    ++paired;

    if (console.isVerboseMode()) {
      std::cout << "Processing '" << inName << "' -> " << name << std::endl;
    } else if (i % step == 0) {
      console.progressbar(static_cast<int>(
          std::floor(100.0 * static_cast<float>(static_cast<float>(i) / static_cast<float>(n)))));
    }

    try {
      if (writer->writesFilePerUtterance() && isSameFile(inName, outName)) {
        throw Error("its output file " + outName + " is the input file itself");
      }
      processUtterance(inName, extractor, workspace, features);
      writer->write(name, features);
    } catch (const std::exception& e) {
      // vantrel::Error for files that cannot be read or analysed, the matrix
      // library's errors for anything unforeseen: the file is skipped either way.
      ++failed;
      std::cout << (console.isVerboseMode() ? "" : "\n") << "[ERROR] Skipped input file '"
                << inName << "' (entry " << i << "): " << e.what() << std::endl;
    }
  }
  writer->finish();
  std::cout << std::endl << "done." << std::endl;

  if (failed > 0) {
    fatal(kExitError, "[ERROR] " + std::to_string(failed) + " of " + std::to_string(n - skipped) +
                          " files could not be processed; no output was written for them.\n");
  }
}

}  // namespace vantrel
