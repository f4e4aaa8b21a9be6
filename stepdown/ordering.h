// Step-down ordering and the two ways of naming a comparison: by its comparison index (its row
// in the results) and by the pair of means it compares.
//
// Comparison index, 0..m-1 in comparison order:
//   all pairs (type -1): (0,1), (0,2), ..., (0,k-1), (1,2), ...: i ascending, then j ascending;
//   versus control (types -2, -3, -4): (control, j) for j != control, j ascending;
//   mean deviations (type -5): comparison i is mean i.
#pragma once

#include <cstdint>

#include "frame/state.h"

namespace zu {

// Sorts values[0..n-1] from largest to smallest by a diminishing-increment (Shell) sort with the
// increments n rounded up to a power of two, halved down to 1; companion (may be null) receives
// the same exchanges. An already non-increasing array is left untouched (checked first, so its
// companion keeps its order). The order of equal values is not kept. A NaN compares false with
// everything and is never moved by a comparison of its own. n < 2 does nothing.
void SortDescending(double* values, int n, std::int32_t* companion);
void SortDescending(double* values, int n, double* companion);
inline void SortDescending(double* values, int n) { SortDescending(values, n, static_cast<std::int32_t*>(nullptr)); }

// The comparison index of the pair of means (a, b) for the state's typeInUse: all pairs, the
// unordered pair {a, b}; versus control, the pair when one of a, b is the control and the other a
// different mean; type -5, b. Any other type, a mean out of 0..k-1 or no match: -1.
std::int32_t PairToIndex(const ComparisonState* state, std::int32_t a, std::int32_t b);

// The two means of comparison index: all pairs (i, j), i < j; versus control a = control,
// b = the index-th mean other than the control; type -5 a = -1, b = index. Returns 1, or -1 (a and
// b untouched) when the index is out of range or the type has no pair naming.
std::int32_t IndexToPair(const ComparisonState* state, std::int32_t index, std::int32_t* a, std::int32_t* b);

// Group merge for transitive equality of means. With (a, b) the two means of comparison index
// (pairs[2*index], pairs[2*index+1] when a pair table is given, else IndexToPair), every mean whose
// label equals labels[a] or labels[b] gets the larger of those two labels. Nothing happens when
// the comparison has no two means in 0..k-1.
void MergeGroups(const ComparisonState* state, const std::int32_t* pairs, std::int32_t index,
                 std::int32_t* labels);

}  // namespace zu
