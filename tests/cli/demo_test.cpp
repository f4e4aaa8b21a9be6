// `zuvarta demo`: the plant-growth analysis a statistician expects to see, from data compiled into
// the program that must be byte for byte the shipped data/plant_growth.csv.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using zutest::runZuvarta;
using zutest::sourcePath;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The words of the report line that starts with the given text (after leading blanks).
std::vector<std::string> wordsOfLine(const std::string& report, const std::string& start) {
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, start.size(), start) == 0) {
      std::istringstream words(line);
      std::vector<std::string> out;
      for (std::string w; words >> w;) out.push_back(w);
      return out;
    }
  }
  return {};
}

TEST(Demo, CompiledDataIsTheShippedFile) {
  const auto run = runZuvarta({"demo", "--print-data"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, readFile(sourcePath("data/plant_growth.csv")));
}

// The report's numbers against the independent reference (R), to the digits printed.
TEST(Demo, PrintsTheAnalysisOfPlantGrowth) {
  const auto ref = nlohmann::json::parse(readFile(sourcePath("data/reference/anova_plant_growth.json")));
  const auto run = runZuvarta({"demo"});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
  const std::string& report = run.out;
  EXPECT_NE(report.find("Dobson (1983)"), std::string::npos) << report;

  // The groups table: label, N, mean.
  for (const auto& g : ref["groups"]) {
    const auto words = wordsOfLine(report, g["label"].get<std::string>() + " ");
    ASSERT_EQ(words.size(), 3u) << g["label"] << "\n" << report;
    EXPECT_EQ(std::stoi(words[1]), g["n"].get<int>());
    EXPECT_NEAR(std::stod(words[2]), g["mean"].get<double>(), 1e-9);
  }
  // Error mean square (7 significant digits) and its degrees of freedom.
  const auto mseLine = wordsOfLine(report, "Error mean square");
  ASSERT_GE(mseLine.size(), 6u) << report;
  EXPECT_NEAR(std::stod(mseLine[3]), ref["mse"].get<double>(), 5e-7 * ref["mse"].get<double>());
  EXPECT_EQ(mseLine[5], "27");
  // The critical value (6 significant digits), on the t scale and as the studentized range.
  const auto criticalLine = wordsOfLine(report, "Critical value:");
  ASSERT_GE(criticalLine.size(), 6u) << report;
  EXPECT_NEAR(std::stod(criticalLine[2]), ref["criticalT"].get<double>(), 5e-6 * ref["criticalT"].get<double>());
  EXPECT_NEAR(std::stod(criticalLine[5]), ref["criticalRange"].get<double>(),
              5e-6 * ref["criticalRange"].get<double>());

  // The comparisons: "first - second", estimate, standard error, t, limits, adjusted p.
  const auto header = wordsOfLine(report, "Comparison ");
  EXPECT_EQ(header, (std::vector<std::string>{"Comparison", "Estimate", "Std", "Error", "t", "Value", "Lower", "Upper",
                                              "Adj", "P"}));
  for (const auto& pair : ref["pairs"]) {
    const auto words = wordsOfLine(report, pair["first"].get<std::string>() + " - " + pair["second"].get<std::string>());
    ASSERT_EQ(words.size(), 9u) << pair << "\n" << report;
    const double scale = std::fabs(pair["difference"].get<double>()) + 1;
    EXPECT_NEAR(std::stod(words[3]), -pair["difference"].get<double>(), 1e-5 * scale);
    EXPECT_NEAR(std::stod(words[6]), -pair["upper"].get<double>(), 1e-5 * scale);
    EXPECT_NEAR(std::stod(words[7]), -pair["lower"].get<double>(), 1e-5 * scale);
    EXPECT_NEAR(std::stod(words[8]), pair["pAdjusted"].get<double>(), 5e-5);  // four decimals
  }

  // The letters: trt2 and ctrl share one, ctrl and trt1 another, trt1 and trt2 none.
  std::map<std::string, std::string> letters;
  std::istringstream lines(report.substr(report.find("same letter")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    std::string label, mean, rest;
    words >> label >> mean;
    for (std::string w; words >> w;) rest += w;
    letters[label] = rest;
  }
  ASSERT_EQ(letters.size(), 3u) << report;
  auto share = [&](const std::string& a, const std::string& b) {
    return letters[a].find_first_of(letters[b]) != std::string::npos;
  };
  EXPECT_TRUE(share("ctrl", "trt2")) << report;
  EXPECT_TRUE(share("ctrl", "trt1")) << report;
  EXPECT_FALSE(share("trt1", "trt2")) << report;
}

}  // namespace
