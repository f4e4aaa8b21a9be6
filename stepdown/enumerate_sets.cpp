// EnumerateSets: the depth-first search for the maximal hypothesis sets serving one step, under
// transitive equality of means (all pairs) or linear dependence of contrasts (any other family).
// See hypothesis_sets.h.
//
// The search (for step s, the hypotheses of steps 0..s-1 rejected):
//   level 1 holds s only: every set it builds contains s;
//   at a level, the lowest remaining candidate x is struck and joined to the current set; the
//   candidates left at the level that stay compatible with the enlarged set form the next level;
//   a node (the current set, x and those candidates) already held by a found set is not expanded
//   (containment pruning); when none is left, or the set has reached the size limit, the set (the
//   size-limited one completed with the candidates when setOption is 0) is stored unless a found
//   set holds it; an empty level returns to the one before.
// Without a size limit the stored sets are exactly the maximal sets containing s: a set that
// holds another is always reached first, because candidates are taken lowest first.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/host_access.h"
#include "linalg/sweep.h"
#include "stepdown/hypothesis_sets.h"
#include "stepdown/ordering.h"
#include "stepdown/set_support.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

using sets::BitSetList;

enum class Outcome { kDone, kTimeLimit, kOutOfMemory, kMalformed };

// Compatibility under transitive equality: each set of pairs splits the means into groups (the
// connected components of its pairs); a candidate pair is compatible when joining its two groups
// puts no rejected pair in one group. A group is kept as the bit set of its means and the bit set
// of the means a member may not equal (the other ends of its rejected pairs), under a label (one
// of its means). Joining a pair is undone from a log of what it changed.
class PairRule {
 public:
  Outcome init(ComparisonState* state, const StepDownRecord* record, ZuPool* pool, std::int32_t m,
               std::int32_t s, std::int32_t depth) {
    k_ = state->request.k;
    if (k_ < 2) return Outcome::kMalformed;
    words_ = sets::wordsFor(k_);
    first_ = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(m));
    second_ = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(m));
    labels_ = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(k_));
    means_ = poolAllocArray<std::uint64_t>(pool, static_cast<std::size_t>(k_) * words_);
    barred_ = poolAllocArray<std::uint64_t>(pool, static_cast<std::size_t>(k_) * words_);
    log_ = poolAllocArray<std::uint64_t>(pool, static_cast<std::size_t>(depth + 1) * (2 * words_ + 2));
    if (first_ == nullptr || second_ == nullptr || labels_ == nullptr || means_ == nullptr || barred_ == nullptr ||
        log_ == nullptr) {
      return Outcome::kOutOfMemory;
    }
    // The step order must be a permutation of the comparisons.
    auto* seen = poolAllocArray<std::uint64_t>(pool, static_cast<std::size_t>(sets::wordsFor(m)));
    if (seen == nullptr) return Outcome::kOutOfMemory;
    for (std::int32_t t = 0; t < m; ++t) {
      std::int32_t a = -1;
      std::int32_t b = -1;
      const std::int32_t comparison = record->comparisonOfStep[t];
      if (IndexToPair(state, comparison, &a, &b) != 1 || a < 0 || b < 0 || a >= k_ || b >= k_ || a == b ||
          sets::testBit(seen, comparison)) {
        return Outcome::kMalformed;
      }
      sets::setBit(seen, comparison);
      first_[t] = a;
      second_[t] = b;
    }
    poolFree(pool, seen);
    for (std::int32_t u = 0; u < k_; ++u) {
      labels_[u] = u;
      sets::setBit(groupMeans(u), u);
    }
    for (std::int32_t t = 0; t < s; ++t) {
      sets::setBit(groupBarred(first_[t]), second_[t]);
      sets::setBit(groupBarred(second_[t]), first_[t]);
    }
    return Outcome::kDone;
  }

  // The set already makes the two means of j equal.
  bool implied(std::int32_t j) const { return labels_[first_[j]] == labels_[second_[j]]; }

  bool compatible(std::int32_t j) const {
    const std::int32_t ga = labels_[first_[j]];
    const std::int32_t gb = labels_[second_[j]];
    if (ga == gb) return true;  // already equal through the set: joining changes nothing
    return !sets::intersects(groupBarredConst(ga), groupMeansConst(gb), words_);
  }

  void join(std::int32_t x) {
    std::uint64_t* entry = log_ + static_cast<std::size_t>(depth_) * (2 * words_ + 2);
    ++depth_;
    const std::int32_t ga = labels_[first_[x]];
    const std::int32_t gb = labels_[second_[x]];
    entry[0] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(ga));
    entry[1] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(gb));
    if (ga == gb) return;
    std::memcpy(entry + 2, groupMeans(ga), static_cast<std::size_t>(words_) * 8);
    std::memcpy(entry + 2 + words_, groupBarred(ga), static_cast<std::size_t>(words_) * 8);
    std::uint64_t* into = groupMeans(ga);
    std::uint64_t* barred = groupBarred(ga);
    const std::uint64_t* from = groupMeans(gb);
    const std::uint64_t* fromBarred = groupBarred(gb);
    for (std::int32_t w = 0; w < words_; ++w) {
      into[w] |= from[w];
      barred[w] |= fromBarred[w];
      for (std::uint64_t bits = from[w]; bits != 0; bits &= bits - 1) {
        labels_[w * 64 + std::countr_zero(bits)] = ga;
      }
    }
  }

  void leave() {
    --depth_;
    const std::uint64_t* entry = log_ + static_cast<std::size_t>(depth_) * (2 * words_ + 2);
    const auto ga = static_cast<std::int32_t>(entry[0]);
    const auto gb = static_cast<std::int32_t>(entry[1]);
    if (ga == gb) return;
    // The group gb kept its bits while joined, so its members are known.
    const std::uint64_t* from = groupMeans(gb);
    for (std::int32_t w = 0; w < words_; ++w) {
      for (std::uint64_t bits = from[w]; bits != 0; bits &= bits - 1) {
        labels_[w * 64 + std::countr_zero(bits)] = gb;
      }
    }
    std::memcpy(groupMeans(ga), entry + 2, static_cast<std::size_t>(words_) * 8);
    std::memcpy(groupBarred(ga), entry + 2 + words_, static_cast<std::size_t>(words_) * 8);
  }

 private:
  std::uint64_t* groupMeans(std::int32_t g) { return means_ + static_cast<std::size_t>(g) * words_; }
  std::uint64_t* groupBarred(std::int32_t g) { return barred_ + static_cast<std::size_t>(g) * words_; }
  const std::uint64_t* groupMeansConst(std::int32_t g) const { return means_ + static_cast<std::size_t>(g) * words_; }
  const std::uint64_t* groupBarredConst(std::int32_t g) const { return barred_ + static_cast<std::size_t>(g) * words_; }

  std::int32_t k_ = 0;
  std::int32_t words_ = 0;
  std::int32_t depth_ = 0;
  std::int32_t* first_ = nullptr;   // m: the two means of each step's pair
  std::int32_t* second_ = nullptr;
  std::int32_t* labels_ = nullptr;  // k: the group of each mean
  std::uint64_t* means_ = nullptr;  // k groups of words_: the means of the group labelled g
  std::uint64_t* barred_ = nullptr; // k groups of words_: means the group may not be joined to
  std::uint64_t* log_ = nullptr;    // per join: the two labels, then group ga's bits before it
};

