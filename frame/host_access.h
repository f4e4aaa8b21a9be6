// The process-wide host table pointer and small wrappers over the host's pool operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuvarta/host_kernel.h"

namespace zu {

// Written by zuextent/zuextver before any instance exists; only read afterwards.
const ZuHostTable* hostTable() noexcept;
void setHostTable(const ZuHostTable* table) noexcept;

// Zero-filled block from a pool, or null.
void* poolAlloc(ZuPool* pool, std::size_t bytes) noexcept;
template <class T>
T* poolAllocArray(ZuPool* pool, std::size_t count) noexcept {
  return static_cast<T*>(poolAlloc(pool, count * sizeof(T)));
}
// Returns a block to its pool; null is ignored.
void poolFree(ZuPool* pool, void* block) noexcept;

// Length of a zero-terminated 16-bit text.
std::size_t wideLength(const ZuChar* text) noexcept;

}  // namespace zu
