// The names users know from other programs (--method tukey or hsd, --type dunnett), options
// checked as they are parsed (a level outside (0, 1), an unknown name), and help that ends with
// examples that run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;
using zutest::sourcePath;

// Builds a one-way anova run on the shipped chick weights data, grouped by feed, with JSON output;
// the extra options go last, so each test varies only those.
std::vector<std::string> anova(std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"anova", sourcePath("data/chick_weights.csv"), "--response", "weight",
                                        "--group", "feed", "--json"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

TEST(OptionNames, UsualNamesRunTheSameComputation) {
  struct Alias {
    std::vector<std::string> alias, canonical;
  };
  // Each alias and its canonical spelling are run separately and must give equal JSON as a whole.
  // So tukey and hsd must act as exact all-pairs comparisons, and dunnett as exact comparisons
  // with a control, while explicit options still pass through.
  const Alias aliases[] = {
      {{"--method", "tukey"}, {"--type", "pairs", "--method", "exact"}},
      {{"--method", "hsd", "--type", "pairs"}, {"--method", "exact"}},
      {{"--type", "dunnett"}, {"--type", "control", "--method", "exact"}},
      {{"--type", "dunnett", "--method", "bonferroni", "--control", "casein"},
       {"--type", "control", "--method", "bonferroni", "--control", "casein"}},
  };
  for (const auto& a : aliases) {
    // The second word names the case, such as "tukey" or "hsd"; the last two cases both trace as
    // "dunnett".
    SCOPED_TRACE(a.alias[1]);
    const auto alias = runZuvarta(anova(a.alias)), canonical = runZuvarta(anova(a.canonical));
    ASSERT_EQ(alias.exitCode, 0) << alias.err;
    ASSERT_EQ(canonical.exitCode, 0) << canonical.err;
    // Comparing parsed documents ignores spacing, and with nlohmann's default sorted objects also
    // key order.
    EXPECT_EQ(json::parse(alias.out), json::parse(canonical.out));
  }
  // The method field reads "exact" rather than "tukey", so the alias is resolved when parsed.
  const json tukey = json::parse(runZuvarta(anova({"--method", "tukey"})).out);
  EXPECT_EQ(tukey["comparisons"].size(), 15u);  // all pairs of six feeds
  EXPECT_EQ(tukey["method"], "exact");
}

TEST(OptionNames, OptionsAreCheckedWhenParsed) {
  struct Case {
    std::vector<std::string> extra;
    std::string mentions;
  };
  // Both 0 and 1 fail for --alpha and --accuracy, so the range is open at both ends; --max-input
  // must be a positive whole number. The --method message is matched only up to "bonferroni", so
  // later names in its known list may change.
  const Case cases[] = {
      {{"--alpha", "0"}, "--alpha: '0' must lie in (0, 1)"},
      {{"--alpha", "1"}, "--alpha: '1' must lie in (0, 1)"},
      {{"--alpha", "five"}, "--alpha: 'five' is not a number"},
      {{"--accuracy", "2"}, "--accuracy: '2' must lie in (0, 1)"},
      {{"--method", "magic"}, "--method: unknown value 'magic' (known: exact, bonferroni"},
      {{"--type", "triples"}, "--type: unknown value 'triples'"},
      {{"--sep", "|"}, "--sep: unknown value '|'"},
      {{"--format", "tall"}, "--format: unknown value 'tall'"},
      {{"--max-input", "0"}, "--max-input: '0' is not a whole number of bytes"},
      {{"--max-input", "-5"}, "--max-input: '-5' is not a whole number of bytes"},
      {{"--method", "tukey", "--type", "control"}, "--method tukey compares all pairs; it does not go with --type control"},
      {{"--method", "hsd", "--type", "anom"}, "it does not go with --type anom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mentions);
    const auto run = runZuvarta(anova(c.extra));
    // Exit 2 with an empty standard output shows that the error stops the run before any report is
    // written.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
  }
}

// Every help ends with examples; the examples that name shipped files run with exit 0.
TEST(OptionNames, EveryHelpEndsWithExamplesThatRun) {
  // Counts the examples actually run across all five helps.
  int ran = 0;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{}, {"compare"}, {"dist"}, {"anova"}, {"demo"}}) {
    std::vector<std::string> arguments = command;
    arguments.push_back("--help");
    const auto help = runZuvarta(arguments);
    SCOPED_TRACE(command.empty() ? "zuvarta" : command[0]);
    ASSERT_EQ(help.exitCode, 0);
    // The last "Examples:" heading is used; 11 is the length of "\nExamples:\n", so the text after
    // it starts at the first example.
    const std::size_t examples = help.out.rfind("\nExamples:\n");
    ASSERT_NE(examples, std::string::npos) << help.out;
    std::istringstream lines(help.out.substr(examples + 11));
    int shown = 0;
    for (std::string line; std::getline(lines, line);) {
      // Any line after the heading that is not an example fails, except the one closing note.
      if (line.rfind("  zuvarta ", 0) != 0) {
        EXPECT_EQ(line, "Each command has its own --help.");  // only the top-level help adds a line
        continue;
      }
      ++shown;
      // Drops the 10-character prefix "  zuvarta ", leaving the arguments.
      std::istringstream words(line.substr(10));
      std::vector<std::string> example;
      bool runnable = true;
      for (std::string w; words >> w;) {
        if (w == ">") break;  // a redirection ends the program's arguments
        // A word with a slash or a .csv or .json ending is taken as a path in the source tree. If
        // any such file is missing, the example is counted as shown but not run.
        if (w.find('/') != std::string::npos || w.find(".csv") != std::string::npos || w.find(".json") != std::string::npos) {
          runnable = runnable && std::filesystem::exists(sourcePath(w));
          w = sourcePath(w);
        }
        example.push_back(w);
      }
      if (!runnable) continue;
      const auto run = runZuvarta(example);
      EXPECT_EQ(run.exitCode, 0) << line << "\n" << run.err;
      ++ran;
    }
    // Each help shows one or two examples.
    EXPECT_GE(shown, 1);
    EXPECT_LE(shown, 2);
  }
  // At least six of the up to ten shown examples must name shipped files and run.
  EXPECT_GE(ran, 6);
}

