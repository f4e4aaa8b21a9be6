/*
 * Turns a finished run into what the command line prints: a text report, a JSON object, CSV rows
 * and one-line warnings on stderr. reportedType first maps the library's comparison type back to
 * its one-sided form, and untestedLimit uses it to decide which limit a one-sided family leaves
 * blank. printTextReport writes the heading, a table aligned by display width, the letter display
 * from chooseLetters and compactLetters, and the journal's notes. runMessages sorts every
 * comparison that lacks a p-value into one reason, and finishRun writes those reasons, or the
 * failure, to stderr and returns the exit status.
 */
#include "cli/report.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include <utf8proc.h>

#include "cli/letter_absorb.h"
#include "cli/number_format.h"
#include "cli/progress_bar.h"
#include "cli/request_json.h"
#include "zuvarta/common.h"
#include "zuvarta/zuvarta.h"

namespace zucli {
namespace {

// A label as the text report shows it: control characters (a newline or tab inside a quoted CSV
// field or a JSON string) written as escapes, so they cannot break the table's rows and columns.
std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so multibyte UTF-8 labels survive. Only bytes below 0x20
    // and DEL are escaped, for example byte 1 as \x01.
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

std::string label(const TextReportContext& context, int mean) {
  // A mean index without a label, such as -1 or one past the labels, is shown as its number.
  if (mean >= 0 && static_cast<std::size_t>(mean) < context.labels.size()) return printable(context.labels[mean]);
  return std::to_string(mean);
}

// Display width of UTF-8 text in terminal columns, so accented and East Asian labels line up:
// each code point's width from utf8proc's Unicode tables (0 for combining marks, 2 for wide and
// full-width characters). A malformed byte counts as one column.
std::size_t displayWidth(const std::string& s) {
  std::size_t width = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &codePoint);
    // On a failed decode only one byte is consumed, so the walk resynchronises on the next byte.
    if (length <= 0 || codePoint < 0) {
      ++width;
      ++i;
      continue;
    }
    width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(codePoint)));
    i += static_cast<std::size_t>(length);
  }
  return width;
}

std::string padRight(const std::string& s, std::size_t width) {
  // Padding counts columns, not bytes: "Zürich" is 7 bytes but 6 columns, so padding it to 10 adds
  // 4 blanks. Text already wider is returned whole, never cut.
  const std::size_t points = displayWidth(s);
  return points >= width ? s : s + std::string(width - points, ' ');
}

std::string padLeft(const std::string& s, std::size_t width) {
  const std::size_t points = displayWidth(s);
  return points >= width ? s : std::string(width - points, ' ') + s;
}

// Prints rows as a table: the first column left-aligned, the others right-aligned, two blanks
// between columns.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& table, const std::string& indent = "") {
  if (table.empty()) return;
  // The header row fixes the number of columns. Cells beyond it in longer rows are dropped, and
  // shorter rows simply end early.
  std::vector<std::size_t> widths(table[0].size(), 0);
  for (const auto& row : table) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
  }
  for (const auto& row : table) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      line += i == 0 ? padRight(row[i], widths[i]) : "  " + padLeft(row[i], widths[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The padding after the last cell has been stripped by now, so no printed line ends in blanks.
    out << line << "\n";
  }
}

std::string methodDescription(std::int32_t type, std::int32_t method) {
  switch (method) {
    case zu::kMethodExact:
      switch (type) {
        case zu::kTypeAllPairs: return "exact (studentized range; Tukey-Kramer for unequal sizes)";
        case zu::kTypeMeanDeviation: return "exact (analysis-of-means maximum)";
        // Every exact type not named above, the versus-control types among them, gets the
        // many-to-one wording.
        default: return "exact (many-to-one maximum)";
      }
    case zu::kMethodBonferroni: return "Bonferroni";
    case zu::kMethodSidak: return "Sidak";
    case zu::kMethodMaxModulus: return "studentized maximum modulus";
    case zu::kMethodScheffe: return "Scheffe";
    case zu::kMethodSimulation: return "simulation";
    // The unadjusted method and any unknown method code fall here.
    default: return "unadjusted t";
  }
}

// The exact method's description when the library reported that it used a conservative form for
// this family (journal warnings 0x827fe806/808/81a: the maximum-modulus bound; 0x827fe81b: a
// capped loading), so that the heading never claims an exact distribution that was not used.
std::string runMethodDescription(const RunResult& run, std::int32_t type, std::int32_t method) {
  std::string description = methodDescription(type, method);
  // A simulated result names what makes it reproducible and how close it is.
  if (method == zu::kMethodSimulation && run.simulation) {
    const SimulationSummary& simulation = *run.simulation;
    // Fifteen significant digits print any sample count below 10^15 as a whole number rather than
    // in exponent form.
    return description + " (" + formatReadable(simulation.totalSamples, 15) + " samples, accuracy " +
           formatReadable(simulation.accuracy, 3) + ", seed " + std::to_string(simulation.seed) + ")";
  }
  if (method != zu::kMethodExact) return description;
  // Journal lines are scanned in order, and the first that matches either phrase decides the
  // wording.
  for (const auto& line : run.journal) {
    if (line.text.find("conservative maximum-modulus bound") != std::string::npos) {
      return "conservative bound (studentized maximum modulus; the exact distribution does not fit this family)";
    }
    if (line.text.find("loading is capped") != std::string::npos) {
      // This drops the closing parenthesis so the note lands inside it: "exact (many-to-one
      // maximum)" becomes "exact (many-to-one maximum; one loading capped, conservative)".
      description.pop_back();
      return description + "; one loading capped, conservative)";
    }
  }
  return description;
}

std::string typeDescription(std::int32_t type, const std::string& control) {
  switch (type) {
    case zu::kTypeAllPairs: return "all pairwise comparisons";
    case zu::kTypeControl: return "each mean against the control " + control + ", two-sided";
    case zu::kTypeControlUpper: return "each mean against the control " + control + ", upper one-sided (mean > control)";
    case zu::kTypeControlLower: return "each mean against the control " + control + ", lower one-sided (mean < control)";
    case zu::kTypeMeanDeviation: return "analysis of means (each mean against the weighted average)";
    default: return "tests of single means";
  }
}

