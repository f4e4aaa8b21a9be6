// What the Python and the R packages share of their glue to the command line's code: the
// element-by-element evaluation of the maximum-statistic families (zuvarta.dist, pzrange() and
// the others) and whole runs of a comparison request or a one-way analysis (zuvarta.compare,
// zuvarta.anova, zcompare()), up to the values each returns. Each package keeps only what belongs
// to its language: reading its arguments, its interrupt check, raising its errors and packing
// the values into its own objects.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "cli/request_json.h"
#include "cli/run_request.h"

namespace zucli {

// Bad input to a package call, the message naming the argument: the package raises its error for
// a bad value (Python ValueError, an R error).
struct BindingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- maximum-statistic families, element by element ------------------------------------------

// The parameters of one call that stay fixed over its elements.
struct DistCall {
  std::string family;  // range, group-range, dunnett, smm, anom
  bool quantile = false;
  bool precise = false;  // polish quantiles (probabilities are not affected)
  std::vector<double> sizes, mult, loadings, sigma, weights;
  int sides = 2;
};

// The command line's option names in a message as the packages call their arguments ("--lambda"
// is "loadings").
std::string distArgumentNames(std::string message);

// Evaluates one family at the elements of a call, each through the command line's own evaluator
// (cli/max_families.h: the same parameter checks, the same records of the numerical library, the
// same polishing) under the host guard in the library's trapping floating-point environment, as
// `zuvarta dist` does.
class DistElements {
 public:
  explicit DistElements(DistCall call);

  // Makes the evaluator of an element ready: its count (k of range and anom, m of smm; hasCount
  // false when the family has none) and degrees of freedom (+inf: infinite). A new evaluator is
  // built only where they differ from the previous element's, so an array at one parameter
  // setting builds one. False when the parameters are refused; error() then says why.
  bool prepare(bool hasCount, double count, double df);
  // The refusal of the last prepare, in the packages' argument names.
  const std::string& error() const { return error_; }
  // Whether that refusal is about the count or the degrees of freedom, which vary by element, as
  // opposed to a fixed parameter (a bad list) or an unknown family, which spoil the whole call.
  bool errorAboutElement() const { return errorAboutElement_; }

  // The prepared element's value at a. The ends of the argument's range are not evaluations: NaN
  // stays NaN, a probability of 0 or 1 is the end of the support, the distribution function is 0
  // and 1 at minus and plus infinity. False (out NaN) when the evaluation failed.
  bool evaluate(double a, double& out) const;

 private:
  DistCall call_;
  std::function<bool(double, double&)> evaluator_;
  std::string error_;
  bool errorAboutElement_ = false;
  bool prepared_ = false;
  double lastCount_ = 0, lastDf_ = 0;
  // p = 0 is at 0 for maxima of absolute values and of ranges, at minus infinity for the
  // one-sided many-to-one maximum.
  double lowestValue_ = 0;
};

// ---- whole runs ----------------------------------------------------------------------------------

// Everything a package returns of a run, before it becomes the language's values.
struct BindingRun {
  nlohmann::ordered_json object;  // the command line's JSON object (with the one-way keys for anova)
  std::vector<std::string> names;  // one per comparison, as the report names them
  std::string methodDescription;
  std::string untested;  // "lower", "upper" or "" (cli/report.h: untestedLimit)
  std::optional<std::vector<std::string>> letters;  // the compact letters, when the display was built
  std::string text;                                  // the readable report
  std::optional<std::string> failure;                // when the run failed
  std::vector<std::string> warnings, notes;          // of a run that succeeded
};

// The request keys in a message by the names of the package's arguments; covarianceName is its
// name for both covariance forms ("cov", "vcov").
std::string requestArgumentNames(const std::string& message, const std::string& covarianceName);

// Runs a request object (the keys of `zuvarta compare`). A bad request throws BindingError naming
// the argument; a module that cannot be loaded throws std::runtime_error ("zuvarta: ...").
BindingRun runRequestForBinding(const nlohmann::json& request, bool letters, const std::string& covarianceName);

// One-way analysis of a response by a group, both given cell by cell (a missing cell: nullopt),
// then the request of `zuvarta anova` on the group means; readRequest gives the object of the
// other keys (type, method, alpha, stepDown, seed, accuracy), read after the table is summarised.
// control: a group label (nullopt: the first group). Errors as runRequestForBinding; a bad table
// or an unknown control group throws BindingError.
BindingRun runAnovaForBinding(const std::string& responseName, const std::string& groupName,
                              const std::vector<std::optional<double>>& response,
                              const std::vector<std::optional<std::string>>& group,
                              const std::function<nlohmann::json()>& readRequest,
                              const std::optional<std::string>& control, bool letters,
                              const std::string& covarianceName);

}  // namespace zucli
