// Many pairs that share a letter although they differ: the warning gives their count and the first
// five, so it stays readable with hundreds of means; JSON keeps every pair.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;

// Eight blocks, far apart, of a narrow mean, a wide one and a narrow one: in each the two narrow
// means differ while the wide one differs from neither, so the sorted run shares one letter.
std::string manyConflicts() {
  json request = {{"k", 24}, {"df", 99}, {"letters", true}};
  std::vector<double> estimates, variances;
  std::vector<std::string> labels;
  for (int b = 0; b < 8; ++b) {
    for (const auto& [mean, variance] : {std::pair{10.0, 0.005}, {7.0, 2.0}, {9.0, 0.005}}) {
      estimates.push_back(100 * b + mean);
      variances.push_back(variance);
      labels.push_back("m" + std::to_string(labels.size()));
    }
  }
  json matrix = json::array();
  for (std::size_t i = 0; i < 24; ++i) {
    json row = json::array();
    for (std::size_t j = 0; j < 24; ++j) row.push_back(i == j ? variances[i] : 0.0);
    matrix.push_back(row);
  }
  request["estimates"] = estimates;
  request["covarianceMatrix"] = matrix;
  request["labels"] = labels;
  return request.dump();
}

TEST(LetterConflictCount, ManyPairsAreCountedNotAllListed) {
  const auto data = runZuvarta({"compare", "-", "--json"}, manyConflicts());
  ASSERT_EQ(data.exitCode, 0) << data.err;
  const json conflicts = json::parse(data.out)["letters"]["conflicts"];
  ASSERT_EQ(conflicts.size(), 8u);

  const auto text = runZuvarta({"compare", "-"}, manyConflicts());
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
  EXPECT_NE(text.err.find("8 pairs, the first 5: "), std::string::npos) << text.err;
  EXPECT_NE(text.err.find(", and 3 more (all under \"conflicts\" with --json)"), std::string::npos) << text.err;
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '('), 6) << text.err;  // five p-values and the pointer
  EXPECT_NE(text.out.find("Note: the display joins means that differ significantly: 8 pairs, the first 5: "),
            std::string::npos)
      << text.out;
}

}  // namespace
