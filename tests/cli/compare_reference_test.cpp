// Whole one-way comparisons through the command line, against reference answers computed once in
// R (data/reference/compare_plantgrowth.json, compare_chickwts.json; generator and provenance in
// data/reference/gen/gen_compare_fixtures.R). Every scenario runs the real program on the fixture's
// request (group means, diagonal covariance mse/n_i, error df) with the scenario's comparison type
// and method, and compares the
// critical value, estimates, standard errors, t values, limits and adjusted p-values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;

json readJson(const std::string& relative) {
  std::ifstream in(zutest::sourcePath(relative));
  EXPECT_TRUE(in.good()) << relative;
  return json::parse(in);
}

// Tolerances, by how the reference and the module get the number.
struct Tolerance {
  double critical;  // absolute, critical value
  double p;         // absolute, adjusted p-value
};
// Closed forms on both sides (t, F and beta quantiles and tails): agreement to near rounding.
constexpr Tolerance kClosedForm{1e-9, 1e-9};
// Maximum-statistic distributions against the deterministic quadratures of the generator: the
// module's probabilities agree to about 1e-10 (worst measured 1.1e-10); its critical-value search
// stops at 1e-5 in probability (worst measured 5.3e-6 in the critical value).
constexpr Tolerance kQuadrature{2e-5, 1e-9};
// Analysis of means against the randomized reference (mvtnorm, abseps 1e-7; qmvt's search).
constexpr Tolerance kRandomized{5e-4, 5e-6};

Tolerance toleranceFor(const json& scenario) {
  const std::string method = scenario["method"];
  if (scenario["comparisonType"] == "anom") return kRandomized;
  if (method == "exact" || method == "smm") return kQuadrature;
  return kClosedForm;
}

double number(const json& value) { return value.is_number() ? value.get<double>() : std::nan(""); }

// Relative agreement of values that both sides compute by the same arithmetic.
void expectClose(double expected, double actual, double relative, const std::string& what) {
  EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::fabs(expected))) << what;
}

class CompareReference : public ::testing::TestWithParam<const char*> {};

TEST_P(CompareReference, MatchesTheReferenceForEveryTypeAndMethod) {
  const std::string dataset = GetParam();
  const json fixture = readJson("data/reference/compare_" + dataset + ".json");
  const json& base = fixture["request"];
  ASSERT_FALSE(fixture["scenarios"].empty());
  for (const json& scenario : fixture["scenarios"]) {
    const std::string name = dataset + " " + scenario["comparisonType"].get<std::string>() + " " +
                             scenario["method"].get<std::string>();
    SCOPED_TRACE(name);
    json request = base;
    request["comparisonType"] = scenario["comparisonType"];
    request["method"] = scenario["method"];
    const auto run = zutest::runZuvarta({"compare", "-", "--json"}, request.dump());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json out = json::parse(run.out);
    EXPECT_EQ(out["status"], 0);
    for (const char* key : {"status", "structure", "exactApplies", "rank", "comparisonCount", "criticalValue",
                            "comparisonCriticalValues", "comparisons", "comparisonType", "method", "sidedness",
                            "alpha", "df", "maxSeverity", "journal"}) {
      EXPECT_TRUE(out.contains(key)) << key;
    }
    EXPECT_EQ(out["comparisonCount"], scenario["comparisons"].size());
    const Tolerance tolerance = toleranceFor(scenario);
    const double critical = number(scenario["criticalValue"]);
    EXPECT_NEAR(number(out["criticalValue"]), critical, tolerance.critical);
    const double criticalError = std::fabs(number(out["criticalValue"]) - critical);
    double worstP = 0;

    const json& expected = scenario["comparisons"];
    const json& actual = out["comparisons"];
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
      const json& e = expected[c];
      const json& a = actual[c];
      const std::string row = name + " row " + std::to_string(c);
      json means = e["means"];
      if (!means.is_array()) means = json::array({means});
      EXPECT_EQ(a["means"], means) << row;
      EXPECT_TRUE(a["selected"].get<bool>()) << row;
      expectClose(number(e["estimate"]), number(a["estimate"]), 1e-12, row + " estimate");
      expectClose(number(e["stderr"]), number(a["stderr"]), 1e-12, row + " stderr");
      expectClose(number(e["t"]), number(a["t"]), 1e-12, row + " t");
      // The limits move with the critical value times the standard error. A one-sided comparison
      // tests one limit; the other (the reference's value from the one-sided critical value) is null.
      const double se = number(e["stderr"]);
      const std::string type = scenario["comparisonType"];
      for (const char* side : {"lower", "upper"}) {
        const bool untested = (type == "control-upper" && std::string(side) == "upper") ||
                              (type == "control-lower" && std::string(side) == "lower");
        if (untested) {
          EXPECT_TRUE(a[side].is_null()) << row << " " << side;
        } else {
          EXPECT_NEAR(number(a[side]), number(e[side]), tolerance.critical * se + 1e-12) << row << " " << side;
        }
      }
      EXPECT_NEAR(number(a["pAdjusted"]), number(e["pAdjusted"]), tolerance.p) << row;
      worstP = std::max(worstP, std::fabs(number(a["pAdjusted"]) - number(e["pAdjusted"])));
    }
    std::printf("%-28s critical-value error %.3g, worst adjusted p-value error %.3g\n", name.c_str(), criticalError,
                worstP);
  }
}

