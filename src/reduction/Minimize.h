// Nonlinear conjugate-gradient minimiser (Polak-Ribiere directions) with a
// line search that extrapolates with cubic fits, interpolates with quadratic
// or cubic fits and accepts a step under the Wolfe-Powell conditions.
#pragma once

#include <armadillo>
#include <vector>

namespace vantrel {

// Objective: sets value and gradient (same length as x) at x. `data` is the
// minimiser's own copy of the extra arguments, handed to every call.
using ObjectiveFunction = void (*)(const arma::Col<double>& x, double& value,
                                   arma::Col<double>& gradient,
                                   std::vector<arma::Mat<double>>& data);

// Minimises f starting from x0; X receives the best point found.
//   length > 0: at most `length` line searches;
//   length < 0: at most -length function evaluations (the first included);
//   length = 0: one evaluation, no line search.
// Prints "Performing optimization ...", then one progress line per accepted
// line search ("\r<caption> <i>, Value <f>", rewritten in place, precision 8
// on std::cout, which stays in force), then a line end.
// A non-finite value or gradient met while extrapolating halves the trial
// step; two failed line searches in a row end the run early.
void minimize(const arma::Col<double>& x0, ObjectiveFunction f, int length, arma::Col<double>& X,
              std::vector<arma::Mat<double>> data);

}  // namespace vantrel
