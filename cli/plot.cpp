#include "cli/plot.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "cli/plot_module.h"
#include "zuvarta/common.h"

namespace zucli {
namespace {

// The analysis of means (each mean against the weighted average) gets the decision chart.
bool reportedTypeIsAnom(const RunResult& run) {
  const std::int32_t type = run.typeInUse != 0 ? run.typeInUse : run.requestType;
  return type == zu::kTypeMeanDeviation;
}

// ZU_PLOT_SVG, ZU_PLOT_PNG or ZU_PLOT_PDF by the file name's ending (any case); -1 for another.
int formatOf(const std::string& path) {
  std::string ending = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending == ".svg") return ZU_PLOT_SVG;
  if (ending == ".png") return ZU_PLOT_PNG;
  if (ending == ".pdf") return ZU_PLOT_PDF;
  return -1;
}

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The texts and rows of a plot, owned here while the module draws from the C record.
struct PlotContent {
  std::string title, subtitle, legend;
  std::vector<std::string> names;
  std::vector<ZuPlotRow> rows;
};

// The simultaneous-interval plot: the title names the kind of limits and their level, the rows
// carry the limits the scale and the intervals are drawn from.
PlotContent intervalContent(const RunResult& run, const TextReportContext& context) {
  PlotContent out;
  const UntestedLimit untested = untestedLimit(run);
  const bool adjusted = context.method != zu::kMethodUnadjusted;
  const std::string level = shortNumber(100 * (1 - context.alpha)) + "%", alpha = shortNumber(context.alpha);
  // Under step-down the intervals stay the single-step simultaneous ones; the marks follow the
  // step-down p-values, so a marked interval may still cover zero.
  const bool stepDown = stepDownApplied(run);
  out.title = std::string(adjusted ? (stepDown ? "Single-step simultaneous " : "Simultaneous ") : "") +
              (untested != UntestedLimit::kNone ? "one-sided " : "") + level + " confidence intervals" +
              (adjusted ? "" : " of each comparison alone");
  out.subtitle = "Method: " + reportMethodName(run, context) + ", alpha = " + alpha;
  out.legend = std::string("red, *: ") + (stepDown ? "step-down " : "") + (adjusted ? "adjusted p" : "p") + " < " +
               alpha + "; dashed line: zero difference";
  for (const auto& c : run.comparisons) {
    const bool sig = std::isless(c.pAdjusted, context.alpha);
    out.names.push_back(reportComparisonName(run, context, c) + (sig ? " *" : ""));
    // An untested limit does not widen the scale (the estimate stands in for it); it and an
    // infinite limit run to the edge of the plot.
    ZuPlotRow row{};
    row.value = c.estimate;
    row.low = untested == UntestedLimit::kLower ? c.estimate : c.lower;
    row.high = untested == UntestedLimit::kUpper ? c.estimate : c.upper;
    row.centre = NAN;
    row.significant = sig;
    row.openLow = untested == UntestedLimit::kLower || std::isinf(c.lower);
    row.openHigh = untested == UntestedLimit::kUpper || std::isinf(c.upper);
    out.rows.push_back(row);
  }
  return out;
}

// The decision chart of the analysis of means: each mean (or, without the means, its deviation
// from the weighted average) against the centre line, with its upper and lower decision limits
// (the average plus and minus the critical value times the deviation's standard error, read off
// the comparison's limits: mean - lower and mean - upper). Means outside their limits are red.
PlotContent decisionChartContent(const RunResult& run, const TextReportContext& context) {
  PlotContent out;
  const std::string level = shortNumber(100 * (1 - context.alpha)) + "%", alpha = shortNumber(context.alpha);
  out.title = "Analysis of means: " + level + " decision limits";
  out.subtitle = "Method: " + reportMethodName(run, context) + ", alpha = " + alpha;
  out.legend = std::string("grey: the average; dashed: decision limits; red, *: ") +
               (stepDownApplied(run) ? "step-down adjusted p < " : "outside (adjusted p < ") + alpha +
               (stepDownApplied(run) ? "" : ")");
  for (const auto& c : run.comparisons) {
    const int mean = c.means.empty() ? -1 : c.means[0];
    const bool known = mean >= 0 && static_cast<std::size_t>(mean) < context.estimates.size();
    const double value = known ? context.estimates[mean] : c.estimate;
    const bool sig = std::isless(c.pAdjusted, context.alpha);
    std::string name = mean >= 0 && static_cast<std::size_t>(mean) < context.labels.size() ? context.labels[mean]
                                                                                           : std::to_string(mean);
    out.names.push_back(name + (sig ? " *" : ""));
    ZuPlotRow row{};
    row.value = value;
    row.centre = value - c.estimate;
    row.low = value - c.upper;
    row.high = value - c.lower;
    row.significant = sig;
    out.rows.push_back(row);
  }
  return out;
}

// The directory of the file this code was loaded from: the executable, or the library that holds
// the command line's code (a language binding). The plotting module is looked for from there.
std::filesystem::path ownDirectory() {
  static const char anchor = 0;
  Dl_info info{};
  link_map* map = nullptr;
  std::error_code ignored;
  if (dladdr1(&anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr &&
      map->l_name != nullptr && map->l_name[0] != '\0') {
    return std::filesystem::absolute(map->l_name, ignored).parent_path();
  }
  // The main program has no name in the loader's list: ask the kernel.
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
}

// Opens the plotting module once per process: beside this file (the build tree, a binding) or in
// the library directory of an installed tree (bin/../lib). Throws PlotModuleUnavailable with the
// loader's own reason.
const ZuPlotFunctions& plotModule() {
  static const ZuPlotFunctions* functions = nullptr;
  if (functions != nullptr) return *functions;
  const std::filesystem::path here = ownDirectory();
  const std::filesystem::path candidates[] = {here / ZU_PLOT_MODULE_FILE, here / ZU_BIN_TO_LIB / ZU_PLOT_MODULE_FILE};
  std::string reasons;
  void* handle = nullptr;
  for (const auto& candidate : candidates) {
    std::error_code ignored;
    const bool exists = std::filesystem::exists(candidate, ignored);
    handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
    const char* why = dlerror();
    const std::string reason = why != nullptr ? why : candidate.string() + ": cannot be opened";
    // A module that is there but cannot be loaded (a library it needs is missing) is the reason
    // to give; a place where there is none matters only when it is nowhere.
    if (exists) throw PlotModuleUnavailable("cannot load the plotting module: " + reason);
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  if (handle == nullptr) throw PlotModuleUnavailable("cannot load the plotting module: " + reasons);
  const auto entry = reinterpret_cast<ZuPlotEntry>(dlsym(handle, ZU_PLOT_ENTRY_NAME));
  const ZuPlotFunctions* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr || table->version != ZU_PLOT_INTERFACE_VERSION || table->size < sizeof(ZuPlotFunctions) ||
      table->draw == nullptr) {
    dlclose(handle);
    throw PlotModuleUnavailable(std::string("cannot load the plotting module: ") +
                                (entry == nullptr ? "it has no " ZU_PLOT_ENTRY_NAME
                                                  : "it was built for another version of the program"));
  }
  // Kept open to the end of the process: cairo and fontconfig are not written to be unloaded.
  functions = table;
  return *functions;
}

}  // namespace

bool isPlotPath(const std::string& path) { return formatOf(path) >= 0; }

void writeIntervalPlot(const std::string& path, const RunResult& run, const TextReportContext& context) {
  const int format = formatOf(path);
  if (format < 0) throw std::runtime_error("--plot: '" + path + "' must end in .svg, .png or .pdf");
  if (run.comparisons.size() > static_cast<std::size_t>(ZU_PLOT_MAX_ROWS)) {
    throw std::runtime_error("--plot: " + std::to_string(run.comparisons.size()) + " comparisons; at most " +
                             std::to_string(ZU_PLOT_MAX_ROWS) + " can be drawn");
  }
  const bool chart = reportedTypeIsAnom(run);
  PlotContent content = chart ? decisionChartContent(run, context) : intervalContent(run, context);
  for (std::size_t i = 0; i < content.rows.size(); ++i) content.rows[i].name = content.names[i].c_str();
  const ZuPlot plot{sizeof(ZuPlot),        chart ? ZU_PLOT_DECISION_CHART : ZU_PLOT_INTERVALS,
                    format,                path.c_str(),
                    content.title.c_str(), content.subtitle.c_str(),
                    content.legend.c_str(), content.rows.data(),
                    content.rows.size()};
  const ZuPlotFunctions* functions = nullptr;
  try {
    functions = &plotModule();
  } catch (const PlotModuleUnavailable& e) {
    throw PlotModuleUnavailable("--plot: " + path + " not drawn: " + e.what());
  }
  char error[512] = "";
  if (functions->draw(&plot, error, sizeof error) != 0) throw std::runtime_error("--plot: " + path + ": " + error);
}

}  // namespace zucli
