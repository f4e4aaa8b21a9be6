// Evaluators of the maximum-statistic families of `zuvarta dist`: range, group-range, dunnett,
// smm and anom.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "cli/request_json.h"
#include "cli/run_request.h"

#include <nlohmann/json.hpp>

namespace zucli {

// Null for a family that is not one of them. Throws std::runtime_error for bad parameters.
std::function<bool(double, double&)> maxFamilyEvaluator(const DistOptions& options, bool quantile);

// --precise on `compare` and `anova`: the run's critical value refined as `dist --precise` refines
// a quantile, on the family the exact method used, and the limits recomputed from it (estimate
// plus or minus critical value times standard error); p-values are left as they are.
//
// Only methods with an exact distribution have a critical value to refine: exact (on all pairs,
// with a control, analysis of means) and the studentized maximum modulus.
bool preciseMethod(std::int32_t method);

struct PreciseRefinement {
  bool applied = false;
  double criticalValue = 0;  // refined, on the scale of the t statistics
  // The `zuvarta dist` call of the same family ("range --k 3 --df 27"), and how the critical value
  // follows from its quantile ("/ sqrt(2)" for the range, else empty).
  std::string family, scaling;
  std::string reason;  // why not applied, one line
};

// The refinement for a finished run of the request. Not applied (with a reason) when the run
// failed, when its family is not one of `dist`'s (correlated means, a mask, per-comparison
// degrees of freedom, contrasts, mean weights, a conservative bound), or when the run's own
// critical value and limits are not those of the family reconstructed here.
PreciseRefinement refineCriticalValue(const RequestData& data, const RunResult& run);

// Puts a refined critical value into the run: criticalValue, and each comparison's limits.
void applyRefinement(RunResult& run, double criticalValue);

// JSON of a run with --precise: "precise": true and "preciseFamily" (the `dist` family), or
// "precise": false and "preciseNote" (why not).
void addPreciseJson(nlohmann::ordered_json& out, const PreciseRefinement& refinement);
// "zuvarta COMMAND: note: --precise: critical value not refined: REASON" on err.
void preciseNotAppliedNote(std::ostream& err, const std::string& command, const PreciseRefinement& refinement);

}  // namespace zucli