// The comparison type a report describes: Compute turns the one-sided versus-control types into
// the two-sided code with a sidedness, which is turned back here.
std::int32_t reportedType(const RunResult& run) {
  // The type actually used wins over the requested one; when both are 0, all pairs is assumed. For
  // example, the control type with sidedness 'U' is reported as the upper one-sided form.
  std::int32_t type = run.typeInUse != 0 ? run.typeInUse : run.requestType != 0 ? run.requestType : zu::kTypeAllPairs;
  if (type == zu::kTypeControl && run.sidedness == 'U') type = zu::kTypeControlUpper;
  if (type == zu::kTypeControl && run.sidedness == 'L') type = zu::kTypeControlLower;
  return type;
}

// "a - b", "a - average" or "a", with the means' labels.
std::string comparisonName(const TextReportContext& context, std::int32_t type, const ComparisonRow& row) {
  // A row naming no mean is called by its comparison index.
  std::string name = row.means.empty() ? std::to_string(row.index) : label(context, row.means[0]);
  if (row.means.size() == 2) {
    name += " - " + label(context, row.means[1]);
  } else if (type == zu::kTypeMeanDeviation) {
    name += " - average";
  }
  return name;
}

// The word for the p-values of a method: only the unadjusted t method reports plain p-values.
std::string pValueName(std::int32_t method) { return method == zu::kMethodUnadjusted ? "p-value" : "adjusted p-value"; }

// Text of a journal line or data on one line (a message from the module may hold a line break).
std::string singleLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Shortest text that reads back as the same double.
std::string shortest(double value) {
  // to_chars without a precision gives the shortest round-tripping form, so 0.1 prints as "0.1".
  // 32 bytes is more than any double needs.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

}  // namespace

// The lines of the report that say which step-down was run, or why its values are not step-down
// ones; empty without a step-down request.
std::vector<std::string> stepDownLines(const RunResult& run) {
  std::vector<std::string> lines;
  // The cases return in order of precedence. Values that are not step-down ones and failed runs
  // give one line, while a run that went through gives the mode line plus any time-limit or
  // set-limit line.
  if (!run.stepDown) return lines;
  const StepDownSummary& stepDown = *run.stepDown;
  const std::string word = stepDownStatusWord(stepDown);
  if (word == "not available") {
    lines.push_back("Step-down: " + std::string(stepDown.recordPresent ? kStepDownNotAvailable : kStepDownNotRun));
    return lines;
  }
  if (word == "out of memory" || word == "missing statistic") {
    lines.push_back(std::string("Step-down: not computed (") +
                    (word == "out of memory" ? "memory ran out" : "a comparison statistic is missing") + ")");
    return lines;
  }
  std::string line = "Step-down: ";
  // Mode 1 is plain, and every other mode is described as logically constrained.
  if (stepDown.mode == 1) {
    line += "plain (each step adjusted over the comparisons not yet rejected)";
  } else {
    line += "logically constrained (each step adjusted over the largest sets of hypotheses that can be true "
            "together once the earlier ones are rejected)";
  }
  line += ", " + std::to_string(stepDown.positions) + (stepDown.positions == 1 ? " set" : " sets");
  lines.push_back(line);
  if (word == "time limit") {
    lines.push_back("Step-down: " + std::string(stepDown.timeLimitElapsed ? kStepDownTimeLimit : kStepDownSetBudget));
  }
  if (setLimitUncompleted(run)) lines.push_back("Step-down: " + std::string(kStepDownUncontrolled));
  return lines;
}

UntestedLimit untestedLimit(const RunResult& run) {
  const std::int32_t type = reportedType(run);
  // The one-sided versus-control forms leave the side away from the alternative blank. For single
  // means, sidedness 'L' leaves the upper limit untested and 'U' the lower.
  if (type == zu::kTypeControlUpper) return UntestedLimit::kUpper;
  if (type == zu::kTypeControlLower) return UntestedLimit::kLower;
  if (type == zu::kTypeSingleMean && run.sidedness == 'L') return UntestedLimit::kUpper;
  if (type == zu::kTypeSingleMean && run.sidedness == 'U') return UntestedLimit::kLower;
  return UntestedLimit::kNone;
}

std::string stepDownModeName(const StepDownSummary& stepDown) { return stepDown.mode == 1 ? "plain" : "constrained"; }

std::string stepDownStatusWord(const StepDownSummary& stepDown) {
  // Failures of the run first, then whether the values are step-down ones at all.
  if (stepDown.recordPresent && stepDown.status == ZUVARTA_STEP_DOWN_OUT_OF_MEMORY) return "out of memory";
  if (stepDown.recordPresent && stepDown.status == ZUVARTA_STEP_DOWN_MISSING_STATISTIC) return "missing statistic";
  if (!stepDown.recordPresent || !stepDown.stepDownValues) return "not available";
  if (stepDown.status == ZUVARTA_STEP_DOWN_TIME_LIMIT) return "time limit";
  if (stepDown.status == ZUVARTA_STEP_DOWN_OK) return "complete";
  // An unknown status is shown by its number, for example "status 7", which stepDownApplied treats
  // as not applied.
  return "status " + std::to_string(stepDown.status);
}

bool stepDownApplied(const RunResult& run) {
  if (!run.stepDown) return false;
  const std::string word = stepDownStatusWord(*run.stepDown);
  // A run cut off by the time limit still carries step-down values, so it counts as applied.
  return word == "complete" || word == "time limit";
}

bool setLimitUncompleted(const RunResult& run) {
  // Only constrained modes (2 and up) with a set option are checked. For example, setLimit 3 with
  // 10 comparisons is uncompleted, while setLimit -1 or 10 is not.
  if (!run.stepDown || run.stepDown->mode < 2 || run.setOption == 0) return false;
  // Unlike reportedType, this does not fall back to all pairs when both codes are 0.
  const std::int32_t type = run.typeInUse != 0 ? run.typeInUse : run.requestType;
  // Only the sets searched for (all pairs, tests of single means) have a size bound.
  if (type != zu::kTypeAllPairs && type != zu::kTypeSingleMean) return false;
  return run.setLimit >= 0 && run.setLimit < run.comparisonCount;
}

