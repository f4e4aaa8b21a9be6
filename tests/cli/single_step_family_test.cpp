// The family adjusted for is the family of comparisons reported, and the critical value, the
// adjusted p-values and the limits of one request come from one distribution. Checked through the
// real program:
//  - against data/reference/single_step_family.json (mpmath, see its generator): zero-variance
//    means, masks with the exact methods, weights that are not the inverse variances, the same
//    request at very different units;
//  - over a grid of every type, method and sidedness with a zero-variance mean or a mask: every
//    printed p-value agrees with its limits, and the Bonferroni and Sidak critical values are those
//    of the number of comparisons that carry a p-value;
//  - an estimate/standard-error ratio beyond the largest double reads as an infinite t.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;

constexpr double kAlpha = 0.05;

double number(const json& value) { return value.is_number() ? value.get<double>() : std::nan(""); }

json runJson(const json& request) {
  const auto run = zutest::runZuvarta({"compare", "-", "--json"}, request.dump());
  EXPECT_EQ(run.exitCode, 0) << request.dump() << "\n" << run.err;
  if (run.exitCode != 0) return json::object();
  return json::parse(run.out);
}

struct Tolerance {
  double criticalRelative;
  double pAbsolute;
};

Tolerance toleranceOf(const std::string& kind) {
  if (kind == "closed") return {1e-9, 1e-10};
  if (kind == "anom3") return {1e-4, 5e-7};
  return {1e-4, 1e-7};
}

TEST(SingleStepFamily, MatchesTheReferenceDistributionOfTheReportedFamily) {
  std::ifstream in(zutest::sourcePath("data/reference/single_step_family.json"));
  ASSERT_TRUE(in.good()) << "data/reference/single_step_family.json is missing";
  const json reference = json::parse(in);
  ASSERT_GE(reference["cases"].size(), 12u);
  for (const json& c : reference["cases"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const json out = runJson(c["request"]);
    ASSERT_TRUE(out.contains("comparisons"));
    const Tolerance tolerance = toleranceOf(c["tolerance"]);
    const double critical = std::stod(c["criticalValue"].get<std::string>());
    EXPECT_NEAR(number(out["criticalValue"]), critical, tolerance.criticalRelative * critical);
    const json& expected = c["pAdjusted"];
    ASSERT_EQ(out["comparisons"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const json& actual = out["comparisons"][i]["pAdjusted"];
      if (expected[i].is_null()) {
        EXPECT_TRUE(actual.is_null()) << "comparison " << i << " is outside the family";
      } else {
        ASSERT_TRUE(actual.is_number()) << "comparison " << i;
        EXPECT_NEAR(actual.get<double>(), std::stod(expected[i].get<std::string>()), tolerance.pAbsolute)
            << "comparison " << i;
      }
    }
  }
}

// Where no exact form fits, the program says that it used the conservative bound and that the
// exact method does not apply.
TEST(SingleStepFamily, ConservativeBoundIsAnnounced) {
  const json knownMean = json::parse(
      R"({"k":3,"estimates":[0,1,3],"covariance":[1,0,1,0,0,0],"df":20,"comparisonType":"control"})");
  const json weights = json::parse(
      R"({"k":4,"estimates":[0,1,3,1],"covariance":[1,0,1,0,0,1,0,0,0,1],"df":20,"comparisonType":"anom",
          "meanWeights":[1,1,1,5]})");
  const json exact = json::parse(
      R"({"k":4,"estimates":[0,1,3,1],"covariance":[1,0,1,0,0,1,0,0,0,1],"df":20,"comparisonType":"anom",
          "meanWeights":[2,2,2,2]})");
  for (const auto& [request, bound] : {std::pair{knownMean, true}, {weights, true}, {exact, false}}) {
    const json out = runJson(request);
    bool announced = false;
    for (const json& line : out["journal"]) {
      announced = announced || line["text"].get<std::string>().find("conservative") !=
                                   std::string::npos;
    }
    EXPECT_EQ(announced, bound) << request.dump();
    EXPECT_EQ(out["exactApplies"], bound ? 0 : 1) << request.dump();
    EXPECT_TRUE(out["criticalValue"].is_number()) << request.dump();
    // The text heading does not call a bound the exact distribution.
    const auto text = zutest::runZuvarta({"compare", "-"}, request.dump());
    const std::string heading = text.out.substr(0, text.out.find("alpha ="));
    EXPECT_EQ(heading.find("conservative") != std::string::npos, bound) << text.out;
  }
}

