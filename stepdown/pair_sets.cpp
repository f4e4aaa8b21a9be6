// BuildPairSets: the positions of logically constrained step-down testing of all pairwise
// comparisons. See hypothesis_sets.h.
//
// Equality of means is transitive, so the hypotheses that can be true together are the pairs
// inside the blocks of a partition of the means, and the sets serving step s are the pair sets of
// the maximal partitions that put no rejected pair (steps 0..s-1) in one block and the pair of
// step s in one block. Two constructions:
//
// Depth first (setLimit >= 0): the set of all hypotheses for step 0, then EnumerateSets for each
// later step.
//
// Bipartition (setLimit < 0): every partition is an intersection (common refinement) of
// bipartitions, and L_l, the maximal partitions that keep the pairs of steps 0..l apart, follows
// from L_(l-1): a partition S that keeps the pair (a, b) of step l apart stays as it is (nothing
// larger keeps steps 0..l apart); one that joins a and b in its block B is intersected with the
// bipartitions that separate a from b. Of those intersections only the ones that split B alone
// (into a part holding a and a part holding b, the other blocks whole) can be maximal, and such a
// split is maximal exactly when each of its two parts has a rejected pair to every other block
// (else the two could be joined). So L_l is formed from these splits directly: no intersection
// that could not survive is formed, every survivor is formed once (a split determines the S it
// came from), and no containment test between sets is needed. The sets serving step l + 1 are
// the members of L_l that join the pair of step l + 1. This gives the same sets as intersecting
// every set with every bipartition pattern and pruning by containment; within a step the order
// is that of L_l (each partition where its S stood, its splits in Gray-code order of the parts),
// not the numeric order of the patterns.
//
// Limits: the time limit is tested for every set of L_(l-1) and every split; a list of more than
// sets::kListBudgetBytes (the first list is checked before it is built) and a node list that
// would outgrow the same budget take the time-limit outcome. After the time-limit outcome the
// interrupted step and every later step get the plain step-down set {s, ..., m-1}, a superset of
// each of its constrained sets (conservative), and the partial sets of that step are dropped.
#include <bit>
#include <cstdint>
#include <cstring>

#include "frame/host_access.h"
#include "stepdown/hypothesis_sets.h"
#include "stepdown/ordering.h"
#include "stepdown/set_support.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

using sets::BitSetList;

enum class Outcome { kDone, kTimeLimit, kOutOfMemory, kMalformed };

// The node list of a run: the nodes of finished steps, and the nodes of the step being built,
// which join the list only when the step is complete.
struct NodeList {
  ZuPool* pool = nullptr;
  std::int32_t m = 0;
  SetNode* head = nullptr;
  SetNode* tail = nullptr;
  SetNode* stepHead = nullptr;
  SetNode* stepTail = nullptr;
  std::uint64_t bytes = 0;  // of every node made and kept

  Outcome add(std::int32_t step, const std::uint64_t* bits) {
    if (bytes + sets::nodeBytes(m) > sets::kListBudgetBytes) return Outcome::kTimeLimit;
    SetNode* node = sets::nodeFromBits(pool, m, step, bits);
    if (node == nullptr) return Outcome::kOutOfMemory;
    bytes += sets::nodeBytes(m);
    if (stepTail == nullptr) {
      stepHead = node;
    } else {
      stepTail->next = node;
    }
    stepTail = node;
    return Outcome::kDone;
  }

  // Joins a finished step's nodes (a list made elsewhere, or the ones added) to the list.
  void finishStep() {
    if (stepHead == nullptr) return;
    if (tail == nullptr) {
      head = stepHead;
    } else {
      tail->next = stepHead;
    }
    tail = stepTail;
    stepHead = stepTail = nullptr;
  }

  // Frees the nodes of an unfinished step.
  void dropStep() {
    while (stepHead != nullptr) {
      SetNode* next = stepHead->next;
      bytes -= sets::nodeBytes(m);
      poolFree(pool, stepHead);
      stepHead = next;
    }
    stepTail = nullptr;
  }
};

