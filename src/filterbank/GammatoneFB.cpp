#include "filterbank/GammatoneFB.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "audio/ArraySource.h"
#include "base/CpuVersions.h"
#include "base/Errors.h"
#include "base/MemoryAdvice.h"
#include "filterbank/FilterbankSettings.h"
#include "filterbank/SignalStatistics.h"
#include "filterbank/SimdKernels.h"

namespace vantrel {

// The imaginary unit.
const std::complex<double> I1(0.0, 1.0);

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// ERB(f) = f / 9.26449 + 24.7 Hz; the ERB-rate scale is ln(f + 9.26449 * 24.7).
constexpr double kErbDivisor = 9.26449;
constexpr double kErbMinimum = 24.7;
constexpr double kErbOffset = 228.832903;
constexpr double kBandwidthFactor = 1.019;  // B = 2 pi * 1.019 * ERB
// sqrt(3 + 2^(3/2)), sqrt(3 - 2^(3/2)) and twice each: the zeros and gain factors of the four
// second-order sections of a fourth-order gammatone filter.
constexpr double kSqrtPlus = 2.414213562373095;
constexpr double kSqrtMinus = 0.4142135623730948;
constexpr double kTwoSqrtPlus = 4.82842712474619;
constexpr double kTwoSqrtMinus = 0.8284271247461896;

// Peak value the signal is scaled to before anything else: the full scale of 16-bit audio, so
// that the later steps see the same range whatever the file format was.
constexpr double kPeakScale = SignalStatistics::kScaledPeak;
// Percentile normalisation: frame sums sorted ascending, the one at index round(0.95 F) is q;
// values become v / q * 1e15. The index is intended to reach the largest sum for F <= 30.
constexpr double kPercentile = 0.95;
constexpr double kPercentileTarget = GammatoneFB::kPercentileTarget;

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

// The normalisation of the samples a frame reads, in place: x = s / peak * 32768, then minus
// the mean (when subtracted), then divided by the RMS (when scaled).
VANTREL_CPU_BODY void normaliseSamplesBody(double* x, std::size_t n, double peak, double mean,
                                           double rms, bool zeroMean, bool rmsNorm) {
  for (std::size_t i = 0; i < n; ++i) {
    double v = x[i] / peak * kPeakScale;
    if (zeroMean) v -= mean;
    if (rmsNorm) v = v / rms;
    x[i] = v;
  }
}
VANTREL_CPU_DISPATCH(void, normaliseSamples,
                     (double* x, std::size_t n, double peak, double mean, double rms, bool zeroMean,
                      bool rmsNorm),
                     (x, n, peak, mean, rms, zeroMean, rmsNorm))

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

// D^4 as a complex power: the real fourth power when D is real and positive, otherwise
// exp(4 ln|D|) (cos(4 arg D) + i sin(4 arg D)).
std::complex<double> fourthPower(const std::complex<double>& d) {
  if (d.imag() == 0.0 && d.real() > 0.0) return std::pow(d.real(), 4.0);
  const double rho = std::exp(4.0 * std::log(std::abs(d)));
  const double angle = 4.0 * std::arg(d);
  return std::complex<double>(rho * std::cos(angle), rho * std::sin(angle));
}

std::string describe(const std::string& start, arma::uword value, const std::string& end) {
  std::ostringstream msg;
  msg << start << value << end;
  return msg.str();
}

}  // namespace

GammatoneFB::GammatoneFB() = default;

