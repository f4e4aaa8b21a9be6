// The simultaneous-interval plot of a run: one horizontal interval per comparison (its estimate
// marked), a line at zero, the significant comparisons in red and marked with an asterisk, the
// comparisons' names on the left, the method and level in the title. For the analysis of means,
// the decision chart instead. This side works out every text and number of the plot; the drawing
// is done with cairo by the plotting module (cli/plot_module.h), opened only when a plot is drawn.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/report.h"
#include "cli/run_request.h"

namespace zucli {

// The plotting module could not be opened: the plot is not drawn, but the rest of the command's
// output can still be given. The message names the plot and the loader's reason.
class PlotModuleUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the plot to path; the file name's ending chooses the format: .svg, .png or .pdf. Throws
// std::runtime_error naming the path when the ending is none of those or the file cannot be
// written, and PlotModuleUnavailable (one of those) when the plotting module cannot be opened.
void writeIntervalPlot(const std::string& path, const RunResult& run, const TextReportContext& context);

// Whether the path ends in .svg, .png or .pdf (any case).
bool isPlotPath(const std::string& path);

}  // namespace zucli