// The depth-first construction: EnumerateSets for steps 1..m-1. Returns the first step that did
// not get its sets (m when all did) through *reached.
Outcome depthFirst(ComparisonState* state, StepDownRecord* record, NodeList& list, std::int32_t* reached) {
  const std::int32_t m = list.m;
  for (std::int32_t i = 0; i + 1 < m; ++i) {
    *reached = i + 1;
    SetNode* first = nullptr;
    SetNode* last = nullptr;
    const std::uint32_t r = EnumerateSets(state, i, list.pool, &first, &last);
    if (r == status::kOutOfMemory) return Outcome::kOutOfMemory;
    if (r != 1) return Outcome::kMalformed;
    list.stepHead = first;
    list.stepTail = last;
    std::uint64_t made = 0;
    for (const SetNode* node = first; node != nullptr; node = node->next) made += sets::nodeBytes(m);
    list.bytes += made;
    if (record->status != kStepDownOk || list.bytes > sets::kListBudgetBytes) {
      list.dropStep();
      return Outcome::kTimeLimit;
    }
    list.finishStep();
  }
  *reached = m;
  return Outcome::kDone;
}

class Bipartitions {
 public:
  Bipartitions(ComparisonState* state, StepDownRecord* record, NodeList& list)
      : state_(state), record_(record), list_(list), time_(state, record), m_(list.m), k_(state->request.k) {}

  // Builds the lists L_0 .. L_(m-2) and the nodes of steps 1..m-1; *reached as in depthFirst.
  Outcome run(std::int32_t* reached) {
    *reached = 1;
    Outcome outcome = init();
    if (outcome != Outcome::kDone) return outcome;
    // The first list holds every bipartition that separates the pair of step 0: 2^(k-2) sets.
    const std::int64_t entryBytes = (std::int64_t{words_} + 1) * 8;
    if (k_ - 2 >= 62 || (std::uint64_t{1} << (k_ - 2)) > sets::kListBudgetBytes / static_cast<std::uint64_t>(entryBytes)) {
      return Outcome::kTimeLimit;
    }
    BitSetList previous{list_.pool, words_};
    std::uint64_t* all = scratchSet_;
    for (std::int32_t t = 0; t < m_; ++t) sets::setBit(all, t);
    if (previous.append(all, m_) != BitSetList::Grow::kOk) return Outcome::kOutOfMemory;

    for (std::int32_t l = 0; l + 1 < m_; ++l) {
      *reached = l + 1;
      sets::setBit(barredOf(first_[l]), second_[l]);
      sets::setBit(barredOf(second_[l]), first_[l]);
      BitSetList next{list_.pool, words_};
      outcome = nextList(previous, l, next);
      previous.release();
      if (outcome == Outcome::kDone) {
        for (std::int64_t e = 0; e < next.size && outcome == Outcome::kDone; ++e) {
          if (sets::testBit(next.bits(e), l + 1)) outcome = list_.add(l + 1, next.bits(e));
        }
      }
      if (outcome != Outcome::kDone) {
        next.release();
        list_.dropStep();
        return outcome;
      }
      list_.finishStep();
      previous = next;
    }
    previous.release();
    *reached = m_;
    return Outcome::kDone;
  }

