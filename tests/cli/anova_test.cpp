// `zuvarta anova` run as a user runs it: the one-way summary and all pairwise comparisons on the
// two shipped data sets against an independent reference (R: aov, TukeyHSD, ptukey, and the
// insert-and-absorb letters of multcompView; data/reference/anova_*.json and their generator
// data/reference/gen/gen_anova_fixtures.R), the comparisons with a control and the analysis of
// means, the CSV forms a spreadsheet writes, and every kind of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"
#include "support/trapping.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;
using zutest::sourcePath;
using zutest::writeTemporaryFile;

// Tolerances. The group means and the error mean square are sums of a few dozen numbers with
// short decimal expansions: both programs agree to rounding. The library's critical values stop
// their root search at |P(q) - (1 - alpha)| <= 1e-5; with the density of the maximum near 0.1 at
// the 95% point that is up to 1e-4 in q (4e-5 relative), and the limits move by that many standard
// errors. The reference critical range is ptukey solved to 1e-12 (R's ptukey integrates with
// 16-point Gauss-Legendre panels, good to about 1e-10). Adjusted p-values are probabilities at the
// observed statistics, no root search: absolutely to 1e-9; relatively below 1e-3 only to 1e-3,
// as R forms the upper tail as 1 - P and keeps no more than about 1e-11 absolutely.
// Measured (this build): critical value 2.1e-6 relative, limits 5.3e-6 standard errors, p-values
// 1.8e-11 absolute, 1.4e-4 relative at p = 1.2e-8.
constexpr double kSummaryRelative = 1e-13;
constexpr double kCriticalRelative = 5e-5;
constexpr double kLimitInStandardErrors = 1.5e-4;
constexpr double kPAbsolute = 1e-9;
constexpr double kSmallPRelative = 1e-3;

json readJson(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  return json::parse(in);
}

double relativeError(double value, double reference) {
  return std::fabs(value - reference) / std::max(std::fabs(reference), 1e-300);
}

// The pairs of means that share a letter, as sets of labels.
std::set<std::pair<std::string, std::string>> sharingPairs(const std::map<std::string, std::string>& letters) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& [a, la] : letters) {
    for (const auto& [b, lb] : letters) {
      if (a >= b) continue;
      bool share = false;
      for (char c : la) share = share || (c != ' ' && lb.find(c) != std::string::npos);
      if (share) out.insert({a, b});
    }
  }
  return out;
}

struct DataSet {
  const char* fixture;
  const char* data;
  const char* response;
  const char* group;
};

class ShippedData : public ::testing::TestWithParam<DataSet> {};

