// The host table handed to the module (zuextver/zuextent), and the host-wide test controls:
// creation faults, a census of live objects for leak checks, and one reset for every hook.
//
// Host operations may be called from inside the module, where floating-point traps are on; the
// host masks them for its own work (fp_quiet.h) and never leaves a flag behind.
#pragma once

#include <cstdint>

#include "zuvarta/host_kernel.h"

namespace zuhost {

const ZuHostTable* hostTable();

// FormatToBuffer of the host table, as a plain function: formats a 16-bit format of `length`
// characters (0 or less: up to its terminator) into buffer. The text and its terminator must fit
// in capacity characters: then 0 and *outLength = the text's length; otherwise as much as fits is
// written (terminated), *outLength = the length the whole text needs, and the result is
// status::kDestinationTooSmall.
int formatToBuffer(void* context, const ZuChar* format, std::int64_t length, ZuChar* buffer,
                   std::int64_t capacity, std::int64_t* outLength, ...);

// ---- creation faults --------------------------------------------------------------------------
enum class Creation { kPool, kJournal, kLock, kLocale, kAny };
// Counting calls of the chosen create operation (kAny: all four together) from this call on, the
// nth returns null; with persistent, every later one too. nth <= 0 switches it off.
void failCreation(Creation kind, std::int64_t nth, bool persistent = false);

// ---- census -------------------------------------------------------------------------------------
struct HostCensus {
  std::int64_t pools = 0;
  std::int64_t blocks = 0;
  std::int64_t journals = 0;
  std::int64_t locks = 0;
  std::int64_t locales = 0;
  std::int64_t extensions = 0;
  std::int64_t openFormats = 0;
  std::uint64_t foreignFrees = 0;
  friend bool operator==(const HostCensus&, const HostCensus&) = default;
};
HostCensus census();

// Switches off every fault and hook (allocation and creation faults, extension hooks, clock step)
// and sets the session's messageMode back to 0.
void resetHostHooks();

}  // namespace zuhost
