// Many pairs that share a letter although they differ. The insert-and-absorb display replaces the
// runs display while its letters can be named (52); beyond that the runs display stays, and the
// warning gives the count of its joined pairs and the first five, so it stays readable with
// hundreds of means, while JSON keeps every pair.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;

// Blocks, far apart, of a narrow mean, a wide one and a narrow one: in each the two narrow means
// differ while the wide one differs from neither, so the sorted run shares one letter; the
// insert-and-absorb display needs two letters per block.
std::string manyConflicts(int blocks) {
  const std::size_t k = static_cast<std::size_t>(3 * blocks);
  json request = {{"k", k}, {"df", 99}, {"letters", true}};
  std::vector<double> estimates, variances;
  std::vector<std::string> labels;
  for (int b = 0; b < blocks; ++b) {
    for (const auto& [mean, variance] : {std::pair{10.0, 0.005}, {7.0, 2.0}, {9.0, 0.005}}) {
      estimates.push_back(100 * b + mean);
      variances.push_back(variance);
      labels.push_back("m" + std::to_string(labels.size()));
    }
  }
  json matrix = json::array();
  for (std::size_t i = 0; i < k; ++i) {
    json row = json::array();
    for (std::size_t j = 0; j < k; ++j) row.push_back(i == j ? variances[i] : 0.0);
    matrix.push_back(row);
  }
  request["estimates"] = estimates;
  request["covarianceMatrix"] = matrix;
  request["labels"] = labels;
  return request.dump();
}

TEST(LetterConflictCount, ManyPairsAreCountedNotAllListed) {
  // Eight blocks: sixteen letters, the insert-and-absorb display, nothing to warn about.
  const auto eight = runZuvarta({"compare", "-", "--json"}, manyConflicts(8));
  ASSERT_EQ(eight.exitCode, 0) << eight.err;
  const json letters = json::parse(eight.out)["letters"];
  EXPECT_EQ(letters["display"], "insert-and-absorb");
  EXPECT_EQ(letters["columns"], 16);
  EXPECT_EQ(letters["runsDisplay"]["conflicts"].size(), 8u);
  EXPECT_EQ(eight.err, "");

  // Twenty-seven blocks would need 54 letters: the runs display with its joined pairs (more than
  // the 27 within the blocks: its names start again after Z, so the last block shares the first
  // block's letter).
  const auto data = runZuvarta({"compare", "-", "--json"}, manyConflicts(27));
  ASSERT_EQ(data.exitCode, 0) << data.err;
  const json many = json::parse(data.out)["letters"];
  EXPECT_FALSE(many.contains("display"));
  const std::size_t count = many["conflicts"].size();
  ASSERT_GE(count, 27u);
  const std::string pairs = std::to_string(count) + " pairs";

  const auto text = runZuvarta({"compare", "-"}, manyConflicts(27));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
  EXPECT_NE(text.err.find(pairs + ", the first 5: "), std::string::npos) << text.err;
  EXPECT_NE(text.err.find(", and " + std::to_string(count - 5) + " more (all under \"conflicts\" with --json)"),
            std::string::npos)
      << text.err;
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '('), 6) << text.err;  // five p-values and the pointer
  EXPECT_NE(text.out.find("Letters: runs display; it joins " + std::to_string(count) +
                          " significant pairs, and the display without such pairs needs more than the 52 letters "
                          "available.\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Note: the display joins means that differ significantly: " + pairs + ", the first 5: "),
            std::string::npos)
      << text.out;
}

}  // namespace
