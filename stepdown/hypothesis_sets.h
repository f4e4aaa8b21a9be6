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

// 1 when some node of the list (other than node itself) with at least as many members holds every
// member of node.
int SetContained(const SetNode* node, const SetNode* list);

// The maximal sets serving step i + 1, as a list of nodes allocated from pool (the caller's
// temporary pool). Pairs are read through the state's comparison type (all pairs: transitivity);
// any other type uses the working contrast matrix (rows in step order, hypothesisColumnsInUse
// columns) and linear dependence. The step order is the record's comparisonOfStep.
// Returns 1 on success, also when the record's time limit stopped the search (record status 2);
// 0x827fe80a when memory runs out (record status kStepDownOutOfMemory). On a time-limit stop the
// list holds only the sets of steps that were searched to the end.
//
// Every set contains step s = i + 1, and a completed search returns at least one: when the
// hypothesis of s implies a rejected one (its contrast lies in their span), s alone. Without a size
// limit the sets are exactly the maximal ones, in depth-first (lowest step first) order. A
// negative timeLimit stops at once (status 2, no sets); a node list that would outgrow a fixed
// memory budget (64 MB as nodes) also takes the time-limit outcome. i + 1 outside 0..m-1: 1 and
// an empty list. 0x827fe80f (record untouched) when the state has no record or step order, the
// step order is not a permutation of the pairs (all pairs), or there are no contrast rows (other
// types). Contrast rows are judged after scaling each by a power of two to a largest magnitude in
// [0.5, 1); a row with a non-finite entry joins no set.
std::uint32_t EnumerateSets(ComparisonState* state, std::int32_t i, ZuPool* pool, SetNode** head,
                            SetNode** tail);

// Appends to the list one node per step s..m-1 holding the plain step-down set {s, ..., m-1}
// (a superset of every constrained set of that step). Returns 0, or 0x827fe80a (the list as it
// was), also without asking the host when the nodes would take more than 1 GiB.
std::uint32_t AppendPlainSets(ZuPool* pool, std::int32_t m, std::int32_t s, SetNode** head, SetNode** tail);

// Flattens a node list into n, the step of each position and the n x m membership matrix,
// allocated from the state's work pool. Returns 0, or 0x827fe80a (nothing allocated is kept), or
// 0x827fe80f (nothing allocated) when a node's membership is not comparisonCount long.
std::uint32_t FlattenSets(ComparisonState* state, const SetNode* head, std::int32_t* n,
                          std::int32_t** stepOfPosition, std::int32_t** membership);

// The positions of all pairwise comparisons (the record's comparisonOfStep gives the step order).
// setLimit >= 0: the depth-first enumeration; setLimit < 0: the bipartition construction.
// Outputs from the work pool. Returns 0; 1 when the time limit was reached (record status 2; the
// outputs are still complete: the interrupted step and every later step hold their plain sets);
// 0x827fe80a on memory exhaustion (record status kStepDownOutOfMemory, no outputs).
//
// m = 1: one set {0}, returns 0. A negative timeLimit, or a record status already nonzero, stops
// before any search (step 0 all, every later step its plain set; returns 1). Without a size limit
// both constructions give the same sets (the maximal ones); within a step the depth-first order
// is lowest step first and the bipartition order is that of its lists, not the numeric order of
// the patterns. A list or node list that would outgrow a fixed memory budget (64 MB) takes the
// time-limit outcome, so a large k (40 and more with bipartitions) ends with plain sets instead of
// exhausting memory; a family whose layout cannot fit in 1 GiB even as one set per step (k above
// about 180) reports 0x827fe80a at once. 0x827fe80f (no outputs, record untouched) when the state has no record or
// step order, the type is not all pairs, or the step order is not a permutation of the pairs.
std::uint32_t BuildPairSets(ZuInstanceHandle* handle, std::int32_t* n, std::int32_t** stepOfPosition,
                            std::int32_t** membership);

}  // namespace zu
