// The sample size of a simulation against an independent evaluation (mpmath: the normal
// quantile and the beta law of the order statistic as a binomial tail, committed in
// data/reference/simulation_sample_size.csv), the requests it must refuse, and the blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "methods/simulation_size.h"
#include "support/csv_rows.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Tolerances stated in the data file: the accuracy is a closed form (a square root of a ratio);
// the miss probabilities come from the library's incomplete beta (about 1e-14).
constexpr double kAccuracyRelative = 1e-13;
constexpr double kProbabilityAbsolute = 1e-11;

struct PlannedRow {
  zu::SimulationSize size;
  double missOfN = 0.0;
};

TEST(SimulationSize, MatchesTheBetaLawEvaluatedWithMpmath) {
  const std::string path = std::string(ZU_SOURCE_DIR) + "/data/reference/simulation_sample_size.csv";
  int rows = 0;
  zutest::forEachCsvRow(path, [&](const std::vector<std::string>& f, int line, const std::string& text) {
    ASSERT_EQ(f.size(), 9u) << path << ":" << line;
    ++rows;
    zu::SimulationSizeRequest request;
    request.alpha = std::stod(f[0]);
    request.missProbability = std::stod(f[1]);
    request.accuracy = std::stod(f[2]);
    request.sampleSize = std::stod(f[3]);
    request.exactAccuracy = f[4] == "1";
    PlannedRow got;
    // Computed in the module's trapping environment: a signalling comparison would fail here.
    ASSERT_EQ(zutest::runTrapping([&] {
                got.size = zu::PlanSampleSize(request);
                got.missOfN = zu::MissProbability(got.size.samples, request.alpha, got.size.accuracy);
              }),
              0u)
        << text;
    ASSERT_TRUE(got.size.possible) << text;
    EXPECT_EQ(got.size.samples, std::stod(f[5])) << text;
    EXPECT_NEAR(got.size.accuracy, std::stod(f[6]), kAccuracyRelative * std::stod(f[6])) << text;
    EXPECT_NEAR(got.size.missProbability, std::stod(f[7]), kProbabilityAbsolute) << text;
    EXPECT_NEAR(got.missOfN, std::stod(f[8]), kProbabilityAbsolute) << text;
    // A given size replaces the requested accuracy (0.005 here) by the one it attains.
    EXPECT_EQ(got.size.accuracyReplaced, request.sampleSize != 0.0) << text;
  });
  // The table must be there: a missing file fails, it does not pass empty.
  EXPECT_GE(rows, 60) << path;
}

TEST(SimulationSize, TheDefaultRequestDrawsTwelveThousandSixHundredAndFiveSamples) {
  zu::SimulationSizeRequest request;  // alpha 0.05, gamma 0.01, epsilon 0.005, no size
  zu::SimulationSize size;
  ASSERT_EQ(zutest::runTrapping([&] { size = zu::PlanSampleSize(request); }), 0u);
  ASSERT_TRUE(size.possible);
  EXPECT_NEAR(size.z, 2.5758293035489, 1e-12);
  EXPECT_EQ(size.samples, 12605.0);  // a = 12604.3035...
  EXPECT_FALSE(size.accuracyReplaced);
  // A given size of 10000 attains 0.0056133...: the requested 0.005 is replaced.
  request.sampleSize = 10000;
  ASSERT_EQ(zutest::runTrapping([&] { size = zu::PlanSampleSize(request); }), 0u);
  EXPECT_NEAR(size.accuracy, 0.0056133285102030223, 1e-15);
  EXPECT_TRUE(size.accuracyReplaced);
  EXPECT_EQ(size.samples, 10000.0);
}

