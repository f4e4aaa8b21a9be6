// `zuvarta anova` on data files as other programs write them (data/cli/, see its README): R's
// write.csv with row names and NA, write.csv2 (semicolons, decimal commas), a tab-separated file,
// a spreadsheet's export (byte-order mark, CRLF, empty cells), standard input and the wide layout
// (one column per group). Each gives exactly the analysis of the clean file; broken files exit 2
// naming the line and the field or column at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;
using zutest::sourcePath;
using zutest::writeTemporaryFile;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parts of the JSON result that a reading of the data determines: everything but the count
// of skipped rows.
json analysis(const std::string& output) {
  json out = json::parse(output);
  out.erase("skippedRows");
  return out;
}

struct Form {
  const char* name;
  std::vector<std::string> arguments;  // after "anova"
  long skipped;                        // rows (wide: cells) without a response
  bool fromStdin = false;
};

TEST(CsvInput, EveryFormGivesTheAnalysisOfTheCleanFile) {
  const std::vector<std::string> plant = {"--response", "weight", "--group", "group", "--letters", "--json"};
  const auto clean = runZuvarta({"anova", sourcePath("data/plant_growth.csv"), "--response", "weight", "--group",
                                 "group", "--letters", "--json"});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  const json reference = analysis(clean.out);
  ASSERT_EQ(reference["groups"].size(), 3u);
  ASSERT_EQ(reference["observations"], 30);

  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), plant.begin(), plant.end());
    return head;
  };
  const Form forms[] = {
      {"write.csv with row names and NA", with({sourcePath("data/cli/plant_growth_write_csv.csv")}), 2},
      {"write.csv2: semicolons, decimal commas", with({sourcePath("data/cli/plant_growth_write_csv2.csv")}), 2},
      {"write.csv2 with the separator named", with({sourcePath("data/cli/plant_growth_write_csv2.csv"), "--sep", ";"}), 2},
      {"tab-separated", with({sourcePath("data/cli/plant_growth.tsv")}), 0},
      {"tab-separated, named", with({sourcePath("data/cli/plant_growth.tsv"), "--sep", "tab"}), 0},
      {"spreadsheet export: BOM, CRLF, an empty cell", with({sourcePath("data/cli/plant_growth_spreadsheet.csv")}), 1},
      {"standard input", with({"-"}), 0, true},
  };
  const std::string cleanText = readFile(sourcePath("data/plant_growth.csv"));
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    std::vector<std::string> arguments = {"anova"};
    arguments.insert(arguments.end(), form.arguments.begin(), form.arguments.end());
    const auto run = runZuvarta(arguments, form.fromStdin ? cleanText : "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(analysis(run.out), reference);
    EXPECT_EQ(json::parse(run.out)["skippedRows"]["emptyResponse"], form.skipped);
  }
}

