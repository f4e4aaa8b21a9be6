// The host's guard around calls into the module. A platform exception raised inside the call
// (a queued SIGFPE carrying its code, or a hardware floating-point trap) jumps back here; the
// guard restores the caller's floating-point environment and returns the exception code instead
// of letting the process end. Guards nest per thread.
//
// The jump skips the destructors of C++ objects between the fault and the guard: code run under
// a guard keeps its memory in pools (or owns nothing that must be destroyed).
#pragma once

#include <cstdint>
#include <string>

namespace zuhost {

// Runs fn(context) under the guard. Returns 0 when it returned normally, else the platform
// exception code (0xC0000091, 0xC000008E, 0xC0000090, 0xE0000001, ...).
std::uint32_t runGuarded(void (*fn)(void*), void* context);

template <class F>
std::uint32_t guarded(F&& f) {
  return runGuarded([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); },
                    const_cast<void*>(static_cast<const void*>(&f)));
}

// Short English name of a platform exception code, for journal lines.
std::string exceptionName(std::uint32_t code);

}  // namespace zuhost
