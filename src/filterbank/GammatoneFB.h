// FFT-based gammatone filter bank: mono samples in, TF matrix out.
//
// Frame geometry (fs = sampling rate in Hz, times in ms):
//   window L = round(windowMs / 1000.0 * fs) samples, shift S = round(shiftMs / 1000.0 * fs)
//   samples (halves away from zero), FFT length N = 2^ceil(ln(2L) / ln 2), the smallest power
//   of two >= 2L, so every frame is zero-padded to at least twice its length; K = N/2 + 1 bins.
// Channels: numFilters fourth-order gammatone filters (bandwidth 1.019 ERB, Glasberg and Moore)
//   with centre frequencies evenly spaced on the ERB-rate scale ln(f + 228.832903) from freqMin to
//   freqMax, both included; the weights (numFilters x K, getWeights) hold each filter's magnitude
//   response at the FFT bins, divided by its gain at the centre frequency.
// TF matrix: frames x channels, channels in ascending centre frequency, values
//   pow(v, nonLinearity) of the non-negative weighted magnitudes v (optionally percentile-
//   normalised). Frame f covers samples f*S ... f*S + L - 1 of the processed signal.
// Threads: the analysis with a workspace argument changes nothing in the bank, so any number of
//   threads may analyse with one bank at once, each with its own AnalysisWorkspace (the bank's
//   FFT plan is made once and only executed). The analysis without one uses the bank's own
//   workspace: one at a time per object.
#pragma once

#include <armadillo>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/SampleSource.h"
#include "app/Parameters.h"
#include "filterbank/AnalysisWorkspace.h"
#include "filterbank/ChannelWeighting.h"
#include "filterbank/RealFft.h"

namespace vantrel {

// Refuses filter-bank settings for which no analysis is possible (sampling rate below 1 Hz, a
// window below 2 samples, a frame shift below 1 sample, fewer than 2 channels, frequency limits
// outside 0 ... fs/2 or not ascending, a compression exponent that is not positive, sizes beyond
// what fits in memory): prints "[ERROR] <KEY> = <value> ..." and ends the run with status 10.
// Called before any audio is read.
void checkFilterbankSettings(const inputparmstruct& parms);

class GammatoneFB {
 public:
  // Where an analysis in blocks puts the weighted magnitudes of its frames.
  class FrameSink {
   public:
    virtual ~FrameSink() = default;
    // The signal gives `frames` frames; called once, before any block.
    virtual void begin(arma::uword frames) = 0;
    // Memory for frames first .. first + count - 1 (count <= kBlockFrames):
    // channel c of frame first + i goes to p[c * ld + i], p the result.
    virtual double* rowsFor(arma::uword first, arma::uword count, arma::uword& ld) = 0;
    // Those frames are written.
    virtual void written(arma::uword first, arma::uword count) = 0;
  };
  // Frames per block of an analysis in blocks, at most.
  static constexpr arma::uword kBlockFrames = 128;
  // The percentile normalisation scales the TF values so that the frame sum
  // at the 95th percentile becomes this.
  static constexpr double kPercentileTarget = 1e15;

  // Empty bank, fit only to be assigned to.
  GammatoneFB();
  // Sets the bank up from the configuration values (ms for shift and window, Hz for
  // frequencies). Throws vantrel::Error for settings that checkFilterbankSettings refuses, so
  // that no object with meaningless geometry or non-finite weights exists.
  GammatoneFB(const int& sampleRate, const bool& zeroMeanSource, const bool& rmsNorm,
              const int& targetRateMs, const int& windowSizeMs, const double& preEmphCoef,
              const int& freqMin, const int& freqMax, const int& numFilters, const bool& percNorm,
              const double& nonLinearity);
  GammatoneFB(const GammatoneFB& other);
  GammatoneFB(GammatoneFB&& other);
  // Copies parameters, window, weights and filter; the FFT plan, which never changes, is
  // shared. The scratch memory of the analysis is not copied.
  GammatoneFB& operator=(const GammatoneFB& other);
  // Takes over parameters, window, weights, filter and plan; `other` is left fit only to be
  // assigned to or destroyed.
  GammatoneFB& operator=(GammatoneFB&& other);
  ~GammatoneFB();

  int initGammatoneWeights();
  int initHammingWindow();
  // Makes the FFT plan of length N that every analysis with this bank executes.
  int initFFTW();

