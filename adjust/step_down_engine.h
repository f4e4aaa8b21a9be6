// The step-down adjustment engine: orders the comparisons from the most to the least significant,
// lays out for every step the hypothesis sets over which that step's test is adjusted (the
// positions of the step-down record), and computes for every position a Bonferroni value and a
// p-value under the requested method. ComputeP turns the per-position values into step-down
// adjusted p-values by taking maxima over the earlier positions.
//
// Layouts (steps numbered 0..m-1 in step order, memberships indexed by step):
//   plain (stepDown 1 for every type, and always for comparisons with a control):
//     n = m, position i tests step i over the steps i..m-1;
//   all pairs, stepDown != 1: the sets of transitive equality of means (BuildPairSets);
//   mean deviations, stepDown != 1: step 0 over all steps; step 1 over {1..m-1} without l, for
//     l = m-1 down to 2 (over {1} when m = 2); step s >= 2 over s..m-1 (n = 2m - 3, 2 for m < 3);
//   single means, stepDown != 1: the sets of linear independence of the working contrast rows
//     (EnumerateSets in a temporary pool).
//
// Per-position p-values by method (t the position's statistic, nu its comparison's degrees of
// freedom, g its member count, H = F(t^2; 1, nu) for both sides, T(t; nu) for one side):
//   -1 Bonferroni g (1 - H);  -2 Sidak 1 - H^g;  -3 maximum modulus of g independent t variates;
//   -4 Scheffe 1 - F(t^2/r; r, nu), r the rank of the members' contrast rows;  -6 unadjusted 1 - H;
//   0 all pairs: the maximum of the studentized ranges of the groups of means the members tie
//   together; 0 versus control: the one-factor maximum over the means still in the family;
//   0 for the other types and -5 simulation: no per-position p-values (the array is absent).
// A one-sided negative statistic gives p = 1 for -3, -4 and the independent branch of the
// versus-control maximum. Values are clamped to [0, 1]; a failed distribution gives a missing
// value for that position only.
#pragma once

#include <cstdint>

#include "frame/state.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/records.h"

namespace zu {

// Runs the engine on the instance's step-down record (state->stepDownRecord, allocated by the
// caller, every array null). Writes the record; the outcome is its status word: kStepDownOk,
// kStepDownTimeLimit (the set search hit timeLimit: the interrupted step and every later step
// were given the plain sets {s..m-1}, which contain every constrained set of their step, so the
// adjustment stays conservative), kStepDownMissingStatistic (a comparison has no statistic; no
// positions were laid out), kStepDownOutOfMemory (every array the run allocated is freed again).
// For single means it builds the working contrast matrix from the Cholesky factor when
// hypothesisColumnsInUse is 0 (and sets that count).
void RunStepDown(ZuInstanceHandle* handle);

// Frees every array of the record into the work pool (where the engine and the simulation
// allocate them) and sets its pointers to null and its position count to 0.
void ReleaseStepDownArrays(ComparisonState* state, StepDownRecord* record);

namespace detail {

// Step 7 of the engine: the per-position p-values of the record's positions (positionStatistics,
// stepOfPosition, membership and comparisonOfStep set) under the request's method, written to
// record->positionP (allocated by the caller); for the exact method of all pairs and Scheffe,
// with stepDownOption set, also the group labels and set ranks (allocated by the caller when
// they are wanted). Returns false when memory ran out (the state's memoryExhausted is set).
bool PositionProbabilities(ZuInstanceHandle* handle, StepDownRecord* record);

// The degrees of freedom of comparison c as the engine reads them: the per-comparison entry when
// it is > 0, the common value when it is <= 0 or there are no per-comparison values, missing
// (infinite) for a missing entry.
double ComparisonDf(const ComparisonState& state, std::int32_t c);

// A statistic above this in magnitude lies beyond every critical value (its square would come
// close to overflowing): its probabilities are taken as 1 (or 0 for a one-sided negative one).
inline constexpr double kHugeStatistic = 1e150;

// H(t, nu): F(t^2; 1, nu) for both sides, T(t; nu) for one side; 1 or 0 (one-sided negative) for
// |t| > kHugeStatistic.
double SingleProbability(const ComparisonState& state, double t, double nu);

}  // namespace detail
}  // namespace zu
