// Maximum absolute standardized deviation from the weighted mean, analysis of means
// (dist/mean_deviation_max.h), and mergeEqualValues.
//
// References:
// - mpmath (data/reference/maxdist_reference.csv, family anom): k = 3 exactly through the
//   bivariate normal over the polygon of the plane of deviations, k > 3 by the complex integral.
// - R 4.2 mvtnorm pmvnorm, Genz-Bretz lattice rule on the singular correlation matrix
//   (data/reference/range_reference.csv), error estimates up to 5e-6.
// - Analysis-of-means critical values: Nelson, J. Quality Technology 15 (1983) 40-44, exact h
//   for infinite nu: k = 3 at alpha = 0.05 is 2.34 (to its printed digits).
// Accuracy of the method itself: the prescribed integration (trapezoid on x = e^u, eps 1e-8,
// convergence test 1e-6 relative) of an integrand that decays only like x^-k (oscillating) limits
// the k = 3 probabilities to about 3e-7; k >= 4 reach 1e-8. The tolerances below say so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dist/f_t.h"
#include "dist/normal.h"
#include "maxdist/range_test_support.h"
#include "support/trapping.h"

namespace {

using rangetest::anomCall;
using rangetest::inf;

rangetest::Result anomP(int k, double nu, double c) { return anomCall(k, {}, {}, nu, c, zu::kRequestProbability); }
rangetest::Result anomQ(int k, double nu, double p) { return anomCall(k, {}, {}, nu, p, zu::kRequestCriticalValue); }

// Tolerance of a probability against an exact reference: the method's own accuracy.
double methodTolerance(int k) { return k <= 3 ? 5e-7 : 2e-8; }
// Finite nu adds the chi mixing of this family (tolerance 1e-8 relative, conditional
// probabilities floored at 1e-8, densities below 1e-8 skipped): measured up to 4.7e-8.
double methodTolerance(int k, double nu) { return zu::isMissing(nu) || k <= 3 ? methodTolerance(k) : 1e-7; }

TEST(MeanDeviationMax, TwoMeansInfiniteIsErf) {
  for (double c : {0.1, 1.0, 1.959964, 3.0, 6.0}) {
    const auto r = anomP(2, inf(), c);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.value, std::fmin(std::fmax(zu::erf(c * 0.7071067811865476), 1.110223024625157e-16), 0.999999999999));
  }
  const auto q = anomQ(2, inf(), 0.95);
  ASSERT_EQ(q.status, 0);
  EXPECT_NEAR(q.value, 1.959964, 1e-6);
  EXPECT_EQ(q.value, zu::normalQuantile(0.975));
}

TEST(MeanDeviationMax, TwoMeansFiniteIsTwoSidedT) {
  for (double nu : {1.0, 3.0, 10.0, 60.0, 1000.0}) {
    for (double c : {0.5, 2.0, 4.0}) {
      const auto r = anomP(2, nu, c);
      double t = 0.0;
      ASSERT_EQ(zu::tTwoSidedProbability(c, nu, t), 0);
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.value, std::fmin(std::fmax(t, 1.110223024625157e-16), 0.999999999999));
    }
    const auto q = anomQ(2, nu, 0.95);
    double t = 0.0;
    ASSERT_EQ(zu::tTwoSidedQuantile(0.95, nu, t), 0);
    EXPECT_EQ(q.value, t);
  }
  // Weights are irrelevant for two means.
  const auto w = anomCall(2, {1.0, 5.0}, {}, inf(), 1.7, zu::kRequestProbability);
  EXPECT_EQ(w.value, anomP(2, inf(), 1.7).value);
}