// Compatibility under linear dependence: the Gram matrix of the contrast rows (in step order) is
// swept on the members of the current set (SweepPivot, reversible), leaving on the other
// hypotheses the residual of their contrasts after projection on the set's span. A candidate j is
// compatible when joining it leaves every rejected hypothesis a residual above its tolerance
// (the set does not imply it). The residual of a rejected t after sweeping j is
// P(t,t) - P(t,j)^2 / P(j,j), which is what SweepPivot would leave there; it is computed without
// sweeping. A candidate whose own residual is at its tolerance is implied by the set and changes
// nothing.
//
// Each contrast row is first scaled by a power of two (exactly) so that its largest magnitude
// lies in [0.5, 1): dependence does not depend on the units of the contrasts, the tolerances
// max(1e-12 G(r,r), 2e-8) are relative to rows of comparable size, and the Gram matrix cannot
// overflow. A row with a non-finite entry cannot be judged: its Gram row is not a number, so it is
// never compatible and never counted as a rejected hypothesis that could become implied.
class LinearRule {
 public:
  Outcome init(ComparisonState* state, const StepDownRecord* /*record*/, ZuPool* pool, std::int32_t m,
               std::int32_t s, std::int32_t depth) {
    m_ = m;
    const std::int32_t c = state->hypothesisColumnsInUse;
    const double* rows = state->workingContrast;
    if (rows == nullptr || c < 1) return Outcome::kMalformed;
    const std::size_t cols = static_cast<std::size_t>(c);
    gram_ = poolAllocArray<double>(pool, packedSize(static_cast<std::size_t>(m)));
    tolerance_ = poolAllocArray<double>(pool, static_cast<std::size_t>(m));
    work_ = poolAllocArray<double>(pool, static_cast<std::size_t>(m));
    marks_ = poolAllocArray<char>(pool, static_cast<std::size_t>(m));
    swept_ = poolAllocArray<char>(pool, static_cast<std::size_t>(depth + 1));
    rejected_ = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(s > 0 ? s : 1));
    auto* scaled = poolAllocArray<double>(pool, static_cast<std::size_t>(m) * cols);
    if (gram_ == nullptr || tolerance_ == nullptr || work_ == nullptr || marks_ == nullptr || swept_ == nullptr ||
        rejected_ == nullptr || scaled == nullptr) {
      return Outcome::kOutOfMemory;
    }
    const double nan = missingValue();
    for (std::int32_t r = 0; r < m; ++r) {
      const double* row = rows + static_cast<std::size_t>(r) * cols;
      double* out = scaled + static_cast<std::size_t>(r) * cols;
      bool finite = true;
      double largest = 0.0;
      for (std::size_t j = 0; j < cols; ++j) {
        if (!std::isfinite(row[j])) {
          finite = false;
          break;
        }
        if (std::fabs(row[j]) > largest) largest = std::fabs(row[j]);
      }
      int exponent = 0;
      if (finite && largest > 0.0) std::frexp(largest, &exponent);
      for (std::size_t j = 0; j < cols; ++j) out[j] = finite ? std::ldexp(row[j], -exponent) : nan;
    }
    for (std::int32_t r = 0; r < m; ++r) {
      const double* x = scaled + static_cast<std::size_t>(r) * cols;
      for (std::int32_t q = 0; q <= r; ++q) {
        const double* y = scaled + static_cast<std::size_t>(q) * cols;
        double sum = 0.0;
        for (std::size_t j = 0; j < cols; ++j) sum += x[j] * y[j];
        gram_[packedIndex(static_cast<std::size_t>(r), static_cast<std::size_t>(q))] = sum;
      }
      const double diagonal = gram_[packedIndex(static_cast<std::size_t>(r), static_cast<std::size_t>(r))];
      tolerance_[r] = std::isnan(diagonal) ? 2e-8 : (1e-12 * diagonal > 2e-8 ? 1e-12 * diagonal : 2e-8);
      marks_[r] = '0';
    }
    poolFree(pool, scaled);
    // A rejected hypothesis counts only when it is not implied by the empty set (a zero or
    // unreadable contrast states nothing a set could come to imply).
    for (std::int32_t t = 0; t < s; ++t) {
      if (greaterQuiet(at(t, t), tolerance_[t])) rejected_[rejectedCount_++] = t;
    }
    return Outcome::kDone;
  }

  // The set's span already holds the contrast of j (its residual is at its tolerance).
  bool implied(std::int32_t j) const { return lessEqualQuiet(at(j, j), tolerance_[j]); }

  bool compatible(std::int32_t j) const {
    const double djj = at(j, j);
    if (std::isnan(djj)) return false;
    if (lessEqualQuiet(djj, tolerance_[j])) return true;
    for (std::int32_t i = 0; i < rejectedCount_; ++i) {
      const std::int32_t t = rejected_[i];
      const double ptj = at(t, j);
      const double residual = at(t, t) - ptj * ptj / djj;
      if (!greaterQuiet(residual, tolerance_[t])) return false;
    }
    return true;
  }

  void join(std::int32_t x) {
    SweepPivot(gram_, x, m_, marks_, work_, tolerance_[x]);
    swept_[depth_++] = marks_[x] == '1' ? 1 : 0;
  }

  void leave(std::int32_t x) {
    // A swept pivot holds 1/d > 0; a zero tolerance never refuses it, whatever its size.
    if (swept_[--depth_] != 0) SweepPivot(gram_, x, m_, marks_, work_, 0.0);
  }

 private:
  double at(std::int32_t i, std::int32_t j) const {
    return gram_[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
  }

  std::int32_t m_ = 0;
  std::int32_t depth_ = 0;
  std::int32_t rejectedCount_ = 0;
  double* gram_ = nullptr;         // packed m x m, swept on the current set
  double* tolerance_ = nullptr;    // m
  double* work_ = nullptr;         // m
  char* marks_ = nullptr;          // m: '1' while swept
  char* swept_ = nullptr;          // per join: whether the pivot was swept (not refused)
  std::int32_t* rejected_ = nullptr;  // the rejected hypotheses that count
};