std::string formatPValue(double p) {
  if (std::isnan(p)) return ".";
  // For example, 0.00005 prints as "<.0001", 0.0001 as "0.0001" and 0.03456 as "0.0346".
  if (p < 0.0001) return "<.0001";
  char text[16];
  std::snprintf(text, sizeof text, "%.4f", p);
  return text;
}

std::string formatReadable(double value, int digits) {
  if (std::isnan(value)) {
    const nlohmann::ordered_json j = jsonNumber(value);
    // A NaN that jsonNumber renders as a string keeps that text. Any other NaN prints as ".".
    return j.is_string() ? j.get<std::string>() : ".";
  }
  // -0.0 compares equal to 0, so this assignment clears the sign and "-0" is never printed.
  if (value == 0) value = 0.0;
  char text[40];
  // %g counts significant digits: with 3, 0.05 prints "0.05" and 123456.7 prints "1.23e+05".
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

nlohmann::ordered_json runToJson(const RunResult& run) {
  // ordered_json keeps keys in insertion order, so the output fields appear in the order they are
  // written below.
  nlohmann::ordered_json out;
  out["status"] = run.status;
  out["structure"] = run.structure;
  out["exactApplies"] = run.exactApplies;
  out["rank"] = run.rank;
  out["comparisonCount"] = run.comparisonCount;
  out["criticalValue"] = jsonNumber(run.criticalValue);
  if (run.comparisonCriticalValues.empty()) {
    out["comparisonCriticalValues"] = nullptr;
  } else {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (double v : run.comparisonCriticalValues) values.push_back(jsonNumber(v));
    out["comparisonCriticalValues"] = values;
  }
  const UntestedLimit untested = untestedLimit(run);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& c : run.comparisons) {
    nlohmann::ordered_json row;
    row["index"] = c.index;
    row["means"] = c.means;
    // A mean index outside the labels is skipped, so "labels" can be shorter than "means".
    if (!run.labels.empty()) {
      nlohmann::ordered_json names = nlohmann::ordered_json::array();
      for (int m : c.means) {
        if (m >= 0 && static_cast<std::size_t>(m) < run.labels.size()) names.push_back(run.labels[m]);
      }
      row["labels"] = names;
    }
    row["estimate"] = jsonNumber(c.estimate);
    row["stderr"] = jsonNumber(c.stderror);
    row["t"] = jsonNumber(c.t);
    // A one-sided comparison does not test one of its limits: no number stands there.
    row["lower"] = untested == UntestedLimit::kLower ? nlohmann::ordered_json(nullptr) : jsonNumber(c.lower);
    row["upper"] = untested == UntestedLimit::kUpper ? nlohmann::ordered_json(nullptr) : jsonNumber(c.upper);
    row["pAdjusted"] = jsonNumber(c.pAdjusted);
    row["selected"] = c.selected;
    rows.push_back(row);
  }
  out["comparisons"] = rows;
  // With the insert-and-absorb display chosen, the library's runs display and its conflicts go
  // under "runsDisplay". Otherwise the conflicts, if any, sit beside the shown display.
  if (const auto choice = chooseLetters(run)) {
    const LetterDisplay& shown = choice->display;
    out["letters"] = {{"order", shown.order}, {"lines", shown.lines}, {"columns", shown.columns}};
    nlohmann::ordered_json conflicts = nlohmann::ordered_json::array();
    for (const auto& c : run.letters->conflicts)
      conflicts.push_back({{"means", {c.first, c.second}}, {"pAdjusted", jsonNumber(c.pAdjusted)}});
    if (choice->absorbed) {
      // The library's runs display joined significant pairs: it is kept beside the one shown.
      out["letters"]["display"] = "insert-and-absorb";
      out["letters"]["runsDisplay"] = {
          {"lines", run.letters->lines}, {"columns", run.letters->columns}, {"conflicts", conflicts}};
    } else if (!conflicts.empty()) {
      out["letters"]["conflicts"] = conflicts;
    }
  }
  if (run.stepDown) {
    const StepDownSummary& stepDown = *run.stepDown;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (std::size_t s = 0; s < stepDown.steps.size(); ++s) {
      const StepDownStep& step = stepDown.steps[s];
      nlohmann::ordered_json entry;
      entry["step"] = s;
      entry["index"] = step.comparison;
      // The comparison named as the "comparisons" rows name it.
      if (step.comparison >= 0 && static_cast<std::size_t>(step.comparison) < run.comparisons.size()) {
        const ComparisonRow& row = run.comparisons[static_cast<std::size_t>(step.comparison)];
        entry["means"] = row.means;
        if (!run.labels.empty()) {
          nlohmann::ordered_json names = nlohmann::ordered_json::array();
          for (int m : row.means) {
            if (m >= 0 && static_cast<std::size_t>(m) < run.labels.size()) names.push_back(run.labels[m]);
          }
          entry["labels"] = names;
        }
      }
      entry["setSizes"] = step.setSizes;
      steps.push_back(entry);
    }
    out["stepDown"] = {{"mode", stepDownModeName(stepDown)},
                       {"positions", stepDown.positions},
                       {"status", stepDownStatusWord(stepDown)},
                       {"steps", steps}};
  }
  if (run.simulation) {
    const SimulationSummary& simulation = *run.simulation;
    out["simulation"] = {{"sampleSize", jsonNumber(simulation.sampleSize)},
                         {"totalSamples", jsonNumber(simulation.totalSamples)},
                         {"accuracy", jsonNumber(simulation.accuracy)},
                         {"criticalValue", jsonNumber(simulation.criticalValue)},
                         {"seed", simulation.seed}};
  }
  out["comparisonType"] = comparisonTypeName(run.requestType);
  out["method"] = methodName(run.method);
  out["sidedness"] = std::string(1, run.sidedness);
  out["alpha"] = jsonNumber(run.alpha);
  out["df"] = jsonNumber(run.df);  // null: infinite
  out["maxSeverity"] = run.maxSeverity;
  nlohmann::ordered_json journal = nlohmann::ordered_json::array();
  for (const auto& line : run.journal) journal.push_back({{"severity", line.severity}, {"text", line.text}});
  out["journal"] = journal;
  return out;
}