GammatoneFB::GammatoneFB(const int& sampleRate, const bool& zeroMeanSource, const bool& rmsNorm,
                         const int& targetRateMs, const int& windowSizeMs,
                         const double& preEmphCoef, const int& freqMin, const int& freqMax,
                         const int& numFilters, const bool& percNorm, const double& nonLinearity)
    : sampleRate(sampleRate),
      zeroMeanSource(zeroMeanSource),
      rmsNorm(rmsNorm),
      frameShift(targetRateMs),
      windowLength(windowSizeMs),
      preEmphCoef(preEmphCoef),
      freqMin(freqMin),
      freqMax(freqMax),
      numFilters(numFilters),
      percNorm(percNorm),
      nonLinearity(nonLinearity) {
  // Settings without a meaningful geometry would give a division by zero in the window, an FFT
  // of length 0 or not-a-number weights: refuse them instead.
  const std::string problem =
      filterbankSettingsProblem(sampleRate, targetRateMs, windowSizeMs, preEmphCoef, freqMin,
                                freqMax, numFilters, nonLinearity);
  if (!problem.empty()) throw Error(problem);

  windowLength = static_cast<int32_t>(millisecondsToSamples(windowSizeMs, sampleRate));
  frameShift = static_cast<int32_t>(millisecondsToSamples(targetRateMs, sampleRate));
  fftSize = static_cast<int32_t>(fftLengthFor(windowLength));
  initGammatoneWeights();
  initHammingWindow();
  preEmphFilter = {1.0, -preEmphCoef};
  initFFTW();
}

GammatoneFB::GammatoneFB(const GammatoneFB& other) { *this = other; }

GammatoneFB::GammatoneFB(GammatoneFB&& other) { *this = std::move(other); }

void GammatoneFB::copySettings(const GammatoneFB& other) {
  sampleRate = other.sampleRate;
  zeroMeanSource = other.zeroMeanSource;
  rmsNorm = other.rmsNorm;
  frameShift = other.frameShift;
  windowLength = other.windowLength;
  preEmphCoef = other.preEmphCoef;
  freqMin = other.freqMin;
  freqMax = other.freqMax;
  numFilters = other.numFilters;
  percNorm = other.percNorm;
  nonLinearity = other.nonLinearity;
  fftSize = other.fftSize;
}

GammatoneFB& GammatoneFB::operator=(const GammatoneFB& other) {
  if (this == &other) return *this;
  copySettings(other);
  hammingWindow = other.hammingWindow;
  centerFreqs = other.centerFreqs;
  preEmphFilter = other.preEmphFilter;
  fft = other.fft;
  weighting = other.weighting;
  // The workspace is not part of the bank's state; each object grows its own.
  return *this;
}

GammatoneFB& GammatoneFB::operator=(GammatoneFB&& other) {
  if (this == &other) return *this;
  copySettings(other);
  hammingWindow = std::move(other.hammingWindow);
  centerFreqs = std::move(other.centerFreqs);
  preEmphFilter = std::move(other.preEmphFilter);
  fft = std::move(other.fft);
  weighting = std::move(other.weighting);
  return *this;
}

GammatoneFB::~GammatoneFB() = default;

