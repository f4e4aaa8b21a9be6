/*
 * Turns two CSV texts, one of estimates and one of their covariance matrix, into the "k",
 * "estimates", "covarianceMatrix" and possibly "labels" keys of a JSON request. `parse` adds the
 * file name to parser errors, `firstColumnIsLabels` decides whether a first column holds names,
 * and `value` turns each cell into a number or null, throwing with its line and column otherwise.
 * `addEstimatesFromCsv` reads the estimates first, which fixes k. It then checks the covariance's
 * shape, row labels, symmetry and names against them. It writes to the request only after every
 * check has passed, so a throw leaves the request as it was.
 */
#include "cli/matrix_csv.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "cli/csv_table.h"
#include "cli/number_format.h"

namespace zucli {
namespace {

// A cell is missing when it is empty, only spaces and tabs, or "NA" after trimming them. e.g. "
// NA\t" is missing, while "na" is not.
bool isMissingCell(const std::string& cell) {
  const std::size_t start = cell.find_first_not_of(" \t");
  return start == std::string::npos || cell.substr(start, cell.find_last_not_of(" \t") - start + 1) == "NA";
}

// A cell as a request value: null for a missing cell, else a finite number.
std::optional<nlohmann::json> cellValue(const std::string& cell) {
  // Null marks a missing cell. nullopt is kept for a cell that is neither missing nor a number, so
  // callers can tell the two apart.
  if (isMissingCell(cell)) return nlohmann::json(nullptr);
  const auto value = parseNumber(cell);
  if (!value) return std::nullopt;
  return nlohmann::json(*value);
}

// Cuts a cell to 40 characters plus "..." and turns line breaks into spaces, so a quoted
// multi-line cell keeps the error message on one line.
std::string shown(const std::string& cell) {
  std::string s = cell.size() > 40 ? cell.substr(0, 40) + "..." : cell;
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// Whether the first column holds labels: its header is empty, or one of its cells is neither a
// number nor missing.
bool firstColumnIsLabels(const CsvTable& table) {
  // A single column can never be a label column, so it is always read as values. This also keeps
  // `header.size() - first` from wrapping below zero.
  if (table.header.size() < 2) return false;
  // An unnamed first column counts as labels even when every cell in it is numeric, as happens
  // with exported row names.
  if (table.header[0].empty()) return true;
  // Otherwise one non-missing, non-numeric cell makes it a label column. A column of numbers and
  // NA under a named header stays data.
  return std::any_of(table.rows.begin(), table.rows.end(),
                     [](const auto& row) { return !isMissingCell(row[0]) && !parseNumber(row[0]); });
}

CsvError fileError(const CsvSource& source, const std::string& what) { return CsvError(source.name + ": " + what); }

// Reports the file's own line number from lineOfRow and a 1-based column, plus the header name.
// e.g. row index 2, column index 1 reports "column 2" at that row's source line.
nlohmann::json value(const CsvSource& source, const CsvTable& table, std::size_t row, std::size_t column) {
  const auto v = cellValue(table.rows[row][column]);
  if (!v) {
    throw fileError(source, "line " + std::to_string(table.lineOfRow[row]) + ", column " + std::to_string(column + 1) +
                                " ('" + shown(table.header[column]) + "'): '" + shown(table.rows[row][column]) +
                                "' is not a finite number");
  }
  return *v;
}

CsvTable parse(const CsvSource& source) {
  try {
    // Rethrows the parser's CsvError with the source's name in front, so messages show which of
    // the two files failed.
    return parseCsv(source.text, 0);
  } catch (const CsvError& e) {
    throw fileError(source, e.what());
  }
}

}  // namespace

void addEstimatesFromCsv(nlohmann::json& request, const CsvSource& estimatesSource, const CsvSource& covarianceSource) {
  // Checked before either file is read. A request holding any one of these four keys is refused
  // rather than overwritten.
  for (const char* key : {"k", "estimates", "covariance", "covarianceMatrix"}) {
    if (request.contains(key)) {
      throw CsvError(std::string(key) + ": given by --estimates and --covariance; leave it out of the request");
    }
  }

  // Estimates: a column (one mean per row) or a single row under a header of labels.
  const CsvTable e = parse(estimatesSource);
  // A header alone gives no estimates. Any k below 1 is refused here.
  if (e.rows.empty()) throw fileError(estimatesSource, "line 1 is the header and no estimates follow");
  nlohmann::json estimates = nlohmann::json::array();
  std::vector<std::string> estimateLabels;
  const bool labelColumn = firstColumnIsLabels(e);
  const std::size_t valueColumns = e.header.size() - (labelColumn ? 1 : 0);
  // One value column: one estimate per row, named by the label column when there is one.
  if (valueColumns == 1) {
    for (std::size_t r = 0; r < e.rows.size(); ++r) {
      estimates.push_back(value(estimatesSource, e, r, labelColumn ? 1 : 0));
      if (labelColumn) estimateLabels.push_back(e.rows[r][0]);
    }
  } else if (!labelColumn && e.rows.size() == 1) {
    for (std::size_t c = 0; c < e.header.size(); ++c) {
      estimates.push_back(value(estimatesSource, e, 0, c));
      estimateLabels.push_back(e.header[c]);
    }
  } else {
    // Anything else is refused, e.g. a label column followed by two value columns, or several rows
    // of several numbers.
    throw fileError(estimatesSource, "line 1: " + std::to_string(e.header.size()) +
                                         " columns; expected one column of estimates (after a column of labels, if "
                                         "any) or a single row of estimates under their labels");
  }
  const std::size_t k = estimates.size();

  // Covariance: k rows of k numbers, row labels optional.
  const CsvTable v = parse(covarianceSource);
  const bool rowLabels = firstColumnIsLabels(v);
  const std::size_t first = rowLabels ? 1 : 0;
  // Both dimensions must match k. e.g. for k = 3, a header ",a,b,c" with three rows passes.
  if (v.header.size() - first != k || v.rows.size() != k) {
    throw fileError(covarianceSource, std::to_string(v.rows.size()) + " rows of " + std::to_string(v.header.size() - first) +
                                          " numbers; the " + std::to_string(k) + " estimates of " + estimatesSource.name +
                                          " need " + std::to_string(k) + " rows of " + std::to_string(k));
  }
  std::vector<std::string> columnLabels(v.header.begin() + static_cast<std::ptrdiff_t>(first), v.header.end());
  nlohmann::json matrix = nlohmann::json::array();
  // Cells start as NaN, so missing cells stay NaN in the symmetry check while appearing as null in
  // the matrix.
  std::vector<std::vector<double>> numbers(k, std::vector<double>(k, std::nan("")));
  for (std::size_t r = 0; r < k; ++r) {
    // The row label must equal, as an exact string, the column label at the same position.
    if (rowLabels && v.rows[r][0] != columnLabels[r]) {
      throw fileError(covarianceSource, "line " + std::to_string(v.lineOfRow[r]) + ": row '" + shown(v.rows[r][0]) +
                                            "' stands where column " + std::to_string(r + 1 + first) + " is '" +
                                            shown(columnLabels[r]) + "' (rows and columns must name the means in one order)");
    }
    nlohmann::json row = nlohmann::json::array();
    for (std::size_t c = 0; c < k; ++c) {
      const nlohmann::json cell = value(covarianceSource, v, r, c + first);
      if (cell.is_number()) numbers[r][c] = cell.get<double>();
      row.push_back(cell);
    }
    matrix.push_back(row);
  }
  // Only the lower triangle is walked, and each cell is compared with its mirror. The tolerance is
  // 1e-12 times max(1, |a|, |b|), so entries below 1 are compared absolutely. e.g. 2 and 2 + 1e-12
  // agree. Two missing mirrors agree, while a missing cell facing a number fails, since
  // comparisons with NaN are false.
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t c = 0; c < r; ++c) {
      const double a = numbers[r][c], b = numbers[c][r];
      const bool same = (std::isnan(a) && std::isnan(b)) ||
                        std::fabs(a - b) <= 1e-12 * std::max({1.0, std::fabs(a), std::fabs(b)});
      if (!same) {
        throw fileError(covarianceSource, "line " + std::to_string(v.lineOfRow[r]) + ", column " +
                                              std::to_string(c + 1 + first) + ": " + shown(v.rows[r][c + first]) +
                                              " differs from its mirror " + shown(v.rows[c][r + first]) +
                                              " (line " + std::to_string(v.lineOfRow[c]) + ", column " +
                                              std::to_string(r + 1 + first) + "): a covariance matrix is symmetric");
      }
    }
  }

