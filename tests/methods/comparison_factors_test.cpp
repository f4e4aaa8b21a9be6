// Comparison factor matrix: rows, orientation, scaling, and the diagnostic prints (with those of
// the one-factor approximation) against a reference generated with mpmath.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "method_fixture.h"
#include "frame/host_access.h"
#include "methods/comparison_factors.h"
#include "methods/factor_analytic_sizes.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using zutest::MethodInstance;
using zutest::MethodRequest;

// A dense positive definite covariance of four means (the reference fixture's).
const std::vector<std::vector<double>> kV4 = {
    {2.0, 0.3, 0.5, 0.1}, {0.3, 1.5, 0.2, 0.4}, {0.5, 0.2, 3.0, 0.6}, {0.1, 0.4, 0.6, 1.2}};

std::vector<double> packed(const std::vector<std::vector<double>>& V, std::size_t k) {
  std::vector<double> p(zu::packedSize(k));
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j) p[zu::packedIndex(i, j)] = V[i][j];
  }
  return p;
}

struct Factors {
  std::vector<double> rows;
  int m = -1;
};

Factors build(MethodInstance& inst, int type) {
  Factors f;
  double* rows = nullptr;
  std::int32_t m = -1;
  const auto code = zutest::runTrapping([&] {
    rows = zu::BuildComparisonFactors(inst.handle(), type, &m, nullptr, inst.state()->workPool);
  });
  EXPECT_EQ(code, 0u);
  f.m = m;
  if (rows != nullptr) {
    f.rows.assign(rows, rows + static_cast<std::size_t>(m) * inst.state()->request.k);
    zu::poolFree(inst.state()->workPool, rows);
  }
  return f;
}

// Correlations of the contrasts c_a' y from the covariance directly.
double contrastCorrelation(const std::vector<std::vector<double>>& V, const std::vector<double>& a,
                           const std::vector<double>& b) {
  auto form = [&](const std::vector<double>& x, const std::vector<double>& y) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (std::size_t j = 0; j < y.size(); ++j) s += x[i] * V[i][j] * y[j];
    }
    return s;
  };
  return form(a, b) / std::sqrt(form(a, a) * form(b, b));
}

void expectCorrelations(const Factors& f, int k, const std::vector<std::vector<double>>& V,
                        const std::vector<std::vector<double>>& contrasts) {
  ASSERT_EQ(f.m, static_cast<int>(contrasts.size()));
  for (int a = 0; a < f.m; ++a) {
    double norm = 0.0;
    for (int l = 0; l < k; ++l) norm += f.rows[a * k + l] * f.rows[a * k + l];
    EXPECT_NEAR(norm, 1.0, 1e-14);
    for (int b = 0; b < a; ++b) {
      double r = 0.0;
      for (int l = 0; l < k; ++l) r += f.rows[a * k + l] * f.rows[b * k + l];
      EXPECT_NEAR(r, contrastCorrelation(V, contrasts[a], contrasts[b]), 1e-14) << a << "," << b;
    }
  }
}

MethodRequest request(int k, int type, int control, std::vector<double> covariance, char sidedness = 'B') {
  MethodRequest r;
  r.k = k;
  r.type = type;
  r.control = control;
  r.sidedness = sidedness;
  r.covariance = std::move(covariance);
  return r;
}

TEST(ComparisonFactors, AllPairsFollowTheEnumerationOrder) {
  MethodInstance inst(request(4, -1, 0, packed(kV4, 4)));
  ASSERT_TRUE(inst.ok());
  const Factors f = build(inst, -1);
  expectCorrelations(f, 4, kV4,
                     {{1, -1, 0, 0}, {1, 0, -1, 0}, {1, 0, 0, -1}, {0, 1, -1, 0}, {0, 1, 0, -1}, {0, 0, 1, -1}});
}

TEST(ComparisonFactors, VersusControlRowsSkipTheControlAndUpperNegates) {
  MethodInstance both(request(4, -2, 2, packed(kV4, 4), 'B'));
  ASSERT_TRUE(both.ok());
  const Factors f = build(both, -2);
  // Mean j minus the control, for j = 0, 1, 3.
  expectCorrelations(f, 4, kV4, {{1, 0, -1, 0}, {0, 1, -1, 0}, {0, 0, -1, 1}});
  MethodInstance upper(request(4, -2, 2, packed(kV4, 4), 'U'));
  ASSERT_TRUE(upper.ok());
  upper.state()->sidednessInUse = 'U';
  const Factors u = build(upper, -2);
  ASSERT_EQ(u.rows.size(), f.rows.size());
  for (std::size_t i = 0; i < f.rows.size(); ++i) EXPECT_EQ(u.rows[i], -f.rows[i]);
}

