// Settings of the IIF selection of -T (configuration keys IIFSEL_*).
#pragma once

#include <armadillo>
#include <cstdint>
#include <string>

namespace vantrel {

struct SelectionOptions {
  arma::Col<double> orders{1.0};                                        // IIFSEL_ORDERS
  arma::Col<double> timeOffsets{-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0};  // IIFSEL_TEMPOFFSETS, frames
  int32_t windowMin = 1;   // IIFSEL_INTRADIUS_MIN: smallest random window length W, channels
  int32_t windowMax = 80;  // IIFSEL_INTRADIUS_MAX: largest random window length W, channels
  int32_t steps = 1500;    // IIFSEL_SELITERS: replacement steps
  int32_t numFiles = 0;    // IIFSEL_NUMFILES: training files used (0 = all)
  int32_t numIifs = 30;    // IIFSEL_NUMIIFS: IIFs in the selected set
  std::string seed;        // IIFSEL_SEED: empty = seed from the clock, else a decimal integer
  // IIFSEL_WARPS: frequency warps c in cents. Each training file is analysed once more per c
  // as if every frequency in it were scaled by 2^(c / 1200); empty = the files as they are.
  arma::Col<double> warpsCents;
  // IIFSEL_WARPWEIGHT: weight lambda of the warp spread in the choice of the IIF to replace
  // (WarpSpread.h); 0 = the relevance alone over all copies. Used only with IIFSEL_WARPS.
  double warpWeight = 0.0;
  // IIFSEL_WARPFIT: share beta (0 ... 1) of the cross fit in the choice of the IIF to replace:
  // the score is (1 - beta) R_j + beta E_j, E_j the error of the fit on the plain copy over all
  // copies (FeatureSelection.h). Used only with IIFSEL_WARPS; 0 = the union alone.
  double warpFit = 0.0;
  // IIFSEL_WARPWORST: with the cross fit, E_j is the error of the plain copy's fit on the warped
  // copy where it is largest, instead of its error over all copies. Used only with
  // IIFSEL_WARPS and IIFSEL_WARPFIT > 0.
  bool warpWorst = false;
};

}  // namespace vantrel
