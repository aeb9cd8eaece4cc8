#include "reduction/Minimize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "base/Progress.h"

namespace vantrel {

namespace {

// Line-search constants.
constexpr double kInt = 0.1;     // new points stay this fraction of the bracket away from its ends
constexpr double kExt = 3.0;     // extrapolate at most to 3 times the current step
constexpr double kMax = 20.0;    // function evaluations per line search
constexpr double kRatio = 10.0;  // largest growth of the initial step between line searches
constexpr double kSig = 0.1;     // slope bound of the acceptance test (Wolfe-Powell)
constexpr double kRho = kSig / 2.0;  // sufficient-decrease fraction

constexpr double kRealMin = std::numeric_limits<double>::min();  // smallest normalised double
constexpr double kRealMax = std::numeric_limits<double>::max();

bool isNonFinite(double v) { return std::isnan(v) || std::fabs(v) > kRealMax; }

// True when the value or any gradient element is NaN or infinite.
bool evaluationFailed(double value, const arma::Col<double>& gradient) {
  if (isNonFinite(value)) return true;
  for (const double g : gradient)
    if (isNonFinite(g)) return true;
  return false;
}

// "\r<caption> <i:4>, Value <f:15>" with 8 significant digits in the default
// notation. Formatted apart from std::cout so that no other stream flag of
// the caller changes the line; the precision of std::cout is set to 8 and
// left so, as the rest of the run expects.
void printProgress(const std::string& caption, int i, double value) {
  std::ostringstream line;
  line.precision(8);
  line << '\r' << caption << ' ' << std::setw(4) << i << ", Value " << std::setw(15) << value;
  std::cout.precision(8);  // also under -q: later numbers print alike
  if (!progressShown()) return;
  std::cout << line.str();
  std::cout.flush();
}

}  // namespace

arma::Col<double> minimize(const Objective& f, const arma::Col<double>& x0, int length) {
  arma::Col<double> X = x0;
  const std::string caption = length > 0 ? "Linesearch" : "Function evaluation";
  const long long absLength = std::llabs(static_cast<long long>(length));
  int i = length < 0 ? 1 : 0;
  bool failedBefore = false;
  double x4 = 0.0, f4 = 0.0, d4 = 0.0;

  double f0 = 0.0;
  arma::Col<double> df0;
  f.evaluate(X, f0, df0);
  arma::Col<double> s = -df0;
  double d0 = -arma::dot(s, s);
  std::cout << "Performing optimization ..." << std::endl;
  double x3 = 1.0 / (1.0 - d0);

  arma::Col<double> X0, dF0, df3, trial;
  double F0 = 0.0;
  while (i < absLength) {
    if (length > 0) ++i;
    X0 = X;
    F0 = f0;
    dF0 = df0;
    // In double: -length overflows an int for the most negative length.
    double M = length > 0 ? kMax : std::min(kMax, -static_cast<double>(length) - i);

    double x2 = 0.0, f2 = 0.0, d2 = 0.0, f3 = 0.0, d3 = 0.0;
    // Extrapolation; the cubic fits use the origin of the line (0, f0, d0)
    // as their second point.
    while (true) {
      x2 = 0.0;
      f2 = f0;
      d2 = d0;
      f3 = f0;
      df3 = df0;
      bool success = false;
      while (!success && M > 0) {
        M -= 1.0;
        if (length < 0) ++i;
        trial = X + x3 * s;
        f.evaluate(trial, f3, df3);
        if (evaluationFailed(f3, df3)) {
          x3 = (x2 + x3) / 2.0;  // bisect towards the origin and try again
        } else {
          success = true;
        }
      }
      if (f3 < F0) {
        X0 = X + x3 * s;
        F0 = f3;
        dF0 = df3;
      }
      d3 = arma::dot(df3, s);
      if (d3 > kSig * d0 || f3 > f0 + x3 * kRho * d0 || M == 0) break;

      const double A = 6.0 * (f0 - f3) + 3.0 * (d3 + d0) * x3;
      const double B = 3.0 * (f3 - f0) - (2.0 * d0 + d3) * x3;
      const double next = -d0 * x3 * x3 / (B + std::sqrt(B * B - A * d0 * x3));
      if (std::isnan(next) || std::isinf(next) || next < 0) {
        x3 = x3 * kExt;  // no usable extrapolation: take the largest step
      } else if (next > x3 * kExt) {
        x3 = x3 * kExt;
      } else {
        x3 = std::max(next, x3 + kInt * x3);
      }
    }

    // Interpolation between point 2 and point 4 until the Wolfe-Powell
    // conditions hold or the evaluations of this line search are used up.
    while ((std::fabs(d3) > -kSig * d0 || f3 > f0 + x3 * kRho * d0) && M > 0) {
      if (d3 > 0 || f3 > f0 + x3 * kRho * d0) {
        x4 = x3;
        f4 = f3;
        d4 = d3;
      } else {
        x2 = x3;
        f2 = f3;
        d2 = d3;
      }
      const double width = x4 - x2;
      double next;
      if (f4 > f0) {
        next = x2 - (0.5 * d2 * width * width) / (f4 - f2 - d2 * width);  // quadratic fit
      } else {
        const double A = 6.0 * (f2 - f4) / width + 3.0 * (d4 + d2);  // cubic fit
        const double B = 3.0 * (f4 - f2) - (2.0 * d2 + d4) * width;
        next = x2 + (std::sqrt(B * B - A * d2 * width * width) - B) / A;
      }
      if (std::isnan(next) || std::isinf(next)) next = (x2 + x4) * 0.5;
      x3 = std::max(x2 + kInt * width, std::min(next, x4 - kInt * width));
      trial = X + x3 * s;
      f.evaluate(trial, f3, df3);
      if (f3 < F0) {
        X0 = trial;
        F0 = f3;
        dF0 = df3;
      }
      d3 = arma::dot(df3, s);
      if (length < 0) ++i;
      M -= 1.0;
    }

    if (std::fabs(d3) < -kSig * d0 && f3 < f0 + x3 * kRho * d0) {
      // Line search succeeded.
      X = X + x3 * s;
      f0 = f3;
      printProgress(caption, i, f0);
      // Polak-Ribiere direction, with the previous gradient df0.
      s = ((arma::dot(df3, df3) - arma::dot(df0, df3)) / arma::dot(df0, df0)) * s - df3;
      df0 = df3;
      const double d0old = d0;
      d0 = arma::dot(df0, s);
      if (d0 > 0) {  // not a descent direction: restart along the negative gradient
        s = -df0;
        d0 = -arma::dot(s, s);
      }
      x3 = x3 * std::min(kRatio, d0old / (d0 - kRealMin));
      failedBefore = false;
    } else {
      // Line search failed: go back to the best point met.
      X = X0;
      f0 = F0;
      df0 = dF0;
      if (failedBefore || i > absLength) break;
      s = -df0;
      d0 = -arma::dot(s, s);
      x3 = 1.0 / (1.0 - d0);
      failedBefore = true;
    }
  }
  if (progressShown()) std::cout << std::endl;  // ends the last record's line
  return X;
}

}  // namespace vantrel
