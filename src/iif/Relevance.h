// The linear relevance measure of a feature matrix for the feature
// selection: how well the features, by linear least squares, fit the class
// labels, with every feature and without each one.
#pragma once

#include <armadillo>

namespace vantrel {

// X: n x d features, Y: n x K labels. With X1 = [1, X], G = X1'X1, C = X1'Y:
// s = (nK - trace(pinv(G) C C')) / n and R[j] the same without feature j
// (the formulas and the incremental form in LinearRelevance.h). R is resized
// to d when its size differs. Non-finite feature values are fatal (status 10).
void computeLinearRelevance(const arma::Mat<double>& X, const arma::Mat<double>& Y,
                            arma::Col<double>& R, double& s);

}  // namespace vantrel
