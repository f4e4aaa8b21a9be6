/*
 * Glue shared by the language packages over the command line's code. DistElements takes one fixed
 * DistCall and, for each element's count and degrees of freedom, builds the command line's
 * DistOptions, obtains an evaluator from maxFamilyEvaluator and runs it under the host guard with
 * floating-point traps on. The evaluator is reused while count and df keep the same bits. Whole
 * runs go through parse, run and pack: parse turns request errors into BindingError with the
 * package's argument names, run prefixes load failures, and pack gathers the JSON, names, letters,
 * report text and messages into a BindingRun. runAnovaForBinding first summarises the cells as a
 * table, then fills the anova request keys and takes the same path.
 */
#include "cli/binding_support.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "cli/csv_table.h"
#include "cli/letter_absorb.h"
#include "cli/max_families.h"
#include "cli/number_format.h"
#include "cli/oneway_summary.h"
#include "host/guard.h"
#include "zuvarta/fpenv.h"

namespace zucli {

// ---- maximum-statistic families, element by element ------------------------------------------

std::string distArgumentNames(std::string message) {
  // Longer names first, so that "--mult" is not read as "--m" followed by "ult".
  static const std::pair<const char*, const char*> names[] = {
      {"--weights", "weights"}, {"--lambda", "loadings"}, {"--sigma", "sigma"}, {"--sides", "sides"},
      {"--sizes", "sizes"},     {"--mult", "mult"},       {"--df", "df"},       {"--k", "k"},
      {"--m", "m"}};
  // Options are replaced in table order, so "--mult: bad" becomes "mult: bad" before "--m" is
  // tried. The search resumes after the inserted name so the replaced text is not scanned again.
  for (const auto& [option, name] : names) {
    for (std::size_t at = message.find(option); at != std::string::npos; at = message.find(option, at)) {
      message.replace(at, std::strlen(option), name);
      at += std::strlen(name);
    }
  }
  return message;
}

namespace {

std::string listText(const std::vector<double>& values) {
  std::string text;
  // Comma-joined round-trip text of each value; an empty vector gives an empty string, the same as
  // an option not given.
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + roundTrip(values[i]);
  return text;
}

// Bitwise equality, unlike ==, treats a repeated NaN as unchanged, so it still hits the cache. It
// also tells 0.0 from -0.0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A message of the evaluator's checks about the count or the degrees of freedom.
bool aboutElement(const std::string& message) {
  // rfind at position 0 is a starts-with test, and both the "--k:" and "--k " forms of a message
  // count.
  for (const char* option : {"--k:", "--k ", "--m:", "--m ", "--df:", "--df "}) {
    if (message.rfind(option, 0) == 0) return true;
  }
  return false;
}

}  // namespace

DistElements::DistElements(DistCall call) : call_(std::move(call)) {
  // Only the one-sided dunnett family has minus infinity as its lowest value; every other family
  // starts at 0.
  lowestValue_ = call_.family == "dunnett" && call_.sides == 1 ? -std::numeric_limits<double>::infinity() : 0.0;
}

bool DistElements::prepare(bool hasCount, double count, double df) {
  // A repeat of the last count and df returns the earlier outcome, success or refusal, and keeps
  // error_ as it was.
  if (prepared_ && sameBits(count, lastCount_) && sameBits(df, lastDf_)) return static_cast<bool>(evaluator_);
  prepared_ = true;
  lastCount_ = count;
  lastDf_ = df;
  // Everything is reset before the build, so a refusal never leaves the previous element's
  // evaluator in use.
  evaluator_ = nullptr;
  error_.clear();
  errorAboutElement_ = false;
  // The command line's options for the element. Numbers go as their round-trip text, so the
  // evaluator sees exactly the doubles given.
  DistOptions o;
  o.family = call_.family;
  o.precise = call_.precise && call_.quantile;
  o.sides = call_.sides;
  // The count goes to m for smm and to k for every other family. Without a count, both stay unset.
  if (hasCount) (call_.family == "smm" ? o.m : o.k) = roundTrip(count);
  // Only plus infinity is spelled "inf"; minus infinity and NaN go through roundTrip as they are.
  o.df = std::isinf(df) && df > 0 ? std::string("inf") : roundTrip(df);
  o.sizes = listText(call_.sizes);
  o.mult = listText(call_.mult);
  o.lambda = listText(call_.loadings);
  o.sigma = listText(call_.sigma);
  o.weights = listText(call_.weights);
  try {
    evaluator_ = maxFamilyEvaluator(o, call_.quantile);
  } catch (const std::runtime_error& e) {
    error_ = distArgumentNames(e.what());
    // The raw message is tested here because aboutElement looks for the "--k"-style option names
    // that distArgumentNames has already renamed in error_.
    errorAboutElement_ = aboutElement(e.what());
    return false;
  }
  // A null evaluator without an exception means the family name matched no known family.
  if (!evaluator_) {
    error_ = "unknown family '" + call_.family + "'";
    return false;
  }
  return true;
}

bool DistElements::evaluate(double a, double& out) const {
  if (std::isnan(a)) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // For a quantile, 0 and 1 map straight to the support's ends. For example, one-sided dunnett at
  // 0 gives minus infinity, and any family at 1 gives plus infinity.
  if (call_.quantile && (a == 0.0 || a == 1.0)) {
    out = a == 0.0 ? lowestValue_ : std::numeric_limits<double>::infinity();
    return true;
  }
  if (!call_.quantile && std::isinf(a)) {
    out = a > 0 ? 1.0 : 0.0;
    return true;
  }
  double result = 0;
  bool ok = false;
  // guarded returns a nonzero code when the guarded call trapped. Without an evaluator the code is
  // 0 but ok stays false, so the element fails with NaN.
  const std::uint32_t code = evaluator_ ? zuhost::guarded([&] {
    zu::TrapScope traps;
    ok = evaluator_(a, result);
  })
                                        : 0;
  // A NaN result counts as a failed evaluation, even when the evaluator reported success.
  if (code == 0 && ok && !std::isnan(result)) {
    out = result;
    return true;
  }
  out = std::numeric_limits<double>::quiet_NaN();
  return false;
}

// ---- whole runs ----------------------------------------------------------------------------------

std::string requestArgumentNames(const std::string& message, const std::string& covarianceName) {
  const std::string cov = covarianceName + ":";
  const std::pair<const char*, std::string> names[] = {{"comparisonType:", "type:"},
                                                       {"covarianceMatrix:", cov},
                                                       {"covariance:", cov},
                                                       {"stepDown:", "step_down:"},
                                                       {"missProbability:", "miss_probability:"}};
  for (const auto& [key, name] : names) {
    // Only a leading key is renamed. For example, "covarianceMatrix: not symmetric" with
    // covarianceName "vcov" becomes "vcov: not symmetric".
    if (message.rfind(key, 0) == 0) return name + message.substr(std::strlen(key));
  }
  return message;
}

namespace {

void parse(const nlohmann::json& request, RequestData& data, const std::string& covarianceName) {
  try {
    parseRequest(request, data);
  } catch (const RequestError& e) {
    // Only RequestError is renamed; any other exception passes through unchanged.
    throw BindingError(requestArgumentNames(e.what(), covarianceName));
  }
}

RunResult run(RequestData& data, bool letters) {
  try {
    return runRequest(data, letters);
  } catch (const std::runtime_error& e) {  // the module cannot be loaded
    throw std::runtime_error(std::string("zuvarta: ") + e.what());
  }
}

BindingRun pack(const RunResult& run, const RequestData& data, const TextReportContext& context,
                const OneWaySummary* summary, const std::string& response, const std::string& group) {
  BindingRun out;
  out.object = runToJson(run);
  if (summary != nullptr) addOneWayJson(out.object, *summary);
  for (const auto& row : run.comparisons) out.names.push_back(reportComparisonName(run, context, row));
  out.methodDescription = reportMethodName(run, context);
  const UntestedLimit untested = untestedLimit(run);
  out.untested = untested == UntestedLimit::kLower ? "lower" : untested == UntestedLimit::kUpper ? "upper" : "";
  // The letters the report shows: the insert-and-absorb display when the runs display joins a
  // significant pair (cli/letter_absorb.h), with the conflicts of the display shown.
  if (run.letters) {
    // letters stays nullopt when chooseLetters gives no display.
    if (const auto choice = chooseLetters(run)) out.letters = compactLetters(choice->display);
  }
  std::ostringstream text;
  if (summary != nullptr) printOneWayTable(text, *summary, response, group);
  printTextReport(text, run, context);
  out.text = text.str();
  // A failed run reports only its failure; warnings and notes are gathered only when status is 0.
  if (run.status != 0) {
    out.failure = runFailureText(run);
  } else {
    for (const auto& message : runMessages(run, data)) (message.warning ? out.warnings : out.notes).push_back(message.text);
    if (const std::string conflicts = shownLetterConflictText(run, data.labels); !conflicts.empty())
      out.warnings.push_back("the letter display gives a shared letter to means that differ significantly: " + conflicts);
  }
  return out;
}

}  // namespace

BindingRun runRequestForBinding(const nlohmann::json& request, bool letters, const std::string& covarianceName) {
  RequestData data;
  parse(request, data, covarianceName);
  // Letters are built when either the caller or the request asks for them.
  const RunResult result = run(data, letters || data.letters);
  return pack(result, data, reportContextFor(data, 6), nullptr, "", "");
}

BindingRun runAnovaForBinding(const std::string& responseName, const std::string& groupName,
                              const std::vector<std::optional<double>>& response,
                              const std::vector<std::optional<std::string>>& group,
                              const std::function<nlohmann::json()>& readRequest,
                              const std::optional<std::string>& control, bool letters,
                              const std::string& covarianceName) {
  if (response.size() != group.size()) throw BindingError("response and group must have one length");
  CsvTable table;
  table.header = {responseName, groupName};
  table.rows.reserve(response.size());
  for (std::size_t i = 0; i < response.size(); ++i) {
    // A missing response becomes an empty cell and a missing group becomes an empty label.
    table.rows.push_back({response[i] ? roundTrip(*response[i]) : std::string(), group[i].value_or("")});
    // Row i is numbered as file line i + 2, so messages read as they would for a CSV file with a
    // header.
    table.lineOfRow.push_back(static_cast<int>(i) + 2);  // as if read below a header line
  }
  CellReading reading;
  reading.missingCodes.clear();  // only a missing value is missing: a group may be called "NA"
  OneWaySummary summary;
  try {
    summary = summarizeOneWay(table, responseName, groupName, reading);
  } catch (const CsvError& e) {
    throw BindingError(e.what());
  }
  // readRequest runs only after the table has been summarised, so a bad table is reported before
  // any other argument is read.
  nlohmann::json request = readRequest();
  std::int32_t controlIndex = 0;
  if (control) {
    bool found = false;
    std::string known;
    for (std::size_t i = 0; i < summary.groups.size(); ++i) {
      // The first group with that label becomes the control, while every label is still collected
      // for the error message.
      if (summary.groups[i].label == *control && !found) {
        controlIndex = static_cast<std::int32_t>(i);
        found = true;
      }
      known += (i ? ", " : "") + summary.groups[i].label;
    }
    if (!found) throw BindingError("control: no group '" + *control + "' in '" + groupName + "' (groups: " + known + ")");
  }
  // The request of `zuvarta anova`: the group means in order of first appearance, their covariance
  // (mse / n_i on the diagonal) and the error degrees of freedom.
  nlohmann::json estimates = nlohmann::json::array(), labels = nlohmann::json::array();
  for (const auto& g : summary.groups) {
    estimates.push_back(g.mean);
    labels.push_back(g.label);
  }
  // These keys override any that readRequest supplied, so the group means always form the request.
  request["k"] = summary.groups.size();
  request["estimates"] = estimates;
  request["labels"] = labels;
  request["covariance"] = summary.covariancePacked;
  request["df"] = summary.dfError;
  request["control"] = controlIndex;
  RequestData data;
  parse(request, data, covarianceName);
  const RunResult result = run(data, letters);
  TextReportContext context = reportContextFor(data, 6);
  // The report context also receives the group means in group order.
  for (const auto& g : summary.groups) context.estimates.push_back(g.mean);
  return pack(result, data, context, &summary, responseName, groupName);
}

}  // namespace zucli
