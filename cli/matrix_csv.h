// Estimates and their covariance matrix read from CSV files, in the forms statistics programs
// export them (R's write.csv(coef(fit)) and write.csv(vcov(fit)), a data frame's to_csv): the
// request keys they stand for are filled in.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zucli {

// The text and the name (for messages) of one input file.
struct CsvSource {
  std::string text;
  std::string name;
};

// Adds "k", "estimates", "covarianceMatrix" and, when the files name the means and the request
// has no "labels", "labels" to request.
//
// Estimates: one column of numbers, optionally after a column of labels (a first column with an
// empty name, or whose cells are not all numbers), one mean per row; or a single row of numbers
// under a header of labels. Covariance: k rows of k numbers under a header of k labels, optionally
// after a column of row labels. NA and empty cells are missing values. When both files name the
// means the names must agree in order; the matrix must be symmetric (to 1e-12 relative).
// Throws CsvError "NAME: line L: ..." naming the file and the line or column at fault, and when
// the request already holds one of the keys the files stand for.
void addEstimatesFromCsv(nlohmann::json& request, const CsvSource& estimates, const CsvSource& covariance);

}  // namespace zucli