// Rescaling the estimates by s and the covariance by s^2 changes no critical value or p-value.
TEST(SingleStepFamily, ResultsDoNotDependOnTheUnits) {
  const std::vector<double> estimates = {0, 1, 3, -2};
  // Unequal variances; then correlated means (the one-factor fit of the comparisons).
  const std::vector<std::vector<double>> covariances = {{1, 0, 2, 0, 0, 1, 0, 0, 0, 0.5},
                                                        {1, 0.3, 2, 0.2, 0.1, 1, 0, 0.4, 0, 0.5}};
  // Powers of two, so that the scaled request is exactly the same data in other units. The
  // one-factor fit of correlated comparisons stops at a change of 1.05e-8 in its communalities, so
  // its results are reproducible to about 1e-9 only; everything else to the last digits.
  for (std::size_t b = 0; b < covariances.size(); ++b) {
  const std::vector<double>& base = covariances[b];
  const double tolerance = b == 0 ? 1e-12 : 1e-9;
  for (const char* type : {"pairs", "control", "control-upper", "anom"}) {
    json first;
    for (double s : {1.0, std::ldexp(1.0, -30), std::ldexp(1.0, -500), std::ldexp(1.0, 500)}) {
      json request = {{"k", 4}, {"df", 12}, {"comparisonType", type}, {"method", "exact"}};
      json covariance = json::array();
      for (double c : base) covariance.push_back(c * s * s);
      json scaled = json::array();
      for (double e : estimates) scaled.push_back(e * s);
      request["estimates"] = scaled;
      request["covariance"] = covariance;
      const json out = runJson(request);
      SCOPED_TRACE(std::string(type) + " covariance " + std::to_string(b) + " scale 2^" +
                   std::to_string(std::ilogb(s)));
      ASSERT_TRUE(out["criticalValue"].is_number());
      if (first.is_null()) {
        first = out;
        continue;
      }
      EXPECT_NEAR(number(out["criticalValue"]), number(first["criticalValue"]), tolerance * number(first["criticalValue"]));
      EXPECT_EQ(out["exactApplies"], first["exactApplies"]);
      for (std::size_t i = 0; i < first["comparisons"].size(); ++i) {
        EXPECT_NEAR(number(out["comparisons"][i]["t"]), number(first["comparisons"][i]["t"]), 1e-12);
        EXPECT_NEAR(number(out["comparisons"][i]["pAdjusted"]), number(first["comparisons"][i]["pAdjusted"]), tolerance);
      }
    }
  }
  }
}

// A ratio of estimate to standard error beyond the largest double is an infinite t (I or M), with
// an adjusted p-value of 0, as a zero standard error gives; never a floating-point exception.
TEST(SingleStepFamily, OverflowingRatioIsAnInfiniteStatistic) {
  for (const char* method : {"exact", "bonferroni", "t", "scheffe"}) {
    const json request = {{"k", 3},          {"estimates", {0, 1, 3}}, {"covariance", {1, 0, 1, 0, 0, 1}},
                          {"df", 10},        {"scale", 1e-320},        {"method", method}};
    const auto run = zutest::runZuvarta({"compare", "-", "--json"}, request.dump());
    ASSERT_EQ(run.exitCode, 0) << method << ": " << run.err;
    const json out = json::parse(run.out);
    for (const json& row : out["comparisons"]) {
      EXPECT_EQ(row["t"], "M") << method;  // every estimate is negative: 0 - 1, 0 - 3, 1 - 3
      EXPECT_EQ(row["pAdjusted"], 0.0) << method;
    }
  }
}

// --- the grid ------------------------------------------------------------------------------

struct GridType {
  const char* type;
  const char* sidedness;  // null: the type's own
  int count;              // comparisons for k = 4
};

// The limit a one-sided comparison tests: +1 the lower (rejects when it lies above 0), -1 the upper,
// 0 both.
int testedSide(const std::string& type, const std::string& sidedness) {
  if (type == "control-upper" || (type == "means" && sidedness == "L")) return 1;
  if (type == "control-lower" || (type == "means" && sidedness == "U")) return -1;
  return 0;
}

