// FFT-based gammatone filter bank: mono samples in, TF matrix out.
//
// Frame geometry (FilterbankOptions: fs = sampling rate in Hz, times in ms):
//   window L = round(windowMs / 1000.0 * fs) samples, shift S = round(frameShiftMs / 1000.0 * fs)
//   samples (halves away from zero), FFT length N = 2^ceil(ln(2L) / ln 2), the smallest power
//   of two >= 2L, so every frame is zero-padded to at least twice its length; K = N/2 + 1 bins.
// Channels: `channels` fourth-order gammatone filters (FilterDesign.h) with centre frequencies
//   evenly spaced on the ERB-rate scale from freqMinHz to freqMaxHz, both included; the weights
//   (channels x K, getWeights) hold each filter's magnitude response at the FFT bins, divided by
//   its gain at the centre frequency.
// TF matrix: frames x channels, channels in ascending centre frequency, values pow(v, power) of
//   the non-negative weighted magnitudes v (optionally percentile-normalised, Normalisation.h).
//   Frame f covers samples f*S ... f*S + L - 1 of the processed signal.
// Threads: the analysis with a workspace argument changes nothing in the bank, so any number of
//   threads may analyse with one bank at once, each with its own AnalysisWorkspace (the bank's
//   FFT plan is made once and only executed). The analysis without one uses the bank's own
//   workspace: one at a time per object.
//
// The set-up and copies are in GammatoneFB.cpp, the frame analysis (reading, framing, FFT,
// weighting) in FrameAnalysis.cpp, the normalisations in Normalisation.cpp.
#pragma once

#include <armadillo>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/SampleSource.h"
#include "filterbank/AnalysisWorkspace.h"
#include "filterbank/ChannelWeighting.h"
#include "filterbank/FilterbankOptions.h"
#include "filterbank/RealFft.h"

namespace vantrel {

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

  // Empty bank, fit only to be assigned to.
  GammatoneFB();
  // Sets the bank up: geometry, window, pre-emphasis taps, centre frequencies, weights and the
  // FFT plan. Throws vantrel::Error with the reason of problemWith(options) for settings that
  // check() refuses, so that no object with meaningless geometry or non-finite weights exists.
  explicit GammatoneFB(const FilterbankOptions& options);
  // A bank for the analysis of a signal as if every frequency in it were scaled by 1 / `scale`
  // (scale > 0): the centre frequencies and bandwidths (ERBs) of the bank of `options` are
  // multiplied by `scale`, and a centre frequency that comes out above half the sampling rate is
  // set to half the sampling rate (the signal holds nothing beyond it). Frame geometry, window
  // and everything after the weighting are those of `options`.
  GammatoneFB(const FilterbankOptions& options, double scale);
  GammatoneFB(const GammatoneFB& other);
  GammatoneFB(GammatoneFB&& other);
  // Copies settings, window, weights and filter; the FFT plan, which never changes, is
  // shared. The scratch memory of the analysis is not copied.
  GammatoneFB& operator=(const GammatoneFB& other);
  // Takes over settings, window, weights, filter and plan; `other` is left fit only to be
  // assigned to or destroyed.
  GammatoneFB& operator=(GammatoneFB&& other);
  ~GammatoneFB();

  // Analyses one signal (read only) into `out` (frames x channels, previous content
  // discarded). A signal that cannot be analysed (empty, non-finite samples, all zero,
  // constant after mean removal with RMS normalisation, shorter than one window, too few
  // frames for the percentile normalisation, zero percentile) throws vantrel::Error with the
  // reason; `out` is then not a TF matrix. Uses the bank's own workspace, so one bank serves
  // one such analysis at a time.
  void analyse(const arma::Col<double>& signal, arma::Mat<double>& out);
  // The same with the caller's workspace; changes nothing in the bank, so any number of
  // threads may run it on one bank at once, each with its own workspace.
  void analyse(const arma::Col<double>& signal, arma::Mat<double>& out,
               AnalysisWorkspace& workspace) const;
  // The same for a signal read from `source` in pieces, twice (peak, mean and RMS first, then
  // the frames), so that the samples are never held whole; the result is that of the
  // signal's samples in a vector.
  void analyse(SampleSource& source, arma::Mat<double>& out, AnalysisWorkspace& workspace) const;

