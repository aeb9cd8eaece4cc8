// Class statistics of labelled HTK feature files for the reduction mode.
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

#include "app/ConsoleHelper.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "htk/HTKIO.h"
#include "stats/ClassMoments.h"

namespace vantrel {

// `pass` selects what `stats` holds afterwards (it is emptied first):
//   1: {D (1x1)}: column count of the first listed file (or the D of the
//      statistics file listed first);
//   2: {K (1x1)}: number of classes of `phonemes`;
//   3: {n (K x 1)}: labelled frames of each class over all files (no feature
//      file is read; a listed statistics file adds its counts);
//   0: {mean (1 x D), std (1 x D), class means (K x D), class covariances
//      (K*D x D, block c = rows c*D .. c*D+D-1)}.
// Pass 0 gathers the class moments in one pass (gatherClassMoments) and
// prints " - total mean", " - total standard deviation", " - class means",
// " - class covariances" as it derives each statistic from them. Total
// mean and deviation (divisor N) are over all frames that are not gap frames
// (label -1), including frames beyond the end of the label vector; class
// means and covariances (divisor n(c), maximum likelihood) are over the
// standardised frames (x - mean) ./ std of each class. A class without frames
// gets NaN in its mean row and covariance block.
// Fatal (status 10): an empty list, a file whose column count differs from
// the first file's, a label vector longer than its feature file, no labelled
// frame at all, a non-finite total mean or deviation, a component with zero
// deviation, statistics whose tables (classStatisticsBytes) exceed the
// machine's physical memory (refused before the first of the four passes). A file
// without MLF entry is fatal with status 20. Any other pass value leaves
// `stats` empty.
void getincrementalStatistics(HTKIO& htk, ConsoleHelper& console, FileList& files,
                              inputparmstruct& parms, const MLFMap& mlf, const PhonemeMap& phonemes,
                              int pass,
                              std::vector<arma::Mat<double>>& stats);

// Label of every class index 0 .. K-1 of the phoneme map (K = its size).
std::vector<std::string> classLabels(const PhonemeMap& phonemes);

// Adds the moments of every listed entry to `moments` (K classes of the
// phoneme map, D components), in list order; returns the number of feature
// files behind them: those listed, plus for each listed statistics file the
// number it was gathered from. A statistics file must fit the run (D, the MLF's
// class labels in order, IN_SAMPLERATE, FB_TARGETRATE, FB_WINDOWSIZE);
// otherwise, and for a truncated or damaged one, the run ends (status 10)
// with "[ERROR] Statistics file <name> ..." saying what differs. Feature
// files fail as in pass 0.
uint64_t gatherClassMoments(ConsoleHelper& console, FileList& files, inputparmstruct& parms,
                            const MLFMap& mlf, const PhonemeMap& phonemes, arma::uword D,
                            ClassMoments& moments);

// Bytes that pass 0 holds at once for K classes of D components, counted as
// 3 D + 70 doubles per class and component, which bounds: the merged class
// scatter matrices (upper triangles) and means in double-double precision
// (16 bytes a value), the standardised covariances (K*D x D doubles), one
// file's scatter (D x D doubles, one class at a time) and K x D tables of
// class sums and means. This bounds one thread; a worker's part of the list (16 files)
// adds the moments of the classes those files hold, a small share of K
// when K is large. Saturates instead of overflowing.
uint64_t classStatisticsBytes(uint64_t K, uint64_t D);

// Within- and between-class scatter (D x D) of the standardised labelled
// frames, from the frames per class n (pass 3) and the class means (K x D)
// and covariances (K*D x D) of pass 0, over the classes c with n(c) > 0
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
