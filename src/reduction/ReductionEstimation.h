// Estimation of the reduction of -R: a projection of the standardised
// features onto d components by PCA or LDA, optionally followed by MLLT.
#pragma once

#include <armadillo>
#include <string>
#include <vector>

#include "reduction/ReductionOptions.h"
#include "stats/ClassStatistics.h"

namespace vantrel {

// Refuses an analysis method other than "PCA" and "LDA" before a single file
// is read: "[SYNTAX] Unknown analysis method: <method>", status 20.
void check(const ReductionOptions& options);

// Refuses (fatal, status 10) a target dimension outside 1 .. D, D being the
// number of components of the feature files; the message names
// IIFRED_TARGETDIM.
void checkTargetDimension(const ReductionOptions& options, arma::uword D);

// The projection T (d x D, d = options.targetDim) of the standardised
// features, from the labelled frames n of each class (K x 1, sum > 0) and the
// class statistics, labels[c] naming class c in warnings.
// The scatter matrices (scatterMatrices) leave out classes without frames,
// each with a "[WARNING] Class <label> has no frames ..." line. PCA takes the
// leading eigenvectors of Sw + Sb (the covariance of the standardised
// labelled frames), LDA those of pinv(Sw) Sb; a failed decomposition is fatal
// (status 10). With options.mlltIterations > 0, T becomes A T, A the MLLT
// (MlltObjective, minimised from the identity with that many line searches)
// over the classes of more than d frames; the others are left out with a
// warning. Prints "Estimation of MLLT:" and the minimiser's lines.
arma::Mat<double> estimateReduction(const ReductionOptions& options, const arma::Col<double>& n,
                                    const ClassStatistics& stats,
                                    const std::vector<std::string>& labels);

}  // namespace vantrel
