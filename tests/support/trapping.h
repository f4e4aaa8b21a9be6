// Test helper: run a computation in the module's trapping floating-point environment under the
// host guard. An accidental 0/0, overflow or division by zero then comes back as a nonzero code
// (and fails the test that asserts 0) instead of passing as NaN or infinity.
//
// Compute values inside the lambda and assert outside it: a gtest comparison that meets a NaN
// inside the trapping environment would itself trap.
#pragma once

#include <cstdint>

#include "host/guard.h"
#include "zuvarta/fpenv.h"

namespace zutest {

template <class F>
std::uint32_t runTrapping(F&& f) {
  return zuhost::guarded([&] {
    zu::TrapScope traps;
    f();
  });
}

}  // namespace zutest
