// Per-comparison statistics: the estimate of one contrast among the means, its scaled standard
// error and its test statistic, computed either from the estimates and their packed covariance or,
// with a coefficient record, from a linear model's parameters (with the estimability check of the
// contrast).
//
// Each routine works on the result record at state->cursor, or on none when the cursor is null.
// With a record: t, estimate and standard error are first set to missing, then the estimate
// (a difference below 1.110223024625157e-13 in magnitude stored as 0), the standard error
// (sqrt(variance) * scale; missing when the variance is <= 0 or missing, or scale is missing) and
// the selected flag are written; t itself is left to the caller. The flag ends set only when the
// comparison mask (if any) selected the comparison on entry -- the caller sets the flag from the
// mask before the call -- and the contrast is estimable; without coefficients the estimate and
// the standard error must also be present.
//
// The returned statistic is estimate / (sqrt(variance) * scale), missing when the estimate is
// missing, the variance is <= 0 or missing, scale is missing or <= 0, or (with a mask or
// coefficients) the comparison is not selected; then sidedness 'U' negates it, 'B' takes |t|.
#pragma once

#include <cstdint>

#include "frame/state.h"

namespace zu {

// Contrast mean a - mean b (comparison types -1 to -4).
double PairStatistic(ComparisonState* state, std::int32_t a, std::int32_t b);

// Contrast mean m - weighted average of all means (type -5). Weights: meanWeights, else 1 with
// unitWeights, else 1/variance; when their sum W is missing or 0 every weight is 1/k. Working
// arrays come from the work pool and are freed before return; exhaustion gives a missing result.
// With coefficients the average row of the parameters is built in the record's average-row word
// at m = 0 (or whenever it is absent) and freed after m = k-1.
double MeanDeviationStatistic(ComparisonState* state, std::int32_t m);

// Contrast mean m by itself (type -6). With coefficients and no parameter covariance the variance
// is 0, so standard error and statistic are missing.
double MeanStatistic(ComparisonState* state, std::int32_t m);

// Whether numerator / denominator lies beyond the largest double (a nonzero numerator over a zero
// or tiny denominator); the quotient must then not be formed.
bool RatioOverflows(double numerator, double denominator);

// Whether the request carries a usable coefficient record (the record and its coefficient rows).
bool HasCoefficientRows(const ComparisonState* state);

}  // namespace zu
