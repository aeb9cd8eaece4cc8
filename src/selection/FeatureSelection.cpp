#include "selection/FeatureSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/Signal.h"
#include "audio/UtteranceAudio.h"
#include "base/Errors.h"
#include "base/MemoryAdvice.h"
#include "base/Messages.h"
#include "base/OrderedPipeline.h"
#include "base/Threads.h"
#include "filterbank/FilterbankOptions.h"
#include "filterbank/GammatoneFB.h"
#include "htk/FrameLabels.h"
#include "htk/MLF.h"
#include "htk/MLFIndex.h"
#include "iif/ChannelPrefixSums.h"
#include "iif/IifDefinitionFile.h"
#include "iif/IifEvaluator.h"
#include "iif/LinearRelevance.h"
#include "iif/RandomIifGenerator.h"
#include "selection/WarpSpread.h"

namespace vantrel {
namespace {

// Limits that keep the selection's tables proportional to what it can use:
// an HTK frame holds at most 8191 components, and a million candidate window
// lengths is far beyond any filter bank.
constexpr int kMaxSelectedIIFs = 8191;
constexpr long long kMaxWindowLengths = 1 << 20;
// Largest frequency warp of a training copy: an octave either way.
constexpr double kMaxWarpCents = 1200.0;

// Shortest text of a number (as the configuration would hold it).
std::string numberText(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}


// Positions of the list entries used for training: all of them in list
// order, or the first IIFSEL_NUMFILES of a shuffled order.
arma::uvec chooseTrainingFiles(std::size_t n, int numFiles) {
  arma::uvec positions = arma::regspace<arma::uvec>(0, n - 1);
  if (numFiles == 0) return positions;
  positions = arma::shuffle(positions);
  return positions.head(static_cast<arma::uword>(numFiles));
}

// Frames the label entry of a file covers (its raw frame count, limited as
// the frame labels limit it).
arma::uword labelledFrames(const std::vector<MLFEntry>& entries, const FilterbankOptions& fb) {
  int32_t labelled = 0;
  truncatedFrameCount(rawFrameCount(entries, fb.frameShiftMs, fb.windowMs), labelled);
  return static_cast<arma::uword>(labelled);
}

// Rows each chosen file adds to the training matrix, worked out before any
// audio is read: the analysis of the frame count its header announces (the
// samples the audio reader delivers) cropped to its labelled frames. Empty
// when a header cannot be read or announces too few samples for one window:
// the files are then analysed first and stacked afterwards, and the
// analysis reports the file as it comes.
std::vector<arma::uword> expectedTrainingRows(const std::vector<std::string>& files,
                                              const arma::uvec& chosen, const MLFIndex& index,
                                              const GammatoneFB& bank,
                                              const FilterbankOptions& fb) {
  std::vector<arma::uword> rows;
  rows.reserve(chosen.n_elem);
  for (const arma::uword pos : chosen) {
    const std::string& name = files[pos];
    if (name.empty()) return {};
    SF_INFO info;
    std::string error;
    SNDFILE* handle = openSoundFileForReading(name, info, error);
    if (handle == nullptr) return {};
    sf_close(handle);
    if (info.frames <= 0 || info.frames > static_cast<sf_count_t>(UINT32_MAX)) return {};
    const arma::uword frames = bank.framesFor(static_cast<arma::uword>(info.frames));
    if (frames == 0) return {};
    const auto& entries = index.require(name, fb.frameShiftMs, fb.windowMs);
    rows.push_back(std::min<arma::uword>(frames, labelledFrames(entries, fb)));
  }
  return rows;
}

// The TF matrices of the chosen utterances by the filter bank of warp factor
// `scale` (1: the plain one), cropped to their labelled frames, with their
// frame labels, appended to the crops in the order of `chosen` (crops
// without frames left out); returns the rows they hold. `taken` counts the
// analyses reported to `progress`, over all copies.
arma::uword collectUtteranceCrops(
    TrainingUtterances& utterances, const arma::uvec& chosen,
    const std::function<const std::vector<MLFEntry>&(arma::uword)>& labelsOf,
    const PhonemeMap& phonemes, const FilterbankOptions& fb, unsigned workers, double scale,
    TrainingProgress* progress, int64_t& taken, std::vector<arma::Mat<double>>& tfCrops,
    std::vector<arma::Col<double>>& labelCrops) {
  const std::vector<std::size_t> positions(chosen.begin(), chosen.end());
  std::vector<arma::Mat<double>> tf(positions.size());
  std::vector<arma::Col<double>> labels(positions.size());
  utterances.analyse(
      positions, workers,
      [&](std::size_t k, arma::Mat<double>& values) {
        const auto& entries = labelsOf(positions[k]);
        const arma::uword m = std::min<arma::uword>(values.n_rows, labelledFrames(entries, fb));
        if (m > 0) {
          if (m < values.n_rows) values.shed_rows(m, values.n_rows - 1);
          tf[k] = std::move(values);
          labels[k] = firstFrameLabels(entries, phonemes, fb.frameShiftMs, fb.windowMs, m);
        }
        if (progress != nullptr) progress->advance(++taken);
      },
      [&](const std::string& text) {
        if (text.empty()) return;
        if (progress != nullptr) {
          progress->warn(text);
        } else {
          std::cout << text << std::flush;
        }
      },
      scale);
  arma::uword rows = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if (tf[k].n_rows == 0) continue;
    rows += tf[k].n_rows;
    tfCrops.push_back(std::move(tf[k]));
    labelCrops.push_back(std::move(labels[k]));
  }
  return rows;
}

}  // namespace

