// The comparisons of an instance in the enumeration order of its type in force, and the statistic
// of each one.
//
//   all pairs (-1): (i, j) for i = 0..k-2, j = i+1..k-1, statistic of mean i - mean j;
//   versus control (-2, -3, -4): i = 0..k-1 skipping the control, statistic control - mean i;
//   mean deviations (-5): i = 0..k-1, mean i - weighted average;
//   single means (-6): i = 0..k-1, mean i.
#pragma once

#include <cstdint>

#include "frame/state.h"

namespace zu {

// Statistic of comparison c with the record at state->cursor (or none). Returns false, computing
// nothing, when the comparison has no two valid means (a versus-control comparison whose control
// lies outside 0..k-1, or an unknown type); *statistic is then missing.
bool ComparisonStatistic(ComparisonState* state, std::int32_t c, double* statistic);

// Every field the module writes in a record set to missing, and the selected flag cleared.
void ClearRecord(ZuResultRecord* record);

// The comparison involves the means *a and *b (-1 when there is no such mean: types -5 and -6 have
// only *b). False when the comparison has no valid means.
bool ComparisonMeans(const ComparisonState* state, std::int32_t c, std::int32_t* a, std::int32_t* b);

bool IsVersusControlType(std::int32_t type);

}  // namespace zu
