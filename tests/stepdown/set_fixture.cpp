#include "set_fixture.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "host/extensions.h"
#include "host/host_table.h"
#include "stepdown/hypothesis_sets.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace settest {

std::set<Members> Layout::setsOfStep(std::int32_t s) const {
  std::set<Members> out;
  for (std::size_t l = 0; l < members.size(); ++l) {
    if (stepOfPosition[l] == s) out.insert(members[l]);
  }
  return out;
}

SetRun::SetRun(std::int32_t k, std::int32_t type, std::vector<std::int32_t> order) : order_(std::move(order)) {
  zu::setHostTable(zuhost::hostTable());
  state_.request.k = k;
  state_.request.comparisonType = type;
  state_.typeInUse = type;
  state_.comparisonCount = type == zu::kTypeAllPairs ? k * (k - 1) / 2 : k;
  if (order_.empty()) {
    order_.resize(static_cast<std::size_t>(state_.comparisonCount));
    std::iota(order_.begin(), order_.end(), 0);
  }
  ZuPoolOptions options{};
  options.kind = kZuPoolNamed;
  state_.workPool = zuhost::hostTable()->PoolCreate(&options, nullptr, u"WORKPOOL");
  record_.comparisonOfStep = order_.data();
  state_.stepDownRecord = &record_;
  handle_.state = &state_;
  state_.handle = &handle_;
  limits(-1, 0, 60);
}

SetRun::~SetRun() {
  if (state_.workPool != nullptr) state_.workPool->PoolDestroy(state_.workPool);
  if (clock_ != nullptr) clock_->ExtensionRelease(clock_);
  zuhost::setClockStep(0);
}

void SetRun::limits(std::int32_t setLimit, std::int32_t setOption, std::int32_t timeLimit) {
  state_.request.setLimit = setLimit;
  state_.request.setOption = setOption;
  state_.request.timeLimit = timeLimit;
}

void SetRun::useClock(double step) {
  zuhost::setClockStep(step);
  if (clock_ == nullptr) clock_ = static_cast<ZuExtension*>(zuhost::loadExtension(u"zubelo", 6, nullptr));
  state_.clock = clock_;
  record_.startTime = zu::ElapsedClock(&state_);
}

void SetRun::contrast(std::vector<double> rows, std::int32_t columns) {
  contrast_ = std::move(rows);
  state_.workingContrast = contrast_.data();
  state_.hypothesisColumnsInUse = columns;
}

Layout SetRun::buildPairSets() {
  Layout layout;
  record_.status = 0;
  std::int32_t n = -1;
  std::int32_t* steps = nullptr;
  std::int32_t* rows = nullptr;
  layout.trap = zutest::runTrapping([&] { layout.result = zu::BuildPairSets(&handle_, &n, &steps, &rows); });
  layout.recordStatus = record_.status;
  if (steps != nullptr && rows != nullptr) {
    layout.n = n;
    const std::int32_t m = state_.comparisonCount;
    for (std::int32_t l = 0; l < n; ++l) {
      layout.stepOfPosition.push_back(steps[l]);
      Members members;
      for (std::int32_t t = 0; t < m; ++t) {
        if (rows[static_cast<std::size_t>(l) * m + t] != 0) members.push_back(t);
      }
      layout.members.push_back(members);
    }
    zu::poolFree(state_.workPool, steps);
    zu::poolFree(state_.workPool, rows);
  }
  return layout;
}