std::vector<std::string> compactLetters(const LetterDisplay& letters) {
  const std::size_t k = letters.order.size();
  std::vector<std::string> perMean;
  const bool withConnectors = k > 1 && letters.lines.size() == 2 * k - 1;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t line = withConnectors ? 2 * i : i;
    perMean.push_back(line < letters.lines.size() ? letters.lines[line] : std::string());
  }
  std::size_t width = 0;
  for (const auto& s : perMean) width = std::max(width, s.size());
  // The columns some mean uses, ordered by the first mean that uses them, so the letters read
  // A, B, C from left to right and top to bottom.
  std::vector<std::pair<std::size_t, std::size_t>> firstUse;  // (first mean, column)
  // A column holding only blanks is never recorded, so it is dropped from the result.
  for (std::size_t c = 0; c < width; ++c) {
    for (std::size_t i = 0; i < perMean.size(); ++i) {
      if (c < perMean[i].size() && perMean[i][c] != ' ') {
        firstUse.emplace_back(i, c);
        break;
      }
    }
  }
  // Pairs sort by first mean, then by column. For example, with lines "  x" and "xy ", the order
  // of columns is 2, 0, 1, and the means read "x    " and "  x y".
  std::sort(firstUse.begin(), firstUse.end());
  std::vector<std::size_t> used;
  for (const auto& [mean, column] : firstUse) used.push_back(column);
  std::vector<std::string> out;
  for (const auto& s : perMean) {
    std::string text;
    for (std::size_t u = 0; u < used.size(); ++u) {
      if (u > 0) text += ' ';
      // Characters are copied as they stand, not renamed, with one blank between columns. A line
      // shorter than a used column gives a blank there.
      text += used[u] < s.size() ? s[used[u]] : ' ';
    }
    out.push_back(text);
  }
  return out;
}

void addOneWayJson(nlohmann::ordered_json& out, const OneWaySummary& summary) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& g : summary.groups) {
    groups.push_back({{"label", g.label}, {"n", g.n}, {"mean", jsonNumber(g.mean)}});
  }
  out["groups"] = groups;
  out["mse"] = jsonNumber(summary.mse);
  // dfError is written as an integer, so an error df of 12 prints as 12, not 12.0.
  out["dfError"] = static_cast<long>(summary.dfError);  // N - k, a whole number
  out["observations"] = summary.observations;
  out["skippedRows"] = {{"emptyResponse", summary.skippedEmptyResponse}, {"emptyGroup", summary.skippedEmptyGroup}};
  if (!summary.groupsWithoutData.empty()) out["groupsWithoutData"] = summary.groupsWithoutData;
}

