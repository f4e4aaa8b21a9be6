// Letters that never contradict the tests: the insert-and-absorb display, checked on small
// significance patterns written out by hand, against multcompLetters of R's multcompView
// (tests/cli/data/absorb_letters_multcompview.txt, made by gen_absorb_letters.R there), and
// through the program on a design whose sorted runs join a significant pair.
//
// The command line's test program runs the binary and does not link the command line's library;
// the algorithm is one self-contained file, compiled into this test directly.
#include "cli/letter_absorb.cpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
using Grouping = std::set<std::set<std::size_t>>;  // the means of each letter

Grouping groupingOf(const std::vector<std::vector<bool>>& columns) {
  Grouping out;
  for (const auto& column : columns) {
    std::set<std::size_t> members;
    for (std::size_t i = 0; i < column.size(); ++i) {
      if (column[i]) members.insert(i);
    }
    out.insert(members);
  }
  return out;
}

// Letters given per mean ("ab", "b", ...) as sets of means per letter.
Grouping groupingOfLetters(const std::vector<std::string>& letters) {
  std::map<char, std::set<std::size_t>> byLetter;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    for (const char c : letters[i]) {
      if (c != ' ') byLetter[c].insert(i);
    }
  }
  Grouping out;
  for (const auto& [letter, members] : byLetter) out.insert(members);
  return out;
}

