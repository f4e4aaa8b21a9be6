// The library's letter display draws groups as runs of means in sorted order. With unequal
// standard errors a run can join two means whose comparison is significant; the program then
// shows the insert-and-absorb display, which joins no such pair, says so (a line under the
// heading, "display": "insert-and-absorb" in JSON) and keeps the runs display with its joined
// pairs under "letters"."runsDisplay".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;

struct Case {
  const char* name;
  const char* request;
  std::vector<std::pair<int, int>> conflicts;  // pairs of means, in display order
};

// Means 10, 8.5, 9.4 with error mean square 1 and group sizes 50, 2, 50 (df 99): A - C is
// significant (adjusted p about 0.0095) while B, with its large standard error, differs from
// neither, so the sorted run A, C, B shares one letter. With equal standard errors significance
// grows with the distance between sorted means and runs are exact. In the second case the wide
// mean B (variance 4) links the run D, C to A's neighbourhood while D - C is significant.
const std::vector<Case> kCases = {
    {"unequal standard errors", R"({"k":3,"estimates":[10,8.5,9.4],"covariance":[0.02,0,0.5,0,0,0.02],"df":99,
      "labels":["A","B","C"],"letters":true})",
     {{0, 2}}},
    {"two narrow means beside a wide one",
     R"({"k":4,"estimates":[10,9.6,8.5,9.2],"covariance":[0.01,0,4,0,0,0.01,0,0,0,0.01],"df":200,
      "labels":["A","B","C","D"],"letters":true})",
     {{3, 2}}},
    {"equal standard errors", R"({"k":4,"estimates":[10,9.6,8.5,9.2],"covariance":[0.04,0,0.04,0,0,0.04,0,0,0,0.04],
      "df":200,"labels":["A","B","C","D"],"letters":true})",
     {}},
};

// The significant pairs that share a letter in a display given by its order and lines.
std::vector<std::pair<int, int>> joinedSignificantPairs(const json& out, const json& lines) {
  std::vector<std::pair<int, int>> found;
  const auto& order = out.at("letters").at("order");
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      const std::string a = lines[i], b = lines[j];
      bool share = false;
      for (std::size_t col = 0; col < std::min(a.size(), b.size()); ++col) share |= a[col] != ' ' && a[col] == b[col];
      for (const auto& row : out.at("comparisons")) {
        const int x = order[i], y = order[j];
        const auto means = row.at("means");
        const bool same = (means[0] == x && means[1] == y) || (means[0] == y && means[1] == x);
        if (same && share && row.at("pAdjusted").get<double>() <= 0.05) found.emplace_back(x, y);
      }
    }
  }
  return found;
}

TEST(LetterConflicts, RunsThatJoinSignificantPairsAreReplaced) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto jsonRun = zutest::runZuvarta({"compare", "-", "--json"}, c.request);
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    const json out = json::parse(jsonRun.out);
    const json& letters = out.at("letters");
    // The display shown joins no significant pair, recomputed here from the printed comparisons.
    EXPECT_EQ(joinedSignificantPairs(out, letters.at("lines")), (std::vector<std::pair<int, int>>{}));
    EXPECT_FALSE(letters.contains("conflicts"));
    EXPECT_EQ(jsonRun.err.find("warning"), std::string::npos) << jsonRun.err;
    const auto textRun = zutest::runZuvarta({"compare", "-"}, c.request);
    ASSERT_EQ(textRun.exitCode, 0);
    EXPECT_EQ(textRun.out.find("Note: the display joins means"), std::string::npos) << textRun.out;
    if (c.conflicts.empty()) {
      EXPECT_FALSE(letters.contains("display"));
      EXPECT_FALSE(letters.contains("runsDisplay"));
      EXPECT_EQ(textRun.out.find("Letters:"), std::string::npos) << textRun.out;
      continue;
    }
    // The runs display, kept beside it, joins exactly the pairs listed as its conflicts.
    EXPECT_EQ(letters.at("display"), "insert-and-absorb");
    const json& runs = letters.at("runsDisplay");
    EXPECT_EQ(joinedSignificantPairs(out, runs.at("lines")), c.conflicts);
    ASSERT_EQ(runs.at("conflicts").size(), c.conflicts.size());
    for (std::size_t n = 0; n < c.conflicts.size(); ++n) {
      EXPECT_EQ(runs["conflicts"][n]["means"][0].get<int>(), c.conflicts[n].first);
      EXPECT_EQ(runs["conflicts"][n]["means"][1].get<int>(), c.conflicts[n].second);
      EXPECT_LE(runs["conflicts"][n]["pAdjusted"].get<double>(), 0.05);
    }
    EXPECT_NE(textRun.out.find("Letters: insert-and-absorb display (the runs display joined 1 significant pair)."),
              std::string::npos)
        << textRun.out;
  }
}

TEST(LetterConflicts, ShippedDataSetsHaveNone) {
  const std::vector<std::pair<const char*, const char*>> sets = {{"data/plant_growth.csv", "group"},
                                                                {"data/chick_weights.csv", "feed"}};
  for (const auto& [data, group] : sets) {
    const auto run =
        zutest::runZuvarta({"anova", zutest::sourcePath(data), "--response", "weight", "--group", group, "--letters"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("Note: the display joins"), std::string::npos) << data;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  }
}

}  // namespace
