// Host memory pools. See pool.h.
#include "host/pool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "host/text.h"

namespace zuhost {
namespace {

constexpr std::uint64_t kPoolMagic = 0x5a55504f4f4c2121ULL;  // "ZUPOOL!!"

struct FaultRule {
  std::int64_t nth = 0;  // 0: off
  std::int64_t seen = 0;
  bool persistent = false;

  // Counts one event; true when this one must fail.
  bool strike() {
    if (nth <= 0) return false;
    ++seen;
    return seen == nth || (persistent && seen > nth);
  }
};

struct PoolImpl;

// The object the module sees: the operation table first, then the link to the host's record.
// Standard layout, so a ZuPool* converts back to the shell.
struct PoolShell {
  ZuPool ops;
  std::uint64_t magic;
  PoolImpl* impl;
};

struct PoolImpl {
  PoolShell shell;
  std::mutex mutex;
  std::unordered_set<void*> blocks;
  std::string name;
  std::uint64_t kind = 0;
  std::uint64_t allocations = 0;
  FaultRule fault;
};

std::atomic<std::int64_t> gLivePools{0};
std::atomic<std::int64_t> gLiveBlocks{0};
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gForeignFrees{0};

std::mutex gFaultMutex;  // guards the fault rules and the registry of live pools
std::unordered_set<const ZuPool*> gRegistry;
FaultRule gGlobalRule;
std::int64_t gCreatedPoolsSeen = 0;
std::int64_t gTargetPoolOrdinal = 0;  // 0: off
FaultRule gTargetPoolRule;

// For the operations the module calls: the pointer is one the host handed out.
PoolImpl* implOf(const ZuPool* pool) {
  if (pool == nullptr) return nullptr;
  const auto* shell = reinterpret_cast<const PoolShell*>(pool);
  return shell->magic == kPoolMagic ? shell->impl : nullptr;
}

// For the test accessors, which may be handed a pool that is gone: checked against the registry.
PoolImpl* liveImplOf(const ZuPool* pool) {
  std::lock_guard lock(gFaultMutex);
  return gRegistry.count(pool) != 0 ? reinterpret_cast<const PoolShell*>(pool)->impl : nullptr;
}

void poolDestroy(ZuPool* pool) {
  PoolImpl* impl = implOf(pool);
  if (impl == nullptr) return;
  {
    std::lock_guard lock(impl->mutex);
    for (void* block : impl->blocks) std::free(block);
    gLiveBlocks -= static_cast<std::int64_t>(impl->blocks.size());
    impl->blocks.clear();
  }
  {
    std::lock_guard registryLock(gFaultMutex);
    gRegistry.erase(pool);
  }
  impl->shell.magic = 0;
  delete impl;
  --gLivePools;
}

void* poolAlloc(ZuPool* pool, std::uint64_t bytes, std::uint32_t /*flags: every block is zero-filled*/) {
  PoolImpl* impl = implOf(pool);
  if (impl == nullptr) return nullptr;
  ++gAllocations;
  bool fail;
  {
    std::lock_guard faultLock(gFaultMutex);
    fail = gGlobalRule.strike();
  }
  std::lock_guard lock(impl->mutex);
  ++impl->allocations;
  fail = impl->fault.strike() || fail;
  if (fail) return nullptr;
  // Zero bytes still give a distinct block, so a null always means exhaustion.
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) return nullptr;
  impl->blocks.insert(block);
  ++gLiveBlocks;
  return block;
}

void poolFree(ZuPool* pool, void* block) {
  PoolImpl* impl = implOf(pool);
  if (impl == nullptr || block == nullptr) return;
  std::lock_guard lock(impl->mutex);
  if (impl->blocks.erase(block) == 0) {
    // Not this pool's block: freeing it would corrupt another pool; count it for the tests.
    ++gForeignFrees;
    return;
  }
  std::free(block);
  --gLiveBlocks;
}

}  // namespace

ZuPool* createPool(const ZuPoolOptions* options, void* /*parent*/, const ZuChar* name) {
  auto* impl = new (std::nothrow) PoolImpl;
  if (impl == nullptr) return nullptr;
  impl->shell.ops.PoolDestroy = poolDestroy;
  impl->shell.ops.PoolAlloc = poolAlloc;
  impl->shell.ops.PoolFree = poolFree;
  impl->shell.magic = kPoolMagic;
  impl->shell.impl = impl;
  impl->kind = options != nullptr ? options->kind : 0;
  if (name != nullptr) impl->name = toUtf8(std::u16string_view(name, wideLength(name)));
  {
    std::lock_guard faultLock(gFaultMutex);
    if (gTargetPoolOrdinal > 0 && ++gCreatedPoolsSeen == gTargetPoolOrdinal) {
      impl->fault = gTargetPoolRule;
      gTargetPoolOrdinal = 0;
    }
    gRegistry.insert(&impl->shell.ops);
  }
  ++gLivePools;
  return &impl->shell.ops;
}

void failAllocation(std::int64_t nth, bool persistent) {
  std::lock_guard lock(gFaultMutex);
  gGlobalRule = FaultRule{nth, 0, persistent};
}

void failPoolAllocation(ZuPool* pool, std::int64_t nth, bool persistent) {
  PoolImpl* impl = liveImplOf(pool);
  if (impl == nullptr) return;
  std::lock_guard lock(impl->mutex);
  impl->fault = FaultRule{nth, 0, persistent};
}

void failAllocationInCreatedPool(std::int64_t poolOrdinal, std::int64_t nth, bool persistent) {
  std::lock_guard lock(gFaultMutex);
  gCreatedPoolsSeen = 0;
  gTargetPoolOrdinal = poolOrdinal;
  gTargetPoolRule = FaultRule{nth, 0, persistent};
}

void clearAllocationFaults() {
  std::lock_guard lock(gFaultMutex);
  gGlobalRule = FaultRule{};
  gTargetPoolOrdinal = 0;
  gCreatedPoolsSeen = 0;
}

std::uint64_t allocationCount() { return gAllocations.load(); }
std::int64_t livePools() { return gLivePools.load(); }
std::int64_t liveBlocks() { return gLiveBlocks.load(); }
std::uint64_t foreignFrees() { return gForeignFrees.load(); }

bool isHostPool(const ZuPool* pool) { return liveImplOf(pool) != nullptr; }

std::int64_t poolBlocks(const ZuPool* pool) {
  PoolImpl* impl = liveImplOf(pool);
  if (impl == nullptr) return 0;
  std::lock_guard lock(impl->mutex);
  return static_cast<std::int64_t>(impl->blocks.size());
}

std::uint64_t poolAllocationCount(const ZuPool* pool) {
  PoolImpl* impl = liveImplOf(pool);
  if (impl == nullptr) return 0;
  std::lock_guard lock(impl->mutex);
  return impl->allocations;
}

std::string poolName(const ZuPool* pool) {
  PoolImpl* impl = liveImplOf(pool);
  return impl == nullptr ? std::string() : impl->name;
}

std::uint64_t poolKind(const ZuPool* pool) {
  PoolImpl* impl = liveImplOf(pool);
  return impl == nullptr ? 0 : impl->kind;
}

}  // namespace zuhost
