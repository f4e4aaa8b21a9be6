// Internal helpers of the hypothesis-set enumeration (stepdown/*_sets.cpp, set_list.cpp): bit sets
// over 64-bit words, node allocation, temporary pools, the time limit and the memory budget of a
// list. Not part of the interface of the step-down layer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "frame/state.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/host_kernel.h"

namespace zu::sets {

// The most memory one list of sets may take: the sets found for one step, one list of the
// bipartition construction, or the node list of a whole run (counted as the nodes it becomes).
// A list that would grow beyond it ends the search with the time-limit outcome, so that a large
// family (k = 40 and more) stops with conservative sets instead of exhausting memory.
inline constexpr std::uint64_t kListBudgetBytes = std::uint64_t{64} << 20;

// The most a whole layout may take as nodes (every step has at least one set of m flags, so a
// layout needs at least m nodes). A family whose layout cannot fit reports out of memory at once
// instead of asking the host for it: with overcommitted memory a huge zero-filled block can be
// granted and then fail only when written.
inline constexpr std::uint64_t kLayoutBudgetBytes = std::uint64_t{1} << 30;

// Bytes a set node of m members occupies (the node and its membership vector, one block).
inline std::uint64_t nodeBytes(std::int64_t m) {
  return sizeof(SetNode) + static_cast<std::uint64_t>(m) * sizeof(std::int32_t);
}

// ---- bit sets: bit i of word i / 64 --------------------------------------------------------------
inline std::int32_t wordsFor(std::int64_t bits) { return static_cast<std::int32_t>((bits + 63) / 64); }
inline bool testBit(const std::uint64_t* w, std::int64_t i) { return (w[i >> 6] >> (i & 63)) & 1u; }
inline void setBit(std::uint64_t* w, std::int64_t i) { w[i >> 6] |= std::uint64_t{1} << (i & 63); }
inline void clearBit(std::uint64_t* w, std::int64_t i) { w[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }

inline std::int64_t bitCount(const std::uint64_t* w, std::int32_t words) {
  std::int64_t n = 0;
  for (std::int32_t i = 0; i < words; ++i) n += std::popcount(w[i]);
  return n;
}

inline bool anyBit(const std::uint64_t* w, std::int32_t words) {
  for (std::int32_t i = 0; i < words; ++i) {
    if (w[i] != 0) return true;
  }
  return false;
}

// Lowest set bit, or -1.
inline std::int64_t lowestBit(const std::uint64_t* w, std::int32_t words) {
  for (std::int32_t i = 0; i < words; ++i) {
    if (w[i] != 0) return std::int64_t{i} * 64 + std::countr_zero(w[i]);
  }
  return -1;
}

// Every bit of a is set in b.
inline bool subsetOf(const std::uint64_t* a, const std::uint64_t* b, std::int32_t words) {
  for (std::int32_t i = 0; i < words; ++i) {
    if ((a[i] & ~b[i]) != 0) return false;
  }
  return true;
}

// a and b share a bit.
inline bool intersects(const std::uint64_t* a, const std::uint64_t* b, std::int32_t words) {
  for (std::int32_t i = 0; i < words; ++i) {
    if ((a[i] & b[i]) != 0) return true;
  }
  return false;
}

// ---- pools and nodes -----------------------------------------------------------------------------
// An unnamed pool of the host, or null (no host table, or the host refused).
ZuPool* createTemporaryPool();
void destroyTemporaryPool(ZuPool* pool);

// A node serving step with the membership of bits (m bits; null: no member), its count set; the
// membership vector shares the node's block. Null when the pool refuses.
SetNode* nodeFromBits(ZuPool* pool, std::int32_t m, std::int32_t step, const std::uint64_t* bits);

// ---- time limit ----------------------------------------------------------------------------------
// True when the search must stop: a negative limit (stop at once), or more than timeLimit seconds
// between the record's start time and a fresh clock reading (0 without a clock, which therefore
// never stops a non-negative limit).
bool timeLimitReached(const ComparisonState* state, const StepDownRecord* record);

// The time limit as a search tests it: the clock is read at the first test and then at every
// kClockStride-th one. A reading costs about as much as a hundred steps of the search (the host
// guards it), so reading at every step would dominate the run; a stride of steps that take well
// under a microsecond each delays a stop by a negligible time.
class TimeLimit {
 public:
  static constexpr std::int32_t kClockStride = 128;
  TimeLimit(const ComparisonState* state, const StepDownRecord* record) : state_(state), record_(record) {}
  bool reached() {
    if (--countdown_ > 0) return false;
    countdown_ = kClockStride;
    return timeLimitReached(state_, record_);
  }

 private:
  const ComparisonState* state_;
  const StepDownRecord* record_;
  std::int32_t countdown_ = 1;
};

// ---- a growable list of bit sets in one block of a pool ------------------------------------------
// Entry i: its member count in one word, then `words` words of bits. The block is replaced (the old
// one freed into its pool) when it fills; its size stays within kListBudgetBytes.
struct BitSetList {
  enum class Grow { kOk, kOutOfMemory, kOverBudget };

  ZuPool* pool = nullptr;
  std::int32_t words = 0;
  // Largest number of entries (0: as many as kListBudgetBytes holds); a list that becomes nodes
  // sets it to the nodes the budget holds.
  std::int64_t most = 0;
  std::uint64_t* data = nullptr;
  std::int64_t size = 0;
  std::int64_t capacity = 0;

  std::int64_t stride() const { return std::int64_t{words} + 1; }
  std::uint64_t* bits(std::int64_t i) const { return data + i * stride() + 1; }
  std::int64_t count(std::int64_t i) const { return static_cast<std::int64_t>(data[i * stride()]); }

  // Appends a copy of bits with its member count.
  Grow append(const std::uint64_t* bits, std::int64_t count);
  // 1 when an entry with at least count members holds every bit of bits.
  bool holdsSuperset(const std::uint64_t* bits, std::int64_t count) const;
  void release();
};

}  // namespace zu::sets
