// The frame analysis of GammatoneFB: the two readings of a signal (statistics and checks, then
// frames), framing with pre-emphasis and window, FFT and channel weighting.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <vector>

#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "base/MemoryAdvice.h"
#include "filterbank/GammatoneFB.h"
#include "filterbank/Normalisation.h"
#include "filterbank/SignalStatistics.h"

namespace vantrel {

namespace {

// Peak value the signal is scaled to before anything else (see normaliseSamples).
constexpr double kPeakScale = SignalStatistics::kScaledPeak;

// Samples read from the source at a time.
constexpr std::size_t kReadSamples = 16384;

// Loops compiled for AVX-512, AVX2 and the baseline (VANTREL_CPU_DISPATCH), the version picked
// at run time by the processor or VANTREL_ISA. The filter bank is compiled without contraction
// into fused multiply-adds, so every version performs the same IEEE operations in the same
// order: identical results.

// m[k] = |X[k]| = sqrt(re^2 + im^2) for the K bins of one frame. The values are far from
// overflow and underflow, so the scaling of hypot is not needed.
VANTREL_CPU_BODY void magnitudesBody(const fftw_complex* bins, arma::uword K, double* m) {
  for (arma::uword k = 0; k < K; ++k) {
    const double re = bins[k][0];
    const double im = bins[k][1];
    m[k] = std::sqrt(re * re + im * im);
  }
}
VANTREL_CPU_DISPATCH(void, magnitudes, (const fftw_complex* bins, arma::uword K, double* m),
                     (bins, K, m))

// in[i] = y[start + i] * window[i], i < L, for the pre-emphasised signal y of the n normalised
// samples x (x[t] at buf[t - base]): y[0] = x[0] h0, y[t] = x[t] h0 + x[t-1] h1 for 0 < t < n,
// y[n] = x[n-1] h1 -- the full convolution with the taps (h0, h1) = (1, -a), n + 1 samples.
// With a = 0 (preEmphasis false) y is x itself.
VANTREL_CPU_BODY void windowedFrameBody(const double* buf, std::size_t base, std::size_t n,
                                        std::size_t start, std::size_t L, const double* window,
                                        bool preEmphasis, double h0, double h1, double* in) {
  if (!preEmphasis) {
    const double* x = buf + (start - base);
    for (std::size_t i = 0; i < L; ++i) in[i] = x[i] * window[i];
    return;
  }
  if (start >= 1 && start + L <= n) {
    const double* cur = buf + (start - base);
    const double* prev = cur - 1;
    for (std::size_t i = 0; i < L; ++i) in[i] = (cur[i] * h0 + prev[i] * h1) * window[i];
    return;
  }
  for (std::size_t i = 0; i < L; ++i) {
    const std::size_t t = start + i;
    const double y = t == 0   ? buf[0 - base] * h0
                     : t == n ? buf[n - 1 - base] * h1
                              : buf[t - base] * h0 + buf[t - 1 - base] * h1;
    in[i] = y * window[i];
  }
}
VANTREL_CPU_DISPATCH(void, windowedFrame,
                     (const double* buf, std::size_t base, std::size_t n, std::size_t start,
                      std::size_t L, const double* window, bool preEmphasis, double h0, double h1,
                      double* in),
                     (buf, base, n, start, L, window, preEmphasis, h0, h1, in))

std::string describe(const std::string& start, arma::uword value, const std::string& end) {
  std::ostringstream msg;
  msg << start << value << end;
  return msg.str();
}

// The frames of an analysis into the rows of one matrix (frames x channels).
class MatrixSink : public GammatoneFB::FrameSink {
 public:
  MatrixSink(arma::Mat<double>& out, arma::uword channels) : out_(out), channels_(channels) {}
  void begin(arma::uword frames) override {
    out_.set_size(frames, channels_);
    adviseHugePages(out_);
  }
  double* rowsFor(arma::uword first, arma::uword, arma::uword& ld) override {
    ld = out_.n_rows;
    return out_.memptr() + first;
  }
  void written(arma::uword, arma::uword) override {}

