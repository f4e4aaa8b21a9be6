// Floating-point platform shim of the module: trapping scope, masked library calls, and the
// raise of platform exception codes as a queued SIGFPE (see include/zuvarta/fpenv.h).
#include "zuvarta/fpenv.h"

#include <pthread.h>
#include <signal.h>

#include "zuvarta/common.h"

namespace zu {

TrapScope::TrapScope() noexcept {
  fegetenv(&saved_);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTrappedExceptions);
}

TrapScope::~TrapScope() { fesetenv(&saved_); }

void raisePlatformException(std::uint32_t code) noexcept {
  union sigval value;
  value.sival_int = static_cast<int>(code);
  // Delivered to this thread before the call returns (the signal is not blocked).
  pthread_sigqueue(pthread_self(), SIGFPE, value);
}

MaskedCallScope::MaskedCallScope() noexcept { feholdexcept(&saved_); }

MaskedCallScope::~MaskedCallScope() {
  const int raised = fetestexcept(kTrappedExceptions);
  fesetenv(&saved_);
  if (raised & FE_OVERFLOW) {
    raisePlatformException(fpcode::kOverflow);
  } else if (raised & FE_DIVBYZERO) {
    raisePlatformException(fpcode::kDivideByZero);
  } else if (raised & FE_INVALID) {
    raisePlatformException(fpcode::kInvalid);
  }
}

}  // namespace zu
