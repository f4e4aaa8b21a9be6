// The simulation's options on anova: --sample-size, --miss-probability and --control-variate reach
// the run (each changes what it should, and its default given explicitly changes nothing), bad
// values and use with another method exit 2 naming the option.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;

// Builds an anova run with the simulate method, a fixed seed and accuracy, so repeated runs draw
// the same samples and whole outputs can be compared; the extra options go last.
std::vector<std::string> simulation(std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"anova",    zutest::sourcePath("data/plant_growth.csv"), "--response", "weight",
                                        "--group",  "group", "--method", "simulate", "--seed", "3", "--accuracy",
                                        "0.01",     "--json"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

// Parses stdout as JSON; the exit code is checked without stopping the test, so a failing run
// still reports its stderr.
json runJson(const std::vector<std::string>& arguments) {
  const auto run = runZuvarta(arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return json::parse(run.out);
}

// Collects the adjusted p-values in the order of the comparisons array, so two runs can be
// compared row by row.
std::vector<double> pValues(const json& out) {
  std::vector<double> p;
  for (const auto& row : out["comparisons"]) p.push_back(row["pAdjusted"]);
  return p;
}

// The run with no extra options is the baseline: each option must move its own output away from
// it, and giving an option's default explicitly must reproduce the baseline JSON exactly.
TEST(AnovaSimulationOptions, EachOptionReachesTheRun) {
  const json plain = runJson(simulation({}));
  const double plannedSize = plain["simulation"]["sampleSize"];

  // A given size is the size drawn.
  const json sized = runJson(simulation({"--sample-size", "5000"}));
  EXPECT_EQ(sized["simulation"]["sampleSize"], 5000.0);
  // Guards the previous check: if the planned size were already 5000, the size option would show
  // no effect.
  EXPECT_NE(plannedSize, 5000.0);

  // A smaller miss probability plans more samples for the same accuracy; 0.01 is the default.
  const json strict = runJson(simulation({"--miss-probability", "0.001"}));
  EXPECT_GT(strict["simulation"]["sampleSize"].get<double>(), plannedSize);
  EXPECT_EQ(runJson(simulation({"--miss-probability", "0.01"})), plain);

  // The control variate corrects the simulated p-values of the same samples; 0 is the default.
  const json corrected = runJson(simulation({"--control-variate", "1"}));
  // An unchanged sample size shows the control variate alters only the p-values computed from the
  // draws, not how many samples are drawn.
  EXPECT_EQ(corrected["simulation"]["sampleSize"], plannedSize);
  EXPECT_NE(pValues(corrected), pValues(plain));
  EXPECT_EQ(runJson(simulation({"--control-variate", "0"})), plain);
}

TEST(AnovaSimulationOptions, BadValuesNameTheOption) {
  const std::string data = zutest::sourcePath("data/plant_growth.csv");
  struct Case {
    std::vector<std::string> extra;
    std::string option;
  };
  // Each case lists the options added after the column options and the text stderr must contain;
  // the last three leave out simulate or pick another method.
  const std::vector<Case> cases = {
      {{"--method", "simulate", "--sample-size", "10.5"}, "--sample-size"},
      {{"--method", "simulate", "--sample-size", "0"}, "--sample-size"},
      {{"--method", "simulate", "--sample-size", "-5"}, "--sample-size"},
      {{"--method", "simulate", "--sample-size", "9007199254740993"}, "--sample-size"},
      {{"--method", "simulate", "--miss-probability", "1"}, "--miss-probability"},
      {{"--method", "simulate", "--miss-probability", "0"}, "--miss-probability"},
      {{"--method", "simulate", "--miss-probability", "often"}, "--miss-probability"},
      {{"--method", "simulate", "--control-variate", "2"}, "--control-variate"},
      {{"--method", "simulate", "--control-variate", "yes"}, "--control-variate"},
      {{"--sample-size", "100"}, "--sample-size: applies to --method simulate only, not to exact"},
      {{"--method", "bonferroni", "--miss-probability", "0.1"}, "--miss-probability: applies to --method simulate only"},
      {{"--method", "tukey", "--control-variate", "1"}, "--control-variate: applies to --method simulate only"},
  };
  // The base arguments name no method, so a case without --method runs the default, which the
  // expected message calls exact.
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"anova", data, "--response", "weight", "--group", "group"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    // Failures are labelled by the case's last argument, its bad value or option.
    SCOPED_TRACE(c.extra.back());
    const auto run = runZuvarta(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.option), std::string::npos) << run.err;
    // The error message must be a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
