// Hypothesis sets for logically constrained step-down testing: for every step s, the largest
// collections of hypotheses that can be true together once the hypotheses of steps 0..s-1 have
// been rejected. Two rules decide what can be true together: for all pairwise comparisons,
// equality of means is transitive; for any other family, a hypothesis whose contrast is a linear
// combination of the set's contrasts is implied by the set.
#pragma once

#include <cstdint>

#include "frame/state.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/host_kernel.h"

namespace zu {

// 1 when some node of the list with at least as many members holds every member of node.
int SetContained(const SetNode* node, const SetNode* list);

// The maximal sets serving step i + 1, as a list of nodes allocated from pool (the caller's
// temporary pool). Pairs are read through the state's comparison type (all pairs: transitivity);
// any other type uses the working contrast matrix (rows in step order, hypothesisColumnsInUse
// columns) and linear dependence. The step order is the record's comparisonOfStep.
// Returns 1 on success, also when the record's time limit stopped the search (record status 2);
// 0x827fe80a when memory runs out (record status kStepDownOutOfMemory). On a time-limit stop the
// list holds only the sets of steps that were searched to the end.
std::uint32_t EnumerateSets(ComparisonState* state, std::int32_t i, ZuPool* pool, SetNode** head,
                            SetNode** tail);

// Appends to the list one node per step s..m-1 holding the plain step-down set {s, ..., m-1}
// (a superset of every constrained set of that step). Returns 0, or 0x827fe80a.
std::uint32_t AppendPlainSets(ZuPool* pool, std::int32_t m, std::int32_t s, SetNode** head, SetNode** tail);

// Flattens a node list into n, the step of each position and the n x m membership matrix,
// allocated from the state's work pool. Returns 0, or 0x827fe80a (nothing allocated is kept).
std::uint32_t FlattenSets(ComparisonState* state, const SetNode* head, std::int32_t* n,
                          std::int32_t** stepOfPosition, std::int32_t** membership);

// The positions of all pairwise comparisons (the record's comparisonOfStep gives the step order).
// setLimit >= 0: the depth-first enumeration; setLimit < 0: the bipartition construction.
// Outputs from the work pool. Returns 0; 1 when the time limit was reached (record status 2; the
// outputs are still complete: the interrupted step and every later step hold their plain sets);
// 0x827fe80a on memory exhaustion (record status kStepDownOutOfMemory, no outputs).
std::uint32_t BuildPairSets(ZuInstanceHandle* handle, std::int32_t* n, std::int32_t** stepOfPosition,
                            std::int32_t** membership);

}  // namespace zu
