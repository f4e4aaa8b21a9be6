// The executor and the worker driven directly with hand-made tasks whose answers are known in
// closed form: independent comparisons, where P(max |t| <= q) is a power of the t distribution
// function (Boost.Math's, an independent implementation), and the step-down sums, whose means are
// binomial moments. Every estimate must lie within six standard errors of its exact value (fixed
// seeds: a pass is reproducible, and a wrong law fails by many standard errors at these sizes).
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/executor.h"
#include "host/host_table.h"
#include "host/journal.h"
#include "host_test_support.h"
#include "zuvarta/common.h"

namespace {

using hosttest::HostTest;

constexpr double kTolerance = 6.0;  // standard errors

// P(|t_nu| <= q) (nu NaN: the normal).
double twoSided(double q, double nu) {
  if (std::isnan(nu)) {
    const boost::math::normal normal;
    return boost::math::cdf(normal, q) - boost::math::cdf(normal, -q);
  }
  const boost::math::students_t t(nu);
  return boost::math::cdf(t, q) - boost::math::cdf(t, -q);
}

// A task of m independent comparisons (identity factor rows) in one block, with rows at q.
struct IndependentTask {
  std::vector<double> factors, rows, norms, computed, maxima, comparisonDf;
  std::vector<ZuSimulationRow> resultRows;
  ZuSimulationRecord result{};
  ZuSimulationTask task{};