int GammatoneFB::initGammatoneWeights() {
  const double fs = sampleRate;
  const int N = fftSize;
  const int M = numFilters;
  const arma::uword K = static_cast<arma::uword>(N / 2 + 1);
  const double T = 1.0 / fs;
  const double C = kErbOffset;

  arma::Mat<double> weights(M, K, arma::fill::none);

  // Centre frequencies evenly spaced in ln(f + C), computed from freqMax (i = 0) down to
  // freqMin (i = M - 1), then reversed into ascending order.
  arma::Col<double> descending(M);
  const double logStep = std::log(freqMin + C) - std::log(freqMax + C);
  for (int i = 0; i < M; ++i) {
    descending[i] = std::exp(static_cast<double>(i) * logStep / (M - 1)) * (freqMax + C) - C;
  }
  centerFreqs = arma::reverse(descending);

  // Points of the unit circle at the FFT bins: u_k = exp(i 2 pi k / N).
  std::vector<std::complex<double>> u(K);
  for (arma::uword k = 0; k < K; ++k) {
    u[k] = std::exp(std::complex<double>(static_cast<double>(k), 0.0) * (kTwoPi * I1) /
                    static_cast<double>(N));
  }

  const double sigma[4] = {-kSqrtMinus, kSqrtMinus, -kSqrtPlus, kSqrtPlus};
  const double T4 = (T * T) * (T * T);
  for (int i = 0; i < M; ++i) {
    const double f = centerFreqs[i];
    const double erb = f / kErbDivisor + kErbMinimum;
    const double B = (kTwoPi * erb) * kBandwidthFactor;

    // Fourfold pole pair p, p*.
    const double r = std::exp(-B / fs);
    const double theta = kTwoPi * f / fs;
    const std::complex<double> p = r * std::exp(I1 * theta);
    const std::complex<double> pc = std::conj(p);

    const double c = std::cos(2 * f * kPi * T);
    const double s = std::sin(2 * f * kPi * T);
    const double E = std::exp(B * T);

    // Four real zeros z_j = -A_j / T.
    const double A1 = -(2 * T * c / E + kTwoSqrtPlus * T * s / E) * 0.5;
    const double A2 = -(2 * T * c / E - kTwoSqrtPlus * T * s / E) * 0.5;
    const double A3 = -(2 * T * c / E + kTwoSqrtMinus * T * s / E) * 0.5;
    const double A4 = -(2 * T * c / E - kTwoSqrtMinus * T * s / E) * 0.5;
    const double z1 = -A1 / T;
    const double z2 = -A2 / T;
    const double z3 = -A3 / T;
    const double z4 = -A4 / T;

    // Gain at the centre frequency: |G(s1) G(s2) G(s3) G(s4) / D^4|.
    const std::complex<double> Q = std::exp(I1 * 4.0 * f * kPi * T);
    const std::complex<double> R = std::exp(-B * T + I1 * 2.0 * f * kPi * T);
    std::complex<double> G[4];
    for (int j = 0; j < 4; ++j) G[j] = -2.0 * Q * T + 2.0 * R * T * (c + sigma[j] * s);
    const std::complex<double> D =
        -2.0 / std::exp(2 * B * T) - 2.0 * Q + 2.0 * (1.0 + Q) / std::exp(B * T);
    const double g = std::abs(((G[0] * G[1]) * G[2]) * G[3] / fourthPower(D));

    // |T^4 / g * prod_j (1 - z_j / u) / ((1 - p / u)(1 - p* / u))^4| at every bin; |u| = 1.
    const double scale = T4 / g;
    for (arma::uword k = 0; k < K; ++k) {
      const std::complex<double>& uk = u[k];
      weights.at(i, k) = ((((scale * std::abs(uk - z1)) * std::abs(uk - z2)) * std::abs(uk - z3)) *
                          std::abs(uk - z4)) *
                         std::pow(std::abs((p - uk) * (pc - uk)), -4.0);
    }
  }
  // Guard against settings that slipped past the checks: no weight may be NaN, infinite or
  // negative.
  if (!weights.is_finite() || weights.min() < 0.0) {
    throw Error("the gammatone weights of this filter bank are not finite", Error::kInternal);
  }
  weighting = ChannelWeighting(std::move(weights));
  return 1;
}

int GammatoneFB::initHammingWindow() {
  // Symmetric Hamming window: w[i] = 0.54 - 0.46 cos(2 pi i / (L - 1)), both ends 0.08.
  const int L = windowLength;
  hammingWindow.zeros(L);
  for (int i = 0; i < L; ++i) {
    hammingWindow[i] = 0.54 - 0.46 * std::cos(static_cast<double>(i) * kTwoPi / (L - 1));
  }
  return 1;
}

int GammatoneFB::initFFTW() {
  // One plan for the life of the bank (and its copies); each analysis executes it on the
  // buffers of its workspace.
  fft = std::make_shared<const RealFft>(fftSize);
  return 1;
}

int GammatoneFB::performGTAnalysis(arma::Col<double>* signal, arma::Mat<double>& out) {
  return reportInternalErrors("performGTAnalysis", [&]() -> int {
    if (signal == nullptr) throw Error("no signal was given to the analysis", Error::kInternal);
    ArraySource source(signal->memptr(), signal->n_elem);
    return analyse(source, out, ownWorkspace);
  });
}

int GammatoneFB::performGTAnalysis(const arma::Col<double>& signal, arma::Mat<double>& out,
                                   AnalysisWorkspace& workspace) const {
  return reportInternalErrors("performGTAnalysis", [&]() -> int {
    ArraySource source(signal.memptr(), signal.n_elem);
    return analyse(source, out, workspace);
  });
}

