// Step-down testing through the command line: the adjusted p-values against procedures computed
// here from the unadjusted p-values the program prints with method t, the JSON "stepDown" object
// read against those p-values, and the cases where the values are not (or not fully) step-down
// ones: no step-down for the type and method, the time limit of the set search, sets left
// uncompleted at a size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;

// Two p-values agree when they differ by rounding only: the program forms p as 1 - P twice (the
// probability of the maximum, then the p-value), which costs a few units of 1e-16 absolutely.
constexpr double kRelative = 1e-12;
constexpr double kAbsolute = 1e-14;

json runJson(const std::vector<std::string>& arguments, const std::string& input = "") {
  const auto run = runZuvarta(arguments, input);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.exitCode == 0 ? json::parse(run.out) : json();
}

std::vector<double> pValues(const json& out) {
  std::vector<double> p;
  for (const json& row : out["comparisons"]) p.push_back(row["pAdjusted"].is_number() ? row["pAdjusted"].get<double>() : NAN);
  return p;
}

// The comparisons from the smallest p-value up (the step order of a step-down run).
std::vector<std::size_t> ascending(const std::vector<double>& p) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  return order;
}

// Holm's procedure: the i-th smallest p-value (from 0) times m - i, capped at 1, made
// non-decreasing along the order.
std::vector<double> holm(const std::vector<double>& raw) {
  const std::size_t m = raw.size();
  std::vector<double> adjusted(m);
  double running = 0;
  const auto order = ascending(raw);
  for (std::size_t i = 0; i < m; ++i) {
    running = std::max(running, std::min(1.0, static_cast<double>(m - i) * raw[order[i]]));
    adjusted[order[i]] = running;
  }
  return adjusted;
}

// Bonferroni over hypothesis sets: at step s the unadjusted p-value times the size of the largest
// set of the step, capped at 1, made non-decreasing along the steps (the step order and the sizes
// as the JSON "stepDown" object gives them).
std::vector<double> bonferroniOverSets(const std::vector<double>& raw, const json& stepDown) {
  std::vector<double> adjusted(raw.size(), NAN);
  double running = 0;
  for (const json& step : stepDown["steps"]) {
    const auto c = step["index"].get<std::size_t>();
    const auto sizes = step["setSizes"].get<std::vector<int>>();
    const int largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    running = std::max(running, std::min(1.0, largest * raw.at(c)));
    adjusted.at(c) = running;
  }
  return adjusted;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t c = 0; c < actual.size(); ++c) {
    EXPECT_NEAR(actual[c], expected[c], kRelative * expected[c] + kAbsolute) << "comparison " << c;
  }
}

// Five correlated means (a covariance with common off-diagonal parts), df 24.
const std::string kFiveMeans = R"({"k": 5, "estimates": [10.2, 11.9, 9.1, 12.8, 10.6], "df": 24,
    "covariance": [0.5, 0.1, 0.6, 0.1, 0.1, 0.4, 0.05, 0.1, 0.1, 0.7, 0.1, 0.1, 0.1, 0.1, 0.5],
    "labels": ["a", "b", "c", "d", "e"])";

std::string request(const std::string& base, const std::string& extra) { return base + ", " + extra + "}"; }

