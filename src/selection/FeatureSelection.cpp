#include "selection/FeatureSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "audio/Signal.h"
#include "base/Errors.h"
#include "base/MemoryAdvice.h"
#include "base/Messages.h"
#include "base/OrderedPipeline.h"
#include "base/Threads.h"
#include "filterbank/GammatoneFB.h"
#include "htk/FrameLabels.h"
#include "htk/MLFIndex.h"
#include "iif/ChannelPrefixSums.h"
#include "iif/IifDefinitionFile.h"
#include "iif/IifEvaluator.h"
#include "iif/LinearRelevance.h"
#include "iif/RandomIifGenerator.h"
#include "app/FeatureComputation.h"
#include "base/MemoryLimit.h"
#include "app/Modes.h"

namespace vantrel {
namespace {

std::string trimmed(const std::string& entry) {
  std::string s = entry;
  FileList::trimSpaces(s);
  return s;
}

// Limits that keep the selection's tables proportional to what it can use:
// an HTK frame holds at most 8191 components, and a million candidate window
// lengths is far beyond any filter bank.
constexpr int kMaxSelectedIIFs = 8191;
constexpr long long kMaxWindowLengths = 1 << 20;

// Positions of the list entries used for training: all of them in list
// order, or the first IIFSEL_NUMFILES of a shuffled order.
arma::uvec chooseTrainingFiles(std::size_t n, int numFiles) {
  arma::uvec positions = arma::regspace<arma::uvec>(0, n - 1);
  if (numFiles == 0) return positions;
  positions = arma::shuffle(positions);
  return positions.head(static_cast<arma::uword>(numFiles));
}

// Progress of a loop over `total` items: every item up to 99 items,
// otherwise every trunc(total / 100) items.
bool progressDue(std::size_t i, std::size_t total) {
  if (total <= 99) return true;
  const auto step = static_cast<std::size_t>(static_cast<float>(total) / 100.0);
  return step == 0 || i % step == 0;
}

// What the random IIFs are drawn from: IIFSEL_ORDERS, the FB_NFILTERS
// channels, the window lengths IIFSEL_INTRADIUS_MIN..MAX, IIFSEL_TEMPOFFSETS.
RandomIifRanges randomIifRanges(const inputparmstruct& parms) {
  return RandomIifRanges{
      parms.iifsel_orders, parms.fb_nfilters,
      arma::regspace<arma::Col<double>>(parms.iifsel_intradius_min, parms.iifsel_intradius_max),
      parms.iifsel_tempoffsets};
}

}  // namespace

void checkSelectionSettings(const FileList& inputs, const inputparmstruct& parms) {
  const auto n = static_cast<long long>(inputs.size());
  if (n == 0) fatal(kExitError, "[ERROR] The input list for the feature selection is empty.\n");
  if (parms.iifsel_numfiles < 0 || parms.iifsel_numfiles > n) {
    fatal(kExitError, "[ERROR] IIFSEL_NUMFILES = " + std::to_string(parms.iifsel_numfiles) +
                          " must lie between 0 (all files) and the " + std::to_string(n) +
                          " files of the input list.\n");
  }
  if (parms.iifsel_intradius_min < 0) {
    fatal(kExitError, "[ERROR] IIFSEL_INTRADIUS_MIN = " +
                          std::to_string(parms.iifsel_intradius_min) +
                          " is negative; window lengths start at 0.\n");
  }
  if (static_cast<long long>(parms.iifsel_intradius_max) - parms.iifsel_intradius_min >=
      kMaxWindowLengths) {
    fatal(kExitError, "[ERROR] IIFSEL_INTRADIUS_MAX = " +
                          std::to_string(parms.iifsel_intradius_max) + " gives more than " +
                          std::to_string(kMaxWindowLengths) +
                          " candidate window lengths from IIFSEL_INTRADIUS_MIN = " +
                          std::to_string(parms.iifsel_intradius_min) + ".\n");
  }
  if (parms.iifsel_intradius_max < parms.iifsel_intradius_min) {
    fatal(kExitError, "[ERROR] IIFSEL_INTRADIUS_MAX = " +
                          std::to_string(parms.iifsel_intradius_max) +
                          " is below IIFSEL_INTRADIUS_MIN = " +
                          std::to_string(parms.iifsel_intradius_min) + ".\n");
  }
  if (parms.iifsel_seliters < 1) {
    fatal(kExitError, "[ERROR] IIFSEL_SELITERS = " + std::to_string(parms.iifsel_seliters) +
                          " must be at least 1.\n");
  }
  if (parms.iifsel_numiifs < 1 || parms.iifsel_numiifs > kMaxSelectedIIFs) {
    fatal(kExitError, "[ERROR] IIFSEL_NUMIIFS = " + std::to_string(parms.iifsel_numiifs) +
                          " must lie between 1 and " + std::to_string(kMaxSelectedIIFs) +
                          " (the most components an HTK frame holds).\n");
  }
  check(randomIifRanges(parms));
  checkFilterbankSettings(parms);
  // Refuses a seed that is not an integer now; the generator is seeded again
  // (with the same value) right before the first draw.
  RandomIifGenerator::seedFromSetting(parms.iifsel_seed);
}

void checkSelectionMemory(uint64_t frames, uint64_t K, uint64_t setSize, uint64_t available) {
  const uint64_t bytes =
      saturatingSum(saturatingProduct({frames, K, sizeof(double)}),
                    saturatingProduct({2, saturatingSum(setSize, 1), K, sizeof(double)}));
  requireMemory(bytes,
                "The label matrix of " + std::to_string(frames) +
                    " frames x K = " + std::to_string(K) + " classes and its cross-products with " +
                    std::to_string(setSize) + " IIFs",
                available);
}

// Frames the label entry of a file covers (its raw frame count, limited as
// the frame labels limit it).
arma::uword labelledFrames(const std::vector<MLFEntry>& entries, const inputparmstruct& parms) {
  int32_t labelled = 0;
  truncatedFrameCount(rawFrameCount(entries, parms.fb_targetrate, parms.fb_windowsize), labelled);
  return static_cast<arma::uword>(labelled);
}

// Rows each chosen file adds to the training matrix, worked out before any
// audio is read: the analysis of the frame count its header announces (the
// samples the audio reader delivers) cropped to its labelled frames. Empty
// when a header cannot be read or announces too few samples for one window:
// the files are then analysed first and stacked afterwards, and the
// analysis reports the file as it comes.
std::vector<arma::uword> expectedTrainingRows(const FileList& inputs, const arma::uvec& chosen,
                                              const MLFIndex& index, const GammatoneFB& bank,
                                              const inputparmstruct& parms) {
  std::vector<arma::uword> rows;
  rows.reserve(chosen.n_elem);
  for (const arma::uword pos : chosen) {
    const std::string name = trimmed(inputs[pos]);
    if (name.empty()) return {};
    SF_INFO info;
    std::string error;
    SNDFILE* handle = openSoundFileForReading(name, info, error);
    if (handle == nullptr) return {};
    sf_close(handle);
    if (info.frames <= 0 || info.frames > static_cast<sf_count_t>(UINT32_MAX)) return {};
    const arma::uword frames = bank.framesFor(static_cast<arma::uword>(info.frames));
    if (frames == 0) return {};
    const auto& entries = index.require(name, parms.fb_targetrate, parms.fb_windowsize);
    rows.push_back(std::min<arma::uword>(frames, labelledFrames(entries, parms)));
  }
  return rows;
}

void generateMLFandIIFData(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                           inputparmstruct& parms, arma::Mat<double>& tfValues,
                           arma::Mat<double>& iifValues, arma::Col<double>& frameLabels,
                           IifSet& iifs, PhonemeMap& phonemes) {
  checkSelectionSettings(inputs, parms);
  const std::string startSet = console.getIifdefFileName();
  const IifOptions iifOptions{parms.iif_zeropadch};
  IifSet readSet;
  if (!startSet.empty()) {
    readSet = readIifDefinitionFile(startSet);
    readSet.checkForChannels(parms.fb_nfilters, iifOptions, startSet, /*allowEmpty=*/true);
  }

  MLFMap mlf;
  htk.readMLFFile(console.getMLFFilename(), mlf);
  const MLFIndex index(mlf);

  const arma::uvec chosen = chooseTrainingFiles(inputs.size(), parms.iifsel_numfiles);
  htk.generatePhonemeMap(mlf, phonemes);

  // First pass: every chosen file has a usable label entry before any audio
  // is read.
  for (const arma::uword pos : chosen) {
    index.require(trimmed(inputs[pos]), parms.fb_targetrate, parms.fb_windowsize);
  }

  GammatoneFB filterbank(parms.in_samplerate, parms.in_zmeansource, parms.in_rmsnorm,
                         parms.fb_targetrate, parms.fb_windowsize, parms.fb_preemcoef,
                         parms.fb_freqmin, parms.fb_freqmax, parms.fb_nfilters, parms.fb_percnorm,
                         parms.fb_nonlinearity);

  std::cout << "Generating time-frequency representations and frame-label mappings" << std::endl;

  // Second pass: each file's TF matrix and labels, cropped to the shorter of
  // the two. Training data must be complete: a file that cannot be read or
  // analysed ends the selection. The crops are kept per file and stacked at
  // the end, so memory follows the audio actually read, not the frame counts
  // the label file claims.
  std::vector<arma::Mat<double>> tfCrops;
  std::vector<arma::Col<double>> labelCrops;
  arma::uword p = 0;
  // When every file's share is known up front (firstRow: where each file's
  // rows begin), the training matrix is made once and the workers write
  // their rows straight into it, in place of crops stacked at the end: half
  // the memory, and no copy on one thread.
  std::vector<arma::uword> firstRow;
  {
    const std::vector<arma::uword> rows =
        expectedTrainingRows(inputs, chosen, index, filterbank, parms);
    if (!rows.empty()) {
      firstRow.assign(rows.size() + 1, 0);
      for (std::size_t f = 0; f < rows.size(); ++f) firstRow[f + 1] = firstRow[f] + rows[f];
      const uint64_t bytes = saturatingProduct(
          {firstRow.back(), static_cast<uint64_t>(parms.fb_nfilters) + 1, sizeof(double)});
      const uint64_t available = physicalMemoryBytes();
      // Headers may claim more than the files hold: a share beyond the
      // memory is left to the analyses, which see what the files hold.
      bool made = false;
      if (firstRow.back() > 0 && (available == 0 || bytes <= available)) {
        try {
          tfValues.set_size(firstRow.back(), static_cast<arma::uword>(parms.fb_nfilters));
          adviseHugePages(tfValues);
          frameLabels.set_size(firstRow.back());
          made = true;
        } catch (const std::exception&) {  // std::bad_alloc or the matrix library's
          tfValues.reset();
          frameLabels.reset();
        }
      }
      if (!made) firstRow.clear();
    }
  }
  const bool direct = !firstRow.empty();
  bool barOpen = false;  // a progress line without line end is on the console
  const std::size_t numChosen = chosen.n_elem;
  // The TF analyses run on the worker threads of -j, each with a copy of the
  // filter bank (own FFT buffers); their results are taken in list order, so
  // the training data do not depend on the number of threads.
  const unsigned workers = workerThreads(console.getThreads());
  std::vector<GammatoneFB> banks(workers, filterbank);
  std::vector<arma::Mat<double>> scratch(workers);  // each worker's TF matrix, kept from file to file
  struct Analysis {
    arma::Mat<double> tf;  // cropped to the labelled frames
    arma::Col<double> labels;
    std::string error;     // why the file cannot be used
    std::string warning;   // the sampling-rate warning
    std::string messages;  // the audio reader's, printed by this thread
  };
  // Written in place, an analysis hands over only its messages, so workers
  // may run far ahead of a long recording; crops keep the window short.
  OrderedPipeline<Analysis> pipeline(workers,
                                     (direct ? 16 : 2) * static_cast<std::size_t>(workers));
  pipeline.run(
      numChosen,
      [&](std::size_t i, unsigned w) {
        Analysis a;
        const std::string name = trimmed(inputs[chosen(i)]);
        std::optional<CapturedMessages> captured;
        if (workers > 1) captured.emplace();
        try {
          Signal signal;
          loadUtteranceAudio(name, signal);
          a.warning = samplingRateWarning(name, signal.getSampleRate(), parms.in_samplerate);
          arma::Mat<double>& tf = direct ? scratch[w] : a.tf;
          banks[w].performGTAnalysis(signal.getData(), tf);
          // Cropped to the frames both the analysis and the labels cover
          // (the label entries were checked before any audio was read).
          const auto& entries = index.require(name, parms.fb_targetrate, parms.fb_windowsize);
          const arma::uword m = std::min<arma::uword>(tf.n_rows, labelledFrames(entries, parms));
          if (direct) {
            // Rows firstRow[i] .. firstRow[i + 1] - 1 of every column are this
            // file's alone, so the workers never write the same values.
            if (m != firstRow[i + 1] - firstRow[i]) {
              throw Error("the audio file gave " + std::to_string(tf.n_rows) +
                          " frames, not the number its header announces");
            }
            for (arma::uword c = 0; c < tf.n_cols; ++c) {
              std::copy(tf.colptr(c), tf.colptr(c) + m, tfValues.colptr(c) + firstRow[i]);
            }
            frameLabels.subvec(firstRow[i], firstRow[i + 1] - 1) =
                firstFrameLabels(entries, phonemes, parms.fb_targetrate, parms.fb_windowsize, m);
          } else {
            if (m < tf.n_rows) tf.shed_rows(m, tf.n_rows - 1);
            if (m > 0) {
              a.labels =
                  firstFrameLabels(entries, phonemes, parms.fb_targetrate, parms.fb_windowsize, m);
            }
          }
        } catch (const std::exception& e) {
          a.error = e.what();
          a.tf.reset();
        }
        if (captured) a.messages = captured->take();
        return a;
      },
      [&](std::size_t i, Analysis&& a) {
        const std::string name = trimmed(inputs[chosen(i)]);
        std::cout << a.messages;
        if (!a.warning.empty()) {
          std::cout << (barOpen ? "\n" : "") << a.warning << std::flush;
          barOpen = false;
        }
        if (!a.error.empty()) {
          fatal(kExitError, "\n[ERROR] Cannot use training file '" + name + "': " + a.error + "\n");
        }
        const arma::uword m = direct ? firstRow[i + 1] - firstRow[i] : a.tf.n_rows;
        if (direct) {
          p += m;
        } else if (m > 0) {
          tfCrops.push_back(std::move(a.tf));
          labelCrops.push_back(std::move(a.labels));
          p += m;
        }
        if (progressDue(i, numChosen)) {
          const float q = static_cast<float>(i) / static_cast<float>(numChosen) * 100.0f;
          console.progressbar(static_cast<int>(std::round(static_cast<double>(q))));
          barOpen = progressShown();
        }
      });
  if (progressShown()) std::cout << "\r                                \r";
  // Files whose TF matrix is shorter than their labels add only the frames
  // both cover: no all-zero rows posing as silent frames of class 0.
  if (p == 0) fatal(kExitError, "[ERROR] The training files give no labelled frame.\n");
  scratch.clear();
  if (!direct) {
    tfValues.set_size(p, static_cast<arma::uword>(parms.fb_nfilters));
    frameLabels.set_size(p);
    std::vector<arma::uword> cropRow(tfCrops.size() + 1, 0);
    for (std::size_t f = 0; f < tfCrops.size(); ++f) {
      cropRow[f + 1] = cropRow[f] + tfCrops[f].n_rows;
      frameLabels.subvec(cropRow[f], cropRow[f + 1] - 1) = labelCrops[f];
    }
    // The workers stack the crops, each a band of channels (columns) of every
    // file: a plain copy whose result does not depend on who does it.
    const arma::uword channels = tfValues.n_cols;
    const arma::uword bands = std::min<arma::uword>(workers, channels);
    OrderedPipeline<bool> stack(workers, workers);
    stack.run(
        bands,
        [&](std::size_t b, unsigned) {
          const arma::uword first = channels * b / bands, last = channels * (b + 1) / bands;
          for (arma::uword c = first; c < last; ++c) {
            double* to = tfValues.colptr(c);
            for (std::size_t f = 0; f < tfCrops.size(); ++f) {
              const arma::Mat<double>& crop = tfCrops[f];
              std::copy(crop.colptr(c), crop.colptr(c) + crop.n_rows, to + cropRow[f]);
            }
          }
          return true;
        },
        [](std::size_t, bool&&) {});
    tfCrops.clear();
  }

  const int setSize = parms.iifsel_numiifs + 1;

  // The random draws continue one sequence from here on: seeded once, from
  // IIFSEL_SEED or the clock.
  RandomIifGenerator::seedFromSetting(parms.iifsel_seed);
  const RandomIifGenerator generator(randomIifRanges(parms));
  if (startSet.empty()) {
    iifs = IifSet(generator.draw(setSize));
  } else {
    iifs = readSet;
    if (iifs.size() < setSize) {
      iifs.append(generator.draw(setSize - iifs.size()));
    } else if (iifs.size() > setSize) {
      iifs.removeLast(iifs.size() - setSize);
    }
  }

  std::cout << "Computing initial IIF values" << std::endl;
  ConsoleChunkProgress bar;
  IifEvaluator(iifs, iifOptions).compute(tfValues, iifValues, workers, &bar);
}

void declareFeatureSelectionFiles(const ConsoleHelper& console, const FileList& inputs,
                                  OutputGuard& guard) {
  guard.addInput(console.getIifdefFileName(), "start set of the selection (-d)");
  guard.addInput(console.getMLFFilename(), "label file (-M)");
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    guard.addInput(trimmed(inputs[k]), "training file of entry " + std::to_string(k + 1));
  }
  guard.addOutput(console.getOutputParamsFileName(), "IIF set written by the selection (-F)");
}

