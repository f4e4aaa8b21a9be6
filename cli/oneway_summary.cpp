#include "cli/oneway_summary.h"

#include <cmath>
#include <map>

#include "cli/number_format.h"
#include "zuvarta/common.h"

namespace zucli {

OneWaySummary summarizeOneWay(const CsvTable& table, const std::string& responseColumn,
                              const std::string& groupColumn) {
  const std::size_t yColumn = table.column(responseColumn);
  const std::size_t gColumn = table.column(groupColumn);
  OneWaySummary s;
  std::map<std::string, std::size_t> index;
  std::vector<std::vector<double>> values;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    std::string y = row[yColumn];
    const std::string& g = row[gColumn];
    if (y.find_first_not_of(" \t") == std::string::npos) {
      ++s.skippedEmptyResponse;
      continue;
    }
    if (g.empty()) {
      ++s.skippedEmptyGroup;
      continue;
    }
    const auto value = parseNumber(y);
    if (!value) {
      throw CsvError("line " + std::to_string(table.lineOfRow[r]) + ": column '" + responseColumn + "': '" + y +
                     "' is not a finite number");
    }
    auto [it, inserted] = index.emplace(g, values.size());
    if (inserted) {
      values.emplace_back();
      s.groups.push_back(OneWayGroup{g, 0, 0});
    }
    values[it->second].push_back(*value);
  }
  if (table.rows.empty()) throw std::runtime_error("the table has a header but no data rows");
  if (s.groups.size() < 2) {
    throw std::runtime_error("column '" + groupColumn + "' has " + std::to_string(s.groups.size()) +
                             " group(s) with data; at least two are needed");
  }
  // Two passes per group: the mean, then the squared deviations from it.
  for (std::size_t i = 0; i < s.groups.size(); ++i) {
    const auto& v = values[i];
    double sum = 0;
    for (double x : v) sum += x;
    const double mean = sum / static_cast<double>(v.size());
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    s.groups[i].n = static_cast<long>(v.size());
    s.groups[i].mean = mean;
    s.sse += ss;
    s.observations += static_cast<long>(v.size());
  }
  s.dfError = static_cast<double>(s.observations - static_cast<long>(s.groups.size()));
  if (s.dfError <= 0) {
    throw std::runtime_error("no error degrees of freedom: " + std::to_string(s.observations) + " observations in " +
                             std::to_string(s.groups.size()) + " groups");
  }
  s.mse = s.sse / s.dfError;
  if (!(s.mse > 0)) throw std::runtime_error("the error mean square is zero: every group is constant");
  const std::size_t k = s.groups.size();
  s.covariancePacked.assign(k * (k + 1) / 2, 0.0);
  for (std::size_t i = 0; i < k; ++i) s.covariancePacked[zu::packedIndex(i, i)] = s.mse / static_cast<double>(s.groups[i].n);
  return s;
}

}  // namespace zucli