TEST(SimulationSize, OutOfRangeRequestsAreRefusedWithoutATrap) {
  struct Bad {
    const char* what;
    double alpha, gamma, epsilon, size;
  };
  const std::vector<Bad> cases = {
      {"alpha 0", 0.0, 0.01, 0.005, 0},       {"alpha 1", 1.0, 0.01, 0.005, 0},
      {"alpha NaN", kNaN, 0.01, 0.005, 0},    {"alpha negative", -0.1, 0.01, 0.005, 0},
      {"alpha above 1", 1.5, 0.01, 0.005, 0}, {"gamma 0", 0.05, 0.0, 0.005, 0},
      {"gamma 1", 0.05, 1.0, 0.005, 0},       {"gamma NaN", 0.05, kNaN, 0.005, 0},
      {"epsilon 0", 0.05, 0.01, 0.0, 0},      {"epsilon NaN", 0.05, 0.01, kNaN, 0},
      {"epsilon negative", 0.05, 0.01, -1, 0}, {"epsilon infinite", 0.05, 0.01, kInf, 0},
      {"epsilon too coarse", 0.05, 0.01, 0.3, 0}, {"size NaN", 0.05, 0.01, 0.005, kNaN},
      {"size below 1", 0.05, 0.01, 0.005, 0.5}, {"size infinite", 0.05, 0.01, 0.005, kInf},
      {"size negative", 0.05, 0.01, 0.005, -5}, {"size with alpha 0", 0.0, 0.01, 0.005, 1000},
  };
  for (const Bad& c : cases) {
    zu::SimulationSizeRequest request;
    request.alpha = c.alpha;
    request.missProbability = c.gamma;
    request.accuracy = c.epsilon;
    request.sampleSize = c.size;
    for (bool exact : {false, true}) {
      request.exactAccuracy = exact;
      zu::SimulationSize size;
      size.possible = true;
      ASSERT_EQ(zutest::runTrapping([&] { size = zu::PlanSampleSize(request); }), 0u) << c.what;
      EXPECT_FALSE(size.possible) << c.what << (exact ? ", exact" : "");
    }
  }
  // The miss probability of a size with no order statistic is missing, not a trap.
  double miss = 0.0;
  ASSERT_EQ(zutest::runTrapping([&] { miss = zu::MissProbability(kNaN, 0.05, 0.01); }), 0u);
  EXPECT_TRUE(std::isnan(miss));
}

TEST(SimulationBlocks, OneBlockUpToTheBlockSizeElseTheLastBlockMeetsTheAccuracy) {
  zu::BlockPlan plan;
  const double z = 2.5758293035489004;
  ASSERT_EQ(zutest::runTrapping([&] { plan = zu::PlanBlocks(12605, zu::kDefaultBlockSize, false, 0.05, 0.005, z); }), 0u);
  EXPECT_FALSE(plan.tooLarge);
  EXPECT_EQ(plan.blocks, 1);
  EXPECT_EQ(plan.totalSamples, 12605u);
  EXPECT_EQ(plan.stored, 12605);

  // 1,000,000 samples at accuracy 0.00055 in blocks of 300,000: four blocks, the last one as
  // small as the pooled accuracy allows.
  const double alpha = 0.05;
  const double epsilon = 0.00055;
  const std::int32_t b = 300000;
  ASSERT_EQ(zutest::runTrapping([&] { plan = zu::PlanBlocks(1e6, b, false, alpha, epsilon, z); }), 0u);
  ASSERT_EQ(plan.blocks, 4);
  EXPECT_EQ(plan.stored, b);
  const double last = static_cast<double>(plan.totalSamples) - 3.0 * b;
  ASSERT_GE(last, 3.0);
  ASSERT_LE(last, b);
  // The pooled accuracy crosses epsilon within one sample of the chosen last block.
  auto attained = [&](double s) {
    const double T = 3.0 * b + s;
    const double spread = alpha * (1 - alpha);
    return z * std::sqrt((s / T) * (s / T) * spread / (2 + s) + (b / T) * (b / T) * spread * 3.0 / (b + 2.0));
  };
  EXPECT_GE(attained(last - 1.0), epsilon);
  EXPECT_LE(attained(last + 1.0), epsilon);

  // In one block the samples, in several the blocks, must be countable in 32 bits.
  ASSERT_EQ(zutest::runTrapping([&] { plan = zu::PlanBlocks(3e9, b, true, alpha, epsilon, z); }), 0u);
  EXPECT_TRUE(plan.tooLarge);
  ASSERT_EQ(zutest::runTrapping([&] { plan = zu::PlanBlocks(1e16, zu::kDefaultBlockSize, false, alpha, epsilon, z); }),
            0u);
  EXPECT_TRUE(plan.tooLarge);
  ASSERT_EQ(zutest::runTrapping([&] { plan = zu::PlanBlocks(3e9, b, false, alpha, epsilon, z); }), 0u);
  EXPECT_FALSE(plan.tooLarge);
  EXPECT_EQ(plan.blocks, 10000);
}

}  // namespace
