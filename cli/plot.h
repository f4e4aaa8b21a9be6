// The simultaneous-interval plot of a run, drawn with cairo: one horizontal interval per
// comparison (its estimate marked), a line at zero, the significant comparisons in red and marked
// with an asterisk, the comparisons' names on the left, the method and level in the title. For
// the analysis of means, the decision chart instead (see plot.cpp).
#pragma once

#include <string>

#include "cli/report.h"
#include "cli/run_request.h"

namespace zucli {

// Writes the plot to path; the file name's ending chooses the format: .svg, .png or .pdf. Throws
// std::runtime_error naming the path when the ending is none of those or the file cannot be
// written.
void writeIntervalPlot(const std::string& path, const RunResult& run, const TextReportContext& context);

// Whether the path ends in .svg, .png or .pdf (any case).
bool isPlotPath(const std::string& path);

}  // namespace zucli
