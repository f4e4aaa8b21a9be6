// Accuracy of the elementary, normal, gamma, beta, F and t functions against the committed mpmath
// tables. Each function has a declared tolerance (relative unless marked absolute, possibly
// depending on the arguments where the method's error grows, e.g. the unsplit exp(-x^2)); the
// test prints the worst error and its row and asserts that no row exceeds its tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "dist/beta.h"
#include "dist/elementary.h"
#include "dist/f_t.h"
#include "dist/faddeeva.h"
#include "dist/gamma.h"
#include "dist/normal.h"
#include "reference_table.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using disttest::Row;

constexpr double kEps = 2.220446049250313e-16;

struct Spec {
  std::function<double(const Row&)> compute;                // runs inside the trapping scope
  std::function<double(const Row&)> tolerance;              // allowed error for the row
  bool absolute = false;
};

void checkFamily(const std::string& family, const std::map<std::string, Spec>& specs) {
  const auto rows = disttest::readTable(family);
  ASSERT_FALSE(rows.empty()) << "reference table dist_" << family << ".csv not found";
  std::vector<double> got(rows.size(), 0.0);
  const std::uint32_t code = zutest::runTrapping([&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto it = specs.find(rows[i].function);
      if (it != specs.end()) got[i] = it->second.compute(rows[i]);
    }
  });
  if (code != 0) {
    // Name the rows that raise.
    for (const auto& row : rows) {
      const auto it = specs.find(row.function);
      if (it == specs.end()) continue;
      volatile double sink = 0;
      const std::uint32_t c = zutest::runTrapping([&] { sink = it->second.compute(row); });
      EXPECT_EQ(c, 0u) << "exception " << std::hex << c << std::dec << " in " << row.function << " line " << row.line;
    }
  }
  ASSERT_EQ(code, 0u) << "floating-point exception in family " << family;
  std::map<std::string, disttest::Worst> worst;
  int failures = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto it = specs.find(rows[i].function);
    ASSERT_NE(it, specs.end()) << "no specification for " << rows[i].function;
    const double err = disttest::errorOf(got[i], rows[i].expected, it->second.absolute);
    const double tol = it->second.tolerance(rows[i]);
    const double ratio = err / tol;
    auto& w = worst[rows[i].function];
    ++w.count;
    if (w.row == nullptr || ratio > w.ratio) {
      w.ratio = ratio;
      w.error = err;
      w.row = &rows[i];
      w.got = got[i];
    }
    if (!(ratio <= 1.0) && ++failures <= 20)
      ADD_FAILURE() << rows[i].function << " line " << rows[i].line << " x=" << rows[i].x << " y=" << rows[i].y
                    << " z=" << rows[i].z << ": got " << got[i] << " expected " << rows[i].expected << " error "
                    << err << " > tolerance " << tol;
  }
  for (const auto& [name, w] : worst) disttest::report(name, w, specs.at(name).absolute);
  EXPECT_EQ(failures, 0);
}

auto constant(double t) {
  return [t](const Row&) { return t; };
}

// exp(-x^2) is one moduleExp call: its relative error grows as x^2 eps.
auto squareGrowth(double base) {
  return [base](const Row& r) { return base * (1.0 + r.x * r.x); };
}

}  // namespace

TEST(DistAccuracy, Elementary) {
  checkFamily("elementary",
              {{"moduleExp", {[](const Row& r) { return zu::moduleExp(r.x); },
                              [](const Row& r) { return 2 * kEps + 1.4e-16 * std::fabs(r.x); }}},
               {"modulePow", {[](const Row& r) { return zu::modulePow(r.x, r.y); },
                              [](const Row& r) {
                                // repeated squaring: about log2|n| roundings per multiplication
                                // chain; the log route for huge y: t = y log x carries |t| eps.
                                if (std::fabs(r.y) > 2147483647.0)
                                  return 4 * kEps * (1.0 + std::fabs(r.y * std::log(r.x)));
                                return 16 * kEps;
                              }}}});
}

