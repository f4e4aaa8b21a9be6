// trapezoidIntegrate with a panel integrand against the same integration one node at a time, on
// the line and on the half-line: the estimate, the node counts, the level and the last term bit
// for bit, also when the panel integrand declines a panel or a node past the first pass's stop
// would fail, and the same failure when a node inside the walk fails or reaches the bound.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "dist/integrate.h"
#include "support/trapping.h"

namespace {

struct Shape {
  double mean = 0.0;
  double sd = 1.0;
  double failBeyond = 1e300;  // the integrand fails for x above this
  bool declineEvery = false;  // the panel integrand declines every other panel
  int panels = 0;             // panels evaluated
};

int shapeValue(double x, void* user, double* out) {
  const Shape& s = *static_cast<const Shape*>(user);
  if (x > s.failBeyond) return 3;
  const double z = (x - s.mean) / s.sd;
  *out = 0.3989422804014327 / s.sd * std::exp(-0.5 * z * z) * (1.0 + 0.25 * std::sin(3.0 * x));
  return 0;
}

int shapePanel(const double* x, int n, void* user, double* out) {
  Shape& s = *static_cast<Shape*>(user);
  if (n < 1 || n > zu::kIntegrandPanelSize) return 9;  // the documented panel bound
  if (s.declineEvery && (s.panels++ % 2 == 1)) return 1;
  for (int i = 0; i < n; ++i) {
    if (shapeValue(x[i], user, out + i) != 0) return 1;
  }
  return 0;
}

struct Outcome {
  int status;
  double value;
  zu::TrapezoidRequest request;
};

Outcome integrate(Shape shape, double x0, double step, double tolerance, int testMode, bool panel) {
  Outcome o{};
  o.value = -7.0;
  zu::TrapezoidRequest& t = o.request;
  t.tolerance = tolerance;
  t.x0 = x0;
  t.step = step;
  t.halvings = 12;
  t.map = zu::kMapLine;
  t.testMode = testMode;
  t.strict = 1;
  t.user = &shape;
  t.integrand = shapeValue;
  t.panel = panel ? shapePanel : nullptr;
  t.toleranceKey = zu::kToleranceKeyThreeQuarters;
  EXPECT_EQ(zutest::runTrapping([&] { o.status = zu::trapezoidIntegrate(&t, &o.value); }), 0u);
  return o;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(TrapezoidPanel, SameEstimateNodesAndLevelAsOneNodeAtATime) {
  struct Case {
    double mean, sd, x0, step, tolerance;
    int testMode;
    bool decline;
    double failBeyondStop;  // > 0: the integrand fails this far past the right stop
  };
  const Case cases[] = {
      {0.0, 1.0, 1.0, 1.0, 1e-10, 0, false, 0.0},   {2.5, 0.3, 1.0, 1.0, 1e-10, 0, false, 0.0},
      {-3.0, 4.0, 1.0, 1.0, 1e-10, 1, false, 0.0},  {0.0, 1.0, 0.3, 0.37, 1e-8, 0, false, 0.0},
      {40.0, 2.0, 37.0, 1.0, 1e-12, 0, false, 0.0}, {0.0, 1.0, 1.0, 1.0, 1e-10, 0, true, 0.0},
      {1.0, 0.7, 1.0, 1.0, 1e-10, 0, false, 0.5},   {1.0, 0.7, 1.0, 1.0, 1e-10, 0, true, 0.5},
  };
  for (const Case& c : cases) {
    Shape shape;
    shape.mean = c.mean;
    shape.sd = c.sd;
    shape.declineEvery = c.decline;
    if (c.failBeyondStop > 0.0) {
      const Outcome free = integrate(shape, c.x0, c.step, c.tolerance, c.testMode, false);
      ASSERT_EQ(free.status, 0);
      // The right walk stopped at node x0 + rightNodes * step: fail just past it, inside the
      // speculative panel (rightNodes is not a multiple of the panel here) but beyond every
      // halving node (those lie within half a step of the first-pass grid).
      ASSERT_NE(free.request.rightNodes % 8, 0);
      shape.failBeyond = c.x0 + free.request.rightNodes * c.step + c.failBeyondStop * c.step + 1e-9;
    }
    const Outcome scalar = integrate(shape, c.x0, c.step, c.tolerance, c.testMode, false);
    const Outcome panel = integrate(shape, c.x0, c.step, c.tolerance, c.testMode, true);
    SCOPED_TRACE(::testing::Message() << "mean " << c.mean << " sd " << c.sd << " x0 " << c.x0 << " step " << c.step);
    ASSERT_EQ(scalar.status, 0);
    EXPECT_EQ(panel.status, 0);
    EXPECT_EQ(bits(panel.value), bits(scalar.value)) << panel.value << " vs " << scalar.value;
    EXPECT_NEAR(scalar.value, 1.0 + 0.25 * std::exp(-4.5 * c.sd * c.sd) * std::sin(3.0 * c.mean), 1e-8);
    EXPECT_EQ(panel.request.leftNodes, scalar.request.leftNodes);
    EXPECT_EQ(panel.request.rightNodes, scalar.request.rightNodes);
    EXPECT_EQ(panel.request.level, scalar.request.level);
    EXPECT_EQ(bits(panel.request.lastTerm), bits(scalar.request.lastTerm));
    EXPECT_EQ(bits(panel.request.previous), bits(scalar.request.previous));
    EXPECT_EQ(panel.request.abortFlag, 0);
  }
}

TEST(TrapezoidPanel, NodeFailingInsideTheWalkFailsAsWithoutPanel) {
  Shape shape;
  shape.failBeyond = 2.5;  // the third node right of x0 = 1
  const Outcome scalar = integrate(shape, 1.0, 1.0, 1e-10, 0, false);
  const Outcome panel = integrate(shape, 1.0, 1.0, 1e-10, 0, true);
  EXPECT_EQ(scalar.status, 1);
  EXPECT_EQ(panel.status, 1);
  EXPECT_EQ(panel.value, -7.0);  // untouched
  EXPECT_EQ(bits(panel.request.sum), bits(scalar.request.sum));
  EXPECT_EQ(bits(panel.request.lastTerm), bits(scalar.request.lastTerm));
}

// A Gamma(s) density on (lower, inf) with a ripple, times a scale: x = lower + y,
// f = scale y^(s-1) e^-y (1 + 0.2 sin y)/Gamma(s); its nodes come from map 2 (x = lower + t0 e^u).
struct HalfLine {
  double scale = 1.0;
  double shape = 3.0;
  double lower = 0.0;
  double failAbove = 1e300;
  bool declineEvery = false;
  int panels = 0;
};

int halfLineValue(double x, void* user, double* out) {
  const HalfLine& h = *static_cast<const HalfLine*>(user);
  if (x > h.failAbove) return 3;
  const double y = x - h.lower;
  *out = h.scale * std::exp((h.shape - 1.0) * std::log(y) - y - std::lgamma(h.shape)) * (1.0 + 0.2 * std::sin(y));
  return 0;
}

int halfLinePanel(const double* x, int n, void* user, double* out) {
  HalfLine& h = *static_cast<HalfLine*>(user);
  if (n < 1 || n > zu::kIntegrandPanelSize) return 9;
  if (h.declineEvery && (h.panels++ % 2 == 1)) return 1;
  for (int i = 0; i < n; ++i) {
    if (halfLineValue(x[i], user, out + i) != 0) return 1;
  }
  return 0;
}

Outcome integrateHalfLine(HalfLine h, double x0, double tolerance, bool panel) {
  Outcome o{};
  o.value = -7.0;
  zu::TrapezoidRequest& t = o.request;
  t.tolerance = tolerance;
  t.lower = h.lower;
  t.x0 = x0;
  t.step = 1.0;
  t.halvings = 10;
  t.map = zu::kMapHalfLine;
  t.strict = 1;
  t.user = &h;
  t.integrand = halfLineValue;
  t.panel = panel ? halfLinePanel : nullptr;
  t.toleranceKey = zu::kToleranceKeyThreeQuarters;
  EXPECT_EQ(zutest::runTrapping([&] { o.status = zu::trapezoidIntegrate(&t, &o.value); }), 0u);
  return o;
}

TEST(TrapezoidPanel, HalfLineAsOneNodeAtATime) {
  struct Case {
    double shape, lower, x0, tolerance;
    bool decline;
    double failAbove;
    int status;  // expected of both
    double scale = 1.0;
  };
  const Case cases[] = {
      {3.0, 0.0, 1.0, 1e-8, false, 1e300, 0},    {45.0, 0.0, 45.0, 1e-10, false, 1e300, 0},
      {0.7, 0.0, 1.0, 1e-8, false, 1e300, 0},    {3.0, 2.0, 3.0, 1e-8, false, 1e300, 0},
      {45.0, 0.0, 45.0, 1e-10, true, 1e300, 0},  {5.0, 0.0, 5.0, 1e-8, false, 12.0, 1},  // a node fails
      {1e-3, 0.0, 1.0, 1e-8, false, 1e300, 1},   // a value beyond 2^512 in the left walk
      // Terms t^s 1e-290 stay non-negligible and below 2^512 until t underflows: the left walk
      // reaches the bound, which fails (strict) without evaluating the integrand there.
      {1e-3, 0.0, 1.0, 1e-8, false, 1e300, 1, 1e-290},
  };
  for (const Case& c : cases) {
    HalfLine h;
    h.scale = c.scale;
    h.shape = c.shape;
    h.lower = c.lower;
    h.declineEvery = c.decline;
    h.failAbove = c.failAbove;
    const Outcome scalar = integrateHalfLine(h, c.x0, c.tolerance, false);
    const Outcome panel = integrateHalfLine(h, c.x0, c.tolerance, true);
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " lower " << c.lower << " x0 " << c.x0);
    ASSERT_EQ(scalar.status, c.status);
    EXPECT_EQ(panel.status, c.status);
    EXPECT_EQ(bits(panel.value), bits(scalar.value)) << panel.value << " vs " << scalar.value;
    if (c.status == 0) {  // E sin(Y) = Im (1 - i)^-s = 2^(-s/2) sin(s pi/4)
      EXPECT_NEAR(scalar.value, 1.0 + 0.2 * std::pow(0.5, 0.5 * c.shape) * std::sin(c.shape * std::atan(1.0)), 1e-6);
    }
    EXPECT_EQ(panel.request.leftNodes, scalar.request.leftNodes);
    EXPECT_EQ(panel.request.rightNodes, scalar.request.rightNodes);
    EXPECT_EQ(panel.request.level, scalar.request.level);
    EXPECT_EQ(bits(panel.request.sum), bits(scalar.request.sum));
    EXPECT_EQ(bits(panel.request.lastTerm), bits(scalar.request.lastTerm));
    EXPECT_EQ(panel.request.abortFlag, scalar.request.abortFlag);
  }
}

// The Gauss-Laguerre path of gammaMixtureIntegrate with a panel integrand: all nodes at once, the
// same sum; node by node when the panel declines, and a failing node fails alike.
TEST(TrapezoidPanel, GaussLaguerreNodesAtOnceAsOneByOne) {
  struct Smooth {
    double failAbove = 1e300;
    int status = 4;
    bool decline = false;
  };
  auto value = [](double x, void* user, double* out) {
    const Smooth& s = *static_cast<const Smooth*>(user);
    if (x > s.failAbove) return s.status;
    *out = std::exp(-0.01 * x);
    return 0;
  };
  auto panel = [](const double* x, int n, void* user, double* out) {
    const Smooth& s = *static_cast<const Smooth*>(user);
    if (s.decline) return 1;
    for (int i = 0; i < n; ++i) {
      if (x[i] > s.failAbove) return 1;
      *(out + i) = std::exp(-0.01 * x[i]);
    }
    return 0;
  };
  struct Case {
    double nu;
    bool decline;
    double failAbove;
    int status;
  };
  // nu 12, 40, 200: 15, 10 and 7 nodes; a node above 100 fails at nu 200 (the largest is taken first).
  const Case cases[] = {{12.0, false, 1e300, 0}, {40.0, false, 1e300, 0}, {200.0, false, 1e300, 0},
                        {200.0, true, 1e300, 0},  {200.0, false, 100.0, 4}};
  for (const Case& c : cases) {
    Smooth s;
    s.decline = c.decline;
    s.failAbove = c.failAbove;
    double result[2] = {-1.0, -2.0};
    int status[2] = {-1, -1};
    for (int withPanel = 0; withPanel < 2; ++withPanel) {
      double workspace[zu::kMixtureWorkspaceSize];
      zu::GammaMixtureRequest g{};
      g.workspace = workspace;
      g.user = &s;
      g.integrand = value;
      g.panel = withPanel ? +panel : nullptr;
      g.tolerance = 1e-8;
      g.nu = c.nu;
      g.start = c.nu / 2;
      g.halvings = 10;
      ASSERT_EQ(zutest::runTrapping([&] { status[withPanel] = zu::gammaMixtureIntegrate(&g); }), 0u);
      EXPECT_EQ(g.mode, zu::kMixtureLaguerre);
      result[withPanel] = g.result;
    }
    SCOPED_TRACE(::testing::Message() << "nu " << c.nu);
    EXPECT_EQ(status[0], c.status);
    EXPECT_EQ(status[1], c.status);
    if (c.status == 0) {
      EXPECT_EQ(bits(result[1]), bits(result[0])) << result[1] << " vs " << result[0];
      EXPECT_NEAR(result[0], std::pow(1.01, -0.5 * c.nu), 1e-9);  // E e^(-X/100), X ~ Gamma(nu/2)
    }
  }
}

}  // namespace
