// Class statistics of labelled HTK feature files for the reduction mode.
//
// Streams: every statistic is gathered in its own pass over the listed
// files, each file read anew, so one utterance's feature matrix and label
// vector are in memory at a time (plus fixed-size accumulation blocks).
#pragma once

#include <armadillo>
#include <cstdint>
#include <vector>

#include "driver/ConsoleHelper.h"
#include "driver/FileList.h"
#include "driver/Parameters.h"
#include "htk/HTKIO.h"

namespace vantrel {

// `pass` selects what `stats` holds afterwards (it is emptied first):
//   1: {D (1x1)}: column count of the first listed file;
//   2: {K (1x1)}: number of classes of `phonemes`;
//   3: {n (K x 1)}: labelled frames of each class over all files (no feature
//      file is read);
//   0: {mean (1 x D), std (1 x D), class means (K x D), class covariances
//      (K*D x D, block c = rows c*D .. c*D+D-1)}.
// Pass 0 prints " - total mean", " - total standard deviation",
// " - class means", " - class covariances" before its four passes. Total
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
                              inputparmstruct& parms, MLFMap mlf, PhonemeMap phonemes, int pass,
                              std::vector<arma::Mat<double>>& stats);

// Bytes that pass 0 holds at once for K classes of D components, all
// doubles: the class covariances (K*D x D), the frame blocks of the
// covariance pass (D x 64 per class) and three K x D tables of class sums
// and means. Saturates instead of overflowing.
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
