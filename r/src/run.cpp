// Whole runs of a comparison request for zcompare(), through the runs the Python package shares
// (cli/binding_support.h: the command line's request parser, host-layer run, JSON object and
// readable report). The R layer reads the JSON text; the extras (comparison names, compact
// letters, messages) are what the command line prints beside it.
#include <Rcpp.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/binding_support.h"
#include "json_values.h"

namespace {

// The R name of both covariance keys, for messages.
constexpr const char* kCovarianceName = "vcov";

Rcpp::List pack(const zucli::BindingRun& run) {
  Rcpp::RObject failure = R_NilValue;
  if (run.failure) failure = Rcpp::wrap(*run.failure);
  Rcpp::RObject letters = R_NilValue;
  if (run.letters) letters = Rcpp::wrap(*run.letters);
  return Rcpp::List::create(
      Rcpp::Named("json") = run.object.dump(), Rcpp::Named("object") = zur::fromJson(run.object),
      Rcpp::Named("names") = run.names, Rcpp::Named("method_description") = run.methodDescription,
      Rcpp::Named("untested") = run.untested, Rcpp::Named("letters") = letters, Rcpp::Named("text") = run.text,
      Rcpp::Named("failure") = failure, Rcpp::Named("warnings") = run.warnings, Rcpp::Named("notes") = run.notes);
}

// A bad argument and a module that cannot be loaded are both R errors.
template <class F>
Rcpp::List packed(F&& f) {
  try {
    return pack(f());
  } catch (const zucli::BindingError& e) {
    Rcpp::stop(e.what());
  } catch (const std::runtime_error& e) {
    Rcpp::stop(e.what());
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
  return packed([&] { return zucli::runRequestForBinding(request, letters, kCovarianceName); });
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
  std::vector<std::optional<double>> responseCells;
  std::vector<std::optional<std::string>> groupCells;
  responseCells.reserve(response.size());
  groupCells.reserve(group.size());
  for (R_xlen_t i = 0; i < response.size(); ++i) {
    if (Rcpp::NumericVector::is_na(response[i])) {
      responseCells.emplace_back();
    } else {
      responseCells.emplace_back(response[i]);
    }
    if (Rcpp::CharacterVector::is_na(group[i])) {
      groupCells.emplace_back();
    } else {
      groupCells.emplace_back(Rcpp::as<std::string>(group[i]));
    }
  }
  const std::optional<std::string> controlLabel = control.empty() ? std::nullopt : std::optional<std::string>(control);
  return packed([&] {
    return zucli::runAnovaForBinding(responseName, groupName, responseCells, groupCells,
                                     [&] { return zur::toJson(requestList, "request"); }, controlLabel, letters,
                                     kCovarianceName);
  });
}