void check(const SelectionOptions& options, const FeatureOptions& features,
           std::size_t listEntries, const std::string& dataDirectory) {
  const FilterbankOptions& fb = features.filterbank;
  const auto n = static_cast<long long>(listEntries);
  const bool utterances = !dataDirectory.empty();
  if (n == 0) {
    fatal(kExitError, utterances ? "[ERROR] The data directory " + dataDirectory +
                                       " holds no utterance for the feature selection.\n"
                                 : "[ERROR] The input list for the feature selection is empty.\n");
  }
  if (options.numFiles < 0 || options.numFiles > n) {
    fatal(kExitError, "[ERROR] IIFSEL_NUMFILES = " + std::to_string(options.numFiles) +
                          (utterances ? " must lie between 0 (all utterances) and the "
                                      : " must lie between 0 (all files) and the ") +
                          std::to_string(n) +
                          (utterances ? " utterances of the data directory " + dataDirectory
                                      : std::string(" files of the input list")) +
                          ".\n");
  }
  if (options.windowMin < 0) {
    fatal(kExitError, "[ERROR] IIFSEL_INTRADIUS_MIN = " +
                          std::to_string(options.windowMin) +
                          " is negative; window lengths start at 0.\n");
  }
  if (static_cast<long long>(options.windowMax) - options.windowMin >=
      kMaxWindowLengths) {
    fatal(kExitError, "[ERROR] IIFSEL_INTRADIUS_MAX = " +
                          std::to_string(options.windowMax) + " gives more than " +
                          std::to_string(kMaxWindowLengths) +
                          " candidate window lengths from IIFSEL_INTRADIUS_MIN = " +
                          std::to_string(options.windowMin) + ".\n");
  }
  if (options.windowMax < options.windowMin) {
    fatal(kExitError, "[ERROR] IIFSEL_INTRADIUS_MAX = " +
                          std::to_string(options.windowMax) +
                          " is below IIFSEL_INTRADIUS_MIN = " +
                          std::to_string(options.windowMin) + ".\n");
  }
  if (options.steps < 1) {
    fatal(kExitError, "[ERROR] IIFSEL_SELITERS = " + std::to_string(options.steps) +
                          " must be at least 1.\n");
  }
  if (options.numIifs < 1 || options.numIifs > kMaxSelectedIIFs) {
    fatal(kExitError, "[ERROR] IIFSEL_NUMIIFS = " + std::to_string(options.numIifs) +
                          " must lie between 1 and " + std::to_string(kMaxSelectedIIFs) +
                          " (the most components an HTK frame holds).\n");
  }
  const arma::Col<double> windowLengths = arma::regspace<arma::Col<double>>(
      options.windowMin, options.windowMax);
  check(RandomIifRanges{options.orders, fb.channels, windowLengths, options.timeOffsets});
  check(fb);
  for (const double c : options.warpsCents) {
    if (!std::isfinite(c) || std::abs(c) > kMaxWarpCents) {
      fatal(kExitError, "[ERROR] IIFSEL_WARPS holds the warp " + numberText(c) +
                            ", outside -1200 ... 1200 cents.\n");
    }
  }
  if (!std::isfinite(options.warpWeight) || options.warpWeight < 0.0) {
    fatal(kExitError, "[ERROR] IIFSEL_WARPWEIGHT = " + numberText(options.warpWeight) +
                          " must be a finite number of at least 0.\n");
  }
  if (!(options.warpFit >= 0.0 && options.warpFit <= 1.0)) {
    fatal(kExitError, "[ERROR] IIFSEL_WARPFIT = " + numberText(options.warpFit) +
                          " must lie between 0 and 1.\n");
  }
  // Refuses a seed that is not an integer now; the generator is seeded again
  // (with the same value) right before the first draw.
  RandomIifGenerator::seedFromSetting(options.seed);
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

void collectTrainingData(const TrainingInputs& inputs, const SelectionOptions& options,
                         const FeatureOptions& features, TrainingProgress* progress,
                         Progress* iifProgress, TrainingData& data) {
  const FilterbankOptions& fb = features.filterbank;
  arma::Mat<double>& tfValues = data.tfValues;
  arma::Col<double>& frameLabels = data.frameLabels;
  PhonemeMap& phonemes = data.phonemes;
  IifSetData& iifs = data.iifs;
  const std::vector<std::string>& files = inputs.files;
  const std::string& startSet = inputs.startSetFile;
  IifSetData readSet;
  if (!startSet.empty()) {
    readSet = readIifDefinitionFile(startSet);
    readSet.checkForChannels(fb.channels, features.iif, startSet, /*allowEmpty=*/true);
  }

  const MLFMap mlf = readMlf(inputs.mlfFile);
  const MLFIndex index(mlf);

  TrainingUtterances* const byId = inputs.utterances;
  const arma::uvec chosen =
      chooseTrainingFiles(byId != nullptr ? byId->size() : files.size(), options.numFiles);
  phonemes = phonemeMapOf(mlf);
  // The label entries of a file are found by its name, those of an utterance by its id.
  const auto labelsOf = [&](arma::uword pos) -> const std::vector<MLFEntry>& {
    if (byId == nullptr) return index.require(files[pos], fb.frameShiftMs, fb.windowMs);
    return index.requireUtterance(byId->id(pos), byId->describe(pos), fb.frameShiftMs,
                                  fb.windowMs);
  };

  // First pass: every chosen file has a usable label entry before any audio
  // is read.
  for (const arma::uword pos : chosen) labelsOf(pos);

  GammatoneFB filterbank(fb);
  // The plain copy and one per warp: the items of the analysis are the chosen
  // files once per copy, copy after copy.
  const std::size_t copies = 1 + options.warpsCents.n_elem;
  const std::size_t numChosen = chosen.n_elem;
  const std::size_t numItems = numChosen * copies;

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
  if (byId == nullptr) {
    std::vector<arma::uword> rows = expectedTrainingRows(files, chosen, index, filterbank, fb);
    // A warped copy has the frames of its file.
    for (std::size_t c = 1; c < copies && !rows.empty(); ++c) {
      rows.insert(rows.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(numChosen));
    }
    if (!rows.empty()) {
      firstRow.assign(rows.size() + 1, 0);
      for (std::size_t f = 0; f < rows.size(); ++f) firstRow[f + 1] = firstRow[f] + rows[f];
      const uint64_t bytes = saturatingProduct(
          {firstRow.back(), static_cast<uint64_t>(fb.channels) + 1, sizeof(double)});
      const uint64_t available = physicalMemoryBytes();
      // Headers may claim more than the files hold: a share beyond the
      // memory is left to the analyses, which see what the files hold.
      bool made = false;
      if (firstRow.back() > 0 && (available == 0 || bytes <= available)) {
        try {
          tfValues.set_size(firstRow.back(), static_cast<arma::uword>(fb.channels));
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
  // The TF analyses run on the worker threads of -j, each with a copy of the
  // filter bank (own FFT buffers); their results are taken in list order, so
  // the training data do not depend on the number of threads.
  const unsigned workers = workerThreads(inputs.threads);
  std::vector<std::vector<GammatoneFB>> banks(byId != nullptr ? 0 : copies);
  if (byId == nullptr) {
    banks[0].assign(workers, filterbank);
    for (std::size_t c = 1; c < copies; ++c) {
      banks[c].assign(workers, GammatoneFB(fb, std::exp2(-options.warpsCents(c - 1) / 1200.0)));
    }
  }
  data.copyFirstRow.assign(copies + 1, 0);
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
  if (progress != nullptr) progress->begin(static_cast<int64_t>(numItems));
  if (byId != nullptr) {
    // The utterances once per copy, copy after copy, as the files below.
    int64_t taken = 0;
    for (std::size_t c = 0; c < copies; ++c) {
      data.copyFirstRow[c] = p;
      const double scale = c == 0 ? 1.0 : std::exp2(-options.warpsCents(c - 1) / 1200.0);
      p += collectUtteranceCrops(*byId, chosen, labelsOf, phonemes, fb, workers, scale, progress,
                                 taken, tfCrops, labelCrops);
    }
  } else {
    pipeline.run(
        numItems,
        [&](std::size_t i, unsigned w) {
          Analysis a;
          const std::string& name = files[chosen(i % numChosen)];
          std::optional<CapturedMessages> captured;
          if (workers > 1) captured.emplace();
          try {
            Signal signal;
            loadUtteranceAudio(name, signal);
            a.warning = samplingRateWarning(name, signal.getSampleRate(), fb.sampleRateHz);
            arma::Mat<double>& tf = direct ? scratch[w] : a.tf;
            banks[i / numChosen][w].analyse(*signal.getData(), tf);
            // Cropped to the frames both the analysis and the labels cover
            // (the label entries were checked before any audio was read).
            const auto& entries = index.require(name, fb.frameShiftMs, fb.windowMs);
            const arma::uword m = std::min<arma::uword>(tf.n_rows, labelledFrames(entries, fb));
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
                  firstFrameLabels(entries, phonemes, fb.frameShiftMs, fb.windowMs, m);
            } else {
              if (m < tf.n_rows) tf.shed_rows(m, tf.n_rows - 1);
              if (m > 0) {
                a.labels =
                    firstFrameLabels(entries, phonemes, fb.frameShiftMs, fb.windowMs, m);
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
          const std::string& name = files[chosen(i % numChosen)];
          if (i % numChosen == 0) data.copyFirstRow[i / numChosen] = p;
          std::cout << a.messages;
          if (!a.warning.empty()) {
            if (progress != nullptr) {
              progress->warn(a.warning);
            } else {
              std::cout << a.warning << std::flush;
            }
          }
          if (!a.error.empty()) {
            fatal(kExitError,
                  "\n[ERROR] Cannot use training file '" + name + "': " + a.error + "\n");
          }
          const arma::uword m = direct ? firstRow[i + 1] - firstRow[i] : a.tf.n_rows;
          if (direct) {
            p += m;
          } else if (m > 0) {
            tfCrops.push_back(std::move(a.tf));
            labelCrops.push_back(std::move(a.labels));
            p += m;
          }
          if (progress != nullptr) progress->advance(static_cast<int64_t>(i) + 1);
        });
  }
  // Ended here, not while a fatal error unwinds: the error's message follows
  // the bar's line as it stands.
  if (progress != nullptr) progress->end();
  // Files whose TF matrix is shorter than their labels add only the frames
  // both cover: no all-zero rows posing as silent frames of class 0.
  if (p == 0) fatal(kExitError, "[ERROR] The training files give no labelled frame.\n");
  data.copyFirstRow[copies] = p;
  scratch.clear();
  if (!direct) {
    tfValues.set_size(p, static_cast<arma::uword>(fb.channels));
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

  const arma::Col<double> windowLengths = arma::regspace<arma::Col<double>>(
      options.windowMin, options.windowMax);
  const int setSize = options.numIifs + 1;

  // The random draws continue one sequence from here on: seeded once, from
  // IIFSEL_SEED or the clock.
  RandomIifGenerator::seedFromSetting(options.seed);
  data.iifOptions = features.iif;
  data.ranges = RandomIifRanges{options.orders, fb.channels, windowLengths, options.timeOffsets};
  const RandomIifGenerator generator(data.ranges);
  if (startSet.empty()) {
    iifs = IifSetData(generator.draw(setSize));
  } else {
    iifs = readSet;
    if (iifs.size() < setSize) {
      iifs.append(generator.draw(setSize - iifs.size()));
    } else if (iifs.size() > setSize) {
      iifs.removeLast(iifs.size() - setSize);
    }
  }

  std::cout << "Computing initial IIF values" << std::endl;
  IifEvaluator(iifs, data.iifOptions).compute(tfValues, data.iifValues, workers, iifProgress);
}

arma::uvec selectIifs(const SelectionOptions& options, TrainingData& data, Progress* progress) {
  const arma::Mat<double>& tfValues = data.tfValues;
  arma::Mat<double>& iifValues = data.iifValues;
  const arma::Col<double>& frameLabels = data.frameLabels;
  const PhonemeMap& phonemes = data.phonemes;
  IifSetData& iifs = data.iifs;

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

  const auto numIters = static_cast<std::size_t>(options.steps);
  const int setSize = iifs.size();
  const RandomIifGenerator generator(data.ranges);

  LinearRelevance relevance(iifValues.rows(used), Y);
  // With IIFSEL_WARPFIT, the cross-products of the plain copy's frames too:
  // the fit on them is judged on all copies.
  const bool crossFit = data.copyFirstRow.size() > 2 && options.warpFit > 0.0;
  arma::uvec plainUsed;
  std::optional<LinearRelevance> plainRelevance;
  if (crossFit) {
    plainUsed = arma::find(used < data.copyFirstRow[1]);
    plainRelevance.emplace(iifValues.rows(used.elem(plainUsed)), Y.rows(plainUsed));
  }
  // With IIFSEL_WARPWORST, the cross-products of every warped copy on its own, so that the
  // plain copy's fit is judged on the copy where it does worst.
  std::vector<arma::uvec> copyUsed;
  std::vector<LinearRelevance> copyRelevance;
  std::vector<const LinearRelevance*> judges;
  std::vector<arma::uword> judgedFrames;
  if (crossFit && options.warpWorst) {
    for (std::size_t w = 1; w + 1 < data.copyFirstRow.size(); ++w) {
      copyUsed.push_back(
          arma::find(used >= data.copyFirstRow[w] && used < data.copyFirstRow[w + 1]));
      copyRelevance.emplace_back(iifValues.rows(used.elem(copyUsed.back())),
                                 Y.rows(copyUsed.back()));
      judgedFrames.push_back(copyUsed.back().n_elem);
    }
    for (const LinearRelevance& r : copyRelevance) judges.push_back(&r);
  }
  // The warp spread of every member of the working set, kept up to date as
  // members are replaced (the cross fit, when asked for, takes its place).
  const std::size_t copies = data.copyFirstRow.empty() ? 1 : data.copyFirstRow.size() - 1;
  const bool invariance = copies > 1 && options.warpWeight > 0.0 && !crossFit;
  std::optional<WarpSpread> spread;
  arma::Col<double> rho;
  if (invariance) {
    arma::uvec copyOf(used.n_elem);
    arma::uword c = 0;
    for (arma::uword r = 0; r < used.n_elem; ++r) {
      while (used(r) >= data.copyFirstRow[c + 1]) ++c;
      copyOf(r) = c;
    }
    spread.emplace(arma::conv_to<arma::uvec>::from(frameLabels.elem(used)), copyOf,
                   phonemes.size(), copies);
    rho.set_size(setSize);
    for (int j = 0; j < setSize; ++j) {
      rho(j) = spread->ratio(iifValues.col(j).eval().elem(used));
    }
  }
  arma::Col<double> R(setSize, arma::fill::zeros);
  double s = 0.0;
  arma::uvec ranking;
  arma::Mat<double> column;
  // Running sums along the channels, made when the first IIF of one component with exponent 1
  // is drawn: such an IIF then takes two reads per frame instead of one per channel shift.
  ChannelPrefixSums windowSums;
  if (progress != nullptr) progress->begin(static_cast<int64_t>(numIters));
  for (std::size_t it = 0; it < numIters; ++it) {
    relevance.compute(R, s);
    if (crossFit) {
      const arma::Col<double> E =
          judges.empty() ? crossFitErrors(*plainRelevance, relevance, used.n_elem)
                         : worstCrossFitErrors(*plainRelevance, judges, judgedFrames);
      ranking = arma::sort_index((1.0 - options.warpFit) * R + options.warpFit * E, "ascend");
    } else if (invariance) {
      ranking = arma::sort_index((R - s) / (1.0 + options.warpWeight * rho), "ascend");
    } else {
      ranking = arma::sort_index(R, "ascend");
    }
    const arma::uword q = ranking(0);
    iifs.replace(static_cast<int>(q), generator.draw());
    const Iif drawn = iifs[q];
    if (ChannelPrefixSums::covers(drawn) && windowSums.empty()) {
      windowSums = ChannelPrefixSums(tfValues);
    }
    if (!ChannelPrefixSums::covers(drawn) ||
        !windowSums.evaluate(drawn, data.iifOptions, column)) {
      computeIifValues(tfValues, drawn, data.iifOptions, column);
    }
    iifValues.col(q) = column.col(0);
    const arma::Col<double> drawnValues = column.col(0).eval().elem(used);
    if (invariance) rho(q) = spread->ratio(drawnValues);
    relevance.replaceColumn(q, drawnValues);
    if (crossFit) plainRelevance->replaceColumn(q, drawnValues.elem(plainUsed));
    for (std::size_t w = 0; w < copyRelevance.size(); ++w) {
      copyRelevance[w].replaceColumn(q, drawnValues.elem(copyUsed[w]));
    }
    if (progress != nullptr) progress->advance(static_cast<int64_t>(it) + 1);
  }
  if (progress != nullptr) progress->end();

  // Most relevant first; the IIF drawn in the last step is left out.
  return arma::reverse(ranking.tail(ranking.n_elem - 1));
}

}  // namespace vantrel
