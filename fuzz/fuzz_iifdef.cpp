// IIF definition files: the reader, the channel check, the IIF values (fast
// kernel against the plain formula), deltas, and the write/read round trip.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "iif/Deltas.h"
#include "iif/IifDefinitionFile.h"
#include "iif/IifEvaluator.h"

namespace vantrel::fuzz {
namespace {

// Tests IIF definitions by computing each accepted set twice over: with the evaluator and with a
// slow, direct version of the formula on a small fixed matrix. The set is then written out, read
// back and compared field by field. Each input goes through all of this with and without zero
// padding, because the two modes choose and clamp channel shifts differently. The matrix size here
// is also the channel count that the sets are checked against.
constexpr int kFrames = 9;
constexpr int kChannels = 7;

// A small TF matrix with distinct positive values and one zero (so that
// negative exponents meet a zero value).
arma::Mat<double> smallTF() {
  arma::Mat<double> X(kFrames, kChannels);
  for (int t = 0; t < kFrames; ++t) {
    for (int c = 0; c < kChannels; ++c) X(t, c) = 0.25 + 0.5 * t + 0.3 * c + 0.01 * t * c;
  }
  X(4, 3) = 0.0;
  return X;
}

// value(t) = mean over the kept shifts of (prod_i X(t + m_i, e_i + w)^x_i)^(1/order), frames
// and (without zero padding) channels limited to the matrix.
std::vector<double> plainValues(const arma::Mat<double>& X, const Iif& f, bool zeroPad) {
  std::vector<double> out(X.n_rows, 0.0);
  const int64_t T = X.n_rows;
  const int64_t C = X.n_cols;
  // No components means a column of zeros, without touching the order or the element limits.
  if (f.components.empty()) return out;
  std::vector<int64_t> shifts;
  // With zero padding only shifts that keep every component inside the matrix count. For 7
  // channels, W = 3 and elements from 1 to 5, lo is -1 and hi is 1, so the mean is over 3 shifts
  // instead of 7. With elements inside the matrix and W not negative, lo <= 0 <= hi, so the
  // divisor is at least 1.
  const int64_t lo = zeroPad ? std::max<int64_t>(-int64_t{f.W}, -int64_t{f.minElement}) : -f.W;
  const int64_t hi = zeroPad ? std::min<int64_t>(f.W, C - 1 - f.maxElement) : f.W;
  for (int64_t t = 0; t < T; ++t) {
    double sum = 0.0;
    for (int64_t w = lo; w <= hi; ++w) {
      double product = 0.0;
      for (size_t i = 0; i < f.components.size(); ++i) {
        const IifComponent& c = f.components[i];
        // Frames outside the matrix repeat the edge frame: t = 0 with offset -2 reads frame 0.
        const int64_t frame = std::clamp<int64_t>(t + c.offset, 0, T - 1);
        // Takes effect only without zero padding, where element 6 shifted by 2 reads channel 6
        // again.
        const int64_t channel = std::clamp<int64_t>(c.element + w, 0, C - 1);
        const double p = std::pow(X(frame, channel), static_cast<double>(c.exponent));
        product = i == 0 ? p : product * p;
      }
      // The root is taken per shift, before averaging: values 4 and 9 with exponents 1 and order 2
      // give 6.
      sum += std::pow(product, 1.0 / static_cast<double>(f.order));
    }
    out[t] = sum / static_cast<double>(hi - lo + 1);
  }
  return out;
}

// NaN matches only NaN, and an infinity only the same infinity. Infinities need their own line
// because the tolerance would become infinite too and accept a finite partner. The tolerance is
// relative above 1 and a flat 1e-9 below: 1000 may be off by 1e-6.
bool close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The order of IIFs and of components counts, and the stored element and offset limits must agree
// as well as the components.
bool sameSet(const std::vector<Iif>& a, const std::vector<Iif>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const Iif& x = a[k];
    const Iif& y = b[k];
    if (x.W != y.W || x.order != y.order || x.components.size() != y.components.size() ||
        x.minElement != y.minElement || x.maxElement != y.maxElement ||
        x.minOffset != y.minOffset || x.maxOffset != y.maxOffset) {
      return false;
    }
    for (size_t i = 0; i < x.components.size(); ++i) {
      if (x.components[i].element != y.components[i].element ||
          x.components[i].exponent != y.components[i].exponent ||
          x.components[i].offset != y.components[i].offset) {
        return false;
      }
    }
  }
  return true;
}

void checkSet(const std::string& path, bool zeroPad, const std::string& copy) {
  const IifOptions options{zeroPad};
  IifSetData set;
  if (!returnsOrEndsCleanly(
          [&] {
            set = readIifDefinitionFile(path);
            set.checkForChannels(kChannels, options, path);
          },
          "reading and checking an IIF set")) {
    return;
  }
  const arma::Mat<double> X = smallTF();
  arma::Mat<double> values;
  // The result is not tested here: values left empty fail the size check below, since X has 9
  // rows.
  returnsOrEndsCleanly([&] { IifEvaluator(set, options).compute(X, values); },
                       "IifEvaluator::compute");
  const std::vector<Iif>& iifs = set.iifs();
  if (values.n_rows != X.n_rows || values.n_cols != iifs.size()) fuzzFailure("value matrix size");
  // Only the first 16 IIFs are compared, to bound the work. Zero padding needs no width limit
  // because at most 7 shifts fit the matrix; without it, W = 1000 already means 2001 shifts per
  // frame.
  for (size_t j = 0; j < iifs.size() && j < 16; ++j) {
    // The plain formula walks every shift: only for windows of a bounded width.
    if (!zeroPad && iifs[j].W > 1000) continue;
    const std::vector<double> plain = plainValues(X, iifs[j], zeroPad);
    for (int t = 0; t < kFrames; ++t) {
      if (!close(values(t, j), plain[t])) {
        fuzzFailure("IIF " + std::to_string(j) + " frame " + std::to_string(t) + ": kernel " +
                    std::to_string(values(t, j)) + ", plain formula " + std::to_string(plain[t]));
      }
    }
  }
  // Widens values in place, so it follows the comparison: 5 IIFs become 15 columns.
  appendDeltas(values);
  if (values.n_cols != 3 * iifs.size()) fuzzFailure("delta layout");

  // Written and read again: the same IIFs.
  IifSetData again;
  // If writing or reading ends early, again stays empty and the comparison fails for a set that
  // has IIFs.
  returnsOrEndsCleanly(
      [&] {
        writeIifDefinitionFile(copy, set);
        again = readIifDefinitionFile(copy);
      },
      "IIF definition file round trip");
  if (!sameSet(iifs, again.iifs())) fuzzFailure("round trip changed the set");
}

}  // namespace
}  // namespace vantrel::fuzz

// Both passes read the same memory file, and the second overwrites the copy of the first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel::fuzz;
  static MemoryFile file("iifdef");
  static const std::string copy = scratchPath("iifdef-copy");
  file.assign(data, size);
  checkSet(file.path(), true, copy);
  checkSet(file.path(), false, copy);
  return 0;
}
