// One-factor (factor-analytic) approximation of the correlation of the comparisons with a control,
// and the effective sizes it implies.
#pragma once

#include <cstdint>

#include "zuvarta/numeric.h"
#include "zuvarta/records.h"

namespace zu {

// Convergence and unit-loading threshold (close to 2^-26.5) and the smallest 1 - lambda^2 that
// still gives a finite effective size (close to 2^-53).
inline constexpr double kFactorTolerance = 1.053671212772351e-08;
inline constexpr double kFactorEpsilon = kUnitRoundoff;
// Iterations allowed; convergence must be reached at one of the first kFactorIterationLimit - 1.
inline constexpr int kFactorIterationLimit = 200;

// Fits R(a,b) ~ lambda_a lambda_b (a != b) to the correlation R of the comparisons of the included
// means with the control by iterated principal factors: the communalities start at
// h2_a = P_jj / (u + P_jj) from the precision matrix P = inverse covariance (u = P_cc, or 1 when
// P_cc <= 2^-53), the reduced matrix R - diag(1 - h2) is replaced by its leading eigenpair
// (lambda = sqrt(theta) v) until the communalities change by at most 1.053671212772351e-8
// (absolutely or relative to the largest), within 199 iterations.
//
// Returns k effective sizes from the instance pool: u for the control, u lambda^2/(1 - lambda^2)
// for an included mean, the missing value for a mean outside the selection, and 0 for every mean
// of exactly zero variance (zeroVarianceMet is then set). Null when the approximation fails:
// memory, control variance not positive (or missing), no included comparison, comparisons
// uncorrelated (sum |R - I| over the lower triangle below 1.05e-8 with m > 1), a negative leading
// eigenvalue or a failed eigen decomposition, no convergence, or an effective size <= 0 or
// infinite (1 - lambda^2 <= 2^-53).
//
// selection: null for every mean but the control, else k flags (nonzero includes the mean); the
// control's flag is set to 0. Without a selection the result and the loadings are cached in the
// instance and a later call without a selection returns the cache unchanged; with a selection the
// caller frees the result and the loadings into the instance pool when done.
// loadings: when not null receives the m loadings (included means in increasing index order), or
// null when a loading lies within 1.05e-8 of 1 (such loadings are withheld and never cached).
// loadingCount: when not null receives m (0 when no loadings are handed out).
// With debug set the reduced matrices, the iterations and the result are printed.
double* FactorAnalyticSizes(ZuInstanceHandle* handle, std::int32_t* selection, double** loadings,
                            std::int32_t* loadingCount = nullptr);

}  // namespace zu