  IndependentTask(int m, std::uint64_t samples, double nu, std::vector<double> q) : rows(std::move(q)) {
    factors.assign(static_cast<std::size_t>(m) * m, 0.0);
    for (int i = 0; i < m; ++i) factors[static_cast<std::size_t>(i) * m + i] = 1.0;
    norms.assign(rows.size(), 0.0);
    computed.assign(rows.size(), 0.0);
    maxima.assign(samples, 0.0);
    resultRows.resize(rows.size());
    result.rowCount = static_cast<std::int32_t>(rows.size());
    result.rows = resultRows.data();
    task.seed = 424242;
    task.blockSize = static_cast<std::int32_t>(samples);
    task.blockCount = 1;
    task.totalSamples = samples;
    task.df = nu;
    task.alpha = 0.05;
    task.sidedness = 'B';
    task.comparisonType = zu::kTypeSingleMean;
    task.comparisonCount = m;
    task.columns = m;
    task.rowCount = result.rowCount;
    task.factors = factors.data();
    task.rowNorms = norms.data();
    task.rowValues = rows.data();
    task.rowComputed = computed.data();
    task.maxima = maxima.data();
    task.result = &result;
  }
  void perComparison(std::vector<double> nu) {
    comparisonDf = std::move(nu);
    task.dfCount = task.comparisonCount;
    task.comparisonDf = comparisonDf.data();
  }
};

// Runs a task through a freshly loaded executor; returns Wait's code.
std::uint32_t runTask(ZuSimulationTask& task, zuhost::Journal& journal) {
  const ZuHostTable* host = zuhost::hostTable();
  auto* executor = static_cast<ZuExecutor*>(host->ExtensionLoad(u"zuromil", 7, nullptr));
  if (executor == nullptr) return zu::status::kFailed;
  ZuExecutorRequest request{};
  executor->Initialise(executor, &request);
  request.task = &task;
  request.workerName = u"zuvendi";
  request.workerNameLength = 7;
  const ZuExecutorHost operations{host, journal.get()};
  std::uint32_t code = executor->Prepare(executor, &request, &operations);
  if (code == 0) {
    code = executor->Run(executor, &task);
    if (code == 0) {
      code = executor->Wait(executor, -1);
      executor->Finish(executor, task.seedAfter);
    }
    executor->Release(executor);
  }
  executor->ExtensionRelease(reinterpret_cast<ZuExtension*>(executor));
  return code;
}

class SimulationWorker : public HostTest {
 protected:
  zuhost::Journal journal_{"worker test"};
};

TEST_F(SimulationWorker, IndependentMaximaFollowThePowerOfTheTLaw) {
  constexpr std::uint64_t kSamples = 400000;
  struct Case {
    const char* name;
    double nu;             // common degrees of freedom (NaN: infinite)
    bool perComparison;    // the same value given per comparison: divisors by inversion
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The chi-square draws take two branches: shapes nu/2 >= 1 directly, smaller ones through the
  // shape nu/2 + 1 and a power of a uniform (t1, t1.5).
  for (const Case& c : {Case{"normal", nan, false}, Case{"t7 chi-square draws", 7.0, false},
                        Case{"t1 chi-square draws", 1.0, false}, Case{"t1.5 chi-square draws", 1.5, false},
                        Case{"t2 chi-square draws", 2.0, false}, Case{"t60 chi-square draws", 60.0, false},
                        Case{"t7 by inversion", 7.0, true}}) {
    // One comparison: the t law itself; three: the t law cubed only without a shared divisor, so
    // a single comparison is used with finite nu.
    const int m = std::isnan(c.nu) ? 3 : 1;
    IndependentTask t(m, kSamples, c.nu, {1.0, 2.0, 2.5, 3.0});
    if (c.perComparison) t.perComparison(std::vector<double>(static_cast<std::size_t>(m), c.nu));
    ASSERT_EQ(runTask(t.task, journal_), 0u) << c.name;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const double exact = std::pow(twoSided(t.rows[r], c.nu), m);
      const double se = std::sqrt(exact * (1 - exact) / kSamples);
      EXPECT_NEAR(t.resultRows[r].simulatedP, exact, kTolerance * se) << c.name << " q = " << t.rows[r];
      // The variance of the estimate is the binomial one of the estimate itself.
      const double P = t.resultRows[r].simulatedP;
      EXPECT_NEAR(t.resultRows[r].variance, P * (1 - P) / kSamples, 1e-12 * se * se) << c.name;
    }
    // The critical value covers 1 - alpha.
    const double coverage = std::pow(twoSided(t.result.criticalValue, c.nu), m);
    EXPECT_NEAR(coverage, 0.95, kTolerance * std::sqrt(0.95 * 0.05 / kSamples)) << c.name;
    EXPECT_NE(t.task.seedAfter, t.task.seed);
  }
}

// One block's critical value is the order statistic trunc((1 - alpha)(n + 1)) of its stored
// maxima, exactly: small blocks (selected in a full copy) and large ones (selected inside a
// bracket found from a subsample), at levels from the middle to the far tail.
TEST_F(SimulationWorker, TheCriticalValueIsTheExactOrderStatisticOfTheBlock) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::uint64_t n : {std::uint64_t{1000}, std::uint64_t{16383}, std::uint64_t{16384}, std::uint64_t{300001}}) {
    for (const double alpha : {0.5, 0.05, 0.001, 1e-7}) {
      IndependentTask t(2, n, nan, {1.0});
      t.task.alpha = alpha;
      ASSERT_EQ(runTask(t.task, journal_), 0u) << n << " " << alpha;
      std::vector<double> sorted = t.maxima;
      std::sort(sorted.begin(), sorted.end());
      const auto rank = std::clamp<std::int64_t>(
          static_cast<std::int64_t>((1.0 - alpha) * (static_cast<double>(n) + 1.0)), 1, static_cast<std::int64_t>(n));
      const double size = static_cast<double>(n);
      EXPECT_EQ(t.result.criticalValue, (0.0 + size * sorted[static_cast<std::size_t>(rank - 1)]) / size)
          << n << " " << alpha;
    }
  }
}

