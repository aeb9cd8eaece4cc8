// The linear relevance measure of a feature matrix (see LinearRelevance.h for
// the formulas; both paths share the same refit code).
#include "iif/IntegrationFeatureFactory.h"
#include "iif/LinearRelevance.h"

namespace vantrel {

void IntegrationFeatureFactory::computeFastLinRelevance(const arma::Mat<double>& X,
                                                        const arma::Mat<double>& Y,
                                                        arma::Col<double>& R, double& s) {
  LinearRelevance(X, Y).compute(R, s);
}

}  // namespace vantrel