TEST_P(ShippedData, AllPairsAgreeWithTheIndependentReference) {
  const DataSet& set = GetParam();
  const json ref = readJson(sourcePath(set.fixture));
  const auto run = runZuvarta(
      {"anova", sourcePath(set.data), "--response", set.response, "--group", set.group, "--letters", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  const json out = json::parse(run.out);

  // Groups in order of first appearance, sizes, means; the error mean square and its df.
  const auto& groups = ref["groups"];
  ASSERT_EQ(out["groups"].size(), groups.size());
  std::map<std::string, int> indexOf;
  double worstMean = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(out["groups"][i]["label"], groups[i]["label"]);
    EXPECT_EQ(out["groups"][i]["n"], groups[i]["n"]);
    worstMean = std::max(worstMean, relativeError(out["groups"][i]["mean"].get<double>(), groups[i]["mean"].get<double>()));
    indexOf[groups[i]["label"].get<std::string>()] = static_cast<int>(i);
  }
  EXPECT_LE(worstMean, kSummaryRelative);
  EXPECT_EQ(out["dfError"].get<double>(), ref["dfError"].get<double>());
  EXPECT_LE(relativeError(out["mse"].get<double>(), ref["mse"].get<double>()), kSummaryRelative);

  // The critical value on the t scale: the studentized range over sqrt(2).
  const double criticalError = relativeError(out["criticalValue"].get<double>(), ref["criticalT"].get<double>());
  EXPECT_LE(criticalError, kCriticalRelative);

  // Each pair: R's estimate is mean(second) - mean(first); ours for the pair [first, second] is
  // mean(first) - mean(second), so the limits change places and sign.
  const auto& comparisons = out["comparisons"];
  ASSERT_EQ(comparisons.size(), ref["pairs"].size());
  double worstLimit = 0, worstP = 0, worstSmallP = 0;
  std::string worstWhere;
  std::uint32_t trapped = zutest::runTrapping([&] {
    for (const auto& pair : ref["pairs"]) {
      const int a = indexOf.at(pair["first"].get<std::string>());
      const int b = indexOf.at(pair["second"].get<std::string>());
      const json* found = nullptr;
      for (const auto& c : comparisons) {
        if (c["means"] == json::array({a, b})) found = &c;
      }
      if (found == nullptr) {
        worstLimit = HUGE_VAL;
        continue;
      }
      const json& c = *found;
      const double se = c["stderr"].get<double>();
      const double lowerError = std::fabs(c["lower"].get<double>() + pair["upper"].get<double>()) / se;
      const double upperError = std::fabs(c["upper"].get<double>() + pair["lower"].get<double>()) / se;
      const double estimateError = std::fabs(c["estimate"].get<double>() + pair["difference"].get<double>()) / se;
      const double limit = std::max({lowerError, upperError, estimateError});
      if (limit > worstLimit) {
        worstLimit = limit;
        worstWhere = pair["first"].get<std::string>() + "-" + pair["second"].get<std::string>();
      }
      const double p = c["pAdjusted"].get<double>(), pRef = pair["pAdjusted"].get<double>();
      worstP = std::max(worstP, std::fabs(p - pRef));
      if (pRef < 1e-3) worstSmallP = std::max(worstSmallP, std::fabs(p - pRef) / pRef);
    }
  });
  ASSERT_EQ(trapped, 0u);
  std::printf("%s: worst mean %.3g, critical value %.3g, limits %.3g se (%s), p %.3g, small p %.3g relative\n",
              set.data, worstMean, criticalError, worstLimit, worstWhere.c_str(), worstP, worstSmallP);
  EXPECT_LE(worstLimit, kLimitInStandardErrors) << worstWhere;
  EXPECT_LE(worstP, kPAbsolute);
  EXPECT_LE(worstSmallP, kSmallPRelative);

  // Letters: the same pairs of means share a letter as in the reference display.
  ASSERT_TRUE(out.contains("letters")) << run.out;
  std::map<std::string, std::string> ours, theirs;
  const auto& order = out["letters"]["order"];
  const auto& lines = out["letters"]["lines"];
  const std::size_t k = groups.size();
  ASSERT_EQ(order.size(), k);
  ASSERT_TRUE(lines.size() == k || lines.size() == 2 * k - 1) << lines.dump();
  for (std::size_t i = 0; i < k; ++i) {
    const std::string& line = lines[lines.size() == k ? i : 2 * i].get_ref<const std::string&>();
    ours[groups[order[i].get<int>()]["label"].get<std::string>()] = line;
  }
  for (const auto& [label, letters] : ref["letters"].items()) theirs[label] = letters.get<std::string>();
  // Our lines are character columns: a letter shared by two means sits in the same column.
  std::set<std::pair<std::string, std::string>> oursSharing;
  for (const auto& [a, la] : ours) {
    for (const auto& [b, lb] : ours) {
      if (a >= b) continue;
      bool share = false;
      for (std::size_t c = 0; c < std::min(la.size(), lb.size()); ++c) share = share || (la[c] != ' ' && la[c] == lb[c]);
      if (share) oursSharing.insert({a, b});
    }
  }
  EXPECT_EQ(oursSharing, sharingPairs(theirs));
}

INSTANTIATE_TEST_SUITE_P(Anova, ShippedData,
                         ::testing::Values(DataSet{"data/reference/anova_plant_growth.json", "data/plant_growth.csv",
                                                   "weight", "group"},
                                           DataSet{"data/reference/anova_chick_weights.json", "data/chick_weights.csv",
                                                   "weight", "feed"}),
                         [](const auto& info) { return info.index == 0 ? "PlantGrowth" : "ChickWeights"; });

// Comparisons with a control and the analysis of means: the estimates and standard errors follow
// from the reference means and error mean square alone; the critical value of the many-to-one
// maximum lies between the unadjusted t quantile and the Bonferroni quantile, and the adjusted
// p-values order as the absolute t values do.
TEST(Anova, ControlAndAnalysisOfMeansRun) {
  const json ref = readJson(sourcePath("data/reference/anova_chick_weights.json"));
  const auto& groups = ref["groups"];
  const double mse = ref["mse"].get<double>();
  const int control = 5;  // casein
  struct Case {
    std::vector<std::string> extra;
    std::size_t comparisons;
  };
  const Case cases[] = {
      {{"--type", "control", "--control", "casein"}, 5},
      {{"--type", "control-upper", "--control", "casein"}, 5},
      {{"--type", "control-lower", "--control", "casein"}, 5},
      {{"--type", "anom"}, 6},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"anova", sourcePath("data/chick_weights.csv"), "--response", "weight",
                                          "--group", "feed", "--json"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const auto run = runZuvarta(arguments);
    SCOPED_TRACE(c.extra[1]);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json out = json::parse(run.out);
    ASSERT_EQ(out["comparisons"].size(), c.comparisons);
    const double critical = out["criticalValue"].get<double>();
    EXPECT_TRUE(std::isfinite(critical));
    if (c.comparisons == 5) {
      // Quantiles of Student's t with 65 df (R qt): two-sided 0.975 -> 1.9971379083920, Bonferroni
      // 1 - 0.025/5 -> 2.6536044693829; one-sided 0.95 -> 1.6686359758476, 1 - 0.05/5 ->
      // 2.3850968156028.
      const bool twoSided = c.extra[1] == "control";
      EXPECT_GT(critical, twoSided ? 1.9971379083920 : 1.6686359758476);
      EXPECT_LT(critical, twoSided ? 2.6536044693829 : 2.3850968156028);
      for (const auto& row : out["comparisons"]) {
        const int i = row["means"][0].get<int>();
        EXPECT_EQ(row["means"][1].get<int>(), control);
        const double difference = groups[i]["mean"].get<double>() - groups[control]["mean"].get<double>();
        const double se = std::sqrt(mse * (1.0 / groups[i]["n"].get<double>() + 1.0 / groups[control]["n"].get<double>()));
        EXPECT_NEAR(row["estimate"].get<double>(), difference, 1e-12 * std::fabs(difference));
        EXPECT_NEAR(row["stderr"].get<double>(), se, 1e-12 * se);
      }
    }
    if (c.extra[1] == "anom") {
      // Each mean against the average of all observations (the means weighted by their sizes).
      double sum = 0, count = 0;
      for (const auto& g : groups) {
        sum += g["n"].get<double>() * g["mean"].get<double>();
        count += g["n"].get<double>();
      }
      for (const auto& row : out["comparisons"]) {
        const double difference = groups[row["means"][0].get<int>()]["mean"].get<double>() - sum / count;
        EXPECT_NEAR(row["estimate"].get<double>(), difference, 1e-12 * std::fabs(difference));
      }
    }
    // Larger |t| (in the tested direction) never gets a larger adjusted p-value.
    std::vector<std::pair<double, double>> tp;
    for (const auto& row : out["comparisons"]) {
      const double raw = row["t"].get<double>();
      const double t = c.extra[1] == "control-upper" ? raw : c.extra[1] == "control-lower" ? -raw : std::fabs(raw);
      tp.emplace_back(t, row["pAdjusted"].get<double>());
    }
    std::sort(tp.begin(), tp.end());
    for (std::size_t i = 1; i < tp.size(); ++i) EXPECT_LE(tp[i].second, tp[i - 1].second + 1e-12);
  }
}

// The CSV a spreadsheet or a hand writes: byte-order mark, CRLF line ends, quoted labels with a
// comma and a doubled quote, UTF-8 labels, blanks around quoted fields, rows with an empty
// response (skipped and counted), and a group of one observation (it adds nothing to the error
// degrees of freedom). The summary is checked against sums done by hand.
TEST(Anova, ReadsTheCsvFormsOfSpreadsheets) {
  const std::string text =
      "\xEF\xBB\xBF" "id,\"yield (kg)\",site\r\n"
      "1,4,Zürich\r\n"
      "2,6,\"Zürich\"\r\n"
      "3,,東京\r\n"
      "4,10, \"Bern, \"\"old\"\" town\" \r\n"
      "5,12,\"Bern, \"\"old\"\" town\"\r\n"
      "6,14,\"Bern, \"\"old\"\" town\"\r\n"
      "7,  ,Zürich\r\n"
      "8,7.5,東京\r\n";
  const std::string path = writeTemporaryFile("spreadsheet.csv", text);
  const auto run = runZuvarta({"anova", path, "--response", "yield (kg)", "--group", "site", "--method", "bonferroni",
                               "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["groups"].size(), 3u);
  // Zürich {4, 6}: mean 5, SS 2; 東京 {7.5}: SS 0; Bern {10, 12, 14}: mean 12, SS 8.
  // Order of first appearance among the rows analysed (the first 東京 row has no response).
  const std::vector<std::string> labels = {"Zürich", "Bern, \"old\" town", "東京"};
  const std::vector<int> sizes = {2, 3, 1};
  const std::vector<double> means = {5, 12, 7.5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out["groups"][i]["label"], labels[i]);
    EXPECT_EQ(out["groups"][i]["n"], sizes[i]);
    EXPECT_EQ(out["groups"][i]["mean"].get<double>(), means[i]);
  }
  EXPECT_EQ(out["dfError"].get<double>(), 3.0);  // 6 observations, 3 groups
  EXPECT_NEAR(out["mse"].get<double>(), 10.0 / 3.0, 1e-15);
  EXPECT_EQ(out["observations"], 6);
  EXPECT_EQ(out["skippedRows"]["emptyResponse"], 2);
  ASSERT_EQ(out["comparisons"].size(), 3u);
  // Zürich - 東京 (the second pair): -2.5 with variance mse (1/2 + 1/1).
  EXPECT_EQ(out["comparisons"][1]["means"], json::array({0, 2}));
  EXPECT_NEAR(out["comparisons"][1]["estimate"].get<double>(), -2.5, 1e-15);
  EXPECT_NEAR(out["comparisons"][1]["stderr"].get<double>(), std::sqrt(10.0 / 3.0 * 1.5), 1e-14);

  // The readable report: the groups table, the note on skipped rows, the labels in the table of
  // comparisons, and columns that line up in a terminal (counted in columns, not bytes: ü takes
  // one, each of 東 and 京 two).
  const auto text_run = runZuvarta({"anova", path, "--response", "yield (kg)", "--group", "site", "--method",
                                    "bonferroni"});
  ASSERT_EQ(text_run.exitCode, 0) << text_run.err;
  const std::string& report = text_run.out;
  EXPECT_NE(report.find("2 rows with a missing yield (kg) (empty or a missing-value code) skipped"), std::string::npos) << report;
  EXPECT_NE(report.find("Zürich - 東京"), std::string::npos) << report;
  EXPECT_NE(report.find("Error mean square 3.333333 on 3 degrees of freedom"), std::string::npos) << report;
  std::istringstream lines(report);
  std::string line;
  std::vector<std::size_t> tableWidths;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Comparison ", 0) == 0) inTable = true;
    if (inTable && line.empty()) break;
    if (inTable) {
      std::size_t columns = 0;
      for (unsigned char ch : line) columns += (ch & 0xC0) != 0x80;
      const std::size_t wide = std::count(line.begin(), line.end(), '\xE6') + std::count(line.begin(), line.end(), '\xE4');
      tableWidths.push_back(columns + wide);  // 東 is E6 9D B1, 京 is E4 BA AC
    }
  }
  ASSERT_EQ(tableWidths.size(), 4u) << report;
  for (std::size_t w : tableWidths) EXPECT_EQ(w, tableWidths[0]) << report;
}

// No critical value at an extreme alpha: the table keeps its p-values, and a warning says the
// limits are missing.
TEST(Anova, MissingCriticalValueIsReported) {
  const std::string path = writeTemporaryFile("extreme-alpha.csv", "y,g\n1,a\n2,a\n3,b\n5,b\n");
  const auto run = runZuvarta({"anova", path, "--response", "y", "--group", "g", "--alpha", "1e-300", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("1 of 1 comparisons have no confidence limits"), std::string::npos) << run.err;
  const json out = json::parse(run.out);
  EXPECT_TRUE(out["comparisons"][0]["lower"].is_null());
  EXPECT_TRUE(out["comparisons"][0]["pAdjusted"].is_number());
}

// Every kind of bad input: exit 2, nothing on stdout, and one line on stderr naming the line,
// column or option at fault.
TEST(Anova, BadInputExitsTwoWithAOneLineMessage) {
  struct Case {
    const char* name;
    std::string csv;                 // written to a file unless a path is given
    std::vector<std::string> extra;  // options after the file
    std::string mentions;
    std::string path = "";
  };
  const std::vector<std::string> yg = {"--response", "y", "--group", "g"};
  const std::string good = "y,g\n1,a\n2,a\n3,b\n5,b\n";
  const Case cases[] = {
      {"missing file", "", yg, "/nonexistent/data.csv", "/nonexistent/data.csv"},
      {"directory", "", yg, "directory", "/"},
      {"unknown response column", good, {"--response", "height", "--group", "g"}, "'height'"},
      {"unknown group column", good, {"--response", "y", "--group", "site"}, "'site'"},
      {"non-numeric response", "y,g\n1,a\n2,a\nabc,b\n3,b\n", yg, "line 4"},
      {"infinite response", "y,g\n1,a\n2,a\n1e999,b\n3,b\n", yg, "line 4"},
      {"response that is not finite", "y,g\n1,a\nnan,a\n4,b\n3,b\n", yg, "line 3"},
      {"single group", "y,g\n1,a\n2,a\n3,a\n", yg, "column 'g'"},
      {"empty file", "", yg, "empty"},
      {"blank lines only", "\n\r\n\n", yg, "empty"},
      {"header only", "y,g\r\n", yg, "line 1"},
      {"ragged row", "y,g\n1,a\n2,a,extra\n3,b\n", yg, "line 3"},
      {"unclosed quote", "y,g\n1,a\n2,\"a\n3,b\n", yg, "line 3"},
      {"no error degrees of freedom", "y,g\n1,a\n2,b\n3,c\n", yg, "column 'y'"},
      {"zero error mean square", "y,g\n0.1,a\n0.1,a\n0.1,a\n0.3,b\n0.3,b\n", yg, "column 'y'"},
      // Spreads whose squares underflow: a variance of a mean of zero would leave every comparison
      // without a standard error (the table used to print dots with exit 0).
      {"error mean square underflows", "y,g\n1e-300,a\n2e-300,a\n3e-300,b\n5e-300,b\n", yg, "too small"},
      {"mse / n underflows", "y,g\n0,a\n4e-162,a\n1,b\n1,b\n", yg, "too small"},
      {"every response empty", "y,g\n,a\n,b\n", yg, "column 'g'"},
      {"unknown control", good, {"--response", "y", "--group", "g", "--type", "control", "--control", "zz"}, "'zz'"},
      {"unknown type", good, {"--response", "y", "--group", "g", "--type", "triples"}, "--type"},
      {"unknown method", good, {"--response", "y", "--group", "g", "--method", "magic"}, "--method"},
      {"alpha outside (0, 1)", good, {"--response", "y", "--group", "g", "--alpha", "1.5"}, "--alpha"},
      {"accuracy outside (0, 1)", good, {"--response", "y", "--group", "g", "--accuracy", "0"}, "--accuracy"},
      {"negative step-down", good, {"--response", "y", "--group", "g", "--step-down", "-1"}, "--step-down"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.path.empty() ? writeTemporaryFile("bad" + std::to_string(++serial) + ".csv", c.csv) : c.path;
    std::vector<std::string> arguments = {"anova", path};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    for (bool json : {false, true}) {
      if (json) arguments.push_back("--json");
      const auto run = runZuvarta(arguments);
      EXPECT_EQ(run.exitCode, 2) << run.err;
      EXPECT_TRUE(run.out.empty()) << run.out;
      EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(run.err.rfind("zuvarta", 0), 0u) << run.err;
    }
  }
}

}  // namespace