 private:
  Outcome init() {
    if (k_ < 2 || static_cast<std::int64_t>(k_) * (k_ - 1) / 2 != m_) return Outcome::kMalformed;
    words_ = sets::wordsFor(m_);
    meanWords_ = sets::wordsFor(k_);
    ZuPool* pool = list_.pool;
    const auto k = static_cast<std::size_t>(k_);
    first_ = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(m_));
    second_ = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(m_));
    stepOfPair_ = poolAllocArray<std::int32_t>(pool, k * k);
    incidence_ = poolAllocArray<std::uint64_t>(pool, k * static_cast<std::size_t>(words_));
    barred_ = poolAllocArray<std::uint64_t>(pool, k * static_cast<std::size_t>(meanWords_));
    blocks_ = poolAllocArray<std::uint64_t>(pool, k * static_cast<std::size_t>(meanWords_));
    blockOf_ = poolAllocArray<std::int32_t>(pool, k);
    rest_ = poolAllocArray<std::int32_t>(pool, k);
    side_ = poolAllocArray<std::uint64_t>(pool, 4 * static_cast<std::size_t>(meanWords_));
    cut_ = poolAllocArray<std::uint64_t>(pool, static_cast<std::size_t>(words_));
    scratchSet_ = poolAllocArray<std::uint64_t>(pool, static_cast<std::size_t>(words_));
    if (first_ == nullptr || second_ == nullptr || stepOfPair_ == nullptr || incidence_ == nullptr ||
        barred_ == nullptr || blocks_ == nullptr || blockOf_ == nullptr || rest_ == nullptr || side_ == nullptr ||
        cut_ == nullptr || scratchSet_ == nullptr) {
      return Outcome::kOutOfMemory;
    }
    for (std::size_t p = 0; p < k * k; ++p) stepOfPair_[p] = -1;
    for (std::int32_t t = 0; t < m_; ++t) {
      std::int32_t a = -1;
      std::int32_t b = -1;
      if (IndexToPair(state_, record_->comparisonOfStep[t], &a, &b) != 1 || a < 0 || b < 0 || a >= k_ || b >= k_ ||
          a == b || stepOfPair_[static_cast<std::size_t>(a) * k + static_cast<std::size_t>(b)] >= 0) {
        return Outcome::kMalformed;  // not a permutation of the pairs
      }
      first_[t] = a;
      second_[t] = b;
      stepOfPair_[static_cast<std::size_t>(a) * k + static_cast<std::size_t>(b)] = t;
      stepOfPair_[static_cast<std::size_t>(b) * k + static_cast<std::size_t>(a)] = t;
      sets::setBit(incidenceOf(a), t);
      sets::setBit(incidenceOf(b), t);
    }
    return Outcome::kDone;
  }

  std::uint64_t* incidenceOf(std::int32_t u) { return incidence_ + static_cast<std::size_t>(u) * words_; }
  std::uint64_t* barredOf(std::int32_t u) { return barred_ + static_cast<std::size_t>(u) * meanWords_; }
  std::uint64_t* blockMeans(std::int32_t g) { return blocks_ + static_cast<std::size_t>(g) * meanWords_; }
  std::int32_t stepOf(std::int32_t u, std::int32_t v) const {
    return stepOfPair_[static_cast<std::size_t>(u) * static_cast<std::size_t>(k_) + static_cast<std::size_t>(v)];
  }

  static Outcome grown(BitSetList::Grow g) {
    switch (g) {
      case BitSetList::Grow::kOk: return Outcome::kDone;
      case BitSetList::Grow::kOverBudget: return Outcome::kTimeLimit;
      case BitSetList::Grow::kOutOfMemory: break;
    }
    return Outcome::kOutOfMemory;
  }

  // L_l from L_(l-1) (previous), the pair of step l now rejected.
  Outcome nextList(const BitSetList& previous, std::int32_t l, BitSetList& next) {
    for (std::int64_t e = 0; e < previous.size; ++e) {
      if (time_.reached()) return Outcome::kTimeLimit;
      const std::uint64_t* S = previous.bits(e);
      Outcome outcome = sets::testBit(S, l) ? splits(S, previous.count(e), l, next) : grown(next.append(S, previous.count(e)));
      if (outcome != Outcome::kDone) return outcome;
    }
    return Outcome::kDone;
  }

  // The blocks of the partition whose within-block pairs are S: blockOf_ and blockMeans.
  std::int32_t readBlocks(const std::uint64_t* S) {
    std::int32_t blocks = 0;
    for (std::int32_t u = 0; u < k_; ++u) blockOf_[u] = -1;
    std::memset(blocks_, 0, static_cast<std::size_t>(k_) * meanWords_ * 8);
    for (std::int32_t u = 0; u < k_; ++u) {
      if (blockOf_[u] >= 0) continue;
      const std::int32_t g = blocks++;
      blockOf_[u] = g;
      sets::setBit(blockMeans(g), u);
      for (std::int32_t v = u + 1; v < k_; ++v) {
        if (blockOf_[v] < 0 && sets::testBit(S, stepOf(u, v))) {
          blockOf_[v] = g;
          sets::setBit(blockMeans(g), v);
        }
      }
    }
    return blocks;
  }

  // The maximal splits of the block of S that joins the pair (a, b) of step l.
  Outcome splits(const std::uint64_t* S, std::int64_t count, std::int32_t l, BitSetList& next) {
    const std::int32_t a = first_[l];
    const std::int32_t b = second_[l];
    const std::int32_t blocks = readBlocks(S);
    const std::int32_t home = blockOf_[a];
    std::int32_t rest = 0;
    for (std::int32_t u = 0; u < k_; ++u) {
      if (blockOf_[u] == home && u != a && u != b) rest_[rest++] = u;
    }
    // 2^rest splits; a number of splits no list can hold ends the search like the time limit.
    if (rest >= 62) return Outcome::kTimeLimit;
    const std::int64_t blockSize = rest + 2;
    std::uint64_t* sideA = side_;                   // the part holding a
    std::uint64_t* sideB = side_ + meanWords_;      // the part holding b
    std::uint64_t* barredA = side_ + 2 * meanWords_;
    std::uint64_t* barredB = side_ + 3 * meanWords_;
    const std::uint64_t* homeMeans = blockMeans(home);
    std::memset(sideA, 0, static_cast<std::size_t>(meanWords_) * 8);
    sets::setBit(sideA, a);
    std::memcpy(cut_, incidenceOf(a), static_cast<std::size_t>(words_) * 8);
    std::int64_t sizeA = 1;
    const std::uint64_t splitCount = std::uint64_t{1} << rest;
    for (std::uint64_t q = 0; q < splitCount; ++q) {
      if (q > 0) {
        // Gray code: one mean changes sides.
        const std::int32_t u = rest_[std::countr_zero(q)];
        if (sets::testBit(sideA, u)) {
          sets::clearBit(sideA, u);
          --sizeA;
        } else {
          sets::setBit(sideA, u);
          ++sizeA;
        }
        const std::uint64_t* inc = incidenceOf(u);
        for (std::int32_t w = 0; w < words_; ++w) cut_[w] ^= inc[w];
      }
      if (time_.reached()) return Outcome::kTimeLimit;
      // The parts' rejected partners.
      std::memset(barredA, 0, static_cast<std::size_t>(meanWords_) * 16);
      for (std::int32_t w = 0; w < meanWords_; ++w) sideB[w] = homeMeans[w] & ~sideA[w];
      for (std::int32_t w = 0; w < meanWords_; ++w) {
        for (std::uint64_t bits = homeMeans[w]; bits != 0; bits &= bits - 1) {
          const std::int32_t u = w * 64 + std::countr_zero(bits);
          std::uint64_t* into = sets::testBit(sideA, u) ? barredA : barredB;
          const std::uint64_t* from = barredOf(u);
          for (std::int32_t x = 0; x < meanWords_; ++x) into[x] |= from[x];
        }
      }
      bool maximal = true;
      for (std::int32_t g = 0; g < blocks && maximal; ++g) {
        if (g == home) continue;
        maximal = sets::intersects(barredA, blockMeans(g), meanWords_) &&
                  sets::intersects(barredB, blockMeans(g), meanWords_);
      }
      if (!maximal) continue;
      // The pairs of S that cross the two parts are those with exactly one mean in part a.
      for (std::int32_t w = 0; w < words_; ++w) scratchSet_[w] = S[w] & ~cut_[w];
      const Outcome outcome = grown(next.append(scratchSet_, count - sizeA * (blockSize - sizeA)));
      if (outcome != Outcome::kDone) return outcome;
    }
    return Outcome::kDone;
  }

  ComparisonState* state_;
  StepDownRecord* record_;
  NodeList& list_;
  sets::TimeLimit time_;
  std::int32_t m_;
  std::int32_t k_;
  std::int32_t words_ = 0;              // of a set of steps
  std::int32_t meanWords_ = 0;          // of a set of means
  std::int32_t* first_ = nullptr;       // m: the means of each step's pair
  std::int32_t* second_ = nullptr;
  std::int32_t* stepOfPair_ = nullptr;  // k x k
  std::uint64_t* incidence_ = nullptr;  // k sets of steps: the pairs of each mean
  std::uint64_t* barred_ = nullptr;     // k sets of means: the rejected partners of each mean
  std::uint64_t* blocks_ = nullptr;     // k sets of means: the blocks of the set being split
  std::int32_t* blockOf_ = nullptr;     // k
  std::int32_t* rest_ = nullptr;        // the means of the split block other than a and b
  std::uint64_t* side_ = nullptr;       // the two parts and their rejected partners
  std::uint64_t* cut_ = nullptr;        // steps whose pair has exactly one mean in part a
  std::uint64_t* scratchSet_ = nullptr;
};

}  // namespace