std::vector<std::string> chickWeights(std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"anova", zutest::sourcePath("data/chick_weights.csv"), "--response", "weight",
                                        "--group", "feed", "--json"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

// Plain step-down Bonferroni is Holm's procedure on the unadjusted p-values; the JSON lists every
// comparison once, in the order of those p-values, with the plain set {s, ..., m-1} at step s; and
// the report names the step-down it ran.
TEST(StepDownValues, PlainBonferroniIsHolm) {
  struct Run {
    std::vector<std::string> arguments;
    std::string input;
  };
  struct Case {
    const char* name;
    Run unadjusted, singleStep, stepDown;
  };
  const std::vector<std::string> compare = {"compare", "-", "--json"};
  const std::vector<Case> cases = {
      {"anova, six feeds", {chickWeights({"--method", "t"}), ""}, {chickWeights({"--method", "bonferroni"}), ""},
       {chickWeights({"--method", "bonferroni", "--step-down", "1"}), ""}},
      {"compare, correlated means", {compare, request(kFiveMeans, R"("method": "t")")},
       {compare, request(kFiveMeans, R"("method": "bonferroni")")},
       {compare, request(kFiveMeans, R"("method": "bonferroni", "stepDown": 1)")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json raw = runJson(c.unadjusted.arguments, c.unadjusted.input);
    const json single = runJson(c.singleStep.arguments, c.singleStep.input);
    const json out = runJson(c.stepDown.arguments, c.stepDown.input);
    ASSERT_FALSE(raw.is_null() || single.is_null() || out.is_null());
    const std::vector<double> p = pValues(raw);
    ASSERT_GE(p.size(), 10u);
    expectNear(pValues(out), holm(p));

    const json& stepDown = out["stepDown"];
    EXPECT_EQ(stepDown["mode"], "plain");
    EXPECT_EQ(stepDown["status"], "complete");
    EXPECT_EQ(stepDown["positions"], p.size());
    ASSERT_EQ(stepDown["steps"].size(), p.size());
    const auto order = ascending(p);
    for (std::size_t s = 0; s < p.size(); ++s) {
      const json& step = stepDown["steps"][s];
      EXPECT_EQ(step["step"], s);
      EXPECT_EQ(step["index"], order[s]) << step;
      const json& row = out["comparisons"][order[s]];
      EXPECT_EQ(step["means"], row["means"]);
      EXPECT_EQ(step["labels"], row["labels"]);
      EXPECT_EQ(step["setSizes"], json::array({p.size() - s})) << step;
    }
    // The limits are the single-step Bonferroni ones.
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(out["comparisons"][i]["lower"], single["comparisons"][i]["lower"]);
      EXPECT_EQ(out["comparisons"][i]["upper"], single["comparisons"][i]["upper"]);
    }
  }
}

// Logically constrained Bonferroni: each step's p-value is the unadjusted one times its largest
// set, so the p-values must agree with the set sizes the JSON reports. With three means, once the
// most significant pair is rejected the other two cannot both be true (equality is transitive):
// the later steps have one set of one hypothesis. With six the sets are smaller than the plain
// ones, so no p-value exceeds Holm's.
TEST(StepDownValues, ConstrainedBonferroniAgreesWithTheReportedSets) {
  const std::string three = R"({"k": 3, "estimates": [1, 2.5, 4.2], "covariance": [1, 0, 1, 0, 0, 1], "df": 12)";
  struct Case {
    const char* name;
    std::vector<std::string> unadjusted, stepDown;
    std::string rawInput, input;
  };
  const std::vector<Case> cases = {
      {"three means", {"compare", "-", "--json"}, {"compare", "-", "--json"}, request(three, R"("method": "t")"),
       request(three, R"("method": "bonferroni", "stepDown": 2)")},
      {"anova, six feeds", chickWeights({"--method", "t"}), chickWeights({"--method", "bonferroni", "--step-down", "2"}),
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json raw = runJson(c.unadjusted, c.rawInput);
    const json out = runJson(c.stepDown, c.input);
    ASSERT_FALSE(raw.is_null());
    ASSERT_FALSE(out.is_null());
    const std::vector<double> p = pValues(raw);
    const json& stepDown = out["stepDown"];
    EXPECT_EQ(stepDown["mode"], "constrained");
    EXPECT_EQ(stepDown["status"], "complete");
    ASSERT_EQ(stepDown["steps"].size(), p.size());
    std::size_t positions = 0;
    for (const json& step : stepDown["steps"]) positions += step["setSizes"].size();
    EXPECT_EQ(stepDown["positions"], positions);
    expectNear(pValues(out), bonferroniOverSets(p, stepDown));
    const std::vector<double> plain = holm(p);
    const std::vector<double> actual = pValues(out);
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_LE(actual[i], plain[i] * (1 + kRelative) + kAbsolute) << i;
    if (p.size() == 3) {
      EXPECT_EQ(stepDown["steps"][0]["setSizes"], json::array({3}));
      EXPECT_EQ(stepDown["steps"][1]["setSizes"], json::array({1}));
      EXPECT_EQ(stepDown["steps"][2]["setSizes"], json::array({1}));
    }
  }
}

// The three cases the program warns about, on stderr and in the report, each only where it holds:
// analysis of means with the exact method has no step-down (its values are the single-step ones,
// unchanged); a time limit of 0 seconds stops the search for the sets of twenty means at once (the
// later steps use the plain sets: still consistent with the reported sizes, never above Holm);
// a size limit with setOption 1 leaves sets uncompleted.
TEST(StepDownValues, WarningsSayWhatWasNotDone) {
  std::string twenty = R"({"k": 20, "df": 60, "estimates": [)";
  std::string covariance;
  for (int i = 0; i < 20; ++i) {
    twenty += (i ? ", " : "") + std::to_string(0.37 * i + 0.05 * (i % 3));
    for (int j = 0; j <= i; ++j) covariance += std::string(i + j ? ", " : "") + (i == j ? "1" : "0");
  }
  twenty += "], \"covariance\": [" + covariance + "]";
  const std::string notAvailable = "warning: step-down not available for this type and method; single-step values shown";
  const std::string timeLimit = "warning: time limit reached: conservative sets used";
  const std::string uncontrolled = "warning: set size limit with setOption != 0";
  struct Case {
    const char* name;
    std::string input;
    const char* status;
    std::string warning;  // "" for none
  };
  const std::vector<Case> cases = {
      {"analysis of means, exact", request(kFiveMeans, R"("comparisonType": "anom", "stepDown": 1)"), "not available",
       notAvailable},
      {"analysis of means, Bonferroni", request(kFiveMeans, R"("comparisonType": "anom", "method": "bonferroni",
       "stepDown": 1)"), "complete", ""},
      {"time limit", request(twenty, R"("method": "bonferroni", "stepDown": 2, "timeLimit": 0)"), "time limit",
       timeLimit},
      {"size limit, completed", request(kFiveMeans, R"("method": "bonferroni", "stepDown": 2, "setLimit": 1)"),
       "complete", ""},
      {"size limit, not completed",
       request(kFiveMeans, R"("method": "bonferroni", "stepDown": 2, "setLimit": 1, "setOption": 1)"), "complete",
       uncontrolled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runZuvarta({"compare", "-", "--json"}, c.input);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json out = json::parse(run.out);
    EXPECT_EQ(out["stepDown"]["status"], c.status);
    for (const std::string& warning : {notAvailable, timeLimit, uncontrolled}) {
      EXPECT_EQ(run.err.find(warning) != std::string::npos, warning == c.warning) << warning << "\n" << run.err;
    }
    const auto text = runZuvarta({"compare", "-"}, c.input);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    if (!c.warning.empty()) {
      EXPECT_NE(text.out.find("Step-down: " + c.warning.substr(9)), std::string::npos) << text.out;
    }
    if (c.warning == notAvailable) {
      // Exactly the single-step values, not labelled step-down.
      json single = json::parse(c.input);
      single.erase("stepDown");
      EXPECT_EQ(pValues(out), pValues(runJson({"compare", "-", "--json"}, single.dump())));
      EXPECT_EQ(text.out.find("step-down adjusted"), std::string::npos) << text.out;
    }
    if (c.warning == timeLimit) {
      json unadjusted = json::parse(c.input);
      unadjusted["method"] = "t";
      unadjusted.erase("stepDown");
      const std::vector<double> p = pValues(runJson({"compare", "-", "--json"}, unadjusted.dump()));
      expectNear(pValues(out), bonferroniOverSets(p, out["stepDown"]));
      const std::vector<double> plain = holm(p), actual = pValues(out);
      for (std::size_t i = 0; i < p.size(); ++i) EXPECT_LE(actual[i], plain[i] * (1 + kRelative) + kAbsolute) << i;
    }
  }
}

}  // namespace