TEST(MeanDeviationMax, ThreeMeansNelson) {
  // mpmath (exact polygon form): P(2.0) = 0.88781688572190263, P(2.9) = 0.98957147166900187.
  const auto a = anomP(3, inf(), 2.0);
  const auto b = anomP(3, inf(), 2.9);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_NEAR(a.value, 0.88781688572190263, methodTolerance(3));
  EXPECT_NEAR(b.value, 0.98957147166900187, methodTolerance(3));
  std::printf("anom k=3 errors against mpmath: %.3g at c=2, %.3g at c=2.9\n", a.value - 0.88781688572190263,
              b.value - 0.98957147166900187);
  const auto q = anomQ(3, inf(), 0.95);
  ASSERT_EQ(q.status, 0);
  EXPECT_NEAR(q.value, 2.34, 0.005);  // Nelson (1983), h(0.05; 3, inf) = 2.34
}

TEST(MeanDeviationMax, EqualWeightsGivenEqualTheEqualWeightCase) {
  for (int k : {3, 5, 12}) {
    const std::vector<double> w(k, 2.5);
    const auto a = anomCall(k, w, {}, inf(), 2.6, zu::kRequestProbability);
    const auto b = anomP(k, inf(), 2.6);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_NEAR(a.value, b.value, 1e-9) << k;
    // Grouped: one weight with multiplicity k.
    const auto c = anomCall(k, {2.5}, {k}, inf(), 2.6, zu::kRequestProbability);
    ASSERT_EQ(c.status, 0);
    EXPECT_NEAR(c.value, b.value, 1e-9) << k;
  }
  const auto f = anomCall(4, {1.0, 1.0, 1.0, 1.0}, {}, 12.0, 2.8, zu::kRequestProbability);
  const auto g = anomP(4, 12.0, 2.8);
  EXPECT_NEAR(f.value, g.value, 1e-8);
}

TEST(MeanDeviationMax, MergingEqualWeights) {
  // (3, 1, 3, 2) merged: (1, 2, 3) with counts (1, 1, 2), the same probability as unmerged.
  std::vector<double> w = {3.0, 1.0, 3.0, 2.0};
  std::vector<double> workspace(zu::meanDeviationWorkspaceBytes(4) / sizeof(double) + 1);
  zu::MeanDeviationMaxRecord r{};
  r.requestFlags = zu::kRequestProbability;
  r.structure = zu::kMeanDeviationWeightsGiven;
  r.k = 4;
  r.nu = inf();
  r.weights = w.data();
  r.workspace = workspace.data();
  r.merge = 1;
  r.criticalValue = 2.5;
  ASSERT_EQ(zu::meanDeviationMaxDistribution(&r), 0);
  EXPECT_EQ(r.groups, 3);
  EXPECT_EQ(r.merged, 1);
  ASSERT_NE(r.multiplicities, nullptr);
  EXPECT_EQ(w[0], 1.0);
  EXPECT_EQ(w[1], 2.0);
  EXPECT_EQ(w[2], 3.0);
  EXPECT_EQ(r.multiplicities[0], 1);
  EXPECT_EQ(r.multiplicities[1], 1);
  EXPECT_EQ(r.multiplicities[2], 2);
  const auto plain = anomCall(4, {3.0, 1.0, 3.0, 2.0}, {}, inf(), 2.5, zu::kRequestProbability);
  ASSERT_EQ(plain.status, 0);
  EXPECT_NEAR(r.probability, plain.value, 1e-12);
}

