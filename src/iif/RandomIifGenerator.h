// Random IIFs for the feature selection.
//
// Every number comes from one generator (the additive feedback generator of
// the C library's random(), with a state of its own per thread, so that its
// sequence for a seed is that of srand()/rand() and no other code or thread
// can advance it), in a fixed order per IIF: the order gamma (drawn from the
// orders), the spread s = rand() mod trunc(gamma), then one draw per exponent
// unit j = 0, 1, ... while gamma > j (the first s + 1 units each draw a
// channel and its time offset, the others add to a channel already chosen),
// and last the window length. The generator is seeded once (seed or
// seedFromSetting) so that successive draws continue one sequence.
#pragma once

#include <armadillo>
#include <string>
#include <vector>

#include "iif/Iif.h"

namespace vantrel {

// What random IIFs are drawn from. Window lengths and time offsets are used
// with their fraction dropped; an order gamma gives an IIF of order
// ceil(gamma).
struct RandomIifRanges {
  arma::Col<double> orders;         // IIFSEL_ORDERS: orders gamma, 1 <= trunc(gamma) <= 64
  int numChannels = 0;              // FB_NFILTERS: elements drawn from 0..numChannels-1
  arma::Col<double> windowLengths;  // IIFSEL_INTRADIUS_MIN..MAX: window lengths W, channels
  arma::Col<double> timeOffsets;    // IIFSEL_TEMPOFFSETS: time offsets, frames
};

// Refuses ranges that make a draw impossible or give unusable IIFs: an empty
// list, an order below 1 or above 64 (integer part), a negative window
// length, a value that is not finite or does not fit a 32-bit integer, fewer
// than 1 channel. Fatal, "[ERROR] " naming the configuration key and value,
// status 10.
void check(const RandomIifRanges& ranges);

class RandomIifGenerator {
 public:
  // Draws from `ranges` (checked as check() does).
  explicit RandomIifGenerator(RandomIifRanges ranges);

  const RandomIifRanges& ranges() const { return ranges_; }

  // One IIF, its components in ascending element order, its caches set.
  Iif draw() const;
  // `count` IIFs (count >= 0), drawn one after the other.
  std::vector<Iif> draw(int count) const;

  // Seeds the generator of the calling thread. Draws never reseed: the
  // selection seeds once and then continues one random sequence.
  static void seed(unsigned seed);
  // Seeds from a setting: empty = the current time in seconds, otherwise a
  // decimal integer 0..4294967295 (else fatal, naming `key`, status 10).
  static void seedFromSetting(const std::string& value, const std::string& key = "IIFSEL_SEED");

 private:
  RandomIifRanges ranges_;
};

}  // namespace vantrel
