// The one-factor approximation of the correlation of comparisons with a control.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "method_fixture.h"
#include "frame/host_access.h"
#include "methods/factor_analytic_sizes.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using zutest::MethodInstance;
using zutest::MethodRequest;
using zutest::oneWayCovariance;

MethodRequest controlRequest(std::vector<double> covariance, int k, int control) {
  MethodRequest r;
  r.k = k;
  r.type = -2;
  r.control = control;
  r.covariance = std::move(covariance);
  return r;
}

struct Call {
  double* sizes = nullptr;
  double* loadings = nullptr;
  std::int32_t count = 0;
  std::vector<double> sizeValues;
  std::vector<double> loadingValues;
};

// Calls FactorAnalyticSizes under the trapping environment and copies what it returned.
Call call(MethodInstance& inst, std::int32_t* selection, bool wantLoadings = true) {
  Call c;
  const auto code = zutest::runTrapping([&] {
    c.sizes = zu::FactorAnalyticSizes(inst.handle(), selection, wantLoadings ? &c.loadings : nullptr, &c.count);
  });
  EXPECT_EQ(code, 0u);
  const int k = inst.state()->request.k;
  if (c.sizes != nullptr) c.sizeValues.assign(c.sizes, c.sizes + k);
  if (c.loadings != nullptr) c.loadingValues.assign(c.loadings, c.loadings + c.count);
  return c;
}

TEST(FactorAnalyticSizes, SingleComparisonReproducesTheStartAtTheFirstIteration) {
  // Variances 2 (control) and 0.5: u = 1/2, the other size 1/0.5 = 2, lambda^2 = 2/(2 + 0.5).
  MethodRequest r = controlRequest({2.0, 0.0, 0.5}, 2, 0);
  r.debug = 1;
  MethodInstance inst(r);
  ASSERT_TRUE(inst.ok());
  const Call c = call(inst, nullptr);
  ASSERT_NE(c.sizes, nullptr);
  EXPECT_NEAR(c.sizeValues[0], 0.5, 1e-15);
  EXPECT_NEAR(c.sizeValues[1], 2.0, 1e-13);
  ASSERT_EQ(c.count, 1);
  EXPECT_NEAR(std::fabs(c.loadingValues[0]), std::sqrt(0.8), 1e-14);
  int iterations = 0;
  for (const auto& line : inst.lines()) iterations += line.text.find(": lambda  = {") != std::string::npos;
  EXPECT_EQ(iterations, 1);
}

TEST(FactorAnalyticSizes, UncorrelatedComparisonsFailAndCacheNothing) {
  // A control of negligible variance leaves the comparisons independent: sum |R - I| < 1.05e-8.
  MethodInstance inst(controlRequest(oneWayCovariance({1e20, 1.0, 1.0, 1.0}, 1.0), 4, 0));
  ASSERT_TRUE(inst.ok());
  const auto before = inst.instanceBlocks();
  const Call c = call(inst, nullptr);
  EXPECT_EQ(c.sizes, nullptr);
  EXPECT_EQ(inst.state()->faSizesCache, nullptr);
  EXPECT_EQ(inst.state()->faLoadingsCache, nullptr);
  EXPECT_EQ(inst.instanceBlocks(), before);
}

TEST(FactorAnalyticSizes, EqualVariancesGiveLoadingRootHalfAndEqualSizes) {
  for (int control : {0, 2, 4}) {
    MethodInstance inst(controlRequest(oneWayCovariance({0.5, 0.5, 0.5, 0.5, 0.5}, 1.0), 5, control));
    ASSERT_TRUE(inst.ok());
    const Call c = call(inst, nullptr);
    ASSERT_NE(c.sizes, nullptr);
    ASSERT_EQ(c.count, 4);
    for (double l : c.loadingValues) EXPECT_NEAR(std::fabs(l), std::sqrt(0.5), 1e-14);
    for (double n : c.sizeValues) EXPECT_NEAR(n, 0.5, 1e-13);
  }
}

