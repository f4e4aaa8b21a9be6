// --precise on anova and compare: the critical value is refined as `dist --precise` refines the
// quantile of the same family, the limits follow from it, the p-values stay; methods without an
// exact distribution refuse the option, and a family `dist` does not offer is left unrefined with
// a note.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;

// The default critical value stops its root search at |P(q) - p| <= 1e-5: up to about 5e-5 in q,
// relatively, at the 95% points used here (the density of these maxima is near 0.1 there).
constexpr double kDefaultRelative = 5e-5;

json runJson(const std::vector<std::string>& arguments, const std::string& input = "") {
  const auto run = runZuvarta(arguments, input);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return json::parse(run.out);
}

std::string joined(const std::vector<double>& values) {
  std::string text;
  for (const double v : values) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    text += (text.empty() ? "" : ",") + std::string(buffer);
  }
  return text;
}

// The `dist` family of a one-way run, built here from the group sizes: the range of k means (on
// the t scale the quantile divided by sqrt(2)), the many-to-one maximum with loadings
// sqrt(n_i / (n_i + n_control)), the analysis of means weighted by the sizes, the maximum modulus
// of m variates.
struct Family {
  std::vector<std::string> arguments;
  double factor = 1.0;
};

Family familyOf(const std::string& type, const std::string& method, const json& out) {
  std::vector<double> n;
  for (const auto& g : out["groups"]) n.push_back(g["n"].get<double>());
  const std::string k = std::to_string(n.size()), df = std::to_string(out["dfError"].get<long>());
  if (method == "smm") return {{"smm", "--m", std::to_string(out["comparisons"].size()), "--df", df}};
  if (type == "pairs") return {{"range", "--k", k, "--df", df}, 1 / std::sqrt(2.0)};
  if (type == "anom") return {{"anom", "--k", k, "--weights", joined(n), "--df", df}};
  std::vector<double> lambda;
  for (std::size_t i = 1; i < n.size(); ++i) lambda.push_back(std::sqrt(n[i] / (n[i] + n[0])));
  return {{"dunnett", "--lambda", joined(lambda), "--sides", type == "control" ? "2" : "1", "--df", df}};
}

TEST(PreciseRun, CriticalValueIsTheDistQuantileAndLimitsFollow) {
  struct Case {
    const char* data;
    const char* group;
    std::string type, method;
  };
  const std::vector<Case> cases = {
      {"data/plant_growth.csv", "group", "pairs", "exact"},
      {"data/chick_weights.csv", "feed", "pairs", "tukey"},
      {"data/chick_weights.csv", "feed", "control", "exact"},
      {"data/plant_growth.csv", "group", "control-upper", "exact"},
      {"data/chick_weights.csv", "feed", "anom", "exact"},
      {"data/chick_weights.csv", "feed", "pairs", "smm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " " + c.type + " " + c.method);
    const std::vector<std::string> base = {"anova", zutest::sourcePath(c.data), "--response", "weight", "--group",
                                           c.group, "--type", c.type, "--method", c.method, "--json"};
    const json plain = runJson(base);
    std::vector<std::string> withPrecise = base;
    withPrecise.push_back("--precise");
    const json precise = runJson(withPrecise);
    ASSERT_EQ(precise["precise"], true) << precise.dump();
    EXPECT_FALSE(plain.contains("precise"));

    const Family family = familyOf(c.type, c.method, plain);
    std::vector<std::string> distCall = {"dist"};
    distCall.insert(distCall.end(), family.arguments.begin(), family.arguments.end());
    distCall.insert(distCall.end(), {"--quantile", "0.95", "--precise", "--json"});
    const json dist = runJson(distCall);
    const double reference = dist["results"][0]["x"].get<double>() * family.factor;

    const double refined = precise["criticalValue"].get<double>();
    const double original = plain["criticalValue"].get<double>();
    EXPECT_NEAR(refined, reference, 1e-13 * reference);
    EXPECT_NEAR(original, refined, kDefaultRelative * refined);
    ASSERT_EQ(precise["comparisons"].size(), plain["comparisons"].size());
    for (std::size_t i = 0; i < precise["comparisons"].size(); ++i) {
      const json& row = precise["comparisons"][i];
      const double estimate = row["estimate"], se = row["stderr"];
      if (!row["lower"].is_null()) {
        EXPECT_NEAR(row["lower"].get<double>(), estimate - refined * se, 1e-12 * (1 + std::fabs(estimate)));
      }
      if (!row["upper"].is_null()) {
        EXPECT_NEAR(row["upper"].get<double>(), estimate + refined * se, 1e-12 * (1 + std::fabs(estimate)));
      }
      EXPECT_EQ(row["pAdjusted"], plain["comparisons"][i]["pAdjusted"]);
      EXPECT_EQ(row["lower"].is_null(), plain["comparisons"][i]["lower"].is_null());
    }
  }
  const auto text = runZuvarta({"anova", zutest::sourcePath("data/plant_growth.csv"), "--response", "weight", "--group",
                                "group", "--precise"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Method: exact (studentized range; Tukey-Kramer for unequal sizes), critical value refined "
                          "(precise), alpha = 0.05"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.err, "");
}

TEST(PreciseRun, RefusedOrNotApplied) {
  const std::string data = zutest::sourcePath("data/plant_growth.csv");
  // Methods without an exact distribution: exit 2 naming --precise, before anything runs.
  for (const char* method : {"bonferroni", "sidak", "scheffe", "t", "simulate"}) {
    SCOPED_TRACE(method);
    const auto run = runZuvarta({"anova", data, "--response", "weight", "--group", "group", "--method", method, "--precise"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("zuvarta anova: --precise: applies to the methods with an exact distribution (exact, "
                                   "tukey, smm), not to ") + method + "\n");
  }
  const auto compareRun = runZuvarta({"compare", "-", "--precise"},
                                     R"({"k":3,"estimates":[1,2,4],"covariance":[1,0,1,0,0,1],"df":10,"method":"sidak"})");
  EXPECT_EQ(compareRun.exitCode, 2);
  EXPECT_NE(compareRun.err.find("--precise: applies to the methods with an exact distribution"), std::string::npos)
      << compareRun.err;

  // Correlated means with a control: a family `dist` does not offer; the run's own values with a note.
  const std::string correlated = R"({"k":3,"estimates":[1,2,4],"covariance":[1,0.5,1,0.5,0.5,1],"df":10,
                                     "comparisonType":"control"})";
  const auto plain = runZuvarta({"compare", "-", "--json"}, correlated);
  const auto noted = runZuvarta({"compare", "-", "--json", "--precise"}, correlated);
  ASSERT_EQ(noted.exitCode, 0) << noted.err;
  const json out = json::parse(noted.out);
  EXPECT_EQ(out["precise"], false);
  EXPECT_EQ(out["preciseNote"], "the means are correlated (the covariance is not diagonal)");
  EXPECT_EQ(out["criticalValue"], json::parse(plain.out)["criticalValue"]);
  EXPECT_EQ(noted.err,
            "zuvarta compare: note: --precise: critical value not refined: the means are correlated (the covariance is "
            "not diagonal)\n");
}

}  // namespace