// Uniform leave() for both rules.
inline void leaveMember(PairRule& rule, std::int32_t /*x*/) { rule.leave(); }
inline void leaveMember(LinearRule& rule, std::int32_t x) { rule.leave(x); }

struct SearchSpace {
  ComparisonState* state;
  StepDownRecord* record;
  ZuPool* pool;            // the local pool
  std::int32_t m;
  std::int32_t s;
  std::int32_t sizeLimit;  // v
  bool complete;           // setOption 0: a size-stopped set gets the remaining candidates
};

// Depth of the search: members of the current set, at most v + 1 and m - s.
std::int32_t depthBound(const SearchSpace& space) {
  const std::int64_t byStep = std::int64_t{space.m} - space.s;
  const std::int64_t bySize = std::int64_t{space.sizeLimit} + 1;
  return static_cast<std::int32_t>(byStep < bySize ? byStep : bySize);
}

template <class Rule>
Outcome search(const SearchSpace& space, Rule& rule, BitSetList& found) {
  const std::int32_t m = space.m;
  const std::int32_t s = space.s;
  const std::int32_t words = sets::wordsFor(m);
  const std::int32_t depth = depthBound(space);
  // Levels 1..depth + 1 of candidates, the current set, a node under construction.
  auto* levels = poolAllocArray<std::uint64_t>(space.pool, static_cast<std::size_t>(depth + 2) * words);
  auto* current = poolAllocArray<std::uint64_t>(space.pool, static_cast<std::size_t>(words));
  auto* node = poolAllocArray<std::uint64_t>(space.pool, static_cast<std::size_t>(words));
  auto* members = poolAllocArray<std::int32_t>(space.pool, static_cast<std::size_t>(depth + 1));
  if (levels == nullptr || current == nullptr || node == nullptr || members == nullptr) return Outcome::kOutOfMemory;
  auto level = [&](std::int32_t d) { return levels + static_cast<std::size_t>(d) * words; };

  auto store = [&](const std::uint64_t* bits) {
    const std::int64_t count = sets::bitCount(bits, words);
    if (found.holdsSuperset(bits, count)) return Outcome::kDone;
    switch (found.append(bits, count)) {
      case BitSetList::Grow::kOk: return Outcome::kDone;
      case BitSetList::Grow::kOverBudget: return Outcome::kTimeLimit;
      case BitSetList::Grow::kOutOfMemory: break;
    }
    return Outcome::kOutOfMemory;
  };

  // Level 1: the hypotheses from s on that are compatible on their own.
  for (std::int32_t j = s; j < m; ++j) {
    if (rule.compatible(j)) sets::setBit(level(1), j);
  }
  if (!sets::testBit(level(1), s)) {
    // The hypothesis of step s cannot be true while the rejected ones are false (it implies one of
    // them). The step still gets a set that contains it: s alone.
    sets::setBit(node, s);
    return store(node);
  }

  sets::TimeLimit time(space.state, space.record);
  std::int32_t d = 1;       // current level
  std::int32_t size = 0;    // members of the current set (= d - 1)
  for (;;) {
    std::uint64_t* here = level(d);
    const std::int64_t lowest = sets::lowestBit(here, words);
    if (lowest < 0) {
      // Backtracking: an empty level returns to the one before, dropping the member joined there;
      // the search ends when only s is left.
      if (size <= 1) return Outcome::kDone;
      const std::int32_t x = members[--size];
      leaveMember(rule, x);
      sets::clearBit(current, x);
      --d;
      continue;
    }
    const auto x = static_cast<std::int32_t>(lowest);
    sets::clearBit(here, x);
    // Only s is taken at level 1: a set without s does not serve step s.
    if (d == 1 && x != s) return Outcome::kDone;
    if (time.reached()) return Outcome::kTimeLimit;

    const bool implied = rule.implied(x);
    rule.join(x);
    // A hypothesis the set implies stays compatible with every set grown from it, so each
    // maximal set reached from here holds it. Hence a node that implies a hypothesis it can no
    // longer take (struck earlier: neither a member nor left at this level) leads to no maximal
    // set and is neither expanded nor stored; and after an implied candidate the rest of its
    // level, which can only build sets without it, is dropped.
    bool barren = false;
    for (std::int32_t w = s >> 6; w < words && !barren; ++w) {
      std::uint64_t outside = ~(current[w] | here[w]);
      if (w == (s >> 6)) outside &= ~std::uint64_t{0} << (s & 63);
      if (w == (m - 1) >> 6 && (m & 63) != 0) outside &= ~std::uint64_t{0} >> (64 - (m & 63));
      if (w == (x >> 6)) outside &= ~(std::uint64_t{1} << (x & 63));
      for (std::uint64_t bits = outside; bits != 0 && !barren; bits &= bits - 1) {
        barren = rule.implied(w * 64 + std::countr_zero(bits));
      }
    }
    if (barren) {
      leaveMember(rule, x);
      continue;
    }
    std::uint64_t* next = level(d + 1);
    bool anyLeft = false;
    for (std::int32_t w = 0; w < words; ++w) {
      std::uint64_t kept = 0;
      for (std::uint64_t bits = here[w]; bits != 0; bits &= bits - 1) {
        const int b = std::countr_zero(bits);
        if (rule.compatible(w * 64 + b)) kept |= std::uint64_t{1} << b;
      }
      next[w] = kept;
      anyLeft = anyLeft || kept != 0;
    }
    if (implied) {
      for (std::int32_t w = 0; w < words; ++w) here[w] = 0;
    }
    const std::int32_t count = size + 1;
    for (std::int32_t w = 0; w < words; ++w) node[w] = current[w];
    sets::setBit(node, x);

    if (anyLeft && count <= space.sizeLimit) {
      // Expand unless a found set already holds every set this node can grow into.
      for (std::int32_t w = 0; w < words; ++w) node[w] |= next[w];
      if (found.holdsSuperset(node, sets::bitCount(node, words))) {
        leaveMember(rule, x);
        continue;
      }
      sets::setBit(current, x);
      members[size++] = x;
      ++d;
      continue;
    }
    if (anyLeft && space.complete) {
      for (std::int32_t w = 0; w < words; ++w) node[w] |= next[w];
    }
    leaveMember(rule, x);
    const Outcome stored = store(node);
    if (stored != Outcome::kDone) return stored;
  }
}

}  // namespace