// The two-sided or one-sided t point of `zuvarta dist t`, for the family-size check.
double tPoint(double p, double df) {
  char level[32];
  std::snprintf(level, sizeof level, "%.17g", p);
  const auto run = zutest::runZuvarta({"dist", "t", "--df", std::to_string(df), "--quantile", level});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return std::stod(run.out);
}

TEST(SingleStepFamily, EveryPValueAgreesWithItsLimitsAndTheFamilySize) {
  const std::vector<GridType> types = {{"pairs", nullptr, 6},        {"control", nullptr, 3},
                                       {"control-upper", nullptr, 3}, {"control-lower", nullptr, 3},
                                       {"anom", nullptr, 4},          {"means", "B", 4},
                                       {"means", "L", 4},             {"means", "U", 4}};
  const std::vector<std::string> methods = {"exact", "bonferroni", "sidak", "smm", "scheffe", "t"};
  // Estimates far from every critical value in both directions; the variances of mean 1 (scenario
  // "zero variance"; also the control in "known control") or the mask (scenario "mask") make the
  // family smaller than the type's full family or change its distribution.
  const json estimates = {0, 0.3, 6, -14};
  const double df = 20;
  int checkedRows = 0;
  for (const GridType& g : types) {
    for (const std::string& method : methods) {
      if (std::string(g.type) == "means" && (method == "exact" || method == "smm")) continue;  // refused
      for (const std::string scenario : {"zero variance", "known control", "mask"}) {
        json request = {{"k", 4}, {"estimates", estimates}, {"df", df}, {"comparisonType", g.type}, {"method", method}};
        if (g.sidedness != nullptr) request["sidedness"] = g.sidedness;
        if (scenario == "zero variance") {
          request["covariance"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 2};
        } else if (scenario == "known control") {
          request["covariance"] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 2};
        } else {
          request["covariance"] = {1, 0, 1, 0, 0, 1, 0, 0, 0, 2};
          json mask = json::array();
          for (int c = 0; c < g.count; ++c) mask.push_back(c % 2 == 0 ? 0 : 1);  // 0 selects
          request["comparisonMask"] = mask;
        }
        const std::string name = std::string(g.type) + " " + (g.sidedness ? g.sidedness : "") + " " + method +
                                 " " + scenario;
        SCOPED_TRACE(name);
        const json out = runJson(request);
        ASSERT_TRUE(out.contains("comparisons"));
        const double q = number(out["criticalValue"]);
        ASSERT_FALSE(std::isnan(q)) << "no critical value";
        const int side = testedSide(g.type, g.sidedness ? g.sidedness : "B");
        int m = 0;
        for (const json& row : out["comparisons"]) {
          if (!row["pAdjusted"].is_number()) continue;
          ++m;
          const double p = row["pAdjusted"].get<double>();
          const double lower = number(row["lower"]);
          const double upper = number(row["upper"]);
          bool excludes = false;
          if (side >= 0) excludes = excludes || lower > 0;
          if (side <= 0) excludes = excludes || upper < 0;
          ASSERT_FALSE(side >= 0 && std::isnan(lower)) << row.dump();
          ASSERT_FALSE(side <= 0 && std::isnan(upper)) << row.dump();
          EXPECT_EQ(p < kAlpha, excludes) << row.dump() << " critical value " << q;
          ++checkedRows;
        }
        EXPECT_GT(m, 0);
        // The family is every comparison that carries a p-value.
        const double a = side == 0 ? kAlpha / 2 : kAlpha;
        if (method == "bonferroni") {
          EXPECT_NEAR(q, tPoint(1 - a / m, df), 1e-9 * q) << "m = " << m;
        }
        if (method == "sidak") {
          const double level = side == 0 ? (1 + std::pow(1 - kAlpha, 1.0 / m)) / 2 : std::pow(1 - kAlpha, 1.0 / m);
          EXPECT_NEAR(q, tPoint(level, df), 1e-9 * q) << "m = " << m;
        }
      }
    }
  }
  EXPECT_GT(checkedRows, 300);
}

}  // namespace
