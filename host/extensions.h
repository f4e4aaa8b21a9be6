// Sibling extensions the host resolves by name in ExtensionLoad:
//   "zubelo"  the wall clock (ZuClockExtension);
//   "zufarn"  numeric formats (ZuFormatExtension, magic u"ZUFM"); FormatOpen knows "BEST";
//   "zuromil", "zuvendi"  the simulation executor and worker (executor.h, simulation_worker.h).
// Any other name gives null. Names compare exactly over the given length (or up to the
// terminator when the length is 0 or negative).
//
// The open format is a ZuOpenFormat: the caller writes width, value, output and capacity and calls
// FormatValue(format, 0), which renders the value with the BEST rules (best_format.h), right-
// aligned in min(width, capacity) characters, sets renderedLength, adds a terminator when there is
// room and returns 0. FormatClose is the slot at byte 96 of its operation table (byte 224).
#pragma once

#include <cstdint>
#include <string_view>

#include "zuvarta/host_kernel.h"

namespace zuhost {

void* loadExtension(const ZuChar* name, std::int64_t length, ZuJournal* environment);

// ---- test hooks -------------------------------------------------------------------------------
// Makes ExtensionLoad of the named extension (ASCII) return null while set.
void setExtensionLoadFails(std::string_view name, bool fails);
// Makes FormatOpen return null while set.
void setFormatOpenFails(bool fails);
// A stepping clock for deterministic tests: with step > 0 every ClockRead returns a time that
// starts at 1,000,000,000 s and advances by step seconds per read; 0 returns to the wall clock.
void setClockStep(double step);
// Switches every hook above off.
void clearExtensionHooks();

std::int64_t liveExtensions();   // loaded and not released
std::int64_t liveOpenFormats();  // opened and not closed

}  // namespace zuhost