TEST(FactorAnalyticSizes, SecondCallWithoutSelectionReturnsTheCacheUnchanged) {
  MethodInstance inst(controlRequest(oneWayCovariance({4, 6, 9}, 2.0), 3, 0));
  ASSERT_TRUE(inst.ok());
  const Call first = call(inst, nullptr);
  ASSERT_NE(first.sizes, nullptr);
  EXPECT_EQ(inst.state()->faSizesCache, first.sizes);
  EXPECT_EQ(inst.state()->faLoadingsCache, first.loadings);
  // A changed covariance does not refresh the cache.
  inst.state()->request.covariance[zu::packedIndex(2, 2)] = 100.0;
  const Call second = call(inst, nullptr);
  EXPECT_EQ(second.sizes, first.sizes);
  EXPECT_EQ(second.loadings, first.loadings);
  EXPECT_EQ(second.count, 2);
  EXPECT_EQ(second.sizeValues, first.sizeValues);
}

TEST(FactorAnalyticSizes, SelectionMarksExcludedMeansMissingAndClearsTheControlFlag) {
  const std::vector<double> sizes = {5, 8, 12, 3, 7};
  const double sigma2 = 2.5;
  MethodInstance inst(controlRequest(oneWayCovariance(sizes, sigma2), 5, 0));
  ASSERT_TRUE(inst.ok());
  const auto before = inst.instanceBlocks();
  std::int32_t selection[5] = {1, 0, 1, 0, 1};
  const Call c = call(inst, selection);
  ASSERT_NE(c.sizes, nullptr);
  EXPECT_EQ(selection[0], 0);
  EXPECT_TRUE(zu::isMissing(c.sizeValues[1]));
  EXPECT_TRUE(zu::isMissing(c.sizeValues[3]));
  EXPECT_NEAR(c.sizeValues[0] * sigma2, 5.0, 1e-12);
  EXPECT_NEAR(c.sizeValues[2] * sigma2, 12.0, 1e-11);
  EXPECT_NEAR(c.sizeValues[4] * sigma2, 7.0, 1e-11);
  EXPECT_EQ(c.count, 2);
  // Nothing cached; the caller's arrays are all that is left, and freeing them leaves no block.
  EXPECT_EQ(inst.state()->faSizesCache, nullptr);
  EXPECT_EQ(inst.instanceBlocks(), before + 2);
  zu::poolFree(inst.state()->instancePool, c.sizes);
  zu::poolFree(inst.state()->instancePool, c.loadings);
  EXPECT_EQ(inst.instanceBlocks(), before);
}

TEST(FactorAnalyticSizes, LoadingNearOneIsWithheldButSizesAreReturned) {
  // Means 1 and 2 are 1e12 times as precise as the control: the fit drifts towards unit loadings
  // and stops within 1.05e-8 of 1, so the loadings are withheld. Their sizes are large but only
  // as accurate as the iteration's tolerance allows; mean 3 keeps its size.
  MethodInstance inst(controlRequest(oneWayCovariance({1.0, 1e12, 1e12, 1.0}, 1.0), 4, 0));
  ASSERT_TRUE(inst.ok());
  const auto before = inst.instanceBlocks();
  const Call c = call(inst, nullptr);
  ASSERT_NE(c.sizes, nullptr);
  EXPECT_EQ(c.loadings, nullptr);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(inst.state()->faSizesCache, c.sizes);
  EXPECT_EQ(inst.state()->faLoadingsCache, nullptr);
  EXPECT_NEAR(c.sizeValues[0], 1.0, 1e-12);
  EXPECT_GT(c.sizeValues[1], 1e7);
  EXPECT_GT(c.sizeValues[2], 1e7);
  EXPECT_NEAR(c.sizeValues[3], 1.0, 1e-6);
  // Only the cached result stays allocated (the withheld loadings went back).
  EXPECT_EQ(inst.instanceBlocks(), before + 1);
}

