// Configuration and list files: the lines as a configuration (parameter record,
// filter-bank settings check, a filter bank built and run when the settings
// pass, random IIFs from the selection settings) and as a script list.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/Configuration.h"
#include "app/FileList.h"
#include "app/Parameters.h"
#include "filterbank/FilterbankOptions.h"
#include "filterbank/GammatoneFB.h"
#include "iif/RandomIifGenerator.h"

namespace vantrel::fuzz {
namespace {

// Work bounds per input: filter banks and signals beyond them are checked but not run.
constexpr double kMaxWeights = 1 << 18;
constexpr double kMaxFrames = 2000;
// Also used in the frame estimate of checkFilterbank, which has to match the length of the signal.
constexpr arma::uword kSignalSamples = 6000;

// Built once from a fixed formula, so a result depends only on the settings under test. It adds a
// steady sine, a sine of rising frequency and a small repeating step pattern: for i = 1 the last
// is 7919 % 13 = 2, times 0.01.
const arma::Col<double>& testSignal() {
  static const arma::Col<double> signal = [] {
    arma::Col<double> s(kSignalSamples);
    for (arma::uword i = 0; i < s.n_elem; ++i) {
      s[i] = std::sin(0.05 * i) + 0.3 * std::sin(0.31 * i * i / 1000.0) + ((i * 7919) % 13) * 0.01;
    }
    return s;
  }();
  return signal;
}

// Settings with a reported problem only go through check(), which may return or end with a proper
// error. The others are built and run within the work bounds.
void checkFilterbank(const inputparmstruct& p) {
  const FilterbankOptions options = configurationOf(p).features.filterbank;
  if (!problemWith(options).empty()) {
    returnsOrEndsCleanly([&] { check(options); }, "check(FilterbankOptions)");
    return;
  }
  const double window = options.windowSamples();
  const double shift = options.frameShiftSamples();
  // Tested before the bank is constructed, since the limit is on its size: 24 channels pass with
  // up to 10922 bins.
  if (options.bins() * p.fb_nfilters > kMaxWeights) return;
  GammatoneFB bank(options);
  // Estimates the frame count: a window of 320 and a shift of 160 samples give 5681 / 160, about
  // 35, while a shift of 2 gives 2840 and stops here. A window longer than the signal gives a
  // value of 0 or less and goes on to analyse().
  if ((kSignalSamples + 1 - window) / shift > kMaxFrames) return;
  arma::Col<double> signal = testSignal();
  arma::Mat<double> tf;
  CapturedStdout quiet;
  try {
    bank.analyse(signal, tf);
  } catch (const Error& e) {
    if (e.code() == Error::kInternal) fuzzFailure(std::string("internal error: ") + e.what());
    return;  // a signal this bank refuses (too short, ...)
  }
  // Has to come before the value test, because min() throws on an empty matrix.
  if (tf.n_cols != static_cast<arma::uword>(p.fb_nfilters) || tf.n_rows == 0) {
    fuzzFailure("TF matrix size");
  }
  if (!tf.is_finite() || tf.min() < 0.0) fuzzFailure("TF values not finite and non-negative");
}

// Draws a few IIFs from the settings and holds each to the ranges it was drawn from.
void checkRandomIIFs(const inputparmstruct& p) {
  // The difference is taken in 64 bits because a maximum of 2147483647 and a minimum of -1 would
  // overflow an int. The limit also keeps the radius vector below short.
  if (p.iifsel_intradius_max < p.iifsel_intradius_min ||
      int64_t{p.iifsel_intradius_max} - p.iifsel_intradius_min > 1000) {
    return;
  }
  const RandomIifRanges ranges{
      p.iifsel_orders, p.fb_nfilters,
      arma::regspace<arma::Col<double>>(p.iifsel_intradius_min, p.iifsel_intradius_max),
      p.iifsel_tempoffsets};
  if (!returnsOrEndsCleanly([&] { check(ranges); }, "check(RandomIifRanges)")) return;
  // Every exponent unit is one draw: keep the work per input bounded.
  if (p.iifsel_orders.max() > 64) return;
  // Seeding for every input makes the draws independent of earlier inputs, so a stored input fails
  // again when run alone.
  RandomIifGenerator::seed(7);
  const std::vector<Iif> drawn = RandomIifGenerator(ranges).draw(4);
  std::set<int64_t> orders, offsets;
  // Fractional settings are compared the way the generator is expected to use them: orders round
  // up, offsets drop the fraction. An order of 2.3 allows 3, and an offset of -1.7 allows -1.
  for (const double v : p.iifsel_orders) orders.insert(static_cast<int64_t>(std::ceil(v)));
  for (const double v : p.iifsel_tempoffsets) offsets.insert(static_cast<int64_t>(v));
  for (const Iif& f : drawn) {
    if (f.components.empty() || orders.count(f.order) == 0) fuzzFailure("random IIF order");
    if (f.W < p.iifsel_intradius_min || f.W > p.iifsel_intradius_max) fuzzFailure("random W");
    int64_t sum = 0;
    for (size_t i = 0; i < f.components.size(); ++i) {
      const IifComponent& c = f.components[i];
      if (c.element < 0 || c.element >= p.fb_nfilters) fuzzFailure("random element");
      // Strictly ascending, so no channel may occur twice in one IIF.
      if (i > 0 && f.components[i - 1].element >= c.element) fuzzFailure("elements not ascending");
      if (offsets.count(c.offset) == 0) fuzzFailure("random offset");
      sum += c.exponent;
    }
    // Exponents 2 and 1 need order 3.
    if (sum != f.order) fuzzFailure("exponents do not sum to the order");
  }
}

}  // namespace
}  // namespace vantrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  static MemoryFile file("config");
  file.assign(data, size);
  FileList lines;
  if (!returnsOrEndsCleanly([&] { lines = FileList(file.path()); }, "FileList")) return 0;

  inputparmstruct parms;
  // A refusal here skips only the parameter checks; the same lines are still tried as a script
  // list below.
  if (returnsOrEndsCleanly([&] { readParameters(lines, parms); }, "readParameters")) {
    {
      CapturedStdout quiet;
      printParameters(parms, std::cout);
    }
    checkFilterbank(parms);
    checkRandomIIFs(parms);
  }

  FileList inputs, outputs;
  if (returnsOrEndsCleanly([&] { lines.splitColumns(inputs, outputs); }, "splitColumns")) {
    // Inputs and outputs are paired by position, so both lists need the same length.
    if (inputs.size() != outputs.size()) fuzzFailure("script list columns differ in length");
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
      const std::string name = inputs.nextTrimmed(it);
      if (!name.empty() && (name.front() == ' ' || name.back() == '\t')) fuzzFailure("trim");
    }
  }
  return 0;
}
