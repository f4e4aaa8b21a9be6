// Internal helpers of the hypothesis-set enumeration; see set_support.h.
#include "stepdown/set_support.h"

#include <cmath>
#include <cstring>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "zuvarta/common.h"

namespace zu::sets {

ZuPool* createTemporaryPool() {
  const ZuHostTable* host = hostTable();
  if (host == nullptr || host->PoolCreate == nullptr) return nullptr;
  ZuPoolOptions options{};
  options.kind = kZuPoolUnnamed;
  return host->PoolCreate(&options, nullptr, nullptr);
}

void destroyTemporaryPool(ZuPool* pool) {
  if (pool != nullptr) pool->PoolDestroy(pool);
}

SetNode* nodeFromBits(ZuPool* pool, std::int32_t m, std::int32_t step, const std::uint64_t* bits) {
  auto* node = static_cast<SetNode*>(poolAlloc(pool, nodeBytes(m)));
  if (node == nullptr) return nullptr;
  node->step = step;
  node->length = m;
  node->members = reinterpret_cast<std::int32_t*>(node + 1);
  std::int32_t count = 0;
  if (bits != nullptr) {
    for (std::int32_t t = 0; t < m; ++t) {
      if (testBit(bits, t)) {
        node->members[t] = 1;
        ++count;
      }
    }
  }
  node->count = count;
  return node;
}

bool timeLimitReached(const ComparisonState* state, const StepDownRecord* record) {
  const std::int32_t limit = state->request.timeLimit;
  if (limit < 0) return true;
  const double elapsed = ElapsedClock(state) - record->startTime;
  // A start time that is not a number never ends the search by itself.
  return greaterQuiet(elapsed, static_cast<double>(limit));
}

BitSetList::Grow BitSetList::append(const std::uint64_t* source, std::int64_t members) {
  if (size == capacity) {
    const std::uint64_t entryBytes = static_cast<std::uint64_t>(stride()) * sizeof(std::uint64_t);
    std::uint64_t limit = kListBudgetBytes / entryBytes;
    if (most > 0 && static_cast<std::uint64_t>(most) < limit) limit = static_cast<std::uint64_t>(most);
    if (static_cast<std::uint64_t>(size) >= limit) return Grow::kOverBudget;
    std::uint64_t grown = capacity < 16 ? 16 : static_cast<std::uint64_t>(capacity) * 2;
    if (grown > limit) grown = limit;
    auto* block = static_cast<std::uint64_t*>(poolAlloc(pool, grown * entryBytes));
    if (block == nullptr) return Grow::kOutOfMemory;
    if (size > 0) std::memcpy(block, data, static_cast<std::size_t>(size) * entryBytes);
    poolFree(pool, data);
    data = block;
    capacity = static_cast<std::int64_t>(grown);
  }
  std::uint64_t* entry = data + size * stride();
  entry[0] = static_cast<std::uint64_t>(members);
  std::memcpy(entry + 1, source, static_cast<std::size_t>(words) * sizeof(std::uint64_t));
  ++size;
  return Grow::kOk;
}

bool BitSetList::holdsSuperset(const std::uint64_t* source, std::int64_t members) const {
  for (std::int64_t i = 0; i < size; ++i) {
    if (count(i) >= members && subsetOf(source, bits(i), words)) return true;
  }
  return false;
}

void BitSetList::release() {
  poolFree(pool, data);
  data = nullptr;
  size = 0;
  capacity = 0;
}

}  // namespace zu::sets
