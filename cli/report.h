// Printing a run: one JSON object (the command line's contract), or a readable report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_request.h"

namespace zucli {

// The JSON object of the contract for a run.
nlohmann::ordered_json runToJson(const RunResult& run);

// Readable p-value: "<.0001" below 0.0001, else four decimals; "." when missing.
std::string formatPValue(double p);
// Readable number with the given significant digits; "." when missing, the letter of a special
// missing value.
std::string formatReadable(double value, int digits = 6);

struct TextReportContext {
  std::vector<std::string> labels;  // the means' names (indices when empty)
  std::string title;                // first line
  double alpha = 0.05;
  double df = 0;                    // missing: infinite
  std::int32_t method = 0;
};

// The comparisons table, critical value, letters and the journal's warnings and errors.
void printTextReport(std::ostream& out, const RunResult& run, const TextReportContext& context);

}  // namespace zucli
