// Critical values and adjusted p-values at the significance level, and the completed result
// records.
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zu {

// ComputeAtLevel (method-table slot 2), after Compute: the critical value at alpha (per comparison
// with comparisonDf), then for every comparison P(max <= statistic), the adjusted p-value, t and
// the confidence limits. adjustedP ends holding p-values. Returns 0; 0x827fe80f after message
// 0x827fe80b when Compute has not run (nothing changed); 0x827fe80a after that message when memory
// runs out.
std::uint32_t ComputeAtLevel(ZuInstanceHandle* handle);

// Mode 1 of the per-comparison loop (FillComparisons(handle, 1)).
std::uint32_t FillComparisonsAtLevel(ZuInstanceHandle* handle);

// Rebuilds the level-dependent record fields from the stored estimate and standard error and the
// adjustedP values already present (P(max <= q) values), without computing statistics or
// probabilities. adjustedP is not turned into p-values here; its entry becomes missing in the
// missing cases.
void RefillRecords(ZuInstanceHandle* handle);

}  // namespace zu
