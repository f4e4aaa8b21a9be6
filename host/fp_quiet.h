// Host operations are called from inside the module, where invalid-operation, divide-by-zero and
// overflow trap. Host code is ordinary code: it compares, takes logarithms and formats doubles
// without expecting traps. QuietFloatingPoint masks every exception for the lifetime of the
// object and restores the caller's environment (mask and flags, so the module sees no flag the
// host raised) when it ends.
#pragma once

#include <cfenv>

namespace zuhost {

class QuietFloatingPoint {
 public:
  QuietFloatingPoint() noexcept { feholdexcept(&saved_); }
  ~QuietFloatingPoint() { fesetenv(&saved_); }
  QuietFloatingPoint(const QuietFloatingPoint&) = delete;
  QuietFloatingPoint& operator=(const QuietFloatingPoint&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace zuhost
