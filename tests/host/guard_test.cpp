#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

volatile double gZero = 0.0;
volatile double gHuge = 1e308;

TEST(HostGuard, HardwareTrapsBecomeCodes) {
  EXPECT_EQ(zutest::runTrapping([] { volatile double r = 1.0 / gZero; (void)r; }), zu::fpcode::kDivideByZero);
  EXPECT_EQ(zutest::runTrapping([] { volatile double r = gHuge * 10.0; (void)r; }), zu::fpcode::kOverflow);
  EXPECT_EQ(zutest::runTrapping([] { volatile double r = gZero / gZero; (void)r; }), zu::fpcode::kInvalid);
}

TEST(HostGuard, SoftwareRaiseCarriesItsCode) {
  EXPECT_EQ(zutest::runTrapping([] { zu::raisePlatformException(zu::fpcode::kNegativeBase); }),
            zu::fpcode::kNegativeBase);
}

TEST(HostGuard, RestoresCallerEnvironmentAndNests) {
  const int before = fegetexcept();
  const std::uint32_t outer = zutest::runTrapping([] {
    const std::uint32_t inner = zutest::runTrapping([] { volatile double r = 1.0 / gZero; (void)r; });
    if (inner != zu::fpcode::kDivideByZero) zu::raisePlatformException(0xE0000002);
  });
  EXPECT_EQ(outer, 0u);
  EXPECT_EQ(fegetexcept(), before);
  // Outside the guard, the caller's own code runs without traps.
  volatile double r = 1.0 / gZero;
  EXPECT_TRUE(std::isinf(r));
}

TEST(HostGuard, QuietComparisonsDoNotTrapOnMissing) {
  bool less = true;
  EXPECT_EQ(zutest::runTrapping([&] { less = zu::lessQuiet(zu::missingValue(), 1.0); }), 0u);
  EXPECT_FALSE(less);
}

}  // namespace