std::uint32_t BuildPairSets(ZuInstanceHandle* handle, std::int32_t* n, std::int32_t** stepOfPosition,
                            std::int32_t** membership) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr || state->stepDownRecord == nullptr || n == nullptr || stepOfPosition == nullptr ||
      membership == nullptr || state->typeInUse != kTypeAllPairs) {
    return status::kFailed;
  }
  auto* record = static_cast<StepDownRecord*>(state->stepDownRecord);
  const std::int32_t m = state->comparisonCount;
  const std::int64_t k = state->request.k;
  if (m < 1 || k * (k - 1) / 2 != m || record->comparisonOfStep == nullptr) return status::kFailed;

  // Every step gets at least one set of m flags.
  if (static_cast<std::uint64_t>(m) * sets::nodeBytes(m) > sets::kLayoutBudgetBytes) {
    record->status = kStepDownOutOfMemory;
    return status::kOutOfMemory;
  }
  NodeList list;
  list.m = m;
  list.pool = sets::createTemporaryPool();
  if (list.pool == nullptr) {
    record->status = kStepDownOutOfMemory;
    return status::kOutOfMemory;
  }

  // Step 0: nothing is rejected yet, every hypothesis may be true.
  Outcome outcome = Outcome::kDone;
  std::int32_t reached = m;
  {
    const std::int32_t words = sets::wordsFor(m);
    auto* all = poolAllocArray<std::uint64_t>(list.pool, static_cast<std::size_t>(words));
    outcome = all == nullptr ? Outcome::kOutOfMemory : Outcome::kDone;
    if (outcome == Outcome::kDone) {
      for (std::int32_t t = 0; t < m; ++t) sets::setBit(all, t);
      outcome = list.add(0, all);
      list.finishStep();
      poolFree(list.pool, all);
    }
  }
  if (outcome == Outcome::kDone && m > 1) {
    if (record->status != kStepDownOk || state->request.timeLimit < 0) {
      // A negative limit stops at once; a status already set stops before any search.
      reached = 1;
      outcome = Outcome::kTimeLimit;
    } else if (state->request.setLimit >= 0) {
      outcome = depthFirst(state, record, list, &reached);
    } else {
      Bipartitions construction(state, record, list);
      outcome = construction.run(&reached);
    }
  }

  if (outcome == Outcome::kTimeLimit) {
    if (record->status == kStepDownOk) record->status = kStepDownTimeLimit;
    if (AppendPlainSets(list.pool, m, reached, &list.head, &list.tail) != status::kOk) outcome = Outcome::kOutOfMemory;
  }
  std::uint32_t result = status::kFailed;
  if (outcome == Outcome::kDone || outcome == Outcome::kTimeLimit) {
    result = FlattenSets(state, list.head, n, stepOfPosition, membership);
    if (result == status::kOk && outcome == Outcome::kTimeLimit) result = 1;
  } else if (outcome == Outcome::kOutOfMemory) {
    result = status::kOutOfMemory;
  }
  if (result == status::kOutOfMemory) record->status = kStepDownOutOfMemory;
  sets::destroyTemporaryPool(list.pool);
  return result;
}

}  // namespace zu
