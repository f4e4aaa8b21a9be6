// Whole runs of a comparison request for zcompare(), through the command line's code: the request
// parser (cli/request_json.h), the host-layer run (cli/run_request.h), the JSON object of the
// command line's contract and its readable report (cli/report.h), and for a one-way fit the
// one-way summary of a table (cli/oneway_summary.h). The R layer reads the JSON text; the extras
// (comparison names, compact letters, messages) are what the command line prints beside it.
#include <Rcpp.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/csv_table.h"
#include "cli/number_format.h"
#include "cli/oneway_summary.h"
#include "cli/report.h"
#include "cli/request_json.h"
#include "cli/run_request.h"
#include "json_values.h"

namespace {

Rcpp::List pack(const zucli::RunResult& run, const zucli::RequestData& data, const zucli::TextReportContext& context,
                const zucli::OneWaySummary* summary, const std::string& response, const std::string& group) {
  nlohmann::ordered_json object = zucli::runToJson(run);
  if (summary != nullptr) zucli::addOneWayJson(object, *summary);
  std::vector<std::string> names;
  for (const auto& row : run.comparisons) names.push_back(zucli::reportComparisonName(run, context, row));
  const zucli::UntestedLimit untested = zucli::untestedLimit(run);
  std::ostringstream text;
  if (summary != nullptr) zucli::printOneWayTable(text, *summary, response, group);
  zucli::printTextReport(text, run, context);
  std::vector<std::string> warnings, notes;
  Rcpp::RObject failure = R_NilValue;
  if (run.status != 0) {
    failure = Rcpp::wrap(zucli::runFailureText(run));
  } else {
    for (const auto& message : zucli::runMessages(run, data)) (message.warning ? warnings : notes).push_back(message.text);
    if (const std::string conflicts = zucli::letterConflictText(run, data.labels); !conflicts.empty())
      warnings.push_back("the letter display gives a shared letter to means that differ significantly: " + conflicts);
  }
  Rcpp::RObject letters = R_NilValue;
  if (run.letters) letters = Rcpp::wrap(zucli::compactLetters(*run.letters));
  return Rcpp::List::create(
      Rcpp::Named("json") = object.dump(), Rcpp::Named("object") = zur::fromJson(object), Rcpp::Named("names") = names,
      Rcpp::Named("method_description") = zucli::reportMethodName(run, context),
      Rcpp::Named("untested") = untested == zucli::UntestedLimit::kLower   ? "lower"
                                : untested == zucli::UntestedLimit::kUpper ? "upper"
                                                                           : "",
      Rcpp::Named("letters") = letters, Rcpp::Named("text") = text.str(), Rcpp::Named("failure") = failure,
      Rcpp::Named("warnings") = warnings, Rcpp::Named("notes") = notes);
}

// The request keys by the names of the R arguments that set them, for messages.
std::string argumentNames(const std::string& message) {
  static const std::pair<const char*, const char*> names[] = {
      {"comparisonType:", "type:"}, {"covarianceMatrix:", "vcov:"}, {"covariance:", "vcov:"},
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
    Rcpp::stop(argumentNames(e.what()));
  }
}

zucli::RunResult run(zucli::RequestData& data, bool letters) {
  try {
    return zucli::runRequest(data, letters);
  } catch (const std::runtime_error& e) {  // the module cannot be loaded
    Rcpp::stop(std::string("zuvarta: ") + e.what());
  }
}

}  // namespace

// Runs a request (a named list with the keys of `zuvarta compare`, see json_values.h). Returns a
// list: json (the command line's JSON object as text), object (the same as an R list), names,
// method_description, untested, letters, text, failure, warnings, notes. A bad request is an error
// naming the field.
// [[Rcpp::export(name = ".zu_run_request")]]
Rcpp::List zuRunRequest(SEXP requestList, bool letters) {
  const nlohmann::json request = zur::toJson(requestList, "request");
  zucli::RequestData data;
  parse(request, data);
  const zucli::RunResult result = run(data, letters || data.letters);
  return pack(result, data, zucli::reportContextFor(data, 6), nullptr, "", "");
}

// One-way analysis of a response by a group (cell by cell; NA: missing), then the request of
// `zuvarta anova` on the group means. request (a named list) holds the other keys (type, method, alpha,
// stepDown, seed, accuracy); control is a group label ("" for the first group). Returns the list
// of .zu_run_request; its json has the one-way keys as well.
// [[Rcpp::export(name = ".zu_run_anova")]]
Rcpp::List zuRunAnova(const std::string& responseName, const std::string& groupName, const Rcpp::NumericVector& response,
                      const Rcpp::CharacterVector& group, SEXP requestList, const std::string& control,
                      bool letters) {
  if (response.size() != group.size()) Rcpp::stop("response and group must have one length");
  zucli::CsvTable table;
  table.header = {responseName, groupName};
  table.rows.reserve(response.size());
  for (R_xlen_t i = 0; i < response.size(); ++i) {
    const bool missingResponse = Rcpp::NumericVector::is_na(response[i]);
    const bool missingGroup = Rcpp::CharacterVector::is_na(group[i]);
    table.rows.push_back({missingResponse ? std::string() : zucli::roundTrip(response[i]),
                          missingGroup ? std::string() : Rcpp::as<std::string>(group[i])});
    table.lineOfRow.push_back(static_cast<int>(i) + 2);  // as if read below a header line
  }
  zucli::CellReading reading;
  reading.missingCodes.clear();  // only a missing value is missing: a group may be called "NA"
  zucli::OneWaySummary summary;
  try {
    summary = zucli::summarizeOneWay(table, responseName, groupName, reading);
  } catch (const zucli::CsvError& e) {
    Rcpp::stop(e.what());
  }
  nlohmann::json request = zur::toJson(requestList, "request");
  std::int32_t controlIndex = 0;
  if (!control.empty()) {
    bool found = false;
    std::string known;
    for (std::size_t i = 0; i < summary.groups.size(); ++i) {
      if (summary.groups[i].label == control && !found) {
        controlIndex = static_cast<std::int32_t>(i);
        found = true;
      }
      known += (i ? ", " : "") + summary.groups[i].label;
    }
    if (!found) Rcpp::stop("control: no group '" + control + "' in '" + groupName + "' (groups: " + known + ")");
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
