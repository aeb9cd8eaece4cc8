#include "filterbank/FilterDesign.h"

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "base/Errors.h"

namespace vantrel {

namespace {

// The imaginary unit.
const std::complex<double> I1(0.0, 1.0);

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

// D^4 as a complex power: the real fourth power when D is real and positive, otherwise
// exp(4 ln|D|) (cos(4 arg D) + i sin(4 arg D)).
std::complex<double> fourthPower(const std::complex<double>& d) {
  if (d.imag() == 0.0 && d.real() > 0.0) return std::pow(d.real(), 4.0);
  const double rho = std::exp(4.0 * std::log(std::abs(d)));
  const double angle = 4.0 * std::arg(d);
  return std::complex<double>(rho * std::cos(angle), rho * std::sin(angle));
}

}  // namespace

arma::Col<double> centreFrequencies(int32_t freqMinHz, int32_t freqMaxHz, int32_t channels) {
  const double C = kErbOffset;
  const int M = channels;
  // Computed from freqMax (i = 0) down to freqMin (i = M - 1), then reversed into ascending
  // order.
  arma::Col<double> descending(M);
  const double logStep = std::log(freqMinHz + C) - std::log(freqMaxHz + C);
  for (int i = 0; i < M; ++i) {
    descending[i] = std::exp(static_cast<double>(i) * logStep / (M - 1)) * (freqMaxHz + C) - C;
  }
  return arma::reverse(descending);
}

arma::Col<double> equivalentRectangularBandwidths(const arma::Col<double>& frequenciesHz) {
  arma::Col<double> erbs(frequenciesHz.n_elem);
  for (arma::uword i = 0; i < frequenciesHz.n_elem; ++i) {
    erbs[i] = frequenciesHz[i] / kErbDivisor + kErbMinimum;
  }
  return erbs;
}

arma::Mat<double> gammatoneWeights(const arma::Col<double>& centreFrequenciesHz,
                                   int32_t sampleRateHz, int32_t fftLength,
                                   const arma::Col<double>* erbsHz) {
  const double fs = sampleRateHz;
  const int N = fftLength;
  const auto M = static_cast<int>(centreFrequenciesHz.n_elem);
  const arma::uword K = static_cast<arma::uword>(N / 2 + 1);
  const double T = 1.0 / fs;

  arma::Mat<double> weights(M, K, arma::fill::none);

  // Points of the unit circle at the FFT bins: u_k = exp(i 2 pi k / N).
  std::vector<std::complex<double>> u(K);
  for (arma::uword k = 0; k < K; ++k) {
    u[k] = std::exp(std::complex<double>(static_cast<double>(k), 0.0) * (kTwoPi * I1) /
                    static_cast<double>(N));
  }

  const double sigma[4] = {-kSqrtMinus, kSqrtMinus, -kSqrtPlus, kSqrtPlus};
  const double T4 = (T * T) * (T * T);
  for (int i = 0; i < M; ++i) {
    const double f = centreFrequenciesHz[i];
    const double erb = erbsHz != nullptr ? (*erbsHz)[i] : f / kErbDivisor + kErbMinimum;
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
  return weights;
}

arma::Col<double> hammingWindow(int32_t windowSamples) {
  const int L = windowSamples;
  arma::Col<double> window(L, arma::fill::zeros);
  for (int i = 0; i < L; ++i) {
    window[i] = 0.54 - 0.46 * std::cos(static_cast<double>(i) * kTwoPi / (L - 1));
  }
  return window;
}

arma::Col<double> preEmphasisFilter(double coefficient) { return {1.0, -coefficient}; }

}  // namespace vantrel