std::uint32_t SetRun::enumerate(std::int32_t i, std::vector<std::pair<std::int32_t, Members>>* sets,
                                std::uint32_t* trap) {
  ZuPoolOptions options{};
  options.kind = kZuPoolUnnamed;
  ZuPool* pool = zuhost::hostTable()->PoolCreate(&options, nullptr, nullptr);
  zu::SetNode* head = nullptr;
  zu::SetNode* tail = nullptr;
  std::uint32_t result = 0;
  const std::uint32_t trapped =
      zutest::runTrapping([&] { result = zu::EnumerateSets(&state_, i, pool, &head, &tail); });
  if (trap != nullptr) *trap = trapped;
  sets->clear();
  for (const zu::SetNode* node = head; node != nullptr; node = node->next) {
    Members members;
    for (std::int32_t t = 0; t < node->length; ++t) {
      if (node->members[t] != 0) members.push_back(t);
    }
    if (static_cast<std::int32_t>(members.size()) != node->count) members.push_back(-1);  // a wrong count shows
    sets->emplace_back(node->step, members);
    if (node->next == nullptr && node != tail) sets->emplace_back(-1, Members{});  // a wrong tail shows
  }
  pool->PoolDestroy(pool);
  return result;
}

std::vector<std::pair<std::int32_t, std::int32_t>> pairsInOrder(std::int32_t k) {
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  for (std::int32_t i = 0; i < k; ++i) {
    for (std::int32_t j = i + 1; j < k; ++j) pairs.emplace_back(i, j);
  }
  return pairs;
}

std::vector<std::int32_t> permutation(std::int32_t n, std::uint64_t seed) {
  std::vector<std::int32_t> p(static_cast<std::size_t>(n));
  std::iota(p.begin(), p.end(), 0);
  std::uint64_t x = seed;
  for (std::int32_t i = n - 1; i > 0; --i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto j = static_cast<std::int32_t>((x >> 33) % static_cast<std::uint64_t>(i + 1));
    std::swap(p[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(j)]);
  }
  return p;
}

std::vector<std::set<Members>> bruteForceSets(std::int32_t k, const std::vector<std::int32_t>& order) {
  const auto pairs = pairsInOrder(k);
  const auto m = static_cast<std::int32_t>(pairs.size());
  // Every partition as the mask of the steps whose pair lies in one block (m <= 64 here).
  std::vector<std::uint64_t> partitions;
  std::vector<std::int32_t> block(static_cast<std::size_t>(k), 0);
  auto visit = [&](auto&& self, std::int32_t i, std::int32_t largest) -> void {
    if (i == k) {
      std::uint64_t mask = 0;
      for (std::int32_t s = 0; s < m; ++s) {
        const auto [a, b] = pairs[static_cast<std::size_t>(order[static_cast<std::size_t>(s)])];
        if (block[static_cast<std::size_t>(a)] == block[static_cast<std::size_t>(b)]) mask |= std::uint64_t{1} << s;
      }
      partitions.push_back(mask);
      return;
    }
    for (std::int32_t v = 0; v <= largest + 1; ++v) {
      block[static_cast<std::size_t>(i)] = v;
      self(self, i + 1, std::max(largest, v));
    }
  };
  visit(visit, 1, 0);

  std::vector<std::set<Members>> out(static_cast<std::size_t>(m));
  for (std::int32_t s = 0; s < m; ++s) {
    const std::uint64_t rejected = s == 0 ? 0 : (~std::uint64_t{0} >> (64 - s));
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t mask : partitions) {
      if ((mask & rejected) == 0 && ((mask >> s) & 1u) != 0) candidates.push_back(mask);
    }
    // Largest first: a set is maximal when no kept (larger or equal) set holds it.
    std::sort(candidates.begin(), candidates.end(),
              [](std::uint64_t a, std::uint64_t b) { return std::popcount(a) > std::popcount(b); });
    std::vector<std::uint64_t> kept;
    for (std::uint64_t mask : candidates) {
      const bool held = std::any_of(kept.begin(), kept.end(), [&](std::uint64_t big) { return (mask & ~big) == 0; });
      if (!held) kept.push_back(mask);
    }
    for (std::uint64_t mask : kept) {
      Members members;
      for (std::int32_t t = 0; t < m; ++t) {
        if ((mask >> t) & 1u) members.push_back(t);
      }
      out[static_cast<std::size_t>(s)].insert(members);
    }
  }
  return out;
}

}  // namespace settest
