// Host memory pools: zero-filled blocks, PoolFree of one block, PoolDestroy frees all that is
// left. Pools are thread-safe (a simulation's workers may allocate from their executor threads).
//
// Test hooks: allocation fault injection (process-wide, per pool, or for the j-th pool created
// from now), allocation counters and live-block counters for leak checks.
#pragma once

#include <cstdint>
#include <string>

#include "zuvarta/host_kernel.h"

namespace zuhost {

// PoolCreate of the host table. Options and parent are recorded, not interpreted: every pool is
// independent (destroying a parent does not destroy its children).
ZuPool* createPool(const ZuPoolOptions* options, void* parent, const ZuChar* name);

// ---- fault injection --------------------------------------------------------------------------
// Counting PoolAlloc calls from this call on (every pool together), the nth fails (returns null);
// with persistent, every later one fails too. nth <= 0 switches the rule off.
void failAllocation(std::int64_t nth, bool persistent = false);
// The same for one pool, counting that pool's allocations from this call on.
void failPoolAllocation(ZuPool* pool, std::int64_t nth, bool persistent = false);
// The j-th pool created from this call on (1-based) gets the rule "its nth allocation fails".
// Lets a test reach a pool the module creates inside a call.
void failAllocationInCreatedPool(std::int64_t poolOrdinal, std::int64_t nth, bool persistent = false);
// Switches every allocation rule off.
void clearAllocationFaults();

// ---- counters ---------------------------------------------------------------------------------
std::uint64_t allocationCount();     // PoolAlloc calls since the process started (failed ones too)
std::int64_t livePools();            // pools created and not destroyed
std::int64_t liveBlocks();           // blocks allocated and neither freed nor destroyed with their pool
std::uint64_t foreignFrees();        // PoolFree calls with a block the pool did not hold
// Per pool (0 / empty for a pointer that is not a live host pool).
bool isHostPool(const ZuPool* pool);
std::int64_t poolBlocks(const ZuPool* pool);
std::uint64_t poolAllocationCount(const ZuPool* pool);
std::string poolName(const ZuPool* pool);
std::uint64_t poolKind(const ZuPool* pool);  // the first option word

}  // namespace zuhost
