// Whole runs of a comparison request for zuvarta.compare and zuvarta.anova, through the command
// line's code: the request parser (cli/request_json.h), the host-layer run (cli/run_request.h),
// the JSON object of the command line's contract and its readable report (cli/report.h), and for
// anova the one-way summary of a table (cli/oneway_summary.h). The Python layer reads the JSON
// text; the extras (comparison names, compact letters, messages) are what the command line
// prints beside it.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "cli/csv_table.h"
#include "cli/number_format.h"
#include "cli/oneway_summary.h"
#include "cli/report.h"
#include "cli/request_json.h"
#include "cli/run_request.h"

namespace py = pybind11;

namespace zupy {
namespace {

py::dict pack(const zucli::RunResult& run, const zucli::RequestData& data, const zucli::TextReportContext& context,
              const zucli::OneWaySummary* summary, const std::string& response, const std::string& group) {
  nlohmann::ordered_json object = zucli::runToJson(run);
  if (summary != nullptr) zucli::addOneWayJson(object, *summary);
  py::dict out;
  out["json"] = object.dump();
  py::list names;
  for (const auto& row : run.comparisons) names.append(zucli::reportComparisonName(run, context, row));
  out["names"] = names;
  out["method_description"] = zucli::reportMethodName(run, context);
  const zucli::UntestedLimit untested = zucli::untestedLimit(run);
  out["untested"] = untested == zucli::UntestedLimit::kLower   ? "lower"
                    : untested == zucli::UntestedLimit::kUpper ? "upper"
                                                               : "";
  out["letters"] = run.letters ? py::cast(zucli::compactLetters(*run.letters)) : py::none();
  std::ostringstream text;
  if (summary != nullptr) zucli::printOneWayTable(text, *summary, response, group);
  zucli::printTextReport(text, run, context);
  out["text"] = text.str();
  py::list warnings, notes;
  if (run.status != 0) {
    out["failure"] = zucli::runFailureText(run);
  } else {
    out["failure"] = py::none();
    for (const auto& message : zucli::runMessages(run, data)) (message.warning ? warnings : notes).append(message.text);
    if (const std::string conflicts = zucli::letterConflictText(run, data.labels); !conflicts.empty())
      warnings.append("the letter display gives a shared letter to means that differ significantly: " + conflicts);
  }
  out["warnings"] = warnings;
  out["notes"] = notes;
  return out;
}

// The request keys by the names of the Python arguments that set them, for messages.
std::string argumentNames(const std::string& message) {
  static const std::pair<const char*, const char*> names[] = {
      {"comparisonType:", "type:"}, {"covarianceMatrix:", "cov:"}, {"covariance:", "cov:"},
      {"stepDown:", "step_down:"},  {"missProbability:", "miss_probability:"}};
  for (const auto& [key, name] : names) {
    if (message.rfind(key, 0) == 0) return name + message.substr(std::string(key).size());
  }
  return message;
}

void parse(const nlohmann::json& request, zucli::RequestData& data) {
  try {
    zucli::parseRequest(request, data);
  } catch (const zucli::RequestError& e) {
    throw py::value_error(argumentNames(e.what()));
  }
}

zucli::RunResult run(zucli::RequestData& data, bool letters) {
  try {
    return zucli::runRequest(data, letters);
  } catch (const std::runtime_error& e) {  // the module cannot be loaded
    throw std::runtime_error(std::string("zuvarta: ") + e.what());
  }
}

py::dict runRequestText(const std::string& requestJson, bool letters) {
  nlohmann::json request;
  try {
    request = nlohmann::json::parse(requestJson);
  } catch (const nlohmann::json::parse_error& e) {
    throw py::value_error(std::string("request: not valid JSON: ") + e.what());
  }
  zucli::RequestData data;
  parse(request, data);
  const zucli::RunResult result = run(data, letters || data.letters);
  return pack(result, data, zucli::reportContextFor(data, 6), nullptr, "", "");
}

// One-way analysis of a response by a group, both given cell by cell (a missing response or
// group: nullopt), then the request of `zuvarta anova` on the group means. `request` holds the
// other keys (type, method, alpha, stepDown, seed, accuracy); control is a group label.
py::dict runAnova(const std::string& responseName, const std::string& groupName,
                  const std::vector<std::optional<double>>& response,
                  const std::vector<std::optional<std::string>>& group, const std::string& requestJson,
                  const std::optional<std::string>& control, bool letters) {
  if (response.size() != group.size()) throw py::value_error("response and group must have one length");
  zucli::CsvTable table;
  table.header = {responseName, groupName};
  table.rows.reserve(response.size());
  for (std::size_t i = 0; i < response.size(); ++i) {
    table.rows.push_back({response[i] ? zucli::roundTrip(*response[i]) : std::string(), group[i].value_or("")});
    table.lineOfRow.push_back(static_cast<int>(i) + 2);  // as if read below a header line
  }
  zucli::CellReading reading;
  reading.missingCodes.clear();  // only a missing value is missing: a group may be called "NA"
  zucli::OneWaySummary summary;
  try {
    summary = zucli::summarizeOneWay(table, responseName, groupName, reading);
  } catch (const zucli::CsvError& e) {
    throw py::value_error(e.what());
  }
  nlohmann::json request;
  try {
    request = nlohmann::json::parse(requestJson);
  } catch (const nlohmann::json::parse_error& e) {
    throw py::value_error(std::string("request: not valid JSON: ") + e.what());
  }
  std::int32_t controlIndex = 0;
  if (control) {
    bool found = false;
    std::string known;
    for (std::size_t i = 0; i < summary.groups.size(); ++i) {
      if (summary.groups[i].label == *control && !found) {
        controlIndex = static_cast<std::int32_t>(i);
        found = true;
      }
      known += (i ? ", " : "") + summary.groups[i].label;
    }
    if (!found) throw py::value_error("control: no group '" + *control + "' in '" + groupName + "' (groups: " + known + ")");
  }
  // The request of `zuvarta anova`: the group means in order of first appearance, their covariance
  // (mse / n_i on the diagonal) and the error degrees of freedom.
  nlohmann::json estimates = nlohmann::json::array(), labels = nlohmann::json::array();
  for (const auto& g : summary.groups) {
    estimates.push_back(g.mean);
    labels.push_back(g.label);
  }
  request["k"] = summary.groups.size();
  request["estimates"] = estimates;
  request["labels"] = labels;
  request["covariance"] = summary.covariancePacked;
  request["df"] = summary.dfError;
  request["control"] = controlIndex;
  zucli::RequestData data;
  parse(request, data);
  const zucli::RunResult result = run(data, letters);
  zucli::TextReportContext context = zucli::reportContextFor(data, 6);
  for (const auto& g : summary.groups) context.estimates.push_back(g.mean);
  return pack(result, data, context, &summary, responseName, groupName);
}

}  // namespace

void registerRun(py::module_& m) {
  m.def("run_request", &runRequestText, py::arg("request"), py::arg("letters"),
        "Runs a request (JSON text with the keys of `zuvarta compare`) through the library. Returns a dict: json "
        "(the command line's JSON object as text), names, method_description, untested, letters, text, failure, "
        "warnings, notes. Bad requests raise ValueError naming the field.");
  m.def("run_anova", &runAnova, py::arg("response_name"), py::arg("group_name"), py::arg("response"),
        py::arg("group"), py::arg("request"), py::arg("control"), py::arg("letters"),
        "One-way analysis of response by group (cells; None: missing), then the request of `zuvarta anova`. "
        "Returns the dict of run_request; its json has the one-way keys as well.");
}

}  // namespace zupy
