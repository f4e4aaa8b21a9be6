// Helpers of the one-factor and independent family tests: filling the records, calling the
// distributions inside the trapping environment, and the accuracy allowed by the root finder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dist/independent_max.h"
#include "dist/one_factor_max.h"
#include "maxdist/maxdist_reference.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace maxdisttest {

// Result of one call: status, value (probability or critical value) and the trap code (0 when
// none was raised).
struct Call {
  int status = -1;
  double value = 0.0;
  std::uint32_t trap = 0;
};

// P(max <= x) (critical false) or the critical value at probability x of a record, asked of its
// distribution in the trapping environment.
template <class Record>
Call ask(Record& record, int (*distribution)(Record*), bool critical, double x) {
  Call out;
  record.requestFlags = critical ? zu::kRequestCriticalValue : zu::kRequestProbability;
  (critical ? record.probability : record.criticalValue) = x;
  out.trap = zutest::runTrapping([&] { out.status = distribution(&record); });
  out.value = critical ? record.criticalValue : record.probability;
  return out;
}

// One-factor family with the loadings l and multiplicities m (sides: 1 two-sided, 2 one-sided,
// the record's codes).
struct OneFactor {
  std::vector<double> loadings;  // 3n doubles
  std::vector<double> multiplicities;
  zu::OneFactorMaxRecord record{};

  OneFactor(int sidedness, double nu, const std::vector<double>& l, const std::vector<double>& m)
      : loadings(3 * l.size(), 0.0), multiplicities(m) {
    for (std::size_t i = 0; i < l.size(); ++i) loadings[i] = l[i];
    record.sidedness = sidedness;
    record.nu = nu;
    record.groups = static_cast<std::int32_t>(l.size());
    record.loadings = loadings.data();
    record.multiplicities = multiplicities.data();
  }

  Call probability(double c) { return ask(record, zu::oneFactorMaxDistribution, false, c); }
  Call critical(double p) { return ask(record, zu::oneFactorMaxDistribution, true, p); }
};

struct Independent {
  std::vector<double> scales;
  std::vector<double> multiplicities;
  zu::IndependentMaxRecord record{};

  Independent(double nu, const std::vector<double>& s, const std::vector<double>& m) : scales(s), multiplicities(m) {
    record.nu = nu;
    record.groups = static_cast<std::int32_t>(s.size());
    record.scales = scales.data();
    record.multiplicities = multiplicities.data();
  }

  Call probability(double c) { return ask(record, zu::independentMaxDistribution, false, c); }
  Call critical(double p) { return ask(record, zu::independentMaxDistribution, true, p); }
};

// A family whose parameters are refused (case i of a list): both requests fail without a trap,
// the critical value missing. The record's state is cleared between them, so that each request
// validates the parameters anew.
template <class Family>
void expectRefused(Family& f, std::size_t i) {
  const Call p = f.probability(2.0);
  ASSERT_EQ(p.trap, 0u) << i;
  EXPECT_EQ(p.status, 1) << i;
  f.record.state = 0;
  const Call q = f.critical(0.95);
  ASSERT_EQ(q.trap, 0u) << i;
  EXPECT_EQ(q.status, 1) << i;
  EXPECT_TRUE(zu::isMissing(q.value)) << i;
}

// The probabilities of a family at the rows of its reference table ('p' rows of `family`), the
// family of a row made by make(row); the worst errors, by the mixing each row uses, are printed
// under name, and every one is held to 1e-8.
template <class Make>
void checkProbabilityRows(const char* family, const char* name, Make make) {
  const auto rows = loadRows(family, 'p');
  ASSERT_FALSE(rows.empty()) << referencePath();
  WorstByMixing worst;
  for (const auto& row : rows) {
    auto f = make(row);
    const Call c = f.probability(row.c);
    ASSERT_EQ(c.trap, 0u) << row.text;
    ASSERT_EQ(c.status, 0) << row.text;
    worst.add(std::fabs(c.value - row.p), row, c.value);
  }
  worst.print(name);
  EXPECT_LT(worst.infinite.error, 1e-8);
  EXPECT_LT(worst.finite.error, 1e-8);
  EXPECT_LT(worst.gaussLaguerre.error, 1e-8);
}

// The critical-value search stops when |P(c) - p| < 1e-5 p (probability tolerance of the critical-value search)
// or when its secant step falls below 1e-5 relative; with the probability itself accurate to
// `integration` the critical value lies within
//   (1e-5 p + integration) / density   or   1e-5 |c|
// of the true quantile, density = dP/dc at the quantile. Returns that allowance.
inline double criticalAllowance(double p, double c, double density, double integration) {
  const double byProbability = (1e-5 * p + integration) / density;
  const double byStep = 1e-5 * std::fabs(c);
  return 1.05 * (byProbability > byStep ? byProbability : byStep);
}

}  // namespace maxdisttest