std::uint32_t EnumerateSets(ComparisonState* state, std::int32_t i, ZuPool* pool, SetNode** head, SetNode** tail) {
  if (head != nullptr) *head = nullptr;
  if (tail != nullptr) *tail = nullptr;
  if (state == nullptr || state->stepDownRecord == nullptr || head == nullptr || tail == nullptr) {
    return status::kFailed;
  }
  auto* record = static_cast<StepDownRecord*>(state->stepDownRecord);
  const std::int32_t m = state->comparisonCount;
  const std::int32_t s = i + 1;
  if (record->comparisonOfStep == nullptr) return status::kFailed;
  if (m < 1 || s < 0 || s >= m) return 1;  // no step to serve
  if (state->request.timeLimit < 0) {
    record->status = kStepDownTimeLimit;
    return 1;
  }

  ZuPool* local = sets::createTemporaryPool();
  if (local == nullptr) {
    record->status = kStepDownOutOfMemory;
    return status::kOutOfMemory;
  }
  const std::int32_t limit = state->request.setLimit;
  SearchSpace space{state, record, local, m, s, (limit >= 0 && limit < m) ? limit : m,
                    state->request.setOption == 0};
  BitSetList found;
  found.pool = local;
  found.words = sets::wordsFor(m);
  // The found sets become nodes of m members: the budget counts them as such.
  found.most = static_cast<std::int64_t>(sets::kListBudgetBytes / sets::nodeBytes(m));

  Outcome outcome;
  if (state->typeInUse == kTypeAllPairs) {
    PairRule rule;
    outcome = rule.init(state, record, local, m, s, depthBound(space));
    if (outcome == Outcome::kDone) outcome = search(space, rule, found);
  } else {
    LinearRule rule;
    outcome = rule.init(state, record, local, m, s, depthBound(space));
    if (outcome == Outcome::kDone) outcome = search(space, rule, found);
  }

  std::uint32_t result = 1;
  if (outcome == Outcome::kDone) {
    // Hand the sets over as nodes of the caller's pool, in the order found.
    SetNode* first = nullptr;
    SetNode* last = nullptr;
    for (std::int64_t e = 0; e < found.size; ++e) {
      SetNode* made = sets::nodeFromBits(pool, m, s, found.bits(e));
      if (made == nullptr) {
        while (first != nullptr) {
          SetNode* following = first->next;
          poolFree(pool, first);
          first = following;
        }
        last = nullptr;
        outcome = Outcome::kOutOfMemory;
        break;
      }
      if (last == nullptr) {
        first = made;
      } else {
        last->next = made;
      }
      last = made;
    }
    *head = first;
    *tail = last;
  }
  switch (outcome) {
    case Outcome::kDone: break;
    case Outcome::kTimeLimit:
      // The sets of an interrupted step are dropped; the caller gives it the plain sets.
      record->status = kStepDownTimeLimit;
      break;
    case Outcome::kOutOfMemory:
      record->status = kStepDownOutOfMemory;
      result = status::kOutOfMemory;
      break;
    case Outcome::kMalformed: result = status::kFailed; break;
  }
  sets::destroyTemporaryPool(local);
  return result;
}

}  // namespace zu
