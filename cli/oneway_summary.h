// One-way layout from a data table: group means and sizes, the pooled error mean square and its
// degrees of freedom, and the covariance of the group means (mse / n_i on the diagonal).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/csv_table.h"

namespace zucli {

struct OneWayGroup {
  std::string label;
  long n = 0;
  double mean = 0;
};

struct OneWaySummary {
  std::vector<OneWayGroup> groups;  // in order of first appearance
  long observations = 0;
  long skippedEmptyResponse = 0;
  long skippedEmptyGroup = 0;
  double sse = 0;        // within-group sum of squares
  double dfError = 0;    // observations - groups
  double mse = 0;        // sse / dfError
  std::vector<double> covariancePacked;  // diagonal mse / n_i, off-diagonal 0
};

// Throws CsvError (bad column, non-numeric response with its line) or std::runtime_error (fewer
// than two groups, no error degrees of freedom, zero error mean square).
OneWaySummary summarizeOneWay(const CsvTable& table, const std::string& responseColumn,
                              const std::string& groupColumn);

}  // namespace zucli