  // The analysis of analyse(source, ...) up to the weighted magnitudes, frames handed to
  // `sink` block after block in order: neither percentile-normalised nor compressed (see
  // compressUnscaled and percentileFactor, and addFrameSums and percentileOf in
  // Normalisation.h). The same checks of the signal, which throw before `sink` sees anything.
  void analyseInBlocks(SampleSource& source, AnalysisWorkspace& workspace, FrameSink& sink) const;
  // The weighted magnitudes of one frame (channels values to out[0 .. channels-1]) from
  // normalised samples held by the caller: x[t] at buf[t - base], the signal n samples long,
  // the frame starting at sample `start` (it reads x[start - 1] too with pre-emphasis, when
  // start > 0). Pre-emphasis, window, FFT and weighting as in analyse(), one frame at a time,
  // so that a frame's values never depend on the frames computed with it. Neither
  // percentile-normalised nor compressed.
  void analyseFrame(const double* buf, std::size_t base, std::size_t n, std::size_t start,
                    AnalysisWorkspace& workspace, double* out) const;
  // The power law alone, v^p, in place.
  void compressUnscaled(double* v, std::size_t n) const;
  // (1 / q * 1e15)^p with percentile normalisation, else 1: a TF value of the analysis is this
  // factor times the compressed weighted magnitude (up to rounding).
  double percentileFactor(double q) const;
  bool isPercentileNormalised() const { return options_.percentileNorm; }

  const FilterbankOptions& options() const { return options_; }
  int getSampleRate() const { return options_.sampleRateHz; }
  // Rows of the TF matrix of a signal of `samples` samples: 1 + floor((len - window) / shift),
  // len the length after pre-emphasis; 0 when the signal is shorter than one window (the
  // analysis refuses it).
  arma::uword framesFor(arma::uword samples) const;
  int getFrameShift() const { return frameShiftSamples_; }  // samples
  int getWindowLength() const { return windowSamples_; }    // samples
  int getFFTSize() const { return fftLength_; }
  int getNumFilters() const { return options_.channels; }
  const arma::Col<double>& getCenterFreqs() const { return centreFrequenciesHz_; }  // ascending
  const arma::Mat<double>& getWeights() const { return weighting_.weights(); }      // channels x K
  const arma::Col<double>& getHammingWindow() const { return window_; }
  const arma::Col<double>& getPreEmphFilter() const { return preEmphasisTaps_; }  // (1, -a)

 private:
  // The analysis of every public analyse(), without the internal-error report.
  void analyseUnguarded(SampleSource& source, arma::Mat<double>& out,
                        AnalysisWorkspace& work) const;
  // First reading of the source: count, peak, mean and RMS, and the checks of the signal.
  // Returns the number of frames.
  arma::uword readStatistics(SampleSource& source, AnalysisWorkspace& work) const;
  // Second reading of the source: normalised samples, pre-emphasis and window per frame, FFT
  // and weighting; the weighted magnitudes of all frames to `sink`.
  void analyseFrames(SampleSource& source, arma::uword numFrames, FrameSink& sink,
                     AnalysisWorkspace& work) const;
  // Percentile normalisation and power-law compression, in place.
  void normaliseAndCompress(arma::Mat<double>& out, AnalysisWorkspace& work) const;

  FilterbankOptions options_;
  // The geometry of options_ in samples and bins (FilterbankOptions::windowSamples, ...).
  int32_t frameShiftSamples_ = 0;
  int32_t windowSamples_ = 0;
  int32_t fftLength_ = 0;
  arma::Col<double> window_;               // Hamming window, L samples
  arma::Col<double> centreFrequenciesHz_;  // channels, ascending
  arma::Col<double> preEmphasisTaps_;      // (1, -a)
  std::shared_ptr<const RealFft> fft_;     // length N, made once per bank, shared by its copies
  ChannelWeighting weighting_;  // the weights (channels x K), also packed for the kernels

  // Scratch of analyse() without a workspace argument, reused from file to file.
  AnalysisWorkspace ownWorkspace_;
};

}  // namespace vantrel
