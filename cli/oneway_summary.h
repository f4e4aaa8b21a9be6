// One-way layout from a data table: group means and sizes, the pooled error mean square and its
// degrees of freedom, and the covariance of the group means (mse / n_i on the diagonal).
#pragma once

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
  std::vector<OneWayGroup> groups;  // in order of first appearance (wide: of the columns)
  long observations = 0;
  // Long layout: rows whose response is missing (empty or a missing-value code). Wide layout:
  // missing cells.
  long skippedEmptyResponse = 0;
  long skippedEmptyGroup = 0;       // rows with a response but a missing group label
  std::vector<std::string> groupsWithoutData;  // wide layout: columns whose cells are all missing
  double sse = 0;        // within-group sum of squares
  double dfError = 0;    // observations - groups
  double mse = 0;        // sse / dfError
  std::vector<double> covariancePacked;  // diagonal mse / n_i, off-diagonal 0
};

// How cells are read. A cell is missing when it is empty (after trimming blanks) or equals one of
// the missing-value codes. Numbers are read with a period as the decimal mark; with
// decimalComma a comma is accepted as the decimal mark as well (one mark per number: "4,17" and
// "4.17" read as 4.17, "1.234,5" is not a number).
struct CellReading {
  std::vector<std::string> missingCodes = {"NA"};
  bool decimalComma = false;
};

// Summarizes the response column by the group column (the long layout, one row per observation).
// Group labels are trimmed of surrounding blanks; a group with one observation is allowed (it adds
// nothing to the error df). Throws CsvError with a one-line message naming the column or line at
// fault: unknown column, a non-numeric or non-finite response (its line), a header without data
// rows, fewer than two groups, no error degrees of freedom, a zero error mean square (every group
// constant), an error mean square whose share mse / n_i underflows to zero, or sums that overflow
// a double.
OneWaySummary summarizeOneWay(const CsvTable& table, const std::string& responseColumn,
                              const std::string& groupColumn, const CellReading& reading = {});

// The same for the wide layout: one column per group, named by its header, the observations down
// the column (missing cells, as where the columns have different lengths, are skipped). A first
// column with an empty name holds row names (as R's write.csv writes them) and is not a group.
// Errors as above, and an empty or repeated column name.
OneWaySummary summarizeWide(const CsvTable& table, const CellReading& reading = {});

}  // namespace zucli
