#include "cli/oneway_summary.h"

#include <cmath>
#include <map>
#include <set>

#include "cli/number_format.h"
#include "cli/request_json.h"
#include "zuvarta/common.h"

namespace zucli {
namespace {

std::string trimmed(const std::string& s) {
  const std::size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  const std::size_t end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

bool isMissing(const std::string& cell, const CellReading& reading) {
  const std::string t = trimmed(cell);
  if (t.empty()) return true;
  for (const auto& code : reading.missingCodes) {
    if (t == code) return true;
  }
  return false;
}

// A cell as a number: a period as the decimal mark, or with decimalComma a comma instead (never
// both, and never a second comma: neither a thousands separator nor a list is a number).
std::optional<double> cellNumber(const std::string& cell, const CellReading& reading) {
  if (!reading.decimalComma || cell.find(',') == std::string::npos) return parseNumber(cell);
  if (cell.find('.') != std::string::npos || cell.find(',') != cell.rfind(',')) return std::nullopt;
  std::string text = cell;
  text[text.find(',')] = '.';
  return parseNumber(text);
}

std::string shownCell(const std::string& cell) {
  std::string shown = cell.size() > 40 ? cell.substr(0, 40) + "..." : cell;
  for (char& c : shown) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return shown;
}

CsvError notANumber(int line, const std::string& column, const std::string& cell, const CellReading& reading) {
  return CsvError("line " + std::to_string(line) + ": column '" + column + "': '" + shownCell(cell) +
                  "' is not a finite number within the range of a double" +
                  (reading.decimalComma ? " (decimal mark '.' or ',')" : ""));
}

// Mean and within-group sum of squares in two passes (the deviations from the computed mean,
// which loses nothing to cancellation). A group whose values are all equal gets that value as its
// mean and exactly zero, so a constant group is recognised as constant despite the rounding of
// sum / n.
// Returns whether the group is constant.
bool groupMoments(const std::vector<double>& v, double& mean, double& ss) {
  bool constant = true;
  for (double x : v) constant = constant && x == v.front();
  if (constant) {
    mean = v.front();
    ss = 0;
    return true;
  }
  double sum = 0;
  for (double x : v) sum += x;
  mean = sum / static_cast<double>(v.size());
  ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  return false;
}

// The pooled summary of the groups' values (s.groups holds the labels, values their data).
// groupsName names the groups in messages ("column 'g'", "the columns").
void finishSummary(OneWaySummary& s, const std::vector<std::vector<double>>& values, const std::string& responseName,
                   const std::string& groupsName) {
  const std::string inColumn = responseName + ": ";
  if (s.groups.size() < 2) {
    throw CsvError(groupsName + " " + (groupsName.rfind("column", 0) == 0 ? "has " : "have ") +
                   std::to_string(s.groups.size()) + (s.groups.size() == 1 ? " group" : " groups") +
                   " with data; at least two are needed");
  }
  bool everyGroupConstant = true;
  for (std::size_t i = 0; i < s.groups.size(); ++i) {
    double mean = 0, ss = 0;
    everyGroupConstant = groupMoments(values[i], mean, ss) && everyGroupConstant;
    if (!std::isfinite(mean) || !std::isfinite(ss)) {
      throw CsvError(inColumn + "the values of group '" + s.groups[i].label + "' overflow a double");
    }
    s.groups[i].n = static_cast<long>(values[i].size());
    s.groups[i].mean = mean;
    s.sse += ss;
    s.observations += s.groups[i].n;
  }
  s.dfError = static_cast<double>(s.observations - static_cast<long>(s.groups.size()));
  if (s.dfError <= 0) {
    throw CsvError(inColumn + "no error degrees of freedom (" + std::to_string(s.observations) + " observations in " +
                   std::to_string(s.groups.size()) + " groups)");
  }
  s.mse = s.sse / s.dfError;
  if (!std::isfinite(s.sse)) throw CsvError(inColumn + "the error sum of squares overflows a double");
  if (!(s.mse > 0) && everyGroupConstant) {
    throw CsvError(inColumn + "the error mean square is zero (the values are constant within every group)");
  }
  // Spreads within groups of about 1e-162 or less leave squared deviations, or their share
  // mse / n_i, below the smallest double: the variance of a mean would read as zero and every
  // comparison would be left without a standard error.
  const std::string tooSmall = inColumn + "the error mean square is too small to represent as a double (the values "
                                          "vary within groups by about 1e-162 or less; rescale the response)";
  if (!(s.mse > 0)) throw CsvError(tooSmall);
  const std::size_t k = s.groups.size();
  // The packed covariance alone grows with k^2: refuse, naming k, before asking for more memory
  // than the machine has (the run's own estimate is checked once the request is built).
  const double packedBytes = static_cast<double>(k) * static_cast<double>(k + 1) / 2.0 * sizeof(double);
  if (packedBytes > static_cast<double>(availableMemoryBytes())) {
    throw CsvError(inColumn + std::to_string(k) + " groups: their covariance alone needs " +
                   std::to_string(static_cast<long long>(packedBytes / 1048576.0)) +
                   " MiB, more than the memory available");
  }
  s.covariancePacked.assign(k * (k + 1) / 2, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    const double variance = s.mse / static_cast<double>(s.groups[i].n);
    if (!(variance > 0)) throw CsvError(tooSmall);
    s.covariancePacked[zu::packedIndex(i, i)] = variance;
  }
}

}  // namespace

OneWaySummary summarizeOneWay(const CsvTable& table, const std::string& responseColumn,
                              const std::string& groupColumn, const CellReading& reading) {
  const std::size_t yColumn = table.column(responseColumn);
  const std::size_t gColumn = table.column(groupColumn);
  if (table.rows.empty()) throw CsvError("line 1 is the header and no data rows follow");
  OneWaySummary s;
  std::map<std::string, std::size_t> index;
  std::vector<std::vector<double>> values;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    const std::string& y = row[yColumn];
    if (isMissing(y, reading)) {
      ++s.skippedEmptyResponse;
      continue;
    }
    const std::string g = trimmed(row[gColumn]);
    if (isMissing(g, reading)) {
      ++s.skippedEmptyGroup;
      continue;
    }
    const auto value = cellNumber(y, reading);
    if (!value) throw notANumber(table.lineOfRow[r], responseColumn, y, reading);
    auto [it, inserted] = index.emplace(g, values.size());
    if (inserted) {
      values.emplace_back();
      s.groups.push_back(OneWayGroup{g, 0, 0});
    }
    values[it->second].push_back(*value);
  }
  finishSummary(s, values, "column '" + responseColumn + "'", "column '" + groupColumn + "'");
  return s;
}

OneWaySummary summarizeWide(const CsvTable& table, const CellReading& reading) {
  // R's write.csv writes the row names as a first column with an empty name.
  const std::size_t first = !table.header.empty() && table.header[0].empty() ? 1 : 0;
  std::set<std::string> seen;
  for (std::size_t c = first; c < table.header.size(); ++c) {
    if (table.header[c].empty()) {
      throw CsvError("line 1: column " + std::to_string(c + 1) + " has no name (each column is a group named by its header)");
    }
    if (!seen.insert(table.header[c]).second) {
      throw CsvError("line 1: column '" + table.header[c] + "' appears twice (each column is a group named by its header)");
    }
  }
  if (table.rows.empty()) throw CsvError("line 1 is the header and no data rows follow");
  OneWaySummary s;
  std::vector<std::vector<double>> values;
  for (std::size_t c = first; c < table.header.size(); ++c) {
    std::vector<double> column;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const std::string& cell = table.rows[r][c];
      if (isMissing(cell, reading)) {
        ++s.skippedEmptyResponse;
        continue;
      }
      const auto value = cellNumber(cell, reading);
      if (!value) throw notANumber(table.lineOfRow[r], table.header[c], cell, reading);
      column.push_back(*value);
    }
    if (column.empty()) {
      s.groupsWithoutData.push_back(table.header[c]);
      continue;
    }
    s.groups.push_back(OneWayGroup{table.header[c], 0, 0});
    values.push_back(std::move(column));
  }
  finishSummary(s, values, "the group columns", "the columns");
  return s;
}

}  // namespace zucli