void printOneWayTable(std::ostream& out, const OneWaySummary& summary, const std::string& response,
                      const std::string& group, bool wide, int digits) {
  std::vector<std::vector<std::string>> table;
  table.push_back({group, "N", "Mean"});
  std::vector<double> means;
  for (const auto& g : summary.groups) means.push_back(g.mean);
  // Group means get one digit more than the report's setting.
  const auto meanText = formatColumn(means, digits + 1);
  for (std::size_t i = 0; i < summary.groups.size(); ++i) {
    table.push_back({printable(summary.groups[i].label), std::to_string(summary.groups[i].n), meanText[i]});
  }
  out << "Response " << response << " by " << group << ": " << summary.observations << " observations in "
      << summary.groups.size() << " groups\n\n";
  printTable(out, table, "  ");
  out << "\nError mean square " << formatReadable(summary.mse, 7) << " on " << formatReadable(summary.dfError)
      << " degrees of freedom (root MSE " << formatReadable(std::sqrt(summary.mse), 6) << ")\n";
  // For example, 1 gives "1 row" and 3 gives "3 rows".
  auto plural = [](long n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
  if (summary.skippedEmptyResponse > 0) {
    // With wide data, a skipped value is a cell of some group's column rather than a row, so the
    // note counts cells.
    out << "Note: " << (wide ? plural(summary.skippedEmptyResponse, "missing cell") + " (empty or a missing-value code)"
                             : plural(summary.skippedEmptyResponse, "row") + " with a missing " + printable(response) +
                                   " (empty or a missing-value code)")
        << " skipped\n";
  }
  if (summary.skippedEmptyGroup > 0) {
    out << "Note: " << plural(summary.skippedEmptyGroup, "row") << " with a missing " << printable(group) << " skipped\n";
  }
  if (!summary.groupsWithoutData.empty()) {
    std::string names;
    for (const auto& name : summary.groupsWithoutData) names += (names.empty() ? "" : ", ") + printable(name);
    out << "Note: columns without data left out: " << names << "\n";
  }
  out << "\n";
}

void printTextReport(std::ostream& out, const RunResult& run, const TextReportContext& context) {
  // Sections print in a fixed order: title, comparison type, method, step-down lines, critical
  // value, limits heading, table, letter display and journal notes.
  const std::int32_t type = reportedType(run);
  // The unadjusted t method tests each comparison alone: nothing it prints is simultaneous.
  const bool adjusted = context.method != zu::kMethodUnadjusted;
  const bool versusControl =
      type == zu::kTypeControl || type == zu::kTypeControlUpper || type == zu::kTypeControlLower;
  std::string control = "?";
  // The control's label comes from the second mean of the first comparison. Without such a row,
  // "?" is shown.
  if (versusControl && !run.comparisons.empty() && run.comparisons[0].means.size() == 2) {
    control = label(context, run.comparisons[0].means[1]);
  }
  if (!context.title.empty()) out << context.title << "\n";
  out << "Comparisons: " << typeDescription(type, control) << "\n";
  out << "Method: " << runMethodDescription(run, type, context.method)
      << (context.preciseCritical ? ", critical value refined (precise)" : "") << ", alpha = " << formatReadable(context.alpha)
      << ", error df = " << (zu::isMissing(context.df) ? std::string("infinite") : formatReadable(context.df)) << "\n";
  for (const std::string& line : stepDownLines(run)) out << line << "\n";
  // With one critical value per comparison, no single value or studentized-range equivalent is
  // printed.
  if (!run.comparisonCriticalValues.empty()) {
    out << "Critical values: one per comparison (see the limits)\n";
  } else {
    out << "Critical value: " << formatReadable(run.criticalValue, context.digits);
    if (run.simulation) out << " (simulated)";
    // The studentized range is the t-scale value times sqrt(2).
    if (type == zu::kTypeAllPairs && context.method == zu::kMethodExact && !std::isnan(run.criticalValue)) {
      // For example, a t-scale value of 2.5 is shown with the studentized range 3.536 (2.5 ×
      // 1.4142).
      out << " (studentized range " << formatReadable(run.criticalValue * std::sqrt(2.0), context.digits) << ")";
    }
    out << "\n";
  }
  // One-sided forms show only the tested side.
  const UntestedLimit untested = untestedLimit(run);
  const bool oneSided = untested != UntestedLimit::kNone;
  // For example, alpha 0.05 gives "95% confidence limits".
  const std::string level = formatReadable(100 * (1 - context.alpha)) + "% confidence limits";
  const bool stepDown = stepDownApplied(run);
  if (adjusted && stepDown) {
    // The step-down p-values have no matching intervals: the limits stay the single-step ones.
    out << "Limits: single-step simultaneous " << (oneSided ? "one-sided " : "") << level
        << "; Adj P: step-down adjusted p-values\n\n";
  } else if (adjusted) {
    out << "Limits: simultaneous " << (oneSided ? "one-sided " : "") << level << "; Adj P: adjusted p-values\n\n";
  } else if (stepDown) {
    out << "Limits: " << (oneSided ? "one-sided " : "") << level
        << " of each comparison alone; P: step-down p-values (the largest p-value of each comparison alone over"
           " its step and the earlier ones; no adjustment for multiplicity)\n\n";
  } else {
    out << "Limits: " << (oneSided ? "one-sided " : "") << level
        << " of each comparison alone; P: p-values of each comparison alone (no adjustment for multiplicity)\n\n";
  }
  const bool showUpperOnly = untested == UntestedLimit::kLower;
  const bool showLowerOnly = untested == UntestedLimit::kUpper;

  // Each column of numbers with one number of decimals, chosen from its values.
  std::vector<double> estimate, stderror, t, lower, upper;
  for (const auto& c : run.comparisons) {
    estimate.push_back(c.estimate);
    stderror.push_back(c.stderror);
    t.push_back(c.t);
    // The untested side is replaced by an infinite value, so that side of the column shows
    // formatColumn's form of infinity. A row whose tested limit is NaN keeps its own value.
    lower.push_back(showUpperOnly && !std::isnan(c.upper) ? -HUGE_VAL : c.lower);
    upper.push_back(showLowerOnly && !std::isnan(c.lower) ? HUGE_VAL : c.upper);
  }
  const int digits = context.digits;
  // The t column gets two fewer digits than the others, but at least one: for example, 4 digits
  // give 2.
  const auto estimateText = formatColumn(estimate, digits), stderrorText = formatColumn(stderror, digits),
             tText = formatColumn(t, std::max(1, digits - 2)), lowerText = formatColumn(lower, digits),
             upperText = formatColumn(upper, digits);
  std::vector<std::vector<std::string>> table;
  table.push_back({"Comparison", "Estimate", "Std Error", "t Value", "Lower", "Upper", adjusted ? "Adj P" : "P"});
  for (std::size_t i = 0; i < run.comparisons.size(); ++i) {
    const auto& c = run.comparisons[i];
    table.push_back({comparisonName(context, type, c), estimateText[i], stderrorText[i], tText[i], lowerText[i],
                     upperText[i], formatPValue(c.pAdjusted)});
  }
  printTable(out, table);
  // Only the header row was printed, so this line says why the table is empty.
  if (run.comparisons.empty()) out << "(no comparisons)\n";

  if (const auto choice = chooseLetters(run)) {
    const LetterDisplay& shown = choice->display;
    std::vector<std::string> qualifiers;
    // Qualifiers join inside one parenthesis with semicolons: "(a; b)".
    if (!adjusted) qualifiers.push_back("each comparison tested alone, no adjustment");
    if (versusControl) qualifiers.push_back("only comparisons with the control were made");
    if (type == zu::kTypeMeanDeviation) qualifiers.push_back("from the comparisons with the average");
    out << "\nMeans with the same letter are not significantly different";
    for (std::size_t i = 0; i < qualifiers.size(); ++i) out << (i == 0 ? " (" : "; ") << qualifiers[i];
    out << (qualifiers.empty() ? "" : ")") << ".\n";
    if (const std::string which = letterChoiceLine(*choice); !which.empty()) out << which << ".\n";
    const auto letters = compactLetters(shown);
    std::vector<double> means;
    for (const int mean : shown.order) {
      const bool known = mean >= 0 && static_cast<std::size_t>(mean) < context.estimates.size();
      // A mean outside the estimates gets NaN here, and its cell is left empty below.
      means.push_back(known ? context.estimates[mean] : std::nan(""));
    }
    const auto meanText = formatColumn(means, digits + 1);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < shown.order.size(); ++i) {
      const int mean = shown.order[i];
      const bool known = mean >= 0 && static_cast<std::size_t>(mean) < context.estimates.size();
      rows.push_back({label(context, mean), known ? meanText[i] : "", letters[i]});
    }
    // Labels left-aligned, means right-aligned, letters left-aligned under one another.
    std::size_t width = 0, valueWidth = 0;
    for (const auto& r : rows) {
      width = std::max(width, displayWidth(r[0]));
      valueWidth = std::max(valueWidth, displayWidth(r[1]));
    }
    for (const auto& r : rows) {
      std::string line = "  " + padRight(r[0], width) + (valueWidth > 0 ? "  " + padLeft(r[1], valueWidth) : "") + "  " + r[2];
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << "\n";
    }
    // The note is printed only when the runs display is shown and it joins a significant pair.
    const std::string conflicts = shownLetterConflictText(run, context.labels);
    if (!conflicts.empty()) {
      out << "Note: the display joins means that differ significantly: " << conflicts
          << ". With unequal standard errors, groups drawn as runs of sorted means cannot show every difference.\n";
    }
  }

  bool heading = false;
  for (const auto& line : run.journal) {
    // Severity below 2 is never printed. Severity 2 is a note, 3 a warning, and 4 and up an error,
    // with one blank line before the first.
    if (line.severity < 2) continue;
    if (!heading) {
      out << "\n";
      heading = true;
    }
    out << (line.severity >= 4 ? "ERROR: " : line.severity == 3 ? "WARNING: " : "NOTE: ") << line.text << "\n";
  }
}

