// Test support of the hypothesis-set tests: a comparison state built by hand around a host work
// pool (the fields the enumeration reads), its step-down record with a given step order, an
// optional clock, and calls into the enumeration under the trapping floating-point environment.
// Also an enumeration of the maximal sets by brute force over the set partitions of the means,
// independent of the module's code.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "frame/state.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/records.h"

namespace settest {

// A membership row (indexed by step) as the sorted list of its steps.
using Members = std::vector<std::int32_t>;

// The positions of a run, as read back from the flattened layout.
struct Layout {
  std::uint32_t result = 0;        // BuildPairSets' return value
  std::uint32_t trap = 0;          // a floating-point trap met on the way (0: none)
  std::int32_t recordStatus = 0;
  std::int32_t n = -1;
  std::vector<std::int32_t> stepOfPosition;
  std::vector<Members> members;    // per position
  // The sets serving step s, as a set of member lists (order within a step ignored).
  std::set<Members> setsOfStep(std::int32_t s) const;
};

class SetRun {
 public:
  // typeInUse and k as given; m = k(k-1)/2 for all pairs, else k. order: comparison of each step
  // (empty: identity).
  SetRun(std::int32_t k, std::int32_t type, std::vector<std::int32_t> order = {});
  ~SetRun();
  SetRun(const SetRun&) = delete;
  SetRun& operator=(const SetRun&) = delete;

  zu::ComparisonState& state() { return state_; }
  zu::StepDownRecord& record() { return record_; }
  ZuInstanceHandle* handle() { return &handle_; }
  std::int32_t m() const { return state_.comparisonCount; }

  void limits(std::int32_t setLimit, std::int32_t setOption, std::int32_t timeLimit);
  // Loads the host's clock (stepping by `step` seconds per reading when step > 0) and takes the
  // record's start time from it, as the engine does.
  void useClock(double step);
  // The working contrast rows (m rows of `columns`, in step order) for linear dependence.
  void contrast(std::vector<double> rows, std::int32_t columns);

  // BuildPairSets on a fresh record (status 0); the outputs are freed into the work pool after
  // they are read.
  Layout buildPairSets();
  // EnumerateSets(i) into a temporary pool; the sets as member lists in list order, each with the
  // step it serves. Returns the result code.
  std::uint32_t enumerate(std::int32_t i, std::vector<std::pair<std::int32_t, Members>>* sets,
                          std::uint32_t* trap = nullptr);

 private:
  zu::ComparisonState state_{};
  zu::StepDownRecord record_{};
  ZuInstanceHandle handle_{};
  std::vector<std::int32_t> order_;
  std::vector<double> contrast_;
  ZuExtension* clock_ = nullptr;
};

// Comparison index -> the pair of means, all pairs in comparison order: (0,1), (0,2), ..., (1,2), ...
std::vector<std::pair<std::int32_t, std::int32_t>> pairsInOrder(std::int32_t k);

// A fixed permutation of 0..n-1 from a seed (Fisher-Yates over a 64-bit linear congruential
// generator: the same on every platform).
std::vector<std::int32_t> permutation(std::int32_t n, std::uint64_t seed);

// For every step s: the maximal pair sets (in step order) among the partitions of the k means that
// keep the pairs of steps 0..s-1 apart and join the pair of step s. Brute force over all set
// partitions (restricted growth strings).
std::vector<std::set<Members>> bruteForceSets(std::int32_t k, const std::vector<std::int32_t>& order);

}  // namespace settest
