// Evaluators of the maximum-statistic families of `zuvarta dist`: range, group-range, dunnett,
// smm and anom.
#pragma once

#include <functional>

#include "cli/commands.h"

namespace zucli {

// Null for a family that is not one of them. Throws std::runtime_error for bad parameters.
std::function<bool(double, double&)> maxFamilyEvaluator(const DistOptions& options, bool quantile);

}  // namespace zucli
