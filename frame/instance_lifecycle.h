// The extension entry and the life of an instance: create with its unwinding, destroy, unload.
#pragma once

#include <cstdint>

#include "frame/state.h"

namespace zu {

// Builds the 96-byte extension entry in a pool of its own; null when the pool or the entry
// cannot be had (0x803fc002 is reported to the environment in the second case).
ZuExtensionEntry* BuildExtensionEntry(ZuJournal* environment, ZuCreateEntry create);

// Releases the clock extension, then destroys the entry's pool and with it the entry.
std::uint32_t UnloadExtension(ZuExtensionEntry* entry);

// Builds one instance for the request; its method table gets a copy of slots. Null on failure,
// after 0x827fe819 to the environment.
ZuInstanceHandle* CreateInstance(ZuExtensionEntry* entry, const ZuComparisonRequest* request,
                                 ZuJournal* environment, const ZuMethodTable& slots);

// Releases everything the instance holds and clears *handle. A null handle or state: returns 0
// and leaves the pointer alone.
std::uint32_t DestroyInstance(ZuInstanceHandle** handle);

// Attribute query of the method table (codes 0..20).
std::uint32_t QueryAttribute(ZuInstanceHandle* handle, std::uint32_t code, void* destination,
                             std::uint64_t* size);

// The version-control record returned by zuvercn1.
void CopyVersionRecord(void* destination);

}  // namespace zu