 private:
  arma::Mat<double>& out_;
  arma::uword channels_;
};

OutOfMemoryError outOfMemory(AnalysisWorkspace& work) {
  return OutOfMemoryError(
      describe("not enough memory to analyse a signal of ", work.statistics().count(), " samples"));
}

}  // namespace

void GammatoneFB::analyseUnguarded(SampleSource& source, arma::Mat<double>& out,
                                   AnalysisWorkspace& work) const {
  MatrixSink sink(out, static_cast<arma::uword>(options_.channels));
  analyseInBlocks(source, work, sink);
  try {
    normaliseAndCompress(out, work);
  } catch (const std::bad_alloc&) {
    throw outOfMemory(work);
  }
}

void GammatoneFB::analyseInBlocks(SampleSource& source, AnalysisWorkspace& work,
                                  FrameSink& sink) const {
  try {
    const arma::uword numFrames = readStatistics(source, work);
    sink.begin(numFrames);
    analyseFrames(source, numFrames, sink, work);
  } catch (const std::bad_alloc&) {
    throw outOfMemory(work);
  }
}

arma::uword GammatoneFB::readStatistics(SampleSource& source, AnalysisWorkspace& work) const {
  if (fftLength_ < 2 || windowSamples_ < 2 || frameShiftSamples_ < 1 || weighting_.channels() < 1 ||
      fft_ == nullptr) {
    throw Error("the filter bank is not set up", Error::kInternal);
  }
  // First reading: count, peak, mean and RMS.
  SignalStatistics& stats = work.statistics();
  std::vector<double>& buffer = work.signal();
  buffer.resize(kReadSamples + static_cast<std::size_t>(windowSamples_) + 1);
  stats.reset();
  source.rewind();
  for (std::size_t got; (got = source.read(buffer.data(), kReadSamples)) > 0;) {
    stats.add(buffer.data(), got);
  }
  stats.finish();

  const arma::uword n = stats.count();
  const arma::uword L = static_cast<arma::uword>(windowSamples_);
  if (n == 0) throw Error("signal is empty (no samples)");
  // Full convolution with the two-tap filter makes the signal one sample longer.
  const arma::uword len = options_.preEmphasis != 0.0 ? n + 1 : n;
  if (len < L) {
    std::ostringstream msg;
    msg << "signal of " << n << " samples";
    if (len != n) msg << " (" << len << " after pre-emphasis)";
    msg << " is shorter than one analysis window (" << L << " samples)";
    throw Error(msg.str());
  }
  const arma::uword numFrames = framesFor(n);
  if (numFrames > static_cast<arma::uword>(std::numeric_limits<arma::blas_int>::max())) {
    throw Error(describe("signal gives ", numFrames, " frames, too many for one TF matrix"));
  }
  if (options_.percentileNorm && percentileIndex(numFrames) >= numFrames) {
    throw Error(describe("signal of ", numFrames,
                         " frames is too short for the percentile normalisation "
                         "(FB_PERCNORM needs at least 11 frames)"));
  }
  // A NaN or infinite sample would spread to every value of the result.
  if (!stats.finite()) {
    throw Error(describe("signal has a non-finite value at sample ", stats.firstNonFinite(), ""));
  }
  if (stats.peak() == 0.0) throw Error(describe("signal is silent: all ", n, " samples are zero"));
  if (options_.zeroMeanSource && options_.rmsNorm &&
      (stats.constant() || !(stats.scaledCentredRms() > 0.0))) {
    throw Error("signal is constant: nothing is left after mean removal to scale to unit RMS");
  }
  return numFrames;
}

void GammatoneFB::analyseFrames(SampleSource& source, arma::uword numFrames, FrameSink& sink,
                                AnalysisWorkspace& work) const {
  const SignalStatistics& stats = work.statistics();
  const std::size_t n = stats.count();
  const std::size_t L = static_cast<std::size_t>(windowSamples_);
  const std::size_t S = static_cast<std::size_t>(frameShiftSamples_);
  const std::size_t K = static_cast<std::size_t>(fftLength_ / 2 + 1);
  work.prepare(fftLength_, windowSamples_, kBlockFrames);
  arma::Mat<double>& magBlock = work.magnitudes();
  double* in = work.fftInput();
  fftw_complex* bins = work.fftOutput();

  // Normalisation: x = s / peak * 32768, minus the mean, divided by the RMS of what remains
  // (or of x itself without mean removal). For a constant signal the mean is the one value
  // every x takes, so that x - mean is exactly 0.
  const bool zeroMean = options_.zeroMeanSource;
  const bool rmsNorm = options_.rmsNorm;
  const double peak = stats.peak();
  const double mean =
      stats.constant() ? stats.firstSample() / peak * kPeakScale : stats.scaledMean();
  const double rms = zeroMean ? stats.scaledCentredRms() : stats.scaledRms();
  const bool preEmphasis = options_.preEmphasis != 0.0;

  // Second reading: the normalised samples in a sliding buffer; buf[i] is sample base + i, and
  // `filled` samples are there. A frame starting at sample t needs samples t - 1 (for the
  // pre-emphasis) to t + L - 1.
  std::vector<double>& buffer = work.signal();
  double* buf = buffer.data();
  const std::size_t capacity = buffer.size();
  std::size_t base = 0, filled = 0;
  source.rewind();
  const auto ensure = [&](std::size_t lo, std::size_t hi) {
    if (hi <= base + filled) return;
    if (lo < base + filled) {
      std::copy(buf + (lo - base), buf + filled, buf);
      filled -= lo - base;
      base = lo;
    } else {
      // A frame shift longer than the window: the samples between two frames are skipped.
      base += filled;
      filled = 0;
      while (base < lo) {
        const std::size_t got = source.read(buf, std::min(capacity, lo - base));
        if (got == 0) throw Error("the signal changed between its two readings", Error::kInternal);
        base += got;
      }
    }
    while (base + filled < hi) {
      const std::size_t want = std::min(capacity - filled, n - (base + filled));
      const std::size_t got = want == 0 ? 0 : source.read(buf + filled, want);
      if (got == 0) throw Error("the signal changed between its two readings", Error::kInternal);
      normaliseSamples(buf + filled, got, peak, mean, rms, zeroMean, rmsNorm);
      filled += got;
    }
  };

  // The channel values of a frame are e = (1/N) W m (W: channels x K weights, m: magnitude
  // spectrum). Instead of one matrix-vector product per frame, the magnitude spectra of a block
  // of frames are gathered as the columns of magBlock and the weighting writes the block's rows
  // where the sink wants them (ChannelWeighting). Only the order of the K additions per value
  // differs from the per-frame product (agreement to about 1e-15 relative).
  const double scale = 1.0 / fftLength_;
  for (arma::uword first = 0; first < numFrames; first += kBlockFrames) {
    const arma::uword count = std::min(kBlockFrames, numFrames - first);
    for (arma::uword j = 0; j < count; ++j) {
      const std::size_t start = (first + j) * S;
      ensure(preEmphasis && start > 0 ? start - 1 : start, std::min(start + L, n));
      windowedFrame(buf, base, n, start, L, window_.memptr(), preEmphasis, preEmphasisTaps_[0],
                    preEmphasisTaps_[1], in);
      fft_->execute(in, bins);
      magnitudes(bins, K, magBlock.colptr(j));
    }
    arma::uword ld = 0;
    double* rows = sink.rowsFor(first, count, ld);
    weighting_.apply(magBlock.memptr(), K, count, scale, rows, ld);
    sink.written(first, count);
  }
}

void GammatoneFB::analyseFrame(const double* buf, std::size_t base, std::size_t n,
                               std::size_t start, AnalysisWorkspace& work, double* out) const {
  const std::size_t L = static_cast<std::size_t>(windowSamples_);
  const std::size_t K = static_cast<std::size_t>(fftLength_ / 2 + 1);
  work.prepare(fftLength_, windowSamples_, kBlockFrames);
  double* in = work.fftInput();
  fftw_complex* bins = work.fftOutput();
  windowedFrame(buf, base, n, start, L, window_.memptr(), options_.preEmphasis != 0.0,
                preEmphasisTaps_[0], preEmphasisTaps_[1], in);
  fft_->execute(in, bins);
  double* m = work.magnitudes().colptr(0);
  magnitudes(bins, K, m);
  weighting_.apply(m, K, 1, 1.0 / fftLength_, out, 1);
}

}  // namespace vantrel
