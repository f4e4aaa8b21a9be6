// Host locks: a mutex per lock. LockAcquire(mode, wait) blocks when wait is nonzero and otherwise
// only tries (a busy lock returns zuhost::status::kLockBusy); the mode is recorded, not used.
// LockRelease by a thread that does not hold the lock returns kInvalidArgument and changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zuvarta/host_kernel.h"

namespace zuhost {

ZuLock* createLock(const ZuLockOptions* options, ZuJournal* journal, const ZuChar* name);

std::int64_t liveLocks();
std::uint64_t locksCreated();  // LockCreate calls that returned a lock, since the process started

// What the last LockCreate was given (for tests of the module's lock options).
struct LockCreation {
  std::array<std::uint8_t, 24> options{};
  std::string name;
  bool hadJournal = false;
};
LockCreation lastLockCreation();

}  // namespace zuhost
