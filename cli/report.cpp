#include "cli/report.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "cli/number_format.h"
#include "cli/request_json.h"
#include "zuvarta/common.h"

namespace zucli {
namespace {

std::string label(const TextReportContext& context, int mean) {
  if (mean >= 0 && static_cast<std::size_t>(mean) < context.labels.size()) return context.labels[mean];
  return std::to_string(mean);
}

std::string padRight(const std::string& s, std::size_t width) {
  // Width counted in UTF-8 code points, so accented labels line up.
  std::size_t points = 0;
  for (unsigned char c : s) points += (c & 0xC0) != 0x80;
  return points >= width ? s : s + std::string(width - points, ' ');
}

std::string padLeft(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string methodDescription(std::int32_t type, std::int32_t method) {
  switch (method) {
    case zu::kMethodExact:
      switch (type) {
        case zu::kTypeAllPairs: return "exact (studentized range; Tukey-Kramer for unequal sizes)";
        case zu::kTypeMeanDeviation: return "exact (analysis-of-means maximum)";
        default: return "exact (many-to-one maximum)";
      }
    case zu::kMethodBonferroni: return "Bonferroni";
    case zu::kMethodSidak: return "Sidak";
    case zu::kMethodMaxModulus: return "studentized maximum modulus";
    case zu::kMethodScheffe: return "Scheffe";
    case zu::kMethodSimulation: return "simulation";
    default: return "unadjusted t";
  }
}

std::string typeDescription(std::int32_t type) {
  switch (type) {
    case zu::kTypeAllPairs: return "all pairwise comparisons";
    case zu::kTypeControl: return "comparisons with a control, two-sided";
    case zu::kTypeControlUpper: return "comparisons with a control, upper one-sided";
    case zu::kTypeControlLower: return "comparisons with a control, lower one-sided";
    case zu::kTypeMeanDeviation: return "analysis of means (each mean against the weighted average)";
    default: return "tests of single means";
  }
}

}  // namespace

std::string formatPValue(double p) {
  if (std::isnan(p)) return ".";
  if (p < 0.0001) return "<.0001";
  char text[16];
  std::snprintf(text, sizeof text, "%.4f", p);
  return text;
}

std::string formatReadable(double value, int digits) {
  if (std::isnan(value)) {
    const nlohmann::ordered_json j = jsonNumber(value);
    return j.is_string() ? j.get<std::string>() : ".";
  }
  if (value == 0) value = 0.0;
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

nlohmann::ordered_json runToJson(const RunResult& run) {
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
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& c : run.comparisons) {
    nlohmann::ordered_json row;
    row["index"] = c.index;
    row["means"] = c.means;
    row["estimate"] = jsonNumber(c.estimate);
    row["stderr"] = jsonNumber(c.stderror);
    row["t"] = jsonNumber(c.t);
    row["lower"] = jsonNumber(c.lower);
    row["upper"] = jsonNumber(c.upper);
    row["pAdjusted"] = jsonNumber(c.pAdjusted);
    row["selected"] = c.selected;
    rows.push_back(row);
  }
  out["comparisons"] = rows;
  if (run.letters) {
    out["letters"] = {{"order", run.letters->order}, {"lines", run.letters->lines}, {"columns", run.letters->columns}};
  }
  out["maxSeverity"] = run.maxSeverity;
  nlohmann::ordered_json journal = nlohmann::ordered_json::array();
  for (const auto& line : run.journal) journal.push_back({{"severity", line.severity}, {"text", line.text}});
  out["journal"] = journal;
  return out;
}

void printTextReport(std::ostream& out, const RunResult& run, const TextReportContext& context) {
  if (!context.title.empty()) out << context.title << "\n";
  out << "Comparisons: " << typeDescription(run.typeInUse == 0 ? zu::kTypeAllPairs : run.typeInUse) << "\n";
  out << "Method: " << methodDescription(run.typeInUse, context.method) << ", alpha = " << formatReadable(context.alpha)
      << ", error df = " << (zu::isMissing(context.df) ? std::string("infinite") : formatReadable(context.df)) << "\n";
  if (!run.comparisonCriticalValues.empty()) {
    out << "Critical values: one per comparison (see the limits)\n";
  } else {
    out << "Critical value: " << formatReadable(run.criticalValue) << "\n";
  }
  out << "\n";

  // One-sided forms show only the tested side.
  const bool showUpperOnly =
      run.typeInUse == zu::kTypeControlLower || (run.typeInUse == zu::kTypeSingleMean && run.sidedness == 'U');
  const bool showLowerOnly =
      run.typeInUse == zu::kTypeControlUpper || (run.typeInUse == zu::kTypeSingleMean && run.sidedness == 'L');

  std::vector<std::vector<std::string>> table;
  table.push_back({"Comparison", "Estimate", "Std Error", "t Value", "Lower", "Upper", "Adj P"});
  for (const auto& c : run.comparisons) {
    std::string name = label(context, c.means[0]);
    if (c.means.size() == 2) {
      name += " - " + label(context, c.means[1]);
    } else if (run.typeInUse == zu::kTypeMeanDeviation) {
      name += " - average";
    }
    std::string lower = formatReadable(c.lower), upper = formatReadable(c.upper);
    if (showLowerOnly && !std::isnan(c.lower)) upper = "+inf";
    if (showUpperOnly && !std::isnan(c.upper)) lower = "-inf";
    table.push_back({name, formatReadable(c.estimate), formatReadable(c.stderror), formatReadable(c.t, 4), lower, upper,
                     formatPValue(c.pAdjusted)});
  }
  std::vector<std::size_t> widths(table[0].size(), 0);
  for (const auto& row : table) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::size_t points = 0;
      for (unsigned char ch : row[i]) points += (ch & 0xC0) != 0x80;
      widths[i] = std::max(widths[i], points);
    }
  }
  for (const auto& row : table) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out << (i == 0 ? padRight(row[i], widths[i]) : "  " + padLeft(row[i], widths[i]));
    }
    out << "\n";
  }
  if (run.comparisons.empty()) out << "(no comparisons)\n";

  if (run.letters) {
    out << "\nMeans with the same letter are not significantly different.\n";
    std::size_t width = 5;
    for (int m : run.letters->order) width = std::max(width, label(context, m).size());
    for (std::size_t i = 0; i < run.letters->order.size() && i < run.letters->lines.size(); ++i) {
      out << "  " << padRight(label(context, run.letters->order[i]), width) << "  " << run.letters->lines[i] << "\n";
    }
  }

  bool heading = false;
  for (const auto& line : run.journal) {
    if (line.severity < 2) continue;
    if (!heading) {
      out << "\n";
      heading = true;
    }
    out << (line.severity >= 4 ? "ERROR: " : line.severity == 3 ? "WARNING: " : "NOTE: ") << line.text << "\n";
  }
}

}  // namespace zucli
