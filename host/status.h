// Status codes the host layer itself returns, besides the module's own (zu::status).
// The host's general codes live in 0x803fcxxx, like the module's view of them.
#pragma once

#include <cstdint>

#include "zuvarta/common.h"

namespace zuhost::status {

inline constexpr std::uint32_t kOutOfMemory = zu::status::kHostOutOfMemory;          // 0x803fc002
inline constexpr std::uint32_t kStillRunning = zu::status::kHostSiblingFailure;      // 0x803fc006
inline constexpr std::uint32_t kNoDestination = zu::status::kNoDestination;          // 0x803fc264
inline constexpr std::uint32_t kDestinationTooSmall = zu::status::kDestinationTooSmall;  // 0x803fc268
inline constexpr std::uint32_t kUnknownAttribute = zu::status::kAttributeUnknown;    // 0x803fc26a
// Host-only codes.
inline constexpr std::uint32_t kUnknownEncoding = 0x803fc0c1;  // EncodingInfo: identifier not known
inline constexpr std::uint32_t kInvalidArgument = 0x803fc0c2;  // a required pointer was null
inline constexpr std::uint32_t kLockBusy = 0x803fc0c4;         // LockAcquire without waiting: held elsewhere
// What the facade returns when a call into the module ended in a platform exception.
inline constexpr std::uint32_t kCallFailed = zu::status::kFailed;                    // 0x827fe80f

}  // namespace zuhost::status
