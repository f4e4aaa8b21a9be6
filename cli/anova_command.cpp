// zuvarta anova: one-way analysis of a CSV table, then the comparisons of `compare` on the group
// means. The request handed to the module: the k group means in order of first appearance, their
// covariance (error mean square / n_i on the diagonal, zero elsewhere, as the group means of a
// one-way layout are independent), and the error degrees of freedom N - k.
#include <iostream>
#include <sstream>
#include <utility>

#include "cli/commands.h"
#include "cli/csv_table.h"
#include "cli/input_limits.h"
#include "cli/letter_absorb.h"
#include "cli/max_families.h"
#include "cli/oneway_summary.h"
#include "cli/plot.h"
#include "cli/report.h"
#include "cli/request_json.h"
#include "cli/run_request.h"
#include "zuvarta/common.h"

namespace zucli {
namespace {

// The comparison types a one-way analysis offers (the per-mean tests against zero are left to
// `compare`).
constexpr const char* kAnovaTypes[] = {"pairs", "control", "control-upper", "control-lower", "anom"};

// Messages stay on one line whatever the data holds.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

class Failure {
 public:
  explicit Failure(const AnovaOptions& options) : prefix_("zuvarta " + options.command + ": ") {}
  int operator()(const std::string& message) const {
    std::cerr << prefix_ << oneLine(message) << "\n";
    return 2;
  }

