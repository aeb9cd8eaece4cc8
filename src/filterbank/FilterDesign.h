// The fixed parts of a gammatone filter bank, computed once when a bank is set up: centre
// frequencies, channel weights at the FFT bins, analysis window and pre-emphasis taps.
#pragma once

#include <armadillo>
#include <cstdint>

namespace vantrel {

// `channels` centre frequencies in Hz, ascending, evenly spaced on the ERB-rate scale
// ln(f + 228.832903) (Glasberg and Moore) from freqMinHz to freqMaxHz, both included. They are
// computed from freqMaxHz down, f_i = exp(i / (M - 1) (ln(fmin + C) - ln(fmax + C))) (fmax + C)
// - C, and then reversed. Needs channels >= 2.
arma::Col<double> centreFrequencies(int32_t freqMinHz, int32_t freqMaxHz, int32_t channels);

// ERB(f) = f / 9.26449 + 24.7 Hz of every frequency.
arma::Col<double> equivalentRectangularBandwidths(const arma::Col<double>& frequenciesHz);

// Channel weights, channels x K (K = fftLength / 2 + 1 bins): the magnitude response of each
// fourth-order gammatone filter (bandwidth 1.019 ERB, ERB(f) = f / 9.26449 + 24.7 Hz), as the
// four-pole-pair digital filter of its impulse-invariant form, at the bin frequencies
// u_k = exp(i 2 pi k / N), divided by its gain at the centre frequency. With `erbsHz` the
// channels take those ERBs (one per channel) in place of ERB(f). Throws vantrel::Error
// (internal) when a weight comes out NaN, infinite or negative.
arma::Mat<double> gammatoneWeights(const arma::Col<double>& centreFrequenciesHz,
                                   int32_t sampleRateHz, int32_t fftLength,
                                   const arma::Col<double>* erbsHz = nullptr);

// Symmetric Hamming window of L >= 2 samples: w[i] = 0.54 - 0.46 cos(2 pi i / (L - 1)), both
// ends 0.08.
arma::Col<double> hammingWindow(int32_t windowSamples);

// The two taps (1, -a) of the pre-emphasis filter y[t] = x[t] - a x[t-1], applied as a full
// convolution (the filtered signal is one sample longer).
arma::Col<double> preEmphasisFilter(double coefficient);

}  // namespace vantrel