  // The means' names: the estimates' labels and the covariance's must agree when both are given.
  // A covariance header of 1..k or V1..Vk (what programs write for unnamed columns) names nothing.
  bool columnsNamed = false;
  // The columns count as named if any header differs from empty, c + 1, c or "V" + (c + 1). e.g.
  // "1,2,3", "0,1,2" and "V1,V2,V3" name nothing, while "a,2,3" does.
  for (std::size_t c = 0; c < k; ++c) {
    const std::string& name = columnLabels[c];
    columnsNamed = columnsNamed || !(name.empty() || name == std::to_string(c + 1) || name == std::to_string(c) ||
                                     name == "V" + std::to_string(c + 1));
  }
  // Names are compared only when both files supply them, position by position and as exact
  // strings.
  if (!estimateLabels.empty() && columnsNamed) {
    for (std::size_t i = 0; i < k; ++i) {
      if (estimateLabels[i] != columnLabels[i]) {
        throw fileError(covarianceSource, "column " + std::to_string(i + 1 + first) + " is '" + shown(columnLabels[i]) +
                                              "' where " + estimatesSource.name + " names estimate " +
                                              std::to_string(i + 1) + " '" + shown(estimateLabels[i]) +
                                              "' (both files must name the means in one order)");
      }
    }
  }
  // The estimates' labels win when present; otherwise the covariance header is used.
  const std::vector<std::string>& labels = !estimateLabels.empty() ? estimateLabels : columnLabels;
  request["k"] = k;
  request["estimates"] = estimates;
  request["covarianceMatrix"] = matrix;
  // Labels already in the request are kept, and no labels are written when neither file names the
  // means.
  if (!request.contains("labels") && (!estimateLabels.empty() || columnsNamed)) request["labels"] = labels;
}

}  // namespace zucli
