// Critical value of a comparison statistic at a significance level under an adjustment method.
#pragma once

#include <cstdint>

#include "frame/state.h"
#include "zuvarta/records.h"

namespace zu {

// The value q with P(max <= q) = 1 - alpha for the instance's comparison type, sidedness and
// degrees of freedom under method (codes as for ComputeP; -5 has no closed form and gives the
// missing value). index: a comparison index (selects its degrees of freedom) or -1 for the common
// degrees of freedom. Returns the critical value or the missing value. Reports 0x827fe805 (versus
// control) or 0x827fe807 (mean deviations) when the factor-analytic approximation fails outside
// step-down; writes structure = -1 when only the control is estimable.
double ComputeQ(ZuInstanceHandle* handle, double alpha, std::int32_t method, std::int32_t index);

// Pieces shared by ComputeP and ComputeQ.
namespace detail {

// Loadings below this are treated as independent comparisons.
inline constexpr double kIndependentLoading = 0.00010264848819015071;

struct FamilyCounts {
  std::int32_t g;  // estimable means (or the means involved in an explicit selection)
  std::int32_t m;  // comparisons of the family
};

// Where ComputeP and ComputeQ both start: the instance's state and its family of reported
// comparisons. state is null when the answer is missing under every method: no state or no
// covariance; a family that is not estimable (structure -1, also a control out of range); a family
// without a comparison (fewer than two estimable means for all pairs, only the control for
// comparisons with a control), which has no maximum statistic: the empty product of the
// distributions would read as probability 1 and every p-value as 0.
struct FamilyStart {
  ComparisonState* state = nullptr;
  FamilyCounts counts{0, 0};
};
FamilyStart StartFamily(ZuInstanceHandle* handle);

// Comparison type in force, with the one-sided versus-control codes read as versus control.
std::int32_t FamilyType(const ComparisonState& state);

// The family of comparisons reported. After Compute with result records: m = the comparisons
// that are selected and have an estimate and a usable standard error (selectedCount), g = the
// means they involve (meansInvolved; every mean for mean deviations with a mask counts only its
// own). Without records, from the covariance: the comparisons whose estimate has a positive
// variance, a mean of zero variance included (its value is known, its comparisons are not).
FamilyCounts CountFamily(const ComparisonState& state);

// Whether comparison c belongs to the family of CountFamily (versus control, mean deviations,
// single means).
bool IsFamilyMember(const ComparisonState& state, std::int32_t c);

// The Scheffe dimension: the rank when determined, else g - 1, or for mean deviations the number
// of deviations when fewer than k are compared (they are then linearly independent) and k - 1
// otherwise.
std::int32_t ScheffeRank(const ComparisonState& state, const FamilyCounts& counts);

// Full comparison count of the type for k means.
std::int64_t FullCount(const ComparisonState& state);

// Degrees of freedom: the common value for index < 0 or without per-comparison values, else the
// entry for index (missing stays missing, an entry <= 0 gives the common value).
double DegreesOfFreedom(const ComparisonState& state, std::int32_t index);

// A missing or NaN value, or one above 2147483647, is infinite degrees of freedom.
bool InfiniteDf(double nu);

// The maximum-statistic distributions in probability (quantile = false: out = P(max <= x)) or
// critical-value mode (quantile = true: out = the x with P = p). Each returns 0, or 1 on failure
// with out the missing value.
int OneFactorMax(bool quantile, int sidedness, double xp, double nu, int n, double* lambda, double* weights,
                 double& out);
int IndependentMax(bool quantile, double xp, double nu, double multiplicity, double& out);
int StudentizedRange(bool quantile, double xp, double nu, int k, double& out);
int MeanDeviationMax(bool quantile, double xp, double nu, int g, double* values, double& out);

}  // namespace detail
}  // namespace zu
