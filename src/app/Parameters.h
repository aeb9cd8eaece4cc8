// The parameter record: every setting of the configuration file, read once by
// main() and handed by reference to the modes.
#pragma once

#include <armadillo>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace vantrel {

class FileList;

// Field names are the configuration keys in lower case. Times are in
// milliseconds, frequencies in Hz.
struct inputparmstruct {
  int32_t in_samplerate = 16000;     // IN_SAMPLERATE: rate the frame geometry assumes, Hz
  bool in_zmeansource = true;        // IN_ZMEANSOURCE: remove the signal mean
  bool in_rmsnorm = true;            // IN_RMSNORM: scale the signal to unit RMS
  int32_t fb_targetrate = 10;        // FB_TARGETRATE: frame shift, ms (also the HTK period)
  int32_t fb_windowsize = 20;        // FB_WINDOWSIZE: analysis window, ms
  int32_t fb_freqmin = 40;           // FB_FREQMIN: lowest centre frequency, Hz
  int32_t fb_freqmax = 8000;         // FB_FREQMAX: highest centre frequency, Hz
  int32_t fb_nfilters = 110;         // FB_NFILTERS: gammatone channels
  bool fb_percnorm = true;           // FB_PERCNORM: percentile normalisation
  double fb_preemcoef = 0.97;        // FB_PREEMCOEF: pre-emphasis coefficient (0 = off)
  double fb_nonlinearity = 0.1;      // FB_NONLINEARITY: power-law compression exponent
  arma::Col<double> iifsel_orders{1.0};                                   // IIFSEL_ORDERS
  arma::Col<double> iifsel_tempoffsets{-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0};  // IIFSEL_TEMPOFFSETS, frames
  int32_t iifsel_intradius_min = 1;  // IIFSEL_INTRADIUS_MIN: smallest random window length W
  int32_t iifsel_intradius_max = 80; // IIFSEL_INTRADIUS_MAX: largest random window length W
  int32_t iifsel_seliters = 1500;    // IIFSEL_SELITERS: replacement steps
  int32_t iifsel_numfiles = 0;       // IIFSEL_NUMFILES: training files used (0 = all)
  int32_t iifsel_numiifs = 30;       // IIFSEL_NUMIIFS: IIFs written by the selection
  std::string iifsel_seed;           // IIFSEL_SEED: empty = seed from the clock, else an integer
  arma::Col<double> iifsel_warps;    // IIFSEL_WARPS: frequency warps (cents) of the training copies
  double iifsel_warpweight = 0.0;    // IIFSEL_WARPWEIGHT: weight of the warp spread in the selection
  double iifsel_warpfit = 0.0;       // IIFSEL_WARPFIT: share of the cross fit in the selection
  bool iifsel_warpworst = false;     // IIFSEL_WARPWORST: cross fit judged on the worst warped copy
  bool iif_withdeltas = true;        // IIF_WITHDELTAS: append deltas and accelerations
  bool iif_zeropadch = true;         // IIF_ZEROPADCH: channel edge handling
  bool iif_meannorm = true;          // IIF_MEANNORM: per-utterance mean normalisation
  int32_t online_window = 0;         // ONLINE_WINDOW: frames of the causal normalisations (0 = whole recording)
  int32_t iifred_targetdim = 55;     // IIFRED_TARGETDIM: dimension after reduction
  int32_t iifred_mlltiters = 2500;   // IIFRED_MLLTITERS: MLLT line searches (<= 0: no MLLT)
  std::string iifred_method = "LDA"; // IIFRED_METHOD: "LDA" or "PCA"
};

// Fills every field from the configuration lines, key by key, with the
// documented defaults and conversions.
void readParameters(const FileList& configLines, inputparmstruct& parms);

// A key that readParameters reads; boolean keys are true only for "T".
struct ConfigurationKey {
  std::string name;
  bool boolean = false;
};
// Every key readParameters reads, in reading order.
std::vector<ConfigurationKey> configurationKeys();

// The -A listing.
void printParameters(const inputparmstruct& parms, std::ostream& out);

// Parses a list of numbers separated by single blanks (see the .cpp for the
// exact token rules). `key` names the setting in error messages: a value
// without any token is a fatal error.
void stringtovec(const std::string& text, arma::Col<double>& out, const std::string& key = "");

}  // namespace vantrel
