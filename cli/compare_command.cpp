// zuvarta compare: one request (JSON) through the library.
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/csv_table.h"
#include "cli/input_limits.h"
#include "cli/letter_absorb.h"
#include "cli/matrix_csv.h"
#include "cli/max_families.h"
#include "cli/plot.h"
#include "cli/report.h"
#include "cli/request_json.h"
#include "cli/run_request.h"

namespace zucli {
namespace {

// A parser callback that records the first key repeated within one object, as a dotted path of
// the enclosing objects' keys (keyName quoting an empty or control-character key).
nlohmann::json::parser_callback_t duplicateKeyWatch(std::string& duplicate) {
  struct Frame {
    bool object = false;
    std::set<std::string> keys;
    std::string current;
  };
  auto frames = std::make_shared<std::vector<Frame>>();
  return [frames, &duplicate](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start) {
      frames->push_back(Frame{event == Event::object_start, {}, {}});
    } else if (event == Event::object_end || event == Event::array_end) {
      if (!frames->empty()) frames->pop_back();
    } else if (event == Event::key && !frames->empty() && parsed.is_string()) {
      Frame& top = frames->back();
      top.current = parsed.get<std::string>();
      if (!top.keys.insert(top.current).second && duplicate.empty()) {
        for (std::size_t i = 0; i + 1 < frames->size(); ++i) {
          if ((*frames)[i].object) duplicate += keyName((*frames)[i].current) + ".";
        }
        duplicate += keyName(top.current);
      }
    }
    return true;
  };
}

// The estimates and covariance of --estimates and --covariance, read (within --max-input each) into
// the request object.
int addCsvInputs(const CompareOptions& options, nlohmann::json& object) {
  if (options.estimatesPath.empty() || options.covariancePath.empty()) {
    std::cerr << "zuvarta compare: " << (options.estimatesPath.empty() ? "--covariance" : "--estimates")
              << " needs " << (options.estimatesPath.empty() ? "--estimates" : "--covariance") << " as well\n";
    return 2;
  }
  if (!object.is_object()) {
    std::cerr << "zuvarta compare: the request must be a JSON object\n";
    return 2;
  }
  try {
    const CsvSource estimates{readInputLimited(options.estimatesPath, options.maxInputBytes),
                              inputSourceName(options.estimatesPath)};
    const CsvSource covariance{readInputLimited(options.covariancePath, options.maxInputBytes),
                               inputSourceName(options.covariancePath)};
    addEstimatesFromCsv(object, estimates, covariance);
  } catch (const InputError& e) {
    std::cerr << "zuvarta compare: " << e.what() << "\n";
    return 2;
  } catch (const CsvError& e) {
    std::cerr << "zuvarta compare: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int runCompare(const CompareOptions& options) {
  // At most --max-input bytes (256 MiB by default): an endless source such as /dev/zero or a
  // pipe that never closes is refused instead of growing until the machine gives out.
  std::string text;
  try {
    // Without a request file, the CSV files and the defaults make the request.
    text = options.requestPath.empty() ? std::string("{}") : readInputLimited(options.requestPath, options.maxInputBytes);
  } catch (const InputError& e) {
    if (e.kind() == InputError::Kind::kDirectory) {
      std::cerr << "zuvarta compare: " << options.requestPath << ": is a directory, not a request file\n";
    } else {
      std::cerr << "zuvarta compare: " << e.what() << "\n";
    }
    return 2;
  }
  // Nesting is bounded before the document is parsed, so that a deeply nested one costs neither
  // the time nor the memory of building it.
  if (const auto deep = nestingBeyond(text, kMaxJsonDepth)) {
    std::cerr << "zuvarta compare: the request nests deeper than " << kMaxJsonDepth << " levels (byte " << *deep
              << ")\n";
    return 2;
  }
  nlohmann::json object;
  std::string duplicate;
  try {
    object = nlohmann::json::parse(text, duplicateKeyWatch(duplicate));
  } catch (const nlohmann::json::parse_error& e) {
    std::cerr << "zuvarta compare: the request is not valid JSON (byte " << e.byte << ")\n";
    return 2;
  }
  if (!duplicate.empty()) {
    // The parser keeps the last of two equal keys; which one was meant cannot be known.
    std::cerr << "zuvarta compare: " << duplicate << ": given more than once\n";
    return 2;
  }
  if (!options.estimatesPath.empty() || !options.covariancePath.empty()) {
    if (const int status = addCsvInputs(options, object); status != 0) return status;
  }
  RequestData data;
  data.jsonOutput = options.json;
  try {
    parseRequest(object, data);
  } catch (const RequestError& e) {
    std::cerr << "zuvarta compare: " << e.what() << "\n";
    return 2;
  }
  if (options.letters || data.letters) {
    if (const std::string reason = lettersUnavailableReason(data.raw.comparisonType); !reason.empty()) {
      std::cerr << "zuvarta compare: " << (options.letters ? "--letters" : "letters")
                << ": not available for comparisonType " << comparisonTypeName(data.raw.comparisonType) << ": "
                << reason << "; letters need every pair of means compared (pairs)\n";
      return 2;
    }
  }
  if (options.precise && !preciseMethod(data.raw.method)) {
    std::cerr << "zuvarta compare: --precise: applies to the methods with an exact distribution (exact, smm), not to "
              << methodName(data.raw.method) << "\n";
    return 2;
  }
  RunResult run = runRequest(data, options.letters || data.letters);
  if (run.interrupted) return finishInterrupted(std::cerr, "compare");
  TextReportContext context = reportContextFor(data, options.digits);
  PreciseRefinement precise;
  if (options.precise) {
    precise = refineCriticalValue(data, run);
    if (precise.applied) applyRefinement(run, precise.criticalValue);
    context.preciseCritical = precise.applied;
  }
  // Without the plotting module the plot alone is missing: the report is still printed, and the
  // status says the output is not complete.
  std::string plotMissing;
  if (!options.plotPath.empty() && run.status == 0) {
    try {
      writeIntervalPlot(options.plotPath, run, context);
    } catch (const PlotModuleUnavailable& e) {
      plotMissing = e.what();
    } catch (const std::runtime_error& e) {
      std::cerr << "zuvarta compare: " << e.what() << "\n";
      return 2;
    }
  }
  if (options.csv) {
    printComparisonsCsv(std::cout, run, context);
  } else if (options.json) {
    nlohmann::ordered_json out = runToJson(run);
    if (options.precise) addPreciseJson(out, precise);
    std::cout << out.dump(2) << "\n";
  } else {
    printTextReport(std::cout, run, context);
  }
  if (options.precise && !precise.applied && run.status == 0) preciseNotAppliedNote(std::cerr, "compare", precise);
  const int status = finishRun(std::cerr, "compare", run, data);
  if (!plotMissing.empty()) {
    std::cerr << "zuvarta compare: " << plotMissing << "\n";
    return 2;
  }
  return status;
}

}  // namespace zucli