namespace {

std::string csvField(const std::string& text) {
  // Fields are quoted for a comma, quote, CR or LF, or for a leading or trailing blank or tab, so
  // readers that trim fields keep them. Inner quotes are doubled: a"b becomes "a""b".
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                                        text.back() == '\t'));
  if (!quote) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string csvNumber(double value) {
  if (std::isnan(value)) {
    const nlohmann::ordered_json j = jsonNumber(value);
    // A NaN that jsonNumber renders as a string keeps that text; any other NaN or infinity leaves
    // the field empty.
    return j.is_string() ? j.get<std::string>() : "";
  }
  if (std::isinf(value)) return "";
  // -0.0 is written as 0.
  return shortest(value == 0 ? 0.0 : value);
}

}  // namespace

TextReportContext reportContextFor(const RequestData& data, int digits) {
  // Only labels, alpha, df, method and digits are filled. The title, estimates and the precise
  // flag keep their defaults.
  TextReportContext context;
  context.labels = data.labels;
  context.alpha = data.raw.alpha;
  context.df = data.raw.df;
  context.method = data.raw.method;
  context.digits = digits;
  return context;
}

std::string reportMethodName(const RunResult& run, const TextReportContext& context) {
  std::string name = runMethodDescription(run, reportedType(run), context.method);
  // Mode 1 is named plain, and every other mode logically constrained.
  if (stepDownApplied(run)) name += run.stepDown->mode == 1 ? ", plain step-down" : ", logically constrained step-down";
  if (context.preciseCritical) name += ", critical value refined (precise)";
  return name;
}

std::string reportComparisonName(const RunResult& run, const TextReportContext& context, const ComparisonRow& row) {
  return comparisonName(context, reportedType(run), row);
}

void printComparisonsCsv(std::ostream& out, const RunResult& run, const TextReportContext& context) {
  const std::int32_t type = reportedType(run);
  const UntestedLimit untested = untestedLimit(run);
  auto name = [&](int mean) {
    return mean >= 0 && static_cast<std::size_t>(mean) < context.labels.size() ? context.labels[mean] : std::to_string(mean);
  };
  // The last column is named p for the unadjusted method and pAdjusted for all others.
  out << "comparison,first,second,estimate,stderr,t,lower,upper," << (context.method == zu::kMethodUnadjusted ? "p" : "pAdjusted")
      << "\n";
  for (const auto& c : run.comparisons) {
    // This name stands only for a row without means, where the comparison index is used.
    std::string text = comparisonName(context, type, c);
    // The name as given, not with the escapes the text report uses.
    if (!c.means.empty()) {
      text = name(c.means[0]);
      if (c.means.size() == 2) text += " - " + name(c.means[1]);
      else if (type == zu::kTypeMeanDeviation) text += " - average";
    }
    out << csvField(text) << "," << (c.means.empty() ? "" : csvField(name(c.means[0]))) << ","
        << (c.means.size() == 2 ? csvField(name(c.means[1])) : "") << "," << csvNumber(c.estimate) << ","
        << csvNumber(c.stderror) << "," << csvNumber(c.t) << ","
        << (untested == UntestedLimit::kLower ? "" : csvNumber(c.lower)) << ","
        << (untested == UntestedLimit::kUpper ? "" : csvNumber(c.upper)) << "," << csvNumber(c.pAdjusted) << "\n";
  }
}

std::string shownLetterConflictText(const RunResult& run, const std::vector<std::string>& labels) {
  // The insert-and-absorb display shown instead of the runs display joins no significant pair.
  if (!run.letters || run.letters->conflicts.empty() || chooseLetters(run)->absorbed) return {};
  return letterConflictText(run, labels);
}

std::string letterConflictText(const RunResult& run, const std::vector<std::string>& labels) {
  if (!run.letters) return {};
  // A context holding only the labels is enough for label().
  TextReportContext context;
  context.labels = labels;
  // With hundreds of means the pairs run into the thousands: the count and the first few.
  constexpr std::size_t kShown = 5;
  const auto& conflicts = run.letters->conflicts;
  std::string text;
  // For example, 8 conflicts print as "8 pairs, the first 5: …, and 3 more".
  if (conflicts.size() > kShown) text = std::to_string(conflicts.size()) + " pairs, the first " + std::to_string(kShown) + ": ";
  for (std::size_t i = 0; i < conflicts.size() && i < kShown; ++i) {
    const auto& c = conflicts[i];
    if (i > 0) text += ", ";
    text += label(context, c.first) + " and " + label(context, c.second) + " (" +
            (run.method == zu::kMethodUnadjusted ? "p " : "adjusted p ") + formatPValue(c.pAdjusted) + ")";
  }
  if (conflicts.size() > kShown) text += ", and " + std::to_string(conflicts.size() - kShown) + " more (all under \"conflicts\" with --json)";
  return text;
}

std::string withoutLimitsWarning(const RunResult& run, double alpha) {
  std::size_t count = 0;
  for (const auto& row : run.comparisons) {
    // Only rows with a standard error and a p-value count, so untested rows are not blamed on the
    // critical value.
    const bool tested = !zu::isMissingOrNan(row.stderror) && !zu::isMissingOrNan(row.pAdjusted);
    if (tested && (zu::isMissingOrNan(row.lower) || zu::isMissingOrNan(row.upper))) ++count;
  }
  if (count == 0) return "";
  return std::to_string(count) + " of " + std::to_string(run.comparisons.size()) +
         " comparisons have no confidence limits: no critical value could be computed at alpha = " + shortest(alpha);
}

}  // namespace zucli