TEST(MergeEqualValues, SortsAndCounts) {
  double v[4] = {3, 1, 3, 2};
  std::int32_t n[4] = {};
  ASSERT_EQ(zu::mergeEqualValues(v, 4, -1, 1e-12, n), 3);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v[2], 3.0);
  EXPECT_EQ(n[0], 1);
  EXPECT_EQ(n[1], 1);
  EXPECT_EQ(n[2], 2);

  double d[6] = {1, 5, 2, 5, 5, 2};
  std::int32_t m[6] = {};
  ASSERT_EQ(zu::mergeEqualValues(d, 6, 1, 0.0, m), 3);  // descending; tolerance raised to 1e-12
  EXPECT_EQ(d[0], 5.0);
  EXPECT_EQ(m[0], 3);
  EXPECT_EQ(d[1], 2.0);
  EXPECT_EQ(m[1], 2);
  EXPECT_EQ(d[2], 1.0);
  EXPECT_EQ(m[2], 1);

  double u[5] = {2, 2, 1, 1, 2};  // direction 0: no sorting, runs as they come
  std::int32_t k[5] = {};
  ASSERT_EQ(zu::mergeEqualValues(u, 5, 0, 1e-12, k), 3);
  EXPECT_EQ(u[0], 2.0);
  EXPECT_EQ(k[0], 2);
  EXPECT_EQ(u[1], 1.0);
  EXPECT_EQ(k[1], 2);
  EXPECT_EQ(u[2], 2.0);
  EXPECT_EQ(k[2], 1);

  double z[4] = {0.0, 1.0, -0.0, 1.0 + 1e-13};  // zeros merge; 1 and 1 + 1e-13 merge
  std::int32_t zc[4] = {};
  ASSERT_EQ(zu::mergeEqualValues(z, 4, -1, 1e-12, zc), 2);
  EXPECT_EQ(zc[0], 2);
  EXPECT_EQ(zc[1], 2);

  double t[3] = {1.0, 1.05, 1.2};  // a run is judged against its first value
  std::int32_t tc[3] = {};
  ASSERT_EQ(zu::mergeEqualValues(t, 3, -1, 0.1, tc), 2);
  EXPECT_EQ(tc[0], 2);
  EXPECT_EQ(t[1], 1.2);

  double one[1] = {7.0};
  std::int32_t oc[1] = {};
  EXPECT_EQ(zu::mergeEqualValues(one, 1, -1, 1e-12, oc), 1);
  EXPECT_EQ(oc[0], 1);
  EXPECT_EQ(zu::mergeEqualValues(one, 0, -1, 1e-12, oc), 0);

  // A longer list through every gap of Shell's sequence.
  std::vector<double> big;
  for (int i = 0; i < 100; ++i) big.push_back(static_cast<double>((i * 37) % 10));
  std::vector<std::int32_t> bc(100);
  ASSERT_EQ(zu::mergeEqualValues(big.data(), 100, -1, 1e-12, bc.data()), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(big[i], static_cast<double>(i));
    EXPECT_EQ(bc[i], 10);
  }
}

TEST(MeanDeviationMax, WeightValidation) {
  // The smallest weight below 1e-6 of the largest fails; at 1e-6 it is accepted.
  EXPECT_EQ(anomCall(3, {1.0, 2.0, 1.9e-6}, {}, inf(), 2.5, zu::kRequestProbability).status, 1);
  EXPECT_TRUE(zu::isMissing(anomCall(3, {1.0, 2.0, 1.9e-6}, {}, inf(), 2.5, zu::kRequestProbability).value));
  EXPECT_EQ(anomCall(3, {1.0, 2.0, 1.9e-6}, {}, inf(), 0.95, zu::kRequestCriticalValue).status, 1);
  rangetest::Result ok;
  ASSERT_EQ(zutest::runTrapping([&] { ok = anomCall(3, {1.0, 1.0, 1e-6}, {}, inf(), 2.5, zu::kRequestProbability); }), 0u);
  EXPECT_EQ(ok.status, 0);
  // Every weight must exceed 1.053671212772351e-8.
  EXPECT_EQ(anomCall(3, {1e-8, 1e-8, 1e-8}, {}, inf(), 2.5, zu::kRequestProbability).status, 1);
  EXPECT_EQ(anomCall(3, {1.0, -1.0, 1.0}, {}, inf(), 2.5, zu::kRequestProbability).status, 1);
  EXPECT_EQ(anomCall(3, {1.0, std::nan(""), 1.0}, {}, inf(), 2.5, zu::kRequestProbability).status, 1);
  // Structure, k and workspace.
  zu::MeanDeviationMaxRecord r{};
  r.requestFlags = zu::kRequestProbability;
  r.k = 3;
  r.nu = inf();
  r.criticalValue = 2.0;
  EXPECT_EQ(zu::meanDeviationMaxDistribution(&r), 1);  // neither structure bit
  r.structure = zu::kMeanDeviationWeightsGiven;
  double w[3] = {1, 2, 3};
  r.weights = w;
  EXPECT_EQ(zu::meanDeviationMaxDistribution(&r), 1);  // no workspace
  EXPECT_EQ(anomP(1, inf(), 2.0).status, 1);
  EXPECT_EQ(anomP(5, 0.0, 2.0).status, 1);
  EXPECT_EQ(anomP(5, inf(), -1.0).status, 1);
  // Missing nu and 3e9 are infinite.
  EXPECT_EQ(anomP(5, 3e9, 2.6).value, anomP(5, inf(), 2.6).value);
}

