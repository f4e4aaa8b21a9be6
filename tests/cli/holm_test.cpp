// --method holm: Bonferroni's adjustment with plain step-down. Its output is that of
// --method bonferroni --step-down 1, and its adjusted p-values are Holm's, computed here from the
// unadjusted p-values of --method t.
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

// Runs each case's anova request as holm, as bonferroni with --step-down 1, and as holm with
// --step-down 1, and requires matching output; then rebuilds Holm's values from the unadjusted run
// and checks each comparison.
TEST(Holm, IsBonferroniStepDown) {
  struct Case {
    const char* data;
    const char* group;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"data/chick_weights.csv", "feed", "pairs"},
      {"data/chick_weights.csv", "feed", "control"},
      {"data/plant_growth.csv", "group", "anom"},
  };
  for (const Case& c : cases) {
    // Tags every failure with the data file and comparison type, since the same assertions run for
    // all three cases.
    SCOPED_TRACE(std::string(c.data) + " " + c.type);
    // base ends with "--method", so each call to with supplies the method name first and then any
    // further options.
    const std::vector<std::string> base = {"anova", zutest::sourcePath(c.data), "--response", "weight", "--group",
                                           c.group, "--type", c.type, "--json", "--method"};
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> arguments = base;
      arguments.insert(arguments.end(), extra.begin(), extra.end());
      const auto run = runZuvarta(arguments);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      return run;
    };
    const auto holm = with({"holm"});
    const auto stepDown = with({"bonferroni", "--step-down", "1"});
    EXPECT_EQ(holm.out, stepDown.out);
    EXPECT_EQ(holm.err, stepDown.err);
    // Restating step-down 1 alongside holm repeats what holm already means, so it must be accepted
    // and give the same output.
    EXPECT_EQ(with({"holm", "--step-down", "1"}).out, stepDown.out);

    // Holm from the unadjusted p-values: in increasing order, (m - s) p_(s) made non-decreasing.
    const json adjusted = json::parse(holm.out);
    const json raw = json::parse(with({"t"}).out);
    EXPECT_EQ(adjusted["stepDown"]["mode"], "plain");
    EXPECT_EQ(adjusted["stepDown"]["status"], "complete");
    const std::size_t m = raw["comparisons"].size();
    ASSERT_EQ(adjusted["comparisons"].size(), m);
    std::vector<double> p(m);
    // Under --method t, pAdjusted holds each comparison's unadjusted p-value.
    for (std::size_t i = 0; i < m; ++i) p[i] = raw["comparisons"][i]["pAdjusted"];
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    // Ties keep their input order. Example with m = 3 and p = 0.01, 0.04, 0.03: the sorted values
    // 0.01, 0.03, 0.04 scale to 0.03, 0.06, 0.04, and the running maximum gives 0.03, 0.06, 0.06.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    double running = 0;
    for (std::size_t s = 0; s < m; ++s) {
      running = std::max(running, std::min(1.0, static_cast<double>(m - s) * p[order[s]]));
      const double got = adjusted["comparisons"][order[s]]["pAdjusted"];
      // The small absolute term lets a running value of zero still compare.
      EXPECT_NEAR(got, running, 1e-9 * running + 1e-15) << "comparison " << order[s];
    }
  }
}

TEST(Holm, ConflictingStepDownIsRefused) {
  const auto run = runZuvarta({"anova", zutest::sourcePath("data/plant_growth.csv"), "--response", "weight", "--group",
                               "group", "--method", "holm", "--step-down", "2"});
  // Holm fixes step-down at level 1, so level 2 conflicts: exit 2, nothing on standard output, and
  // one exact error line.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "zuvarta anova: --method holm is bonferroni with plain step-down (--step-down 1); it does not go with "
            "--step-down 2\n");
  const auto help = runZuvarta({"anova", "--help"});
  EXPECT_NE(help.out.find("holm = bonferroni with plain step-down"), std::string::npos) << help.out;
}

}  // namespace