TEST(ComparisonFactors, MeanDeviationsUseInverseVarianceOrUnitWeights) {
  const int k = 4;
  for (int unit : {0, 1}) {
    MethodInstance inst(request(k, -5, 0, packed(kV4, k)));
    ASSERT_TRUE(inst.ok());
    inst.state()->request.unitWeights = unit;
    const Factors f = build(inst, -5);
    std::vector<double> w(k);
    double W = 0.0;
    for (int i = 0; i < k; ++i) W += (w[i] = unit ? 1.0 : 1.0 / kV4[i][i]);
    std::vector<std::vector<double>> contrasts(k, std::vector<double>(k));
    for (int i = 0; i < k; ++i) {
      for (int l = 0; l < k; ++l) contrasts[i][l] = (i == l ? 1.0 : 0.0) - w[l] / W;
    }
    expectCorrelations(f, k, kV4, contrasts);
  }
}

TEST(ComparisonFactors, ZeroLengthRowStaysZero) {
  // Means 0 and 1 are the same variable: their difference has no variance.
  const std::vector<double> v = {1.0, 1.0, 1.0, 0.2, 0.2, 2.0};
  MethodInstance inst(request(3, -1, 0, v));
  ASSERT_TRUE(inst.ok());
  const Factors f = build(inst, -1);
  ASSERT_EQ(f.m, 3);
  for (int l = 0; l < 3; ++l) EXPECT_EQ(f.rows[l], 0.0);
  double norm = 0.0;
  for (int l = 0; l < 3; ++l) norm += f.rows[3 + l] * f.rows[3 + l];
  EXPECT_NEAR(norm, 1.0, 1e-14);
}

TEST(ComparisonFactors, UnsupportedTypeAndBadControlGiveNull) {
  MethodInstance inst(request(3, -6, 0, packed(kV4, 3)));
  ASSERT_TRUE(inst.ok());
  EXPECT_EQ(build(inst, -6).m, 0);
  inst.state()->request.control = 5;
  const Factors f = build(inst, -2);
  EXPECT_EQ(f.m, 0);
  EXPECT_TRUE(f.rows.empty());
}

// The reference blocks: "## name" followed by the expected lines.
std::map<std::string, std::vector<std::string>> readFixture() {
  std::map<std::string, std::vector<std::string>> blocks;
  std::ifstream in(std::string(ZU_SOURCE_DIR) + "/data/reference/methods_debug_fixture.txt");
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      current = line.substr(3);
    } else if (!line.empty() && line[0] != '#') {
      blocks[current].push_back(line);
    }
  }
  return blocks;
}

std::vector<std::string> newLines(const MethodInstance& inst, std::size_t from) {
  std::vector<std::string> out;
  const auto lines = inst.lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].severity, 0);
    out.push_back(lines[i].text);
  }
  return out;
}

void expectSameLines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_FALSE(want.empty());
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
  EXPECT_EQ(got.size(), want.size());
}

TEST(DebugPrints, ComparisonFactorsOfAllPairs) {
  const auto fixture = readFixture();
  MethodRequest r = request(3, -1, 0, packed(kV4, 3));
  r.debug = 1;
  MethodInstance inst(r);
  ASSERT_TRUE(inst.ok());
  const std::size_t before = inst.lines().size();
  build(inst, -1);
  expectSameLines(newLines(inst, before), fixture.at("pairs"));
}

TEST(DebugPrints, FactorAnalyticIteration) {
  const auto fixture = readFixture();
  MethodRequest r = request(4, -2, 1, packed(kV4, 4));
  r.debug = 1;
  MethodInstance inst(r);
  ASSERT_TRUE(inst.ok());
  const std::size_t before = inst.lines().size();
  double* sizes = nullptr;
  ASSERT_EQ(zutest::runTrapping([&] { sizes = zu::FactorAnalyticSizes(inst.handle(), nullptr, nullptr); }), 0u);
  ASSERT_NE(sizes, nullptr);
  expectSameLines(newLines(inst, before), fixture.at("control"));
}

TEST(DebugPrints, LongLinesAreCutAt1023Characters) {
  // 70 means: a row of 70 entries of 17 characters does not fit; the line stops before 1023.
  const int k = 70;
  std::vector<double> v(zu::packedSize(k), 0.0);
  for (int i = 0; i < k; ++i) v[zu::packedIndex(i, i)] = 1.0 + i;
  MethodRequest r = request(k, -5, 0, v);
  r.debug = 1;
  MethodInstance inst(r);
  ASSERT_TRUE(inst.ok());
  const std::size_t before = inst.lines().size();
  build(inst, -5);
  const auto lines = newLines(inst, before);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("V    = {", 0), 0u);
  // 8 characters of label and 59 entries of 17 fit; the 60th and the closing comma do not.
  EXPECT_EQ(lines[0].size(), 8u + 59u * 17u);
  for (const auto& line : lines) EXPECT_LE(line.size(), 1023u);
}

}  // namespace