int GammatoneFB::performGTAnalysis(SampleSource& source, arma::Mat<double>& out,
                                   AnalysisWorkspace& workspace) const {
  return reportInternalErrors("performGTAnalysis",
                              [&]() -> int { return analyse(source, out, workspace); });
}

arma::uword GammatoneFB::framesFor(arma::uword samples) const {
  // Full convolution with the two-tap filter makes the signal one sample longer.
  const arma::uword len = preEmphCoef != 0.0 ? samples + 1 : samples;
  const auto L = static_cast<arma::uword>(windowLength);
  if (frameShift < 1 || len < L) return 0;
  return 1 + static_cast<arma::uword>(std::floor(static_cast<double>(len - L) / frameShift));
}

namespace {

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

int GammatoneFB::analyse(SampleSource& source, arma::Mat<double>& out,
                         AnalysisWorkspace& work) const {
  MatrixSink sink(out, static_cast<arma::uword>(numFilters));
  analyseInBlocks(source, work, sink);
  try {
    normaliseAndCompress(out, work);
  } catch (const std::bad_alloc&) {
    throw outOfMemory(work);
  }
  return 1;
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
  if (fftSize < 2 || windowLength < 2 || frameShift < 1 || weighting.channels() < 1 ||
      fft == nullptr) {
    throw Error("the filter bank is not set up", Error::kInternal);
  }
  // First reading: count, peak, mean and RMS.
  SignalStatistics& stats = work.statistics();
  std::vector<double>& buffer = work.signal();
  buffer.resize(kReadSamples + static_cast<std::size_t>(windowLength) + 1);
  stats.reset();
  source.rewind();
  for (std::size_t got; (got = source.read(buffer.data(), kReadSamples)) > 0;) {
    stats.add(buffer.data(), got);
  }
  stats.finish();

  const arma::uword n = stats.count();
  const arma::uword L = static_cast<arma::uword>(windowLength);
  if (n == 0) throw Error("signal is empty (no samples)");
  // Full convolution with the two-tap filter makes the signal one sample longer.
  const arma::uword len = preEmphCoef != 0.0 ? n + 1 : n;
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
  if (percNorm && std::round(kPercentile * numFrames) >= numFrames) {
    throw Error(describe("signal of ", numFrames,
                         " frames is too short for the percentile normalisation "
                         "(FB_PERCNORM needs at least 11 frames)"));
  }
  // A NaN or infinite sample would spread to every value of the result.
  if (!stats.finite()) {
    throw Error(describe("signal has a non-finite value at sample ", stats.firstNonFinite(), ""));
  }
  if (stats.peak() == 0.0)
    throw Error(describe("signal is silent: all ", n, " samples are zero"));
  if (zeroMeanSource && rmsNorm && (stats.constant() || !(stats.scaledCentredRms() > 0.0))) {
    throw Error("signal is constant: nothing is left after mean removal to scale to unit RMS");
  }
  return numFrames;
}

void GammatoneFB::analyseFrames(SampleSource& source, arma::uword numFrames, FrameSink& sink,
                                AnalysisWorkspace& work) const {
  const SignalStatistics& stats = work.statistics();
  const std::size_t n = stats.count();
  const std::size_t L = static_cast<std::size_t>(windowLength);
  const std::size_t S = static_cast<std::size_t>(frameShift);
  const std::size_t K = static_cast<std::size_t>(fftSize / 2 + 1);
  work.prepare(fftSize, windowLength, kBlockFrames);
  arma::Mat<double>& magBlock = work.magnitudes();
  double* in = work.fftInput();
  fftw_complex* bins = work.fftOutput();

  // Normalisation: x = s / peak * 32768, minus the mean, divided by the RMS of what remains
  // (or of x itself without mean removal). For a constant signal the mean is the one value
  // every x takes, so that x - mean is exactly 0.
  const double peak = stats.peak();
  const double mean =
      stats.constant() ? stats.firstSample() / peak * kPeakScale : stats.scaledMean();
  const double rms = zeroMeanSource ? stats.scaledCentredRms() : stats.scaledRms();
  const bool preEmphasis = preEmphCoef != 0.0;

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
      normaliseSamples(buf + filled, got, peak, mean, rms, zeroMeanSource, rmsNorm);
      filled += got;
    }
  };

  // The channel values of a frame are e = (1/N) W m (W: numFilters x K weights, m: magnitude
  // spectrum). Instead of one matrix-vector product per frame, the magnitude spectra of a block
  // of frames are gathered as the columns of magBlock and the weighting writes the block's rows
  // where the sink wants them (ChannelWeighting). Only the order of the K additions per value differs
  // from the per-frame product (agreement to about 1e-15 relative).
  const double scale = 1.0 / fftSize;
  for (arma::uword first = 0; first < numFrames; first += kBlockFrames) {
    const arma::uword count = std::min(kBlockFrames, numFrames - first);
    for (arma::uword j = 0; j < count; ++j) {
      const std::size_t start = (first + j) * S;
      ensure(preEmphasis && start > 0 ? start - 1 : start, std::min(start + L, n));
      windowedFrame(buf, base, n, start, L, hammingWindow.memptr(), preEmphasis, preEmphFilter[0],
                    preEmphFilter[1], in);
      fft->execute(in, bins);
      magnitudes(bins, K, magBlock.colptr(j));
    }
    arma::uword ld = 0;
    double* rows = sink.rowsFor(first, count, ld);
    weighting.apply(magBlock.memptr(), K, count, scale, rows, ld);
    sink.written(first, count);
  }
}