namespace zucli {
namespace {

// The comparisons of a group, by name: the first five, then how many more.
std::string nameList(const RunResult& run, const TextReportContext& context, const std::vector<std::size_t>& rows) {
  constexpr std::size_t kShown = 5;
  const std::int32_t type = reportedType(run);
  std::string text;
  // The five names come from the first five entries of rows, in the order given.
  for (std::size_t i = 0; i < rows.size() && i < kShown; ++i) {
    text += (i ? ", " : "") + comparisonName(context, type, run.comparisons[rows[i]]);
  }
  if (rows.size() > kShown) text += ", and " + std::to_string(rows.size() - kShown) + " more";
  return text;
}

// The degrees of freedom a comparison's probability is evaluated with: its comparisonDf entry when
// that is positive, the request's df when the entry is zero or negative (or there is none), and
// infinite (missing) when the entry is missing.
struct ComparisonDf {
  double value;
  bool fromComparisonDf;
};
ComparisonDf degreesOfFreedomOf(const RequestData& data, int index) {
  // For example, entries {5, 0, missing} give 5 for index 0, the request's df for index 1, and
  // missing (infinite) for index 2, the latter two from the entries themselves.
  if (!data.comparisonDf.empty() && index >= 0 && static_cast<std::size_t>(index) < data.comparisonDf.size()) {
    const double entry = data.comparisonDf[static_cast<std::size_t>(index)];
    if (zu::isMissingOrNan(entry)) return {entry, true};
    // isgreater is a quiet comparison and is false for NaN.
    if (std::isgreater(entry, 0.0)) return {entry, true};
  }
  return {data.raw.df, false};
}

bool zeroVariance(const RequestData& data, int mean) {
  if (mean < 0 || mean >= data.raw.k) return false;
  // A mean's variance is the diagonal entry (mean, mean) of the packed covariance. An index past
  // the stored entries counts as nonzero.
  const std::size_t at = zu::packedIndex(static_cast<std::size_t>(mean), static_cast<std::size_t>(mean));
  return at < data.covariance.size() && data.covariance[at] == 0.0;
}

}  // namespace

// Each comparison without a p-value goes to the first reason that fits: masked out, no standard
// error, zero standard error, no estimate, no t, fewer than one df, a zero-variance mean, or none
// known. Messages follow that order after the step-down ones.
std::vector<RunMessage> runMessages(const RunResult& run, const RequestData& data) {
  TextReportContext context;
  context.labels = data.labels;
  const std::string pName = pValueName(run.method);
  const std::string ofAll = " of " + std::to_string(run.comparisons.size()) + " comparisons ";
  auto count = [&](const std::vector<std::size_t>& rows) { return std::to_string(rows.size()) + ofAll; };

  std::vector<std::size_t> outside, noStandardError, zeroStandardError, noEstimate, noStatistic;
  // Comparisons with a statistic but no p-value, by what the request says about them.
  std::vector<std::size_t> fewDf, fewComparisonDf, withZeroVariance, unexplained;
  std::vector<int> zeroVarianceMeans;
  bool limitsMissing = false;
  for (std::size_t i = 0; i < run.comparisons.size(); ++i) {
    const ComparisonRow& row = run.comparisons[i];
    // The mask is indexed by the comparison's own index, not its position in the rows.
    const auto c = static_cast<std::size_t>(row.index);
    // The module reads a nonzero mask entry as "not selected".
    if (!row.selected && c < data.comparisonMask.size() && data.comparisonMask[c] != 0) {
      outside.push_back(i);
      continue;
    }
    // A comparison with a p-value is not listed. It only records whether some tested comparison
    // lacks a limit.
    if (!zu::isMissingOrNan(row.pAdjusted)) {
      limitsMissing = limitsMissing || zu::isMissingOrNan(row.lower) || zu::isMissingOrNan(row.upper);
      continue;
    }
    if (zu::isMissingOrNan(row.stderror)) {
      noStandardError.push_back(i);
    } else if (row.stderror == 0.0) {
      zeroStandardError.push_back(i);
    } else if (zu::isMissingOrNan(row.estimate)) {
      noEstimate.push_back(i);
    } else if (std::isnan(row.t) && !jsonNumber(row.t).is_string()) {
      noStatistic.push_back(i);
    } else {
      // Every mean of the row is checked, so all zero-variance means are named even when the df
      // explains the failure.
      const ComparisonDf df = degreesOfFreedomOf(data, row.index);
      bool zero = false;
      for (int m : row.means) {
        if (!zeroVariance(data, m)) continue;
        zero = true;
        if (std::find(zeroVarianceMeans.begin(), zeroVarianceMeans.end(), m) == zeroVarianceMeans.end()) {
          zeroVarianceMeans.push_back(m);
        }
      }
      // A missing df is infinite and never too few. isless is quiet and false for NaN.
      if (!zu::isMissingOrNan(df.value) && std::isless(df.value, 1.0)) {
        (df.fromComparisonDf ? fewComparisonDf : fewDf).push_back(i);
      } else if (zero) {
        withZeroVariance.push_back(i);
      } else {
        unexplained.push_back(i);
      }
    }
  }

  std::vector<RunMessage> out;
  // Each message is flattened to one line, since the journal and labels may hold line breaks.
  auto add = [&](bool warning, std::string text) { out.push_back({warning, singleLine(std::move(text))}); };
  if (run.stepDown) {
    const std::string word = stepDownStatusWord(*run.stepDown);
    if (word == "not available") add(true, run.stepDown->recordPresent ? kStepDownNotAvailable : kStepDownNotRun);
    if (word == "time limit") add(true, run.stepDown->timeLimitElapsed ? kStepDownTimeLimit : kStepDownSetBudget);
    if (setLimitUncompleted(run)) add(true, kStepDownUncontrolled);
  }
  if (!outside.empty()) {
    add(false, count(outside) + "are outside the family that comparisonMask selects (a nonzero entry): " +
                   nameList(run, context, outside) + "; they are not tested and have no results");
  }
  if (!noStandardError.empty()) {
    // Estimability is mentioned only when coefficients came with estimability data, because only
    // then can a comparison fail that way.
    const bool estimability = data.hasCoefficients && (!data.coefEstimabilityFlat.empty() || !data.coefEstimabilityRows.empty());
    add(true, count(noStandardError) + (estimability ? "are not estimable or have" : "have") +
                  " no usable standard error (a variance that is missing, zero or negative, or a covariance that is"
                  " not positive definite): " +
                  nameList(run, context, noStandardError) + "; they have no limits and no " + pName);
  }
  if (!zeroStandardError.empty()) {
    // A zero scale explains a zero standard error directly; otherwise the product is taken to have
    // underflowed.
    const bool scaleZero = data.raw.scale == 0.0;
    add(true, count(zeroStandardError) + "have a standard error of zero (" +
                  (scaleZero ? std::string("scale is 0") : std::string("it underflows")) +
                  "): " + nameList(run, context, zeroStandardError) +
                  "; their t is infinite (I, M) or undefined and they have no " + pName);
  }
  if (!noEstimate.empty()) {
    add(true, count(noEstimate) + "have no estimate (a mean's estimate is missing): " +
                  nameList(run, context, noEstimate) + "; they are not tested");
  }
  if (!noStatistic.empty()) {
    add(true, count(noStatistic) + "have an estimate and a standard error but no t statistic: " +
                  nameList(run, context, noStatistic) + "; they have no " + pName);
  }
  // "have a t statistic but no p-value [and no limits]: ... could not be evaluated"
  auto noProbability = [&](const std::vector<std::size_t>& rows) {
    const bool noLimits = std::any_of(rows.begin(), rows.end(), [&](std::size_t i) {
      return zu::isMissingOrNan(run.comparisons[i].lower) || zu::isMissingOrNan(run.comparisons[i].upper);
    });
    return count(rows) + "have a t statistic but no " + pName + (noLimits ? " and no limits" : "") +
           ": the distribution of the " + methodName(run.method) + " method could not be evaluated";
  };
  if (!fewDf.empty()) {
    add(true, noProbability(fewDf) + " with fewer than one degree of freedom (df " + shortest(data.raw.df) +
                  "): " + nameList(run, context, fewDf));
  }
  if (!fewComparisonDf.empty()) {
    add(true, noProbability(fewComparisonDf) +
                  " with fewer than one degree of freedom (their comparisonDf entries): " +
                  nameList(run, context, fewComparisonDf));
  }
  if (!withZeroVariance.empty()) {
    std::string means;
    for (std::size_t i = 0; i < zeroVarianceMeans.size(); ++i) means += (i ? ", " : "") + label(context, zeroVarianceMeans[i]);
    add(true, noProbability(withZeroVariance) + " for a family with means of zero variance (" + means +
                  "): " + nameList(run, context, withZeroVariance));
  }
  // Step-down adjusts a complete family only: with a comparison left out by the mask or without a
  // statistic the library gives no step-down p-value at all.
  const std::size_t incomplete = outside.size() + noStandardError.size() + zeroStandardError.size() + noEstimate.size() +
                                 noStatistic.size();
  // When step-down was applied to an incomplete family, a missing p-value is put down to that
  // rather than to the distribution.
  if (!unexplained.empty() && stepDownApplied(run) && incomplete > 0) {
    add(true, count(unexplained) + "have a t statistic but no " + pName +
                  ": step-down adjusts only a complete family, and " + std::to_string(incomplete) +
                  " of the comparisons are left out by comparisonMask or have no statistic: " +
                  nameList(run, context, unexplained));
  } else if (!unexplained.empty()) {
    add(true, noProbability(unexplained) + ": " + nameList(run, context, unexplained));
  }
  if (limitsMissing) {
    if (const std::string warning = withoutLimitsWarning(run, data.raw.alpha); !warning.empty()) add(true, warning);
  }
  // The module's own account of what failed, as it wrote it.
  const bool anyWarning = std::any_of(out.begin(), out.end(), [](const RunMessage& m) { return m.warning; });
  // The journal is echoed as notes only when some warning was added, so a clean run stays quiet.
  if (anyWarning) {
    for (const auto& line : run.journal) {
      if (line.severity >= 2) add(false, "the library reports: " + line.text);
    }
  }
  return out;
}

int finishInterrupted(std::ostream& err, const std::string& command) {
  err << "zuvarta " << command << ": interrupted: the simulation was stopped before it finished; no result\n";
  // 130 lets a shell see the run as stopped by SIGINT.
  return kInterruptedExit;
}

std::string runFailureText(const RunResult& run) {
  std::ostringstream message;
  // The status is shown in hexadecimal. The first journal line of severity 4 or more, if any, is
  // appended as the reason.
  message << run.failedOperation << " failed (status 0x" << std::hex << run.status << std::dec << ")";
  for (const auto& line : run.journal) {
    if (line.severity >= 4) {
      message << ": " << line.text;
      break;
    }
  }
  return message.str();
}

int finishRun(std::ostream& err, const std::string& command, const RunResult& run, const RequestData& data) {
  const std::string prefix = "zuvarta " + command + ": ";
  // A failed run prints only its one failure line and exits with 1. The warnings below are for
  // runs that finished.
  if (run.status != 0) {
    err << singleLine(prefix + runFailureText(run)) << "\n";
    return 1;
  }
  for (const RunMessage& m : runMessages(run, data)) err << prefix << (m.warning ? "warning: " : "note: ") << m.text << "\n";
  // The shared-letter warning comes after the classified messages.
  if (const std::string conflicts = shownLetterConflictText(run, data.labels); !conflicts.empty()) {
    err << singleLine(prefix + "warning: the letter display gives a shared letter to means that differ significantly: " +
                      conflicts)
        << "\n";
  }
  return 0;
}

}  // namespace zucli
