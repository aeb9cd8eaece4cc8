/*
 * Computes the measure once for a whole feature matrix, through a temporary LinearRelevance
 * object.
 */
#include "iif/Relevance.h"

#include "iif/LinearRelevance.h"

namespace vantrel {

void computeLinearRelevance(const arma::Mat<double>& X, const arma::Mat<double>& Y,
                            arma::Col<double>& R, double& s) {
  LinearRelevance(X, Y).compute(R, s);
}

}  // namespace vantrel