// The wide layout of the chick weights: six feed columns of 10 to 14 weights, padded with NA, and
// the row names R writes first.
TEST(CsvInput, WideLayoutGivesTheAnalysisOfTheLongOne) {
  const auto longRun = runZuvarta({"anova", sourcePath("data/chick_weights.csv"), "--response", "weight", "--group",
                                   "feed", "--type", "control", "--json"});
  ASSERT_EQ(longRun.exitCode, 0) << longRun.err;
  const auto wideRun = runZuvarta({"anova", sourcePath("data/cli/chick_weights_wide.csv"), "--format", "wide",
                                   "--response", "weight", "--group", "feed", "--type", "control", "--json"});
  ASSERT_EQ(wideRun.exitCode, 0) << wideRun.err;
  EXPECT_EQ(analysis(wideRun.out), analysis(longRun.out));
  EXPECT_EQ(json::parse(wideRun.out)["skippedRows"]["emptyResponse"], 6 * 14 - 71);

  // The readable report names the missing cells.
  const auto text = runZuvarta({"anova", sourcePath("data/cli/chick_weights_wide.csv"), "--format", "wide"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Response value by group: 71 observations in 6 groups"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("13 missing cells"), std::string::npos) << text.out;
}

// Missing-value codes: --na replaces NA; an empty cell is always missing; a code in the group
// column skips the row as well; a column of nothing but codes is named and left out.
TEST(CsvInput, MissingValueCodes) {
  const std::string path = writeTemporaryFile("codes.csv", "y,g\n1,a\n.,a\n3,a\n4,b\n,b\n6,b\n9,.\n5,b\n");
  const auto run = runZuvarta({"anova", path, "--response", "y", "--group", "g", "--na", ".", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json out = json::parse(run.out);
  EXPECT_EQ(out["skippedRows"]["emptyResponse"], 2);
  EXPECT_EQ(out["skippedRows"]["emptyGroup"], 1);
  EXPECT_EQ(out["groups"][0]["mean"], 2.0);
  EXPECT_EQ(out["groups"][1]["mean"], 5.0);
  // Without the code, "." is a value that is not a number.
  const auto plain = runZuvarta({"anova", path, "--response", "y", "--group", "g"});
  EXPECT_EQ(plain.exitCode, 2);
  EXPECT_NE(plain.err.find("line 3: column 'y': '.'"), std::string::npos) << plain.err;

  const std::string wide = writeTemporaryFile("wide-codes.csv", "a;b;c\n1;NA;4\n2;NA;6\n;NA;5\n");
  const auto wideRun = runZuvarta({"anova", wide, "--format", "wide", "--json"});
  ASSERT_EQ(wideRun.exitCode, 0) << wideRun.err;
  EXPECT_EQ(json::parse(wideRun.out)["groupsWithoutData"], json::array({"b"}));
  EXPECT_EQ(json::parse(wideRun.out)["groups"].size(), 2u);
}

// Broken files: exit 2, nothing on stdout, one line naming the line and the field or column.
TEST(CsvInput, BrokenFilesNameTheLineAndField) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> extra;
    std::string mentions;
  };
  const std::vector<std::string> yg = {"--response", "y", "--group", "g"};
  const std::vector<std::string> wide = {"--format", "wide"};
  const Case cases[] = {
      {"quote inside an unquoted field", "y,g\n1,a\n2,a\"b\n", yg, "line 3, field 2: a quote inside an unquoted field"},
      {"text after a closing quote", "y,g\n1,\"a\"b\n2,b\n", yg, "line 2, field 2: text after a closing quote"},
      {"quoted field not closed", "y,g\n1,a\n2,\"a\n3,b\n", yg, "line 3, field 2: a quoted field is not closed"},
      {"line count after a field spanning lines", "y,g\n1,\"a\nb\"\n2,a\n3,\"b\"x\n", yg, "line 5, field 2"},
      {"lone CR line ends", "y,g\r1,a\r2,a\rx,b\r", yg, "line 4: column 'y': 'x'"},
      {"ragged row, semicolons", "y;g\n1;a\n2;a;c\n", yg, "line 3: 3 fields, the header has 2"},
      {"decimal comma in a comma-separated file", "y,g\n1,a\n\"2,5\",a\n3,b\n4,b\n", yg, "line 3: column 'y': '2,5'"},
      {"two decimal marks", "y;g\n1;a\n1.234,5;a\n3;b\n4;b\n", yg, "line 3: column 'y': '1.234,5'"},
      {"wrong separator named", "y,g\n1,a\n2,b\n", {"--response", "y", "--group", "g", "--sep", ";"}, "unknown column 'y'"},
      {"wide: a value that is not a number", "a,b\n1,2\n3,x\n5,6\n", wide, "line 3: column 'b': 'x'"},
      {"wide: a column named twice", "a,b,a\n1,2,3\n", wide, "column 'a' appears twice"},
      {"wide: a column without a name", "a,,b\n1,2,3\n", wide, "column 2 has no name"},
      {"wide: one group", "\"\",a\n\"1\",3\n\"2\",4\n", wide, "the columns have 1 group with data"},
      {"long layout without a group column", "y,g\n1,a\n", {"--response", "y"}, "--group is required"},
      {"input above --max-input", "y,g\n1,a\n2,a\n3,b\n4,b\n", {"--response", "y", "--group", "g", "--max-input", "10"},
       "input limit of 10 bytes"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"anova", writeTemporaryFile("broken" + std::to_string(++serial) + ".csv", c.text)};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const auto run = runZuvarta(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Standard input is named as such.
  const auto fromStdin = runZuvarta({"anova", "-", "--response", "y", "--group", "g"}, "y,g\n1,a\n2,a\"b\n");
  EXPECT_EQ(fromStdin.exitCode, 2);
  EXPECT_EQ(fromStdin.err.rfind("zuvarta anova: standard input: line 3, field 2", 0), 0u) << fromStdin.err;
}

}  // namespace
