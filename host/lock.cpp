// Host locks. See lock.h.
#include "host/lock.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "host/status.h"
#include "host/text.h"

namespace zuhost {
namespace {

struct LockImpl;
// The object the module sees: the operation table first (standard layout, so the pointer
// converts back), then the host's record.
struct LockShell {
  ZuLock ops;
  LockImpl* impl;
};
struct LockImpl {
  LockShell shell;
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};
};

std::atomic<std::int64_t> gLiveLocks{0};
std::atomic<std::uint64_t> gLocksCreated{0};
std::mutex gLastMutex;
LockCreation gLast;

LockImpl* implOf(ZuLock* lock) { return reinterpret_cast<LockShell*>(lock)->impl; }

void lockDestroy(ZuLock* lock) {
  if (lock == nullptr) return;
  delete implOf(lock);
  --gLiveLocks;
}

int lockAcquire(ZuLock* lock, int /*mode*/, int wait) {
  if (lock == nullptr) return static_cast<int>(status::kInvalidArgument);
  LockImpl* impl = implOf(lock);
  if (wait != 0) {
    impl->mutex.lock();
  } else if (!impl->mutex.try_lock()) {
    return static_cast<int>(status::kLockBusy);
  }
  impl->owner = std::this_thread::get_id();
  return 0;
}

int lockRelease(ZuLock* lock) {
  if (lock == nullptr) return static_cast<int>(status::kInvalidArgument);
  LockImpl* impl = implOf(lock);
  if (impl->owner.load() != std::this_thread::get_id()) return static_cast<int>(status::kInvalidArgument);
  impl->owner = std::thread::id{};
  impl->mutex.unlock();
  return 0;
}

}  // namespace

ZuLock* createLock(const ZuLockOptions* options, ZuJournal* journal, const ZuChar* name) {
  auto* impl = new (std::nothrow) LockImpl;
  if (impl == nullptr) return nullptr;
  impl->shell.ops.LockDestroy = lockDestroy;
  impl->shell.ops.LockAcquire = lockAcquire;
  impl->shell.ops.LockRelease = lockRelease;
  impl->shell.impl = impl;
  {
    std::lock_guard guard(gLastMutex);
    gLast = LockCreation{};
    if (options != nullptr) std::copy(std::begin(options->bytes), std::end(options->bytes), gLast.options.begin());
    if (name != nullptr) gLast.name = toUtf8(std::u16string_view(name, wideLength(name)));
    gLast.hadJournal = journal != nullptr;
  }
  ++gLiveLocks;
  ++gLocksCreated;
  return &impl->shell.ops;
}

std::int64_t liveLocks() { return gLiveLocks.load(); }
std::uint64_t locksCreated() { return gLocksCreated.load(); }

LockCreation lastLockCreation() {
  std::lock_guard guard(gLastMutex);
  return gLast;
}

}  // namespace zuhost
