// What the command line says about its results must be what the results are: the cause named for
// each group of comparisons left without a p-value, step-down values labelled step-down and
// single-step ones never so, JSON that states what was computed (the request's type,
// method, sidedness, level and degrees of freedom, each comparison's labels, no number for a limit
// a one-sided comparison does not test), and no "simultaneous" or "adjusted" in the report of the
// unadjusted t method.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Three independent means of variance 1 (labels a, b, c) and the extra keys of a case.
std::string threeMeans(const std::string& extra) {
  return R"({"k": 3, "estimates": [1, 2, 4], "covariance": [1, 0, 1, 0, 0, 1], "labels": ["a", "b", "c"], )" + extra +
         "}";
}

// Each cause of a missing p-value is named with its comparisons; a comparison the mask leaves out
// is a note, not a warning; "no usable standard error" is said only where it is the cause. The
// program used to print that phrase for every missing p-value.
TEST(MissingResults, EachCauseIsNamedWithItsComparisons) {
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> lines;  // the stderr lines, each as a fragment it contains, in order
  };
  const std::vector<Case> cases = {
      {"mask leaves comparisons out", threeMeans(R"("df": 10, "comparisonMask": [1, 0, 1])"),
       {"compare: note: 2 of 3 comparisons are outside the family that comparisonMask selects (a nonzero entry): "
        "a - b, b - c; they are not tested"}},
      {"fewer than one degree of freedom", threeMeans(R"("df": 0.001)"),
       {"compare: warning: 3 of 3 comparisons have a t statistic but no adjusted p-value and no limits: the "
        "distribution of the exact method could not be evaluated with fewer than one degree of freedom (df 0.001): "
        "a - b, a - c, b - c"}},
      {"per-comparison degrees of freedom", threeMeans(R"("df": 10, "comparisonDf": [10, 0.0001, 1e-300])"),
       {"compare: warning: 2 of 3 comparisons have a t statistic but no adjusted p-value and no limits: the "
        "distribution of the exact method could not be evaluated with fewer than one degree of freedom (their "
        "comparisonDf entries): a - c, b - c"}},
      {"scale zero, unadjusted", threeMeans(R"("df": 10, "scale": 0, "method": "t")"),
       {"compare: warning: 3 of 3 comparisons have a standard error of zero (scale is 0): a - b, a - c, b - c; their "
        "t is infinite (I, M) or undefined and they have no p-value"}},
      {"missing estimate",
       R"({"k": 3, "estimates": [1, null, 4], "covariance": [1, 0, 1, 0, 0, 1], "df": 10})",
       {"compare: warning: 2 of 3 comparisons have no estimate (a mean's estimate is missing): 0 - 1, 1 - 2"}},
      {"step-down over a family the mask leaves incomplete", threeMeans(R"("df": 10, "stepDown": 2, "comparisonMask": [0, 0, 1])"),
       {"compare: note: 1 of 3 comparisons are outside the family that comparisonMask selects (a nonzero entry): b - c",
        "compare: warning: 2 of 3 comparisons have a t statistic but no adjusted p-value: step-down adjusts only a "
        "complete family, and 1 of the comparisons are left out by comparisonMask or have no statistic: a - b, a - c"}},
      {"unusable variance beside a masked comparison",
       R"({"k": 3, "estimates": [1, 2, 4], "covariance": [1, 2, 1, 0, 0, 1], "df": 10, "method": "t",
           "comparisonMask": [0, 0, 1]})",
       {"compare: note: 1 of 3 comparisons are outside the family that comparisonMask selects (a nonzero entry): 1 - 2",
        "compare: warning: 1 of 3 comparisons have no usable standard error (a variance that is missing, zero or "
        "negative, or a covariance that is not positive definite): 0 - 1; they have no limits and no p-value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runZuvarta({"compare", "-", "--json"}, c.request);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json out = json::parse(run.out);
    std::size_t at = 0;
    for (const std::string& fragment : c.lines) {
      const std::size_t found = run.err.find(fragment, at);
      ASSERT_NE(found, std::string::npos) << fragment << "\n--- stderr:\n" << run.err;
      at = found + fragment.size();
    }
    // The module's own messages of severity 2 and more follow any warning, as notes.
    std::size_t notes = 0;
    if (run.err.find("warning: ") != std::string::npos) {
      for (const json& line : out["journal"]) {
        if (line["severity"].get<int>() < 2) continue;
        ++notes;
        EXPECT_NE(run.err.find("note: the library reports: " + line["text"].get<std::string>()), std::string::npos)
            << run.err;
      }
    }
    EXPECT_EQ(lineCount(run.err), c.lines.size() + notes) << run.err;
    const bool noStandardError = c.request.find("[1, 2, 1,") != std::string::npos;
    EXPECT_EQ(run.err.find("no usable standard error") != std::string::npos, noStandardError) << run.err;
  }
}

