// Random IIFs (the draw sequence is described in RandomIifGenerator.h).
#include "iif/RandomIifGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"

namespace vantrel {
namespace {

std::string formatValue(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// True when v is finite and its truncation fits a 32-bit integer.
bool fitsInt32(double v) {
  return std::isfinite(v) && std::trunc(v) >= std::numeric_limits<int32_t>::min() &&
         std::trunc(v) <= std::numeric_limits<int32_t>::max();
}

void checkValues(const arma::Col<double>& values, const std::string& key, const char* what,
                 double smallest) {
  for (const double v : values) {
    if (!fitsInt32(v)) {
      fatal(kExitError,
            "[ERROR] " + key + ": " + what + " " + formatValue(v) + " is not a usable number\n");
    }
    if (std::trunc(v) < smallest) {
      fatal(kExitError, "[ERROR] " + key + ": " + what + " " + formatValue(v) + " is below " +
                            formatValue(smallest) + " after dropping its fraction\n");
    }
  }
}

// Largest integer part of a selection order (IIFSEL_ORDERS).
constexpr int kMaxSelectionOrder = 64;

// The C library's random() generator (TYPE_3, 128 bytes of state, as
// rand() and srand() use it) in a state of its own.
class RandomSequence {
 public:
  RandomSequence() { initstate_r(1, state_, sizeof state_, &data_); }
  void seed(unsigned seed) { srandom_r(seed, &data_); }
  int next() {
    int32_t value = 0;
    random_r(&data_, &value);
    return value;
  }

 private:
  char state_[128] = {};
  random_data data_ = {};
};

// The calling thread's sequence: the selection draws on one thread only.
RandomSequence& randomSequence() {
  thread_local RandomSequence sequence;
  return sequence;
}

// Position rand() mod n of a list of n > 0 entries.
arma::uword drawIndex(arma::uword n) {
  return static_cast<arma::uword>(randomSequence().next()) % n;
}

}  // namespace

void check(const RandomIifRanges& ranges) {
  const arma::Col<double>& orders = ranges.orders;
  const int numChannels = ranges.numChannels;
  const arma::Col<double>& windowLengths = ranges.windowLengths;
  const arma::Col<double>& timeOffsets = ranges.timeOffsets;
  if (orders.is_empty()) fatal(kExitError, "[ERROR] IIFSEL_ORDERS holds no order\n");
  checkValues(orders, "IIFSEL_ORDERS", "order", 1.0);
  // An order gamma runs ceil(gamma) exponent units, whose sum is the IIF's 32-bit order.
  for (const double v : orders) {
    if (std::ceil(v) > std::numeric_limits<int32_t>::max()) {
      fatal(kExitError,
            "[ERROR] IIFSEL_ORDERS: order " + formatValue(v) + " is not a usable number\n");
    }
  }
  // A draw runs one step per exponent unit: an order of 2^31 - 1 would run
  // for ever, and an IIF of order 64 is already far beyond any use.
  for (const double v : orders) {
    if (std::trunc(v) > kMaxSelectionOrder) {
      std::ostringstream value;
      value.precision(15);
      value << v;
      fatal(kExitError, "[ERROR] IIFSEL_ORDERS: order " + value.str() + " is above " +
                            std::to_string(kMaxSelectionOrder) + " after dropping its fraction\n");
    }
  }
  if (numChannels < 1) {
    fatal(kExitError, "[ERROR] FB_NFILTERS = " + std::to_string(numChannels) +
                          ": random IIFs need at least 1 channel\n");
  }
  if (windowLengths.is_empty()) {
    fatal(kExitError,
          "[ERROR] No window length to draw from: IIFSEL_INTRADIUS_MAX is below "
          "IIFSEL_INTRADIUS_MIN\n");
  }
  checkValues(windowLengths, "IIFSEL_INTRADIUS_MIN", "window length", 0.0);
  if (timeOffsets.is_empty()) fatal(kExitError, "[ERROR] IIFSEL_TEMPOFFSETS holds no offset\n");
  checkValues(timeOffsets, "IIFSEL_TEMPOFFSETS", "offset",
              static_cast<double>(std::numeric_limits<int32_t>::min()));
}

void RandomIifGenerator::seed(unsigned seed) { randomSequence().seed(seed); }

void RandomIifGenerator::seedFromSetting(const std::string& value, const std::string& key) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) {
    seed(static_cast<unsigned>(std::time(nullptr)));
    return;
  }
  const auto last = value.find_last_not_of(" \t");
  const std::string digits = value.substr(first, last - first + 1);
  unsigned long long number = 0;
  bool valid = digits.size() <= 10;
  for (const char ch : digits) {
    valid = valid && ch >= '0' && ch <= '9';
    if (valid) number = number * 10 + static_cast<unsigned>(ch - '0');
  }
  if (!valid || number > std::numeric_limits<unsigned>::max()) {
    fatal(kExitError, "[ERROR] " + key + " = " + value + " is not an integer from 0 to " +
                          std::to_string(std::numeric_limits<unsigned>::max()) + "\n");
  }
  seed(static_cast<unsigned>(number));
}

RandomIifGenerator::RandomIifGenerator(RandomIifRanges ranges) : ranges_(std::move(ranges)) {
  check(ranges_);
}

Iif RandomIifGenerator::draw() const { return draw(1).front(); }

std::vector<Iif> RandomIifGenerator::draw(int count) const {
  if (count < 0) {
    fatal(kExitError, "[INTERNAL ERROR] RandomIifGenerator::draw: cannot draw " +
                          std::to_string(count) + " IIFs\n");
  }
  const arma::Col<double>& orders = ranges_.orders;
  const arma::Col<double>& windowLengths = ranges_.windowLengths;
  const arma::Col<double>& timeOffsets = ranges_.timeOffsets;
  const auto C = static_cast<arma::uword>(ranges_.numChannels);
  // The channels drawn for the current IIF, ascending, with their exponent units and offset
  // (the last draw for a channel wins). Only drawn channels are held, so a draw costs no
  // memory or time per channel of the filter bank.
  struct Drawn {
    arma::uword channel;
    int32_t exponent;
    double offset;
  };
  std::vector<Drawn> drawn;

  std::vector<Iif> result;
  result.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const double gamma = orders(drawIndex(orders.n_elem));
    const int spread = randomSequence().next() % static_cast<int>(gamma);
    for (int64_t j = 0; gamma > static_cast<double>(j); ++j) {
      if (j <= spread) {
        const arma::uword channel = drawIndex(C);
        const double offset = timeOffsets(drawIndex(timeOffsets.n_elem));
        const auto at =
            std::lower_bound(drawn.begin(), drawn.end(), channel,
                             [](const Drawn& d, arma::uword c) { return d.channel < c; });
        if (at != drawn.end() && at->channel == channel) {
          ++at->exponent;
          at->offset = offset;
        } else {
          drawn.insert(at, Drawn{channel, 1, offset});
        }
      } else {
        // One more unit for a channel already chosen: position rand() mod (number of
        // chosen channels) in ascending channel order.
        ++drawn[drawIndex(drawn.size())].exponent;
      }
    }
    Iif f;
    f.W = static_cast<int32_t>(windowLengths(drawIndex(windowLengths.n_elem)));
    for (const Drawn& d : drawn) {
      IifComponent comp;
      comp.element = static_cast<int32_t>(d.channel);
      comp.exponent = d.exponent;
      comp.offset = static_cast<int32_t>(d.offset);
      f.components.push_back(comp);
    }
    f.updateCaches();
    drawn.clear();
    result.push_back(std::move(f));
  }
  return result;
}

}  // namespace vantrel