  // Analyses one signal (read only) into `out` (frames x numFilters, previous content
  // discarded). Returns 1. A signal that cannot be analysed (empty, non-finite samples, all
  // zero, constant after mean removal with RMS normalisation, shorter than one window, too few
  // frames for the percentile normalisation, zero percentile) throws vantrel::Error with the
  // reason; `out` is then not a TF matrix. Uses the bank's own workspace, so one bank serves
  // one such analysis at a time.
  int performGTAnalysis(arma::Col<double>* signal, arma::Mat<double>& out);
  // The same with the caller's workspace; changes nothing in the bank, so any number of
  // threads may run it on one bank at once, each with its own workspace.
  int performGTAnalysis(const arma::Col<double>& signal, arma::Mat<double>& out,
                        AnalysisWorkspace& workspace) const;
  // The same for a signal read from `source` in pieces, twice (peak, mean and RMS first, then
  // the frames), so that the samples are never held whole; the result is that of the
  // signal's samples in a vector.
  int performGTAnalysis(SampleSource& source, arma::Mat<double>& out,
                        AnalysisWorkspace& workspace) const;

  // The analysis of performGTAnalysis(source, ...) up to the weighted
  // magnitudes, frames handed to `sink` block after block in order: neither
  // percentile-normalised nor compressed (see the three functions below).
  // The same checks of the signal, which throw before `sink` sees anything.
  void analyseInBlocks(SampleSource& source, AnalysisWorkspace& workspace, FrameSink& sink) const;
  // sums[i] += channel values of frame i (p[c * ld + i], added in channel
  // order), i < count: the frame sums of the percentile normalisation.
  static void addFrameSums(const double* p, arma::uword ld, arma::uword count,
                           arma::uword channels, double* sums);
  // The percentile q of the frame sums of all frames of a signal (reordered
  // here); throws vantrel::Error as the analysis does for a non-finite sum
  // or q = 0.
  static double percentileOf(std::vector<double>& sums);
  // The power law alone, v^p, in place.
  void compressUnscaled(double* v, std::size_t n) const;
  // (1 / q * 1e15)^p with percentile normalisation, else 1: a TF value of
  // the analysis is this factor times the compressed weighted magnitude (up
  // to rounding).
  double percentileFactor(double q) const;
  bool isPercentileNormalised() const { return percNorm; }

  int getSampleRate() const { return sampleRate; }
  // Rows of the TF matrix of a signal of `samples` samples: 1 + floor((len -
  // window) / shift), len the length after pre-emphasis; 0 when the signal
  // is shorter than one window (the analysis refuses it).
  arma::uword framesFor(arma::uword samples) const;
  int getFrameShift() const { return frameShift; }      // samples
  int getWindowLength() const { return windowLength; }  // samples
  int getFFTSize() const { return fftSize; }
  int getNumFilters() const { return numFilters; }
  const arma::Col<double>& getCenterFreqs() const { return centerFreqs; }  // Hz, ascending
  const arma::Mat<double>& getWeights() const { return weighting.weights(); }  // numFilters x K
  const arma::Col<double>& getHammingWindow() const { return hammingWindow; }
  const arma::Col<double>& getPreEmphFilter() const { return preEmphFilter; }  // (1, -a)

 private:
  int analyse(SampleSource& source, arma::Mat<double>& out, AnalysisWorkspace& work) const;
  // First reading of the source: count, peak, mean and RMS, and the checks of the signal.
  // Returns the number of frames.
  arma::uword readStatistics(SampleSource& source, AnalysisWorkspace& work) const;
  // Second reading of the source: normalised samples, pre-emphasis and window per frame, FFT
  // and weighting; the weighted magnitudes of all frames to `sink`.
  void analyseFrames(SampleSource& source, arma::uword numFrames, FrameSink& sink,
                     AnalysisWorkspace& work) const;
  // Percentile normalisation and power-law compression, in place.
  void normaliseAndCompress(arma::Mat<double>& out, AnalysisWorkspace& work) const;
  // Parameters and geometry (the scalar members) of `other`.
  void copySettings(const GammatoneFB& other);

  int32_t sampleRate = 0;
  bool zeroMeanSource = false;
  bool rmsNorm = false;
  int32_t frameShift = 0;
  int32_t windowLength = 0;
  double preEmphCoef = 0.0;
  int32_t freqMin = 0;
  int32_t freqMax = 0;
  int32_t numFilters = 0;
  bool percNorm = false;
  double nonLinearity = 1.0;
  int32_t fftSize = 0;
  arma::Col<double> hammingWindow;
  arma::Col<double> centerFreqs;
  arma::Col<double> preEmphFilter;
  std::shared_ptr<const RealFft> fft;  // length N, made once per bank, shared by its copies
  ChannelWeighting weighting;          // the weights (numFilters x K), also packed for the kernels

  // Scratch of performGTAnalysis without a workspace argument, reused from file to file.
  AnalysisWorkspace ownWorkspace;
};

}  // namespace vantrel