// dist --help names the families of each parameter.
TEST(OptionNames, DistHelpNamesTheFamiliesOfEachOption) {
  const auto help = runZuvarta({"dist", "--help"});
  ASSERT_EQ(help.exitCode, 0);
  // The trailing spaces in "--a ", "--k ", "--m " and "--df " stop them from matching longer
  // options such as "--accuracy" or "--df1".
  const std::pair<const char*, const char*> owners[] = {
      {"--df1", "[f]"},     {"--df2", "[f]"},           {"--a ", "[beta]"},      {"--b ", "[beta]"},
      {"--shape", "[gamma]"}, {"--k ", "[range anom]"}, {"--sizes", "[group-range]"},
      {"--mult", "[group-range dunnett smm]"},          {"--lambda", "[dunnett]"}, {"--sides", "[dunnett]"},
      {"--m ", "[smm]"},    {"--sigma", "[smm]"},       {"--weights", "[anom]"},
      {"--df ", "[t chisq range group-range dunnett smm anom]"},
  };
  std::istringstream lines(help.out);
  std::map<std::string, std::string> lineOf;
  for (std::string line; std::getline(lines, line);) {
    for (const auto& [option, family] : owners) {
      // Only lines that begin with two spaces and the option count; a later matching line replaces
      // an earlier one.
      if (line.find("  " + std::string(option)) == 0) lineOf[option] = line;
    }
  }
  for (const auto& [option, family] : owners) {
    // An option with no line gets an empty string from operator[], so the find fails and a missing
    // option is reported.
    EXPECT_NE(lineOf[option].find(family), std::string::npos) << option << ": " << lineOf[option];
  }
}

}  // namespace