void GammatoneFB::addFrameSums(const double* p, arma::uword ld, arma::uword count,
                               arma::uword channels, double* sums) {
  for (arma::uword c = 0; c < channels; ++c) {
    const double* column = p + c * ld;
    for (arma::uword f = 0; f < count; ++f) sums[f] += column[f];
  }
}

double GammatoneFB::percentileOf(std::vector<double>& sums) {
  const arma::uword F = sums.size();
  for (arma::uword f = 0; f < F; ++f) {
    if (!std::isfinite(sums[f])) {
      throw Error(describe("analysis gave a non-finite frame sum in frame ", f, ""));
    }
  }
  const arma::uword index = static_cast<arma::uword>(std::round(kPercentile * F));
  std::nth_element(sums.begin(), sums.begin() + index, sums.end());
  const double q = sums[index];
  if (!(q > 0.0)) {
    std::ostringstream msg;
    msg << "percentile normalisation impossible: the frame sum at sorted index " << index
        << " of " << F << " is zero";
    throw Error(msg.str());
  }
  return q;
}

void GammatoneFB::compressUnscaled(double* v, std::size_t n) const {
  simd::powerLaw(v, n, 1.0, 1.0, nonLinearity);
}

double GammatoneFB::percentileFactor(double q) const {
  double factor = 1.0;
  if (percNorm) simd::powerLaw(&factor, 1, q, kPercentileTarget, nonLinearity);
  return factor;
}

void GammatoneFB::normaliseAndCompress(arma::Mat<double>& out, AnalysisWorkspace& work) const {
  const arma::uword F = out.n_rows;
  const arma::uword M = out.n_cols;
  double q = 1.0;
  if (percNorm) {
    // Frame sums over the channels, added in channel order.
    std::vector<double>& rowSums = work.frameSums();
    rowSums.assign(F, 0.0);
    addFrameSums(out.memptr(), F, F, M, rowSums.data());
    q = percentileOf(rowSums);
  }

  // v = (v / q * 1e15)^p with percentile normalisation, else v^p (v / 1 * 1 is v exactly).
  simd::powerLaw(out.memptr(), out.n_elem, q, percNorm ? kPercentileTarget : 1.0, nonLinearity);
  if (!out.is_finite()) {
    throw Error("analysis gave values too large to represent (non-finite TF values)");
  }
}

}  // namespace vantrel