TEST_F(SimulationWorker, StepDownSumsHaveTheirBinomialMeans) {
  constexpr std::uint64_t kSamples = 400000;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  IndependentTask t(3, kSamples, nan, {2.0});
  // Positions: {0, 1, 2} at 2.2; {1, 2} at 1.8; {2} at 1.0 (steps and comparisons coincide).
  std::vector<double> statistics = {2.2, 1.8, 1.0};
  std::vector<std::int32_t> membership = {1, 1, 1, 0, 1, 1, 0, 0, 1};
  std::vector<std::int32_t> comparisonOfStep = {0, 1, 2};
  std::vector<double> sums[3];
  for (auto& s : sums) s.assign(statistics.size(), -1.0);
  // The step-down record as the worker sees it: three pointers at their offset.
  alignas(8) unsigned char record[128] = {};
  double* pointers[3] = {sums[0].data(), sums[1].data(), sums[2].data()};
  std::memcpy(record + kZuStepDownSumsOffset, pointers, sizeof pointers);
  t.task.positionCount = 3;
  t.task.positionStatistics = statistics.data();
  t.task.membership = membership.data();
  t.task.comparisonOfStep = comparisonOfStep.data();
  t.task.stepDownRecord = record;
  ASSERT_EQ(runTask(t.task, journal_), 0u);
  const double T = static_cast<double>(kSamples);
  const int sizes[3] = {3, 2, 1};
  for (int l = 0; l < 3; ++l) {
    const double p = 1.0 - twoSided(statistics[l], nan);  // one member reaches the statistic
    const double g = sizes[l];
    // Samples with a member reaching it; members reaching it (binomial mean and second moment).
    const double reach = 1.0 - std::pow(1.0 - p, g);
    const double mean = g * p;
    const double second = g * p * (1 - p) + mean * mean;
    const double fourth = [&] {  // E N^4 of a binomial(g, p), for the spread of N^2
      double e = 0;
      for (int n = 0; n <= g; ++n) {
        const double ways = std::tgamma(g + 1) / (std::tgamma(n + 1) * std::tgamma(g - n + 1));
        e += ways * std::pow(p, n) * std::pow(1 - p, g - n) * std::pow(n, 4);
      }
      return e;
    }();
    EXPECT_NEAR(sums[0][l] / T, reach, kTolerance * std::sqrt(reach * (1 - reach) / T)) << l;
    EXPECT_NEAR(sums[1][l] / T, mean, kTolerance * std::sqrt((second - mean * mean) / T)) << l;
    EXPECT_NEAR(sums[2][l] / T, second, kTolerance * std::sqrt((fourth - second * second) / T)) << l;
  }
}

TEST_F(SimulationWorker, AllPairsInFactoredFormDrawTheSameMaxima) {
  // Rows u_ij = (g_i - g_j)/|g_i - g_j| of six correlated means. Labelled all pairs, the worker
  // draws them in factored form; labelled otherwise, row by row. The same seed gives the same
  // normal variates, so the maxima agree to rounding.
  constexpr int k = 6;
  constexpr int m = k * (k - 1) / 2;
  const double G[k][k] = {{1.0, 0, 0, 0, 0, 0},        {0.3, 0.9, 0, 0, 0, 0},       {0.1, 0.2, 1.1, 0, 0, 0},
                          {0.4, -0.1, 0.2, 0.8, 0, 0}, {0.0, 0.3, 0.1, 0.2, 1.2, 0}, {0.2, 0.1, -0.3, 0.1, 0.2, 0.7}};
  std::vector<double> rows;
  for (int i = 0; i < k; ++i) {
    for (int j = i + 1; j < k; ++j) {
      double length = 0;
      for (int l = 0; l < k; ++l) length += (G[i][l] - G[j][l]) * (G[i][l] - G[j][l]);
      for (int l = 0; l < k; ++l) rows.push_back((G[i][l] - G[j][l]) / std::sqrt(length));
    }
  }
  constexpr std::uint64_t kSamples = 20000;
  std::vector<double> maxima[4];
  for (int variant = 0; variant < 4; ++variant) {
    IndependentTask t(m, kSamples, 15.0, {2.0, 3.0});
    t.factors = rows;
    t.task.columns = k;
    t.task.factors = t.factors.data();
    // Even variants labelled all pairs, odd ones not (drawn row by row); variants 2 and 3 have one
    // row that is no difference of the others' vectors.
    t.task.comparisonType = variant % 2 == 0 ? zu::kTypeAllPairs : zu::kTypeMeanDeviation;
    if (variant >= 2) std::swap(t.factors[0], t.factors[1]);
    ASSERT_EQ(runTask(t.task, journal_), 0u) << variant;
    maxima[variant] = t.maxima;
  }
  for (std::size_t i = 0; i < kSamples; ++i) {
    ASSERT_NEAR(maxima[0][i], maxima[1][i], 1e-10 * maxima[1][i]) << i;
  }
  EXPECT_NE(maxima[0], maxima[1]);  // the factored form was taken (it rounds differently)
  // Rows that do not factor are drawn row by row even when labelled all pairs.
  EXPECT_EQ(maxima[2], maxima[3]);
}

TEST_F(SimulationWorker, ATaskItCannotReadIsRefusedAndDescribed) {
  IndependentTask t(2, 1000, 10.0, {1.0});
  t.task.totalSamples = 5000;  // more than the one block holds
  EXPECT_EQ(runTask(t.task, journal_), 0x803fc0c2u);
  bool described = false;
  for (const auto& line : journal_.lines()) described |= line.text.find("could not read its task") != std::string::npos;
  EXPECT_TRUE(described);
}

}  // namespace
