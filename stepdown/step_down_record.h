// The step-down record: one per instance (state field stepDownRecord, attribute 18), 128 bytes,
// natural alignment. The adjustment engine creates it in the work pool at each step-down run; the
// set enumeration lays out its positions; ComputeP and the simulation read it.
//
// Steps are numbered 0..m-1 from the most to the least significant comparison; every membership
// row is indexed by step. A position is one hypothesis set serving one step; positions are grouped
// by step in increasing step order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zu {

struct StepDownRecord {
  double* positionStatistics;      // 0: n, the statistic of the comparison tested at each position's step
  std::int32_t* comparisonOfStep;  // 8: m, the comparison tested at each step
  std::int32_t positionCount;      // 16: n
  std::uint8_t pad20[4];           // 20
  std::int32_t* membership;        // 24: n rows of m; row l holds 1 for each step in set l
  std::int32_t* stepOfPosition;    // 32: n
  double* bonferroniValues;        // 40: n
  double* positionP;               // 48: n, per-position p-values; null when the method has none
  double* simulationSums[3];       // 56: n each, written by the simulation worker
  double* combinedEstimate;        // 80: n
  double* combinedError;           // 88: n
  double startTime;                // 96: seconds, when the run began (the time limit counts from it)
  std::int32_t status;             // 104: kStepDown* below
  std::uint8_t pad108[4];          // 108
  std::int32_t* groupLabels;       // 112: n rows of k (all pairs, exact), only with stepDownOption
  std::int32_t* setRanks;          // 120: n (Scheffe), only with stepDownOption
};
static_assert(sizeof(StepDownRecord) == 128);
static_assert(offsetof(StepDownRecord, positionCount) == 16);
static_assert(offsetof(StepDownRecord, membership) == 24);
static_assert(offsetof(StepDownRecord, bonferroniValues) == 40);
static_assert(offsetof(StepDownRecord, positionP) == 48);
static_assert(offsetof(StepDownRecord, simulationSums) == 56);
static_assert(offsetof(StepDownRecord, startTime) == 96);
static_assert(offsetof(StepDownRecord, status) == 104);
static_assert(offsetof(StepDownRecord, groupLabels) == 112);
static_assert(offsetof(StepDownRecord, setRanks) == 120);

// Status word values.
inline constexpr std::int32_t kStepDownOk = 0;
inline constexpr std::int32_t kStepDownTimeLimit = 2;
inline constexpr std::int32_t kStepDownMissingStatistic = 3;
inline constexpr std::int32_t kStepDownOutOfMemory = 0x7d8017f6;

// A found hypothesis set, a node of a singly linked list in a temporary pool. 40 bytes.
struct SetNode {
  std::int32_t step;        // 0: the step the set serves
  std::int32_t length;      // 4: m, the length of the membership vector
  std::int32_t* members;    // 8: m flags indexed by step
  std::int32_t count;       // 16: number of members
  std::uint8_t pad20[4];    // 20
  SetNode* next;            // 24
  std::uint8_t pad32[8];    // 32
};
static_assert(sizeof(SetNode) == 40);
static_assert(offsetof(SetNode, next) == 24);

}  // namespace zu
