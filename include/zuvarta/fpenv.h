// The module's floating-point environment and its platform-exception shim.
//
// The module computes with invalid-operation, divide-by-zero and overflow trapping. Every entry
// into the module opens a TrapScope: it saves the caller's environment, clears the flags, unmasks
// the three traps, and restores the caller's environment when it closes. raisePlatformException()
// hands a code (0xC0000091 overflow, 0xC000008E divide by zero, 0xC0000090 invalid, 0xE0000001
// negative base) to the host as a queued SIGFPE carrying the code in si_value; a hardware trap
// arrives as SIGFPE with its si_code. The host's guard (host/guard.h) turns either into a failure
// status. Nothing in the module catches them.
#pragma once

#include <cfenv>
#include <cstdint>

namespace zu {

// Traps the module runs with.
inline constexpr int kTrappedExceptions = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

class TrapScope {
 public:
  TrapScope() noexcept;
  ~TrapScope();
  TrapScope(const TrapScope&) = delete;
  TrapScope& operator=(const TrapScope&) = delete;

 private:
  std::fenv_t saved_;
};

// Raises a platform exception with the given code on the calling thread. Does not return when a
// host guard is active (the guard jumps back to its caller); without a handler the process ends
// with SIGFPE, as an unhandled structured exception would.
void raisePlatformException(std::uint32_t code) noexcept;

// BLAS calling rule: run the library call with every exception masked, then turn the flags it
// raised into the module's exceptions (overflow, divide by zero, invalid, in that order) and
// restore the module's trapping setting.
class MaskedCallScope {
 public:
  MaskedCallScope() noexcept;
  ~MaskedCallScope();  // raises through raisePlatformException when a trapped flag was raised
  MaskedCallScope(const MaskedCallScope&) = delete;
  MaskedCallScope& operator=(const MaskedCallScope&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace zu