TEST(InsertAbsorb, SmallPatterns) {
  struct Case {
    const char* name;
    std::size_t k;
    Pairs significant;
    std::vector<std::string> lines;  // expected, one per position
  };
  const std::vector<Case> cases = {
      {"chain: the ends differ, the middle joins both", 3, {{0, 2}}, {"a ", "ab", " b"}},
      {"all different", 4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, {"a   ", " b  ", "  c ", "   d"}},
      {"none different", 4, {}, {"a", "a", "a", "a"}},
      {"one mean", 1, {}, {"a"}},
      // Two significant pairs that cross, 0-2 and 1-3: the largest sets holding neither are
      // {0,1}, {0,3}, {1,2} and {2,3}, named in that order.
      {"crossing pairs", 4, {{0, 2}, {1, 3}}, {"ab  ", "a c ", "  cd", " b d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto columns = zucli::insertAbsorbColumns(c.k, c.significant, 100);
    ASSERT_TRUE(columns.has_value());
    EXPECT_EQ(zucli::letterLines(*columns, c.k), c.lines);
  }
  // The working bound: ten means with every pair of a perfect matching significant hold 2^5
  // largest sets.
  const Pairs matching = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
  EXPECT_FALSE(zucli::insertAbsorbColumns(10, matching, 31).has_value());
  ASSERT_TRUE(zucli::insertAbsorbColumns(10, matching, 32).has_value());
  EXPECT_EQ(zucli::insertAbsorbColumns(10, matching, 32)->size(), 32u);
}

struct Reference {
  std::string name;
  std::size_t k = 0;
  Pairs significant;
  std::vector<std::string> letters;
};

std::vector<Reference> readReferences() {
  const std::string path = zutest::sourcePath("tests/cli/data/absorb_letters_multcompview.txt");
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "missing reference data " << path;
  std::vector<Reference> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Reference r;
    std::string word;
    words >> word >> r.name >> r.k >> word;  // "case NAME K |"
    EXPECT_EQ(word, "|") << line;
    words >> word;  // "sig"
    while (words >> word && word != "|") {
      const auto dash = word.find('-');
      r.significant.emplace_back(std::stoul(word.substr(0, dash)), std::stoul(word.substr(dash + 1)));
    }
    words >> word;  // "letters"
    while (words >> word) r.letters.push_back(word);
    EXPECT_EQ(r.letters.size(), r.k) << line;
    out.push_back(r);
  }
  return out;
}

TEST(InsertAbsorb, AgreesWithMultcompView) {
  const auto references = readReferences();
  ASSERT_EQ(references.size(), 6u);
  for (const Reference& r : references) {
    SCOPED_TRACE(r.name);
    const auto columns = zucli::insertAbsorbColumns(r.k, r.significant, 2000);
    ASSERT_TRUE(columns.has_value());
    EXPECT_EQ(groupingOf(*columns), groupingOfLetters(r.letters));
    // Reversed pair order, the same display: it does not depend on the order of the tests.
    Pairs reversed(r.significant.rbegin(), r.significant.rend());
    EXPECT_EQ(groupingOf(*zucli::insertAbsorbColumns(r.k, reversed, 2000)), groupingOf(*columns));
  }
}

// Three varieties of 200, 2 and 200 plants: A and C differ (their means are estimated closely),
// the small B differs from neither, so the sorted run A, C, B gives all three one letter. The
// program shows the insert-and-absorb display instead: A and C apart, B with both.
TEST(InsertAbsorb, DesignWithTwoLargeGroupsAndASmallOne) {
  const std::string data = zutest::sourcePath("tests/cli/data/absorb_200_200_2.csv");
  const auto run = zutest::runZuvarta({"anova", data, "--response", "yield", "--group", "variety", "--letters", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const json out = json::parse(run.out);
  const json& letters = out.at("letters");
  EXPECT_EQ(letters.at("display"), "insert-and-absorb");
  ASSERT_EQ(letters.at("runsDisplay").at("conflicts").size(), 1u);
  EXPECT_FALSE(letters.contains("conflicts"));

  // The displayed grouping, by label, against the reference's (whose means are A, B, C).
  std::vector<std::string> byMean(3);
  for (std::size_t p = 0; p < letters["order"].size(); ++p) {
    const std::string label = out["groups"][letters["order"][p].get<std::size_t>()]["label"];
    ASSERT_TRUE(label == "A" || label == "B" || label == "C") << label;
    byMean[static_cast<std::size_t>(label[0] - 'A')] = letters["lines"][p];
  }
  const auto references = readReferences();
  ASSERT_FALSE(references.empty());
  const Reference& design = references.front();
  ASSERT_EQ(design.name, "design");
  EXPECT_EQ(groupingOfLetters(byMean), groupingOfLetters(design.letters));
  // The same significant pairs as R's own analysis of the file.
  Pairs significant;
  for (const auto& row : out["comparisons"]) {
    if (row["pAdjusted"].get<double>() > 0.05) continue;
    std::size_t a = static_cast<std::size_t>(out["groups"][row["means"][0].get<std::size_t>()]["label"].get<std::string>()[0] - 'A');
    std::size_t b = static_cast<std::size_t>(out["groups"][row["means"][1].get<std::size_t>()]["label"].get<std::string>()[0] - 'A');
    significant.emplace_back(std::min(a, b), std::max(a, b));
  }
  EXPECT_EQ(significant, design.significant);

  const auto text = zutest::runZuvarta({"anova", data, "--response", "yield", "--group", "variety", "--letters"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("Letters: insert-and-absorb display (the runs display joined 1 significant pair).\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  A  10.0  a\n  C   9.6    b\n  B   9.0  a b\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Note: the display joins"), std::string::npos) << text.out;
}

// Letters need every pair compared: comparisons with a control and analysis of means refuse them.
TEST(InsertAbsorb, LettersRefusedWhereNotEveryPairIsCompared) {
  const std::string data = zutest::sourcePath("data/plant_growth.csv");
  const std::string request = R"({"k":3,"estimates":[1,2,4],"covariance":[1,0,1,0,0,1],"df":10,"letters":true,
                                  "comparisonType":"control"})";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"anova", data, "--response", "weight", "--group", "group", "--letters", "--type", "control"}, "",
       "zuvarta anova: --letters: not available with --type control: comparisons with a control compare no two other means"},
      {{"anova", data, "--response", "weight", "--group", "group", "--letters", "--type", "dunnett"}, "",
       "zuvarta anova: --letters: not available with --type control"},
      {{"anova", data, "--response", "weight", "--group", "group", "--letters", "--type", "anom"}, "",
       "zuvarta anova: --letters: not available with --type anom: analysis of means compares each mean with the average"},
      {{"compare", "-"}, request, "zuvarta compare: letters: not available for comparisonType control"},
      {{"compare", "-", "--letters", "--json"}, request, "zuvarta compare: --letters: not available for comparisonType control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = zutest::runZuvarta(c.arguments, c.input);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