INSTANTIATE_TEST_SUITE_P(OneWay, CompareReference, ::testing::Values("plantgrowth", "chickwts"));

}  // namespace

namespace {

// The readable table of the same run: one line per comparison with the labels, the adjusted
// p-values as the reference rounds them, and the letters when asked for.
TEST(CompareText, TableWithLabelsPValuesAndLetters) {
  const nlohmann::json fixture = readJson("data/reference/compare_plantgrowth.json");
  nlohmann::json request = fixture["request"];
  request["comparisonType"] = "pairs";
  request["method"] = "exact";
  const auto run = zutest::runZuvarta({"compare", "-", "--letters"}, request.dump());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Reference adjusted p-values 0.3909, 0.1980, 0.0120 (Tukey-Kramer, PlantGrowth).
  for (const char* line : {"ctrl - trt1", "ctrl - trt2", "trt1 - trt2", "0.3909", "0.1980", "0.0120"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  // trt2 and trt1 differ (p = 0.012), ctrl differs from neither: trt2 A, ctrl A and B, trt1 B.
  EXPECT_NE(run.out.find("trt2"), std::string::npos);
  const auto letters = run.out.find("same letter");
  ASSERT_NE(letters, std::string::npos) << run.out;
  const std::string display = run.out.substr(letters);
  EXPECT_LT(display.find("trt2"), display.find("ctrl"));
  EXPECT_LT(display.find("ctrl"), display.find("trt1"));
}

}  // namespace

namespace {

// The groups of the letter display for chickwts (all pairs, exact method, 5 %) are those of the
// compact letter display R's multcomp prints for the same Tukey comparisons (cld(glht(aov(weight ~
// feed, chickwts), mcp(feed = "Tukey")))): {casein, meatmeal, sunflower}, {linseed, meatmeal,
// soybean}, {horsebean, linseed}. Letters and columns may differ; the sets of means may not.
TEST(CompareText, ChickwtsLetterGroupsAgreeWithR) {
  const nlohmann::json fixture = readJson("data/reference/compare_chickwts.json");
  nlohmann::json request = fixture["request"];
  request["comparisonType"] = "pairs";
  request["method"] = "exact";
  const auto run = zutest::runZuvarta({"compare", "-", "--json", "--letters"}, request.dump());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json letters = nlohmann::json::parse(run.out)["letters"];
  const std::vector<std::string> labels = fixture["request"]["labels"];
  // A column serves several groups in turn, each with its own letter: group by letter.
  std::map<char, std::set<std::string>> byLetter;
  for (std::size_t i = 0; i < letters["order"].size(); ++i) {
    const std::string line = letters["lines"][i];
    for (char letter : line) {
      if (letter != ' ') byLetter[letter].insert(labels[letters["order"][i].get<std::size_t>()]);
    }
  }
  std::set<std::set<std::string>> groups;
  for (const auto& [letter, group] : byLetter) groups.insert(group);
  const std::set<std::set<std::string>> expected = {
      {"casein", "meatmeal", "sunflower"}, {"linseed", "meatmeal", "soybean"}, {"horsebean", "linseed"}};
  EXPECT_EQ(groups, expected);
}

}  // namespace
