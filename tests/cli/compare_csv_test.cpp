// `zuvarta compare --estimates FILE --covariance FILE`: estimates and their covariance as CSV, as
// statistics programs export them (R's write.csv of the estimates and of their covariance
// matrix; data frames written without row labels), stand for those keys of the request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;
using zutest::sourcePath;
using zutest::writeTemporaryFile;

const std::string kVariance = "0.0388595925925926";  // the plant-growth error mean square / 10

// The same request written as JSON: the results must be identical, number for number.
json jsonRequestResult(bool labels) {
  json request = {{"k", 3},
                  {"estimates", {5.032, 4.661, 5.526}},
                  {"covarianceMatrix", json::array()},
                  {"df", 27},
                  {"method", "exact"},
                  {"comparisonType", "pairs"}};
  const double v = std::stod(kVariance);
  request["covarianceMatrix"] = {{v, 0, 0}, {0, v, 0}, {0, 0, v}};
  if (labels) request["labels"] = {"ctrl", "trt1", "trt2"};
  const auto run = runZuvarta({"compare", "-", "--json"}, request.dump());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return json::parse(run.out);
}

TEST(CompareCsv, EstimatesAndCovarianceFilesStandForTheirKeys) {
  const std::string request = sourcePath("data/cli/plant_growth_request.json");
  const std::string v = kVariance;
  struct Form {
    const char* name;
    std::string estimates, covariance;
    bool labels;
  };
  const Form forms[] = {
      {"R write.csv of estimates and covariance", sourcePath("data/cli/plant_growth_means.csv"),
       sourcePath("data/cli/plant_growth_vcov.csv"), true},
      {"a data frame without row labels",
       writeTemporaryFile("means.csv", "estimate\n5.032\n4.661\n5.526\n"),
       writeTemporaryFile("vcov.csv", "ctrl,trt1,trt2\n" + v + ",0,0\n0," + v + ",0\n0,0," + v + "\n"), true},
      {"one row of estimates under their labels, semicolons",
       writeTemporaryFile("row.csv", "ctrl;trt1;trt2\r\n5.032;4.661;5.526\r\n"),
       writeTemporaryFile("vcov-semicolons.csv", "\"\";\"ctrl\";\"trt1\";\"trt2\"\r\n\"ctrl\";" + v + ";0;0\r\n\"trt1\";0;" + v +
                                                     ";0\r\n\"trt2\";0;0;" + v + "\r\n"),
       true},
      {"unnamed columns (V1, V2, V3) name nothing", writeTemporaryFile("plain.csv", "x\n5.032\n4.661\n5.526\n"),
       writeTemporaryFile("vcov-v.csv", "V1,V2,V3\n" + v + ",0,0\n0," + v + ",0\n0,0," + v + "\n"), false},
  };
  const json withLabels = jsonRequestResult(true), withoutLabels = jsonRequestResult(false);
  ASSERT_EQ(withLabels["comparisons"].size(), 3u);
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const auto run = runZuvarta({"compare", request, "--estimates", form.estimates, "--covariance", form.covariance, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(json::parse(run.out), form.labels ? withLabels : withoutLabels);
  }

  // The same numbers as the one-way analysis of the plant-growth data (the covariance file holds
  // mse / 10 to 15 digits, as R writes it).
  const auto anova = runZuvarta({"anova", sourcePath("data/plant_growth.csv"), "--response", "weight", "--group", "group",
                                 "--json"});
  ASSERT_EQ(anova.exitCode, 0) << anova.err;
  const json a = json::parse(anova.out);
  for (std::size_t i = 0; i < 3; ++i) {
    for (const char* key : {"estimate", "stderr", "lower", "upper", "pAdjusted"}) {
      const double x = withLabels["comparisons"][i][key].get<double>(), y = a["comparisons"][i][key].get<double>();
      EXPECT_NEAR(x, y, 1e-13 * std::max(1.0, std::fabs(y))) << key << " " << i;
    }
  }

  // Without a request file the defaults hold (infinite degrees of freedom).
  const auto bare = runZuvarta({"compare", "--estimates", forms[0].estimates, "--covariance", forms[0].covariance, "--json"});
  ASSERT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_TRUE(json::parse(bare.out)["df"].is_null());
}

TEST(CompareCsv, BadFilesExitTwoNamingTheFileAndLine) {
  const std::string v = kVariance;
  const std::string means = sourcePath("data/cli/plant_growth_means.csv");
  const std::string vcov = sourcePath("data/cli/plant_growth_vcov.csv");
  auto file = [](const std::string& name, const std::string& text) { return writeTemporaryFile(name, text); };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string mentions;
    std::string input = "";
  };
  const Case cases[] = {
      {"estimates without covariance", {"compare", "--estimates", means}, "--estimates needs --covariance"},
      {"nothing at all", {"compare"}, "give a request"},
      {"a key given twice", {"compare", "-", "--estimates", means, "--covariance", vcov},
       "estimates: given by --estimates", "{\"estimates\": [1, 2, 3]}"},
      {"covariance of the wrong size", {"compare", "--estimates", means, "--covariance", file("two.csv", "a,b\n1,0\n0,1\n")},
       "two.csv: 2 rows of 2 numbers; the 3 estimates"},
      {"not symmetric",
       {"compare", "--estimates", means, "--covariance", file("asym.csv", "a,b,c\n1,0,0\n0.5,1,0\n0,0,1\n")},
       "asym.csv: line 3, column 1: 0.5 differs from its mirror 0"},
      {"a cell that is not a number",
       {"compare", "--estimates", file("bad-means.csv", "\"\",\"x\"\n\"a\",1\n\"b\",one\n\"c\",3\n"), "--covariance", vcov},
       "bad-means.csv: line 3, column 2 ('x'): 'one'"},
      {"labels that disagree",
       {"compare", "--estimates", means, "--covariance",
        file("other.csv", "ctrl,trt2,trt1\n" + v + ",0,0\n0," + v + ",0\n0,0," + v + "\n")},
       "other.csv: column 2 is 'trt2' where"},
      {"row labels out of order",
       {"compare", "--estimates", means, "--covariance",
        file("rows.csv", ",a,b,c\nb,1,0,0\na,0,1,0\nc,0,0,1\n")},
       "rows.csv: line 2: row 'b' stands where column 2 is 'a'"},
      {"a broken CSV", {"compare", "--estimates", file("quote.csv", "x\n1\n2\"\n3\n"), "--covariance", vcov},
       "quote.csv: line 3, field 1"},
      {"a missing file", {"compare", "--estimates", "/nonexistent/m.csv", "--covariance", vcov}, "/nonexistent/m.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runZuvarta(c.arguments, c.input);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
