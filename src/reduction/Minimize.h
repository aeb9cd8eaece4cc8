// Nonlinear conjugate-gradient minimiser (Polak-Ribiere directions) with a
// line search that extrapolates with cubic fits, interpolates with quadratic
// or cubic fits and accepts a step under the Wolfe-Powell conditions.
#pragma once

#include <armadillo>

namespace vantrel {

// A function to minimise: value and gradient at a point.
class Objective {
 public:
  virtual ~Objective() = default;
  // Sets value and gradient (same length as x) at x. A point where the
  // function is not defined gives a non-finite value or gradient.
  virtual void evaluate(const arma::Col<double>& x, double& value,
                        arma::Col<double>& gradient) const = 0;
};

// Minimises f starting from x0 and returns the best point found.
//   length > 0: at most `length` line searches;
//   length < 0: at most -length function evaluations (the first included);
//   length = 0: one evaluation, no line search.
// Prints "Performing optimization ...", then one progress line per accepted
// line search ("\r<caption> <i>, Value <f>", rewritten in place, precision 8
// on std::cout, which stays in force) when progressShown() (base/Progress.h),
// then a line end (also only when shown).
// A non-finite value or gradient met while extrapolating halves the trial
// step; two failed line searches in a row end the run early.
arma::Col<double> minimize(const Objective& f, const arma::Col<double>& x0, int length);

}  // namespace vantrel
