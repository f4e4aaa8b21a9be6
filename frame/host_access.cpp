#include "frame/host_access.h"

#include <atomic>

namespace zu {
namespace {
std::atomic<const ZuHostTable*> gHostTable{nullptr};
}

const ZuHostTable* hostTable() noexcept { return gHostTable.load(std::memory_order_acquire); }

void setHostTable(const ZuHostTable* table) noexcept { gHostTable.store(table, std::memory_order_release); }

void* poolAlloc(ZuPool* pool, std::size_t bytes) noexcept {
  if (pool == nullptr) return nullptr;
  return pool->PoolAlloc(pool, bytes == 0 ? 8 : bytes, kZuAllocZeroFill);
}

void poolFree(ZuPool* pool, void* block) noexcept {
  if (pool != nullptr && block != nullptr) pool->PoolFree(pool, block);
}

std::size_t wideLength(const ZuChar* text) noexcept {
  std::size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

}  // namespace zu