TEST(MeanDeviationMax, TargetRange) {
  for (double p : {0.0, 0.99999999, 1.0, -0.1, std::nan("")}) {
    const auto q = anomQ(5, inf(), p);
    EXPECT_EQ(q.status, 1) << p;
    EXPECT_TRUE(zu::isMissing(q.value));
  }
  // Targets below the range of the other families are allowed here (only 0 fails).
  rangetest::Result q;
  ASSERT_EQ(zutest::runTrapping([&] { q = anomQ(2, inf(), 1e-9); }), 0u);
  EXPECT_EQ(q.status, 0);
  EXPECT_GT(q.value, 0.0);
}

// The probabilities at the rows of a reference table (k means of equal weight, or the weights a
// with multiplicities m), each within tolerance(k, nu); the worst errors of k = 3 and of more
// means are printed, named after the table.
void checkProbabilityRows(const std::vector<maxdisttest::Row>& rows, double (*tolerance)(int, double),
                          const std::string& table) {
  maxdisttest::Worst three, more;
  for (const auto& row : rows) {
    rangetest::Result r;
    int k = 0;
    if (row.m.empty()) {
      k = static_cast<int>(row.a[0]);
      r = anomP(k, row.nu, row.c);
    } else {
      std::vector<std::int32_t> m;
      for (double x : row.m) {
        m.push_back(static_cast<std::int32_t>(x));
        k += m.back();
      }
      r = anomCall(k, row.a, m, row.nu, row.c, zu::kRequestProbability);
    }
    ASSERT_EQ(r.status, 0) << row.text;
    const double err = std::fabs(r.value - row.p);
    (k <= 3 ? three : more).add(err, row, r.value);
    EXPECT_LT(err, tolerance(k, row.nu)) << row.text;
  }
  three.print(("anom k=3 vs mpmath" + table).c_str());
  more.print(("anom k>3 vs mpmath" + table).c_str());
}

TEST(MeanDeviationMax, MpmathProbabilities) {
  const auto rows = maxdisttest::loadRows("anom", 'p');
  ASSERT_FALSE(rows.empty()) << maxdisttest::referencePath() << ": no rows of this family and kind";
  checkProbabilityRows(rows, methodTolerance, "");
}

// Small nu and tiny c (the integrand walked out to x ~ 1e8), unequal weights at finite nu.
TEST(MeanDeviationMax, OwnMpmathTable) {
  const auto rows = rangetest::mpmathRows("anom");
  ASSERT_FALSE(rows.empty());
  checkProbabilityRows(rows, [](int k, double) { return methodTolerance(k); }, " (range_mpmath.csv)");
}