TEST(FactorAnalyticSizes, ZeroVarianceMeansGetSizeZero) {
  // Means 1 and 2 have no variance: the fit drifts to unit loadings, which are withheld; the
  // sizes of the zero-variance means are set to 0 and the flag is raised.
  MethodInstance inst(controlRequest({1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 3, 0));
  ASSERT_TRUE(inst.ok());
  const Call c = call(inst, nullptr);
  ASSERT_NE(c.sizes, nullptr);
  EXPECT_EQ(c.loadings, nullptr);
  EXPECT_EQ(c.sizeValues[1], 0.0);
  EXPECT_EQ(c.sizeValues[2], 0.0);
  EXPECT_EQ(inst.state()->zeroVarianceMet, 1);
}

TEST(FactorAnalyticSizes, ZeroVarianceMeanOutsideTheSelection) {
  // The estimability mask leaves a zero-variance mean out: its size is 0, not missing.
  MethodInstance inst(controlRequest(oneWayCovariance({4, 6, 9, 5}, 1.0), 4, 1));
  ASSERT_TRUE(inst.ok());
  inst.state()->request.covariance[zu::packedIndex(3, 3)] = 0.0;
  std::int32_t mask[4] = {1, 1, 1, 0};
  const Call c = call(inst, mask);
  ASSERT_NE(c.sizes, nullptr);
  EXPECT_EQ(c.sizeValues[3], 0.0);
  EXPECT_NEAR(c.sizeValues[0], 4.0, 1e-11);
  EXPECT_NEAR(c.sizeValues[1], 6.0, 1e-12);
  EXPECT_NEAR(c.sizeValues[2], 9.0, 1e-11);
  EXPECT_EQ(inst.state()->zeroVarianceMet, 1);
}

TEST(FactorAnalyticSizes, FailuresReturnNullWithoutLeaking) {
  struct Case {
    const char* what;
    std::vector<double> covariance;
    int k, control;
    std::vector<std::int32_t> selection;  // empty: none
  };
  const Case cases[] = {
      {"control variance zero", {0.0, 0.0, 1.0, 0.0, 0.0, 1.0}, 3, 0, {}},
      {"control variance missing", {zu::missingValue(), 0.0, 1.0, 0.0, 0.0, 1.0}, 3, 0, {}},
      {"no mean selected", oneWayCovariance({2, 3, 4}, 1.0), 3, 0, {1, 0, 0}},
      {"control out of range", oneWayCovariance({2, 3, 4}, 1.0), 3, 3, {}},
      // One comparison whose mean has no variance: its loading is 0, a size of 0 fails.
      {"size zero", {1.0, 0.0, 0.0}, 2, 0, {}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    MethodInstance inst(controlRequest(cs.covariance, cs.k, cs.control));
    ASSERT_TRUE(inst.ok());
    const auto before = inst.instanceBlocks();
    std::vector<std::int32_t> selection = cs.selection;
    const Call c = call(inst, selection.empty() ? nullptr : selection.data());
    EXPECT_EQ(c.sizes, nullptr);
    EXPECT_EQ(inst.state()->faSizesCache, nullptr);
    EXPECT_EQ(inst.state()->faLoadingsCache, nullptr);
    EXPECT_EQ(inst.instanceBlocks(), before);
  }
}

TEST(FactorAnalyticSizes, UnbalancedOneWayRecoversTheGroupSizes) {
  struct Case {
    std::vector<double> sizes;
    double sigma2;
    int control;
  };
  const Case cases[] = {
      {{5, 8, 12, 3, 7}, 2.5, 0},
      {{5, 8, 12, 3, 7}, 0.04, 3},
      {{10, 10, 10, 10, 2}, 1.0, 4},
      {{1, 100, 3, 40, 7, 22, 9, 15}, 7.0, 1},
      {{20, 3}, 1.5, 1},
      {{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}, 3.25, 6},
  };
  double worst = 0.0;
  for (const Case& cs : cases) {
    const int k = static_cast<int>(cs.sizes.size());
    MethodInstance inst(controlRequest(oneWayCovariance(cs.sizes, cs.sigma2), k, cs.control));
    ASSERT_TRUE(inst.ok());
    const Call c = call(inst, nullptr);
    ASSERT_NE(c.sizes, nullptr);
    for (int j = 0; j < k; ++j) {
      const double recovered = c.sizeValues[j] * cs.sigma2;
      worst = std::fmax(worst, std::fabs(recovered / cs.sizes[j] - 1.0));
      EXPECT_NEAR(recovered, cs.sizes[j], 1e-9 * cs.sizes[j]) << "mean " << j;
    }
  }
  std::printf("one-way designs: largest relative error of the recovered sizes %.3g\n", worst);
}

}  // namespace
