// Double-double numbers: a real value held as the unevaluated sum hi + lo of
// two doubles with |lo| <= ulp(hi) / 2, about 106 significant bits.
//
// The class statistics are merged in this form: their sums, taken in any
// grouping, agree to about 1e-26 relative or better, so that once rounded to
// double they are almost always the same numbers for every grouping of the
// files into parts (the eigenproblems that use them amplify differences in
// the last bit of a double by many orders of magnitude); only a value that
// close to a midpoint between two doubles can round either way.
//
// The operations are the classic error-free transformations (Knuth's
// two-sum, the fused multiply-add product) with one renormalisation step;
// each result is within a few units of 2^-104 relative of the exact one.
// They rely on IEEE double arithmetic without reassociation (no
// -ffast-math).
#pragma once

#include <cmath>

namespace vantrel {

struct DoubleDouble {
  double hi = 0.0;
  double lo = 0.0;

  DoubleDouble() = default;
  DoubleDouble(double value) : hi(value) {}  // NOLINT: widening, as for double
  DoubleDouble(double high, double low) : hi(high), lo(low) {}

  long double toLongDouble() const { return static_cast<long double>(hi) + lo; }
};

namespace dd {

// s + e == a + b exactly.
inline DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// The same for |a| >= |b| (or a == 0).
inline DoubleDouble quickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

}  // namespace dd

inline DoubleDouble operator+(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = dd::twoSum(a.hi, b.hi);
  const DoubleDouble t = dd::twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = dd::quickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return dd::quickTwoSum(s.hi, s.lo);
}

// A double-double plus a double: one error-free sum less.
inline DoubleDouble operator+(DoubleDouble a, double b) {
  DoubleDouble s = dd::twoSum(a.hi, b);
  s.lo += a.lo;
  return dd::quickTwoSum(s.hi, s.lo);
}

inline DoubleDouble operator-(DoubleDouble a) { return {-a.hi, -a.lo}; }
inline DoubleDouble operator-(DoubleDouble a, DoubleDouble b) { return a + (-b); }

inline DoubleDouble operator*(DoubleDouble a, DoubleDouble b) {
  const double p = a.hi * b.hi;
  double e = std::fma(a.hi, b.hi, -p);  // a.hi b.hi - p exactly
  e += a.hi * b.lo + a.lo * b.hi;
  return dd::quickTwoSum(p, e);
}

// Long division: three quotient digits, each from the remainder so far.
inline DoubleDouble operator/(DoubleDouble a, DoubleDouble b) {
  const double q1 = a.hi / b.hi;
  DoubleDouble r = a - b * DoubleDouble(q1);
  const double q2 = r.hi / b.hi;
  r = r - b * DoubleDouble(q2);
  const double q3 = r.hi / b.hi;
  return dd::quickTwoSum(q1, q2) + DoubleDouble(q3);
}

inline DoubleDouble& operator+=(DoubleDouble& a, DoubleDouble b) { return a = a + b; }

}  // namespace vantrel