TEST(MeanDeviationMax, MpmathCriticalValues) {
  const auto rows = maxdisttest::loadRows("anom", 'q');
  ASSERT_FALSE(rows.empty()) << maxdisttest::referencePath() << ": no rows of this family and kind";
  for (const auto& row : rows) {
    const int k = static_cast<int>(row.a[0]);
    const auto q = anomQ(k, row.nu, row.p);
    ASSERT_EQ(q.status, 0) << row.text;
    const double h = 1e-4 * row.c;
    const double f = (anomP(k, row.nu, row.c + h).value - anomP(k, row.nu, row.c - h).value) / (2 * h);
    // Root finder tolerance 1e-4 in P (or a last step below 1e-4 in c), plus the method's error.
    EXPECT_LT(f * std::fabs(q.value - row.c), 1e-4 * row.p + 2e-4 * f * row.c + methodTolerance(k))
        << row.text << " got " << q.value;
  }
}

TEST(MeanDeviationMax, RProbabilities) {
  const auto rows = rangetest::rRows("anom", 'p');
  ASSERT_FALSE(rows.empty());
  maxdisttest::Worst worst;
  for (const auto& row : rows) {
    rangetest::Result r;
    if (row.m.empty()) {
      r = anomP(static_cast<int>(row.a[0]), row.nu, row.c);
    } else {
      r = anomCall(static_cast<int>(row.a.size()), row.a, {}, row.nu, row.c, zu::kRequestProbability);
    }
    ASSERT_EQ(r.status, 0) << row.text;
    const double err = std::fabs(r.value - row.p);
    worst.add(err, row, r.value);
    EXPECT_LT(err, 2e-5) << row.text;  // Genz-Bretz error estimates up to 5e-6
  }
  worst.print("anom vs R mvtnorm (Genz-Bretz)");
}

TEST(MeanDeviationMax, RobustnessGrid) {
  const int ks[] = {3, 4, 10, 50, 200};
  const double nus[] = {1.0, 2.0, 3.0, 5.0, 10.0, 100.0, 1e4, inf()};
  const double ps[] = {0.5, 0.9, 0.95, 0.99, 0.9999, 0.9999999};
  int found = 0, failed = 0;
  double worst = 0.0;
  for (int k : ks) {
    for (double nu : nus) {
      for (double p : ps) {
        rangetest::Result q, back;
        const auto code = zutest::runTrapping([&] {
          q = anomQ(k, nu, p);
          if (q.status == 0) back = anomP(k, nu, q.value);
        });
        ASSERT_EQ(code, 0u) << "trap at k " << k << " nu " << nu << " p " << p;
        if (q.status != 0) {
          ++failed;
          EXPECT_EQ(q.status, 1);
          EXPECT_TRUE(zu::isMissing(q.value)) << k << " " << nu << " " << p;
          std::printf("anom stated failure: k %d nu %g p %g\n", k, nu, p);
          continue;
        }
        ++found;
        ASSERT_EQ(back.status, 0);
        const double rel = std::fabs(back.value - p) / p;
        worst = std::fmax(worst, rel);
        EXPECT_LT(rel, 1e-3) << "k " << k << " nu " << nu << " p " << p << " c " << q.value;
      }
    }
  }
  // Unequal weights, spread to the 1e-6 limit, many groups.
  std::vector<double> w;
  for (int i = 0; i < 40; ++i) w.push_back(std::pow(10.0, -6.0 * i / 39.0));
  for (double nu : {3.0, 30.0, inf()}) {
    rangetest::Result q, back;
    const auto code = zutest::runTrapping([&] {
      q = anomCall(40, w, {}, nu, 0.95, zu::kRequestCriticalValue);
      if (q.status == 0) back = anomCall(40, w, {}, nu, q.value, zu::kRequestProbability);
    });
    ASSERT_EQ(code, 0u) << nu;
    ASSERT_EQ(q.status, 0) << nu;
    EXPECT_LT(std::fabs(back.value - 0.95), 1e-3);
  }
  std::printf("anom robustness: %d found, %d stated failures, worst |P(q(p)) - p|/p %.3g\n", found, failed, worst);
}

}  // namespace