// A step-down request is answered with step-down values labelled so, or, where the library has no
// step-down for the type and method, with single-step values that say so: before the step-down
// engine existed a step-down request printed single-step values with exit 0 as if they were
// step-down ones. A negative stepDown or timeLimit is refused naming the field or option.
TEST(StepDown, ValuesAreLabelledForWhatTheyAre) {
  const std::string csv = zutest::writeTemporaryFile("step_down.csv", "y,g\n1,a\n2,a\n3,b\n5,b\n6,c\n8,c\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string message;  // the one stderr line of a refused run (exit 2); "" for a run that succeeds
    std::string label;    // the report's step-down line of a run that succeeds; "" for none
  };
  const std::string plain = "Step-down: plain", constrained = "Step-down: logically constrained";
  const std::string notAvailable = "Step-down: step-down not available for this type and method; single-step values shown";
  const std::vector<Case> cases = {
      {{"anova", csv, "--response", "y", "--group", "g", "--method", "bonferroni", "--step-down", "1"}, "", "", plain},
      {{"anova", csv, "--response", "y", "--group", "g", "--step-down", "2"}, "", "", constrained},
      {{"compare", "-"}, threeMeans(R"("df": 10, "stepDown": 3, "method": "sidak")"), "", constrained},
      {{"compare", "-"}, threeMeans(R"("df": 10, "stepDown": 1, "comparisonType": "anom")"), "", notAvailable},
      {{"anova", csv, "--response", "y", "--group", "g", "--step-down", "0"}, "", "", ""},
      {{"compare", "-"}, threeMeans(R"("df": 10, "stepDown": -1)"), "zuvarta compare: stepDown: must be 0", ""},
      {{"compare", "-", "--json"}, threeMeans(R"("df": 10, "stepDown": 2, "timeLimit": -1)"),
       "zuvarta compare: timeLimit: cannot be negative", ""},
      {{"anova", csv, "--response", "y", "--group", "g", "--step-down", "2", "--time-limit", "-1"}, "",
       "zuvarta: --time-limit", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back() + " " + c.input);
    const auto run = runZuvarta(c.arguments, c.input);
    if (!c.message.empty()) {
      EXPECT_EQ(run.exitCode, 2) << run.out;
      EXPECT_TRUE(run.out.empty()) << run.out;
      EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const bool stepDown = c.label == plain || c.label == constrained;
    if (c.label.empty()) {
      EXPECT_EQ(run.out.find("Step-down"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("\n" + c.label), std::string::npos) << run.out;
    }
    // Step-down p-values come with the single-step limits, and are called so; single-step values
    // are never called step-down.
    EXPECT_EQ(run.out.find("Limits: single-step simultaneous 95% confidence limits; Adj P: step-down adjusted p-values") !=
                  std::string::npos,
              stepDown)
        << run.out;
    EXPECT_EQ(run.out.find("step-down adjusted") != std::string::npos, stepDown) << run.out;
    EXPECT_EQ(run.err.find("warning: step-down not available") != std::string::npos, c.label == notAvailable)
        << run.err;
  }
}

// The JSON names what it answers, and a one-sided comparison's untested limit is null (the text
// report prints it as +inf or -inf).
TEST(JsonOutput, DescribesTheRequestAndLeavesUntestedLimitsNull) {
  struct Case {
    std::string request;
    const char* type;
    const char* method;
    const char* sidedness;
    const char* untested;  // "lower", "upper" or "" (both limits tested)
    const char* textInfinity;
  };
  const std::vector<Case> cases = {
      {threeMeans(R"("df": 27)"), "pairs", "exact", "B", "", ""},
      {threeMeans(R"("comparisonType": "control-upper", "method": "bonferroni", "alpha": 0.1)"), "control-upper",
       "bonferroni", "U", "upper", "+inf"},
      {threeMeans(R"("comparisonType": -4, "df": "inf")"), "control-lower", "exact", "L", "lower", "-inf"},
      {threeMeans(R"("comparisonType": "means", "method": "t", "sidedness": "L", "df": 5)"), "means", "t", "L", "upper",
       "+inf"},
      {threeMeans(R"("comparisonType": "means", "method": "sidak", "sidedness": "U", "df": 5)"), "means", "sidak", "U",
       "lower", "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto run = runZuvarta({"compare", "-", "--json"}, c.request);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json request = json::parse(c.request);
    const json out = json::parse(run.out);
    EXPECT_EQ(out["comparisonType"], c.type);
    EXPECT_EQ(out["method"], c.method);
    EXPECT_EQ(out["sidedness"], c.sidedness);
    EXPECT_EQ(out["alpha"], request.value("alpha", 0.05));
    if (request.contains("df") && request["df"].is_number()) {
      EXPECT_EQ(out["df"], request["df"]);
    } else {
      EXPECT_TRUE(out["df"].is_null()) << out["df"];  // infinite
    }
    ASSERT_FALSE(out["comparisons"].empty());
    for (const json& row : out["comparisons"]) {
      json labels = json::array();
      for (const json& m : row["means"]) labels.push_back(request["labels"][m.get<std::size_t>()]);
      EXPECT_EQ(row["labels"], labels);
      EXPECT_TRUE(row["pAdjusted"].is_number()) << row;
      for (const char* side : {"lower", "upper"}) {
        EXPECT_EQ(row[side].is_null(), std::string(side) == c.untested) << side << " " << row;
        EXPECT_EQ(row[side].is_number(), std::string(side) != c.untested) << side << " " << row;
      }
    }
    // The text report agrees: the untested side is printed as an infinity, one per comparison.
    const auto text = runZuvarta({"compare", "-"}, c.request);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    std::size_t infinities = 0;
    for (std::size_t at = 0; *c.textInfinity && (at = text.out.find(c.textInfinity, at)) != std::string::npos; ++at) {
      ++infinities;
    }
    EXPECT_EQ(infinities, *c.textInfinity ? out["comparisons"].size() : 0u) << text.out;
  }
  // Without labels in the request the comparisons carry none.
  const auto bare = runZuvarta({"compare", "-", "--json"},
                               R"({"k": 2, "estimates": [1, 2], "covariance": [1, 0, 1], "df": 8})");
  ASSERT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_FALSE(json::parse(bare.out)["comparisons"][0].contains("labels")) << bare.out;
}

// The unadjusted t method tests each comparison alone: its report never calls the limits
// simultaneous or the p-values adjusted, in any of its parts (limits line, table heading, letter
// display, the line on the display that replaced letters contradicting a significant pair); an
// adjusted method keeps those words.
TEST(TextReport, UnadjustedMethodIsNotCalledSimultaneousOrAdjusted) {
  // Means 10, 8.5, 9.4 with unequal standard errors: A - C is significant (t = 3) while the wide
  // B differs from neither and the sorted run joins all three, so the other display is shown.
  const std::string conflict = R"({"k":3,"estimates":[10,8.5,9.4],"covariance":[0.02,0,1,0,0,0.02],"df":99,
      "labels":["A","B","C"],"letters":true, "method": "t"})";
  const std::string csv = zutest::writeTemporaryFile("unadjusted.csv", "y,g\n1,a\n2,a\n3,b\n5,b\n6,c\n8,c\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    bool adjusted;
  };
  const std::vector<Case> cases = {
      {{"compare", "-"}, conflict, false},
      {{"compare", "-"}, threeMeans(R"("comparisonType": "control-upper", "method": "t", "df": 9)"), false},
      {{"compare", "-"}, threeMeans(R"("comparisonType": "means", "sidedness": "L", "method": "t", "df": 9)"), false},
      {{"anova", csv, "--response", "y", "--group", "g", "--method", "t", "--letters"}, "", false},
      {{"anova", csv, "--response", "y", "--group", "g", "--method", "sidak", "--letters"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.input + (c.arguments.size() > 6 ? c.arguments[7] : ""));
    const auto run = runZuvarta(c.arguments, c.input);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string everything = run.out + run.err;
    std::transform(everything.begin(), everything.end(), everything.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // "unadjusted" (the method's name) is not the word looked for.
    for (std::size_t at; (at = everything.find("unadjusted")) != std::string::npos;) everything.erase(at, 10);
    for (const char* word : {"simultaneous", "adjusted", "adj p"}) {
      EXPECT_EQ(everything.find(word) != std::string::npos, c.adjusted) << word << "\n" << run.out << run.err;
    }
    if (!c.adjusted) {
      EXPECT_NE(run.out.find("no adjustment"), std::string::npos) << run.out;
    }
    if (c.input == conflict) {
      EXPECT_NE(run.out.find("Letters: insert-and-absorb display (the runs display joined 1 significant pair)"),
                std::string::npos)
          << run.out;
    }
  }
}

}  // namespace