 private:
  std::string prefix_;
};

// The module's request keys named by the options that set them.
std::string optionForField(const std::string& message) {
  static const std::pair<const char*, const char*> names[] = {
      {"alpha:", "--alpha:"}, {"accuracy:", "--accuracy:"}, {"stepDown:", "--step-down:"},
      {"timeLimit:", "--time-limit:"}, {"seed:", "--seed:"}, {"missProbability:", "--miss-probability:"},
      {"sampleSize:", "--sample-size:"}, {"controlVariate:", "--control-variate:"}};
  for (const auto& [field, option] : names) {
    if (message.rfind(field, 0) == 0) return option + message.substr(std::string(field).size());
  }
  return message;
}

}  // namespace

int runAnovaOnText(const std::string& csvText, const std::string& source, const AnovaOptions& options) {
  const Failure fail(options);
  // The names users know from other programs: Tukey's (honestly significant difference) method is
  // the exact method on all pairs, Dunnett's the comparisons with a control.
  std::string typeName = options.type == "dunnett" ? "control" : options.type;
  std::string methodName = options.method;
  if (methodName == "tukey" || methodName == "hsd") {
    if (options.typeGiven && typeName != "pairs") {
      return fail("--method " + methodName + " compares all pairs; it does not go with --type " + options.type);
    }
    typeName = "pairs";
    methodName = "exact";
  }
  // Holm's procedure is Bonferroni's adjustment with plain step-down.
  int stepDown = options.stepDown;
  if (methodName == "holm") {
    if (options.stepDownGiven && options.stepDown != 1) {
      return fail("--method holm is bonferroni with plain step-down (--step-down 1); it does not go with --step-down " +
                  std::to_string(options.stepDown));
    }
    methodName = "bonferroni";
    stepDown = 1;
  }
  bool knownType = false;
  for (const char* name : kAnovaTypes) knownType = knownType || typeName == name;
  if (!knownType) {
    return fail("--type: unknown comparison type '" + options.type +
                "' (known: pairs, control, control-upper, control-lower, anom, dunnett)");
  }
  const auto type = comparisonTypeFromName(typeName);
  const auto method = methodFromName(methodName);
  if (!method) {
    return fail("--method: unknown method '" + options.method +
                "' (known: exact, bonferroni, sidak, smm, scheffe, simulate, t, tukey, hsd, holm)");
  }

  if (options.letters) {
    if (const std::string reason = lettersUnavailableReason(*type); !reason.empty()) {
      return fail("--letters: not available with --type " + typeName + ": " + reason +
                  "; letters need every pair of means compared (--type pairs)");
    }
  }
  // The simulation's own options mean nothing to another method: refused rather than ignored.
  const std::pair<const char*, bool> simulationOptions[] = {{"--miss-probability", options.missProbability >= 0},
                                                            {"--sample-size", options.sampleSize >= 0},
                                                            {"--control-variate", options.controlVariate >= 0}};
  for (const auto& [name, given] : simulationOptions) {
    if (given && *method != zu::kMethodSimulation) {
      return fail(std::string(name) + ": applies to --method simulate only, not to " + options.method);
    }
  }
  if (options.precise && !preciseMethod(*method)) {
    return fail("--precise: applies to the methods with an exact distribution (exact, tukey, smm), not to " +
                options.method);
  }
  if (options.csv && options.json) return fail("--csv and --json: choose one output");
  if (!options.plotPath.empty() && !isPlotPath(options.plotPath)) {
    return fail("--plot: '" + options.plotPath + "' must end in .svg, .png or .pdf");
  }
  const bool wide = options.format == "wide";
  if (!wide && options.format != "long") return fail("--format: unknown layout '" + options.format + "' (known: long, wide)");
  if (!wide && (options.response.empty() || options.group.empty())) {
    return fail(std::string(options.response.empty() ? "--response" : "--group") +
                " is required for the long layout (or give --format wide: one column per group)");
  }
  if (options.decimal != "auto" && options.decimal != "." && options.decimal != ",") {
    return fail("--decimal: unknown decimal mark '" + options.decimal + "' (known: auto, '.', ',')");
  }
  char separator = 0;
  try {
    separator = separatorFromName(options.separator);
  } catch (const CsvError& e) {
    return fail(e.what());
  }

  CsvTable table;
  OneWaySummary summary;
  // The names the report gives the response and the groups; the wide layout has no such columns.
  const std::string responseName = !options.response.empty() ? options.response : "value";
  const std::string groupName = !options.group.empty() ? options.group : "group";
  try {
    table = parseCsv(csvText, separator);
    CellReading reading;
    reading.missingCodes = options.missingCodes;
    // A file separated by semicolons comes from a locale whose decimal mark is the comma.
    reading.decimalComma = options.decimal == "," || (options.decimal == "auto" && table.separator == ';');
    if (options.decimal == "," && table.separator == ',') {
      return fail("--decimal ',': the fields are separated by commas as well; give --sep ';' or --sep tab");
    }
    summary = wide ? summarizeWide(table, reading) : summarizeOneWay(table, options.response, options.group, reading);
  } catch (const CsvError& e) {
    return fail(source + ": " + e.what());
  }

  const std::size_t k = summary.groups.size();
  if (k > 100000) {
    return fail(source + ": " + (wide ? std::string("the table") : "column '" + options.group + "'") + " has " +
                std::to_string(k) + " groups; at most 100000 are allowed");
  }
  std::int32_t control = 0;
  if (!options.control.empty()) {
    bool found = false;
    std::string known;
    for (std::size_t i = 0; i < k; ++i) {
      if (summary.groups[i].label == options.control) {
        control = static_cast<std::int32_t>(i);
        found = true;
      }
      known += (i ? ", " : "") + summary.groups[i].label;
    }
    if (!found) {
      return fail("--control: no group '" + options.control + "' in " +
                  (wide ? std::string("the columns") : "column '" + options.group + "'") + " (groups: " + known + ")");
    }
  }

  nlohmann::json request;
  request["k"] = k;
  nlohmann::json estimates = nlohmann::json::array(), labels = nlohmann::json::array();
  for (const auto& g : summary.groups) {
    estimates.push_back(g.mean);
    labels.push_back(g.label);
  }
  request["estimates"] = estimates;
  request["labels"] = labels;
  request["covariance"] = summary.covariancePacked;
  request["df"] = summary.dfError;
  request["comparisonType"] = *type;
  request["method"] = *method;
  request["alpha"] = options.alpha;
  request["control"] = control;
  request["stepDown"] = stepDown;
  request["timeLimit"] = options.timeLimit;
  request["seed"] = options.seed;
  request["accuracy"] = options.accuracy;
  if (options.missProbability >= 0) request["missProbability"] = options.missProbability;
  if (options.sampleSize >= 0) request["sampleSize"] = static_cast<double>(options.sampleSize);
  if (options.controlVariate >= 0) request["controlVariate"] = options.controlVariate;

  RequestData data;
  try {
    parseRequest(request, data);
  } catch (const RequestError& e) {
    return fail(optionForField(e.what()));
  }
  RunResult run = runRequest(data, options.letters);
  if (run.interrupted) return finishInterrupted(std::cerr, options.command);

  TextReportContext context = reportContextFor(data, options.digits);
  PreciseRefinement precise;
  if (options.precise) {
    precise = refineCriticalValue(data, run);
    if (precise.applied) applyRefinement(run, precise.criticalValue);
    context.preciseCritical = precise.applied;
  }
  for (const auto& g : summary.groups) context.estimates.push_back(g.mean);
  // Without the plotting module the plot alone is missing: the report is still printed, and the
  // status says the output is not complete.
  std::string plotMissing;
  if (!options.plotPath.empty() && run.status == 0) {
    try {
      writeIntervalPlot(options.plotPath, run, context);
    } catch (const PlotModuleUnavailable& e) {
      plotMissing = e.what();
    } catch (const std::runtime_error& e) {
      return fail(e.what());
    }
  }
  if (options.csv) {
    printComparisonsCsv(std::cout, run, context);
  } else if (options.json) {
    nlohmann::ordered_json out = runToJson(run);
    addOneWayJson(out, summary);
    if (options.precise) addPreciseJson(out, precise);
    std::cout << out.dump(2) << "\n";
  } else {
    if (!options.title.empty()) std::cout << options.title << "\n\n";
    printOneWayTable(std::cout, summary, responseName, groupName, wide, options.digits);
    printTextReport(std::cout, run, context);
  }
  if (options.precise && !precise.applied && run.status == 0) preciseNotAppliedNote(std::cerr, options.command, precise);
  const int status = finishRun(std::cerr, options.command, run, data);
  if (!plotMissing.empty()) return fail(plotMissing);
  return status;
}

int runAnova(const AnovaOptions& options) {
  std::string text;
  try {
    text = readInputLimited(options.dataPath, options.maxInputBytes > 0 ? options.maxInputBytes : kDefaultMaxInputBytes);
  } catch (const InputError& e) {
    return Failure(options)(e.what());
  }
  return runAnovaOnText(text, inputSourceName(options.dataPath), options);
}

}  // namespace zucli
