// Class statistics of labelled HTK feature files for the reduction mode.
// Utterances that are not files of their own (Kaldi archive entries) come
// from an UtteranceStore and are treated as feature files in every pass,
// labelled by utterance id.
//
// Streams: the class moments (ClassMoments) are gathered in one pass over
// the listed files by the worker threads of -j, each holding one
// utterance's feature matrix and label vector at a time, and added in list
// order, so that the result does not depend on the number of threads. An
// entry of the list may instead be a statistics file (StatisticsFile.h)
// written by -R -a; its moments are added at its place in the list.
#pragma once

#include <armadillo>
#include <cstdint>
#include <string>
#include <vector>

#include "htk/MLF.h"
#include "stats/ClassMoments.h"
#include "stats/UtteranceStore.h"

namespace vantrel {

// The settings that turn the label times of an MLF into frames: frame k is
// centred at windowMs / 2 + k * frameShiftMs.
struct LabelTiming {
  int32_t sampleRateHz = 16000;  // IN_SAMPLERATE
  int32_t frameShiftMs = 10;     // FB_TARGETRATE
  int32_t windowMs = 20;         // FB_WINDOWSIZE
};

// Refuses (fatal, status 10) a frame shift or window below 1 ms:
// "[ERROR] FB_TARGETRATE = <v> ms: the frame shift must be at least 1 ms." is
// checked first, then the same for FB_WINDOWSIZE.
void check(const LabelTiming& timing);

// What the class statistics are gathered from.
struct StatisticsInput {
  // The list entries in list order, trimmed: HTK feature files, or
  // statistics files (StatisticsFile.h) written by -R -a, or utterances the
  // store holds (their entry is then only a name for them).
  std::vector<std::string> entries;
  // The entries read from a store (Kaldi archive entries); nullptr: none.
  // Their labels are looked up by utterance id; failures name them as the
  // store describes them, with the statuses of the feature files.
  const UtteranceStore* store = nullptr;
  std::string listName;  // the list's file name, for messages ("" when unknown)
  LabelTiming timing;
  int threads = 1;  // worker threads asked for (0: every CPU of the affinity mask)
};

// The standardised statistics of the labelled frames (D components, K
// classes). Total mean and deviation (divisor N) are over all frames that are
// not gap frames (label -1), including frames beyond the end of the label
// vector; class means and covariances (divisor n(c), maximum likelihood) are
// over the standardised frames (x - mean) ./ deviation of each class. A
// class without frames gets NaN in its mean row and covariance block.
struct ClassStatistics {
  arma::Row<double> mean;              // 1 x D
  arma::Row<double> deviation;         // 1 x D
  arma::Mat<double> classMeans;        // K x D
  arma::Mat<double> classCovariances;  // K*D x D, block c = rows c*D .. c*D+D-1
};

// Column count of the first listed file (or the D of the statistics file
// listed first). Fatal (status 10): an empty list ("[ERROR] The input list
// <listName> names no feature files.").
arma::uword featureDimensionOf(const StatisticsInput& input, const PhonemeMap& phonemes);

// Labelled frames of each class of `phonemes` over all entries (K x 1); no
// feature file is read, a listed statistics file adds its counts. A file
// without MLF entry is fatal with status 20.
arma::Col<double> framesPerClass(const StatisticsInput& input, const MLFMap& mlf,
                                 const PhonemeMap& phonemes);

// Gathers the class moments in one pass (gatherClassMoments) and prints
// " - total mean", " - total standard deviation", " - class means",
// " - class covariances" as it derives each statistic from them.
// Fatal (status 10): an empty list, a file whose column count differs from
// the first file's, a label vector longer than its feature file, no labelled
// frame at all, a non-finite total mean or deviation, a component with zero
// deviation, statistics whose tables (classStatisticsBytes) exceed the
// machine's physical memory (refused before any file is read). A file
// without MLF entry is fatal with status 20.
ClassStatistics classStatistics(const StatisticsInput& input, const MLFMap& mlf,
                                const PhonemeMap& phonemes);

// Label of every class index 0 .. K-1 of the phoneme map (K = its size).
std::vector<std::string> classLabels(const PhonemeMap& phonemes);

// Adds the moments of every listed entry to `moments` (K classes of the
// phoneme map, D components), in list order; returns the number of feature
// files behind them: those listed, plus for each listed statistics file the
// number it was gathered from. A statistics file must fit the run (D, the MLF's
// class labels in order, IN_SAMPLERATE, FB_TARGETRATE, FB_WINDOWSIZE);
// otherwise, and for a truncated or damaged one, the run ends (status 10)
// with "[ERROR] Statistics file <name> ..." saying what differs. Feature
// files fail as in classStatistics.
uint64_t gatherClassMoments(const StatisticsInput& input, const MLFMap& mlf,
                            const PhonemeMap& phonemes, arma::uword D, ClassMoments& moments);

// Bytes that classStatistics holds at once for K classes of D components, counted as
// 3 D + 70 doubles per class and component, which bounds: the merged class
// scatter matrices (upper triangles) and means in double-double precision
// (16 bytes a value), the standardised covariances (K*D x D doubles), one
// file's scatter (D x D doubles, one class at a time) and K x D tables of
// class sums and means. This bounds one thread; a worker's part of the list (16 files)
// adds the moments of the classes those files hold, a small share of K
// when K is large. Saturates instead of overflowing.
uint64_t classStatisticsBytes(uint64_t K, uint64_t D);

// Within- and between-class scatter (D x D) of the standardised labelled
// frames, from the frames per class n (framesPerClass) and the class means
// (K x D) and covariances (K*D x D) of classStatistics, over the classes c with n(c) > 0
// (N = the sum of their n(c)):
//   Sw = (sum_c n(c) Sigma_c) / N,
//   Sb = (sum_c n(c) m_c' m_c) / N - u u' / N^2,  u = sum_c n(c) m_c',
// Sb being the scatter of the class means about u / N, the mean of the
// labelled frames. That mean is zero only when every frame outside the gaps
// is labelled: frames beyond the end of an utterance's labels enter the
// standardisation but no class, so it is not dropped.
void scatterMatrices(const arma::Col<double>& n, const arma::Mat<double>& classMeans,
                     const arma::Mat<double>& classCovariances, arma::Mat<double>& Sw,
                     arma::Mat<double>& Sb);

}  // namespace vantrel