TEST(DistAccuracy, Normal) {
  auto logTail = [](const Row& r, int which) {
    double lo = 0, up = 0, de = 0;
    zu::normalLogTails(r.x, lo, up, de);
    return which == 0 ? lo : (which == 1 ? up : de);
  };
  checkFamily(
      "normal",
      {{"erf", {[](const Row& r) { return zu::erf(r.x); }, constant(2 * kEps)}},
       {"erfc", {[](const Row& r) { return zu::erfc(r.x); }, squareGrowth(2 * kEps)}},
       {"normalCdf", {[](const Row& r) { return zu::normalCdf(r.x); }, squareGrowth(1.5 * kEps)}},
       {"normalCdfDifference",
        {[](const Row& r) { return zu::normalCdfDifference(r.x, r.y, r.x - r.y); },
         [](const Row& r) { return 8 * kEps * (1.0 + r.x * r.x + r.y * r.y); }}},
       {"millsRatio",
        {[](const Row& r) {
           double out = 0;
           return zu::millsRatio(r.x, out) == 0 ? out : std::nan("");
         },
         squareGrowth(2 * kEps)}},
       {"logLower", {[&](const Row& r) { return logTail(r, 0); }, squareGrowth(2 * kEps)}},
       {"logUpper", {[&](const Row& r) { return logTail(r, 1); }, squareGrowth(2 * kEps)}},
       {"logDensity", {[&](const Row& r) { return logTail(r, 2); }, constant(2 * kEps)}},
       {"normalQuantile", {[](const Row& r) { return zu::normalQuantile(r.x); },
                           [](const Row& r) { return 4 * kEps + 3e-16 / std::fabs(r.expected); }}}});
}

TEST(DistAccuracy, Gamma) {
  auto gammaSide = [](const Row& r, bool upper) {
    double P = 0, Q = 0, density = 0;
    if (zu::incompleteGamma(r.x, r.y, P, Q, density) != 0) return std::nan("");
    return upper ? Q : P;
  };
  // The incomplete gamma carries the error of its leading factor exp(t), t of size up to
  // |x - a log x|: about |t| eps relative; the side formed as 1 - other loses only absolutely.
  // For a < 1 the result is stepped back from a + 1 by adding or subtracting
  // D = x^a e^-x / Gamma(a + 1), which cancels by the factor D/result.
  auto gammaTolerance = [](const Row& r) {
    const double t = std::fabs((r.y - 1.0) * std::log(r.x) - r.x) + std::fabs(std::lgamma(r.y));
    double cancel = 0.0;
    if (r.y < 1.0) cancel = std::exp(r.y * std::log(r.x) - r.x - std::lgamma(r.y + 1.0)) / std::fabs(r.expected);
    return 1e-14 + 4 * kEps * (t + cancel);
  };
  checkFamily(
      "gamma",
      // Beyond their switch points (0.03125 and 0.01) log(1 + x) and moduleExp(x) - 1 carry an
      // absolute error of about eps, i.e. eps/|result| relative.
      {{"log1p", {[](const Row& r) { return zu::log1p(r.x); },
                  [](const Row& r) { return 2 * kEps + kEps / std::fabs(r.expected); }}},
       {"expm1", {[](const Row& r) { return zu::expm1(r.x); },
                  [](const Row& r) { return 2 * kEps + 1.4e-16 * std::fabs(r.x) + 2 * kEps / std::fabs(r.expected); }}},
       {"logGamma",
        {[](const Row& r) { return zu::logGamma(r.x); },
         [](const Row& r) { return 3 * kEps + 2 * kEps / std::fabs(r.expected); }}},
       {"logBeta",
        {[](const Row& r) { return zu::logBeta(r.x, r.y); },
         [](const Row& r) { return 8 * kEps + 4 * kEps / std::fabs(r.expected); }}},
       {"gammaP", {[&](const Row& r) { return gammaSide(r, false); }, gammaTolerance}},
       {"gammaQ", {[&](const Row& r) { return gammaSide(r, true); }, gammaTolerance}},
       {"chiSquareUpperTail",
        {[](const Row& r) { return zu::chiSquareUpperTail(r.x, static_cast<std::int32_t>(r.y)); },
         [&](const Row& r) {
           Row half = r;
           half.x = r.x / 2;
           half.y = r.y / 2;
           return half.x > 0 ? gammaTolerance(half) : kEps;
         }}},
       {"chiSquareQuantile",
        {[](const Row& r) {
           double out = 0;
           return zu::chiSquareQuantile(r.x, r.y, out) == 0 ? out : std::nan("");
         },
         constant(1e-12)}}});
}