void runFeatureSelectionMode(HTKIO& htk, ConsoleHelper& console, FileList& inputs,
                             inputparmstruct& parms) {
  IifSet iifs;
  arma::Mat<double> tfValues, iifValues;
  arma::Col<double> frameLabels;
  PhonemeMap phonemes;
  generateMLFandIIFData(htk, console, inputs, parms, tfValues, iifValues, frameLabels, iifs,
                        phonemes);

  // Gap frames (label -1) belong to no class: they take part in the IIF
  // computation (as time context) but not in the fit.
  const arma::uvec used = arma::find(frameLabels >= 0.0);
  if (used.is_empty()) fatal(kExitError, "[ERROR] The training files give no labelled frame.\n");
  checkSelectionMemory(used.n_elem, phonemes.size(), static_cast<uint64_t>(iifs.size()));
  std::cout << "Performing feature selection with " << used.n_elem << " feature vectors"
            << std::endl;

  arma::Mat<double> Y(used.n_elem, phonemes.size(), arma::fill::zeros);
  for (arma::uword r = 0; r < used.n_elem; ++r) {
    Y(r, static_cast<arma::uword>(frameLabels(used(r)))) = 1.0;
  }

  const auto numIters = static_cast<std::size_t>(parms.iifsel_seliters);
  const auto step = static_cast<std::size_t>(std::floor(static_cast<float>(numIters) / 100.0));
  const int setSize = iifs.size();
  const IifOptions iifOptions{parms.iif_zeropadch};
  const RandomIifGenerator generator(randomIifRanges(parms));

  LinearRelevance relevance(iifValues.rows(used), Y);
  arma::Col<double> R(setSize, arma::fill::zeros);
  double s = 0.0;
  arma::uvec ranking;
  arma::Mat<double> column;
  // Running sums along the channels, made when the first IIF of one component with exponent 1
  // is drawn: such an IIF then takes two reads per frame instead of one per channel shift.
  ChannelPrefixSums windowSums;
  for (std::size_t it = 0; it < numIters; ++it) {
    relevance.compute(R, s);
    ranking = arma::sort_index(R, "ascend");
    const arma::uword q = ranking(0);
    iifs.replace(static_cast<int>(q), generator.draw());
    const Iif drawn = iifs[q];
    if (ChannelPrefixSums::covers(drawn) && windowSums.empty()) {
      windowSums = ChannelPrefixSums(tfValues);
    }
    if (!ChannelPrefixSums::covers(drawn) || !windowSums.evaluate(drawn, iifOptions, column)) {
      computeIifValues(tfValues, drawn, iifOptions, column);
    }
    iifValues.col(q) = column.col(0);
    relevance.replaceColumn(q, column.col(0).eval().elem(used));
    if (it <= 99 || (step > 0 && it % step == 0)) {
      const float q100 = static_cast<float>(it) / static_cast<float>(numIters) * 100.0f;
      console.progressbar(static_cast<int>(std::floor(q100)));
    }
  }
  if (progressShown()) std::cout << "\r                                   \r";

  const std::string outName = console.getOutputParamsFileName();
  // Most relevant first; the IIF drawn in the last step is left out.
  const arma::uvec kept = arma::reverse(ranking.tail(ranking.n_elem - 1));
  const arma::Col<arma::u32> order = arma::conv_to<arma::Col<arma::u32>>::from(kept);
  writeIifDefinitionFile(outName, iifs, order);
  console.setIifdefFileName(outName);
  std::cout << "done." << std::endl;
}

}  // namespace vantrel
