// Feature computation mode (-C): for every audio file of the input list,
// TF analysis -> IIFs -> mean normalisation -> deltas -> optional
// standardisation and projection -> HTK file.
#include <cmath>
#include <iostream>
#include <string>

#include "audio/Signal.h"
#include "driver/Errors.h"
#include "filterbank/GammatoneFB.h"
#include "iif/IntegrationFeatureFactory.h"
#include "modes/FeatureComputation.h"
#include "modes/Modes.h"
#include "modes/ReductionData.h"

namespace vantrel {
namespace {

constexpr arma::uword kMaxHTKComponents = 8191;

}  // namespace

void processUtterance(std::string name, inputparmstruct& parms, GammatoneFB& filterbank,
                      IntegrationFeatureFactory& iifs, arma::Mat<double>& features) {
  Signal signal;
  loadUtteranceAudio(name, signal);
  analyseUtterance(signal, parms, filterbank, iifs, features);
}

void loadUtteranceAudio(const std::string& name, Signal& signal) {
  if (name.empty()) throw Error("the file name is empty");
  std::string problem;
  if (!signal.loadFile(name, problem)) throw Error(problem);
}

std::string samplingRateWarning(const std::string& name, int fileRate, int configuredRate) {
  if (fileRate == configuredRate) return "";
  return "[WARNING] " + name + " is sampled at " + std::to_string(fileRate) +
         " Hz; it is analysed as if sampled at IN_SAMPLERATE = " + std::to_string(configuredRate) +
         " Hz\n";
}

void analyseUtterance(Signal& signal, const inputparmstruct& parms, GammatoneFB& filterbank,
                      IntegrationFeatureFactory& iifs, arma::Mat<double>& features) {
  arma::Mat<double> tf;
  filterbank.performGTAnalysis(signal.getData(), tf);
  iifs.computeIIFs(tf, features);
  if (parms.iif_meannorm) features.each_row() -= arma::mean(features, 0);
  if (parms.iif_withdeltas) iifs.appendDeltas(features);
}

void declareFeatureComputationFiles(const ConsoleHelper& console, const FileList& inputs,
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
  for (auto it = outputs.cbegin(); it != outputs.cend(); ++it) {
    const auto entry = static_cast<std::size_t>(it - outputs.cbegin()) + 1;
    guard.addOutput(outputs.nextTrimmed(it), "output of entry " + std::to_string(entry));
  }
}

void runFeatureComputationMode(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                               FileList& outputs, inputparmstruct& parms) {
  GammatoneFB filterbank;
  IntegrationFeatureFactory iifs;
  ReductionData reduction;
  arma::Mat<double> features, projected;

  if (inputs.size() != outputs.size()) {
    fatal(kExitError, "[ERROR] Input file list and output file list do not have the same lengths!\n");
  }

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

  // HTK frames hold at most 8191 components (4 bytes each in a 16-bit size).
  const arma::uword width =
      parms.iifred_active
          ? reduction.T.n_cols
          : static_cast<arma::uword>(iifs.getNumIIFs()) * (parms.iif_withdeltas ? 3 : 1);
  if (width > kMaxHTKComponents) {
    fatal(kExitError, "[ERROR] " + std::to_string(width) +
                          " feature components per frame do not fit in an HTK file (at most " +
                          std::to_string(kMaxHTKComponents) + ").\n");
  }

  // Impossible settings are refused before any audio is read.
  checkFilterbankSettings(parms);
  iifs.checkForChannels(parms.fb_nfilters, console.getIifdefFileName());
  filterbank = GammatoneFB(parms.in_samplerate, parms.in_zmeansource, parms.in_rmsnorm,
                           parms.fb_targetrate, parms.fb_windowsize, parms.fb_preemcoef,
                           parms.fb_freqmin, parms.fb_freqmax, parms.fb_nfilters, parms.fb_percnorm,
                           parms.fb_nonlinearity);

  const std::size_t n = inputs.size();
  // Progress every n/100 files; with fewer than 100 files, after every file.
  const std::size_t step = std::max<std::size_t>(
      1, static_cast<std::size_t>(static_cast<float>(n) / 100.0));
  std::cout << "Processing " << n << " files ..." << std::endl;

  const float period = static_cast<float>(parms.fb_targetrate / 1000.0);
  std::size_t i = 0, failed = 0, skipped = 0;
  bool barOpen = false;  // a progress line without line end is on the console
  Signal signal;
  // Input and output entries pair by position: an entry is never skipped
  // without its output name, so no output goes to another entry's file.
  FileList::const_iterator out = outputs.begin();
  for (FileList::const_iterator in = inputs.begin(); in != inputs.end(); ++in, ++out) {
    const std::string inName = inputs.nextTrimmed(in);
    ++i;
    if (in->empty()) {
      ++skipped;
      continue;
    }
    const std::string outName = outputs.nextTrimmed(out);

    if (console.isVerboseMode()) {
      std::cout << "Processing '" << inName << "' -> " << outName << std::endl;
    } else if (i % step == 0) {
      console.progressbar(static_cast<int>(
          std::floor(100.0 * static_cast<float>(static_cast<float>(i) / static_cast<float>(n)))));
      barOpen = true;
    }

    try {
      loadUtteranceAudio(inName, signal);
      const std::string warning =
          samplingRateWarning(inName, signal.getSampleRate(), parms.in_samplerate);
      if (!warning.empty()) {
        std::cout << (barOpen ? "\n" : "") << warning << std::flush;
        barOpen = false;
      }
      analyseUtterance(signal, parms, filterbank, iifs, features);
      const arma::Mat<double>* result = &features;
      if (parms.iifred_active) {
        features.each_row() -= reduction.M;
        features.each_row() /= reduction.S;
        projected = features * reduction.T;
        result = &projected;
      }
      if (!result->is_finite()) {
        throw Error("the features hold values that are not finite numbers");
      }
      if (outName.empty()) throw Error("its output file name is empty");
      if (htk.writeToHTKFile(outName, *result, period) != 1) {
        throw Error("the output file " + outName + " cannot be written");
      }
    } catch (const std::exception& e) {
      // vantrel::Error for files that cannot be read or analysed, the matrix
      // library's errors for anything unforeseen: the file is skipped either way.
      ++failed;
      std::cout << (console.isVerboseMode() ? "" : "\n") << "[ERROR] Skipped input file '"
                << inName << "' (entry " << i << "): " << e.what() << std::endl;
      barOpen = false;
    }
  }
  std::cout << std::endl << "done." << std::endl;

  if (failed > 0) {
    fatal(kExitError, "[ERROR] " + std::to_string(failed) + " of " + std::to_string(n - skipped) +
                          " files could not be processed; no output was written for them.\n");
  }
}

}  // namespace vantrel
