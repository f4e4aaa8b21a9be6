// Element-wise evaluation of the maximum-statistic families for pzrange(), qzrange() and the
// others. Every element runs through the command line's own evaluator (cli/max_families.h: the
// same parameter checks, the same records of the numerical library, the same --precise polishing)
// under the host guard in the library's trapping floating-point environment, as `zuvarta dist`
// does. The R layer recycles the arguments and removes missing ones; here they arrive as numeric
// vectors of one length.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/max_families.h"
#include "cli/number_format.h"
#include "host/guard.h"
#include "zuvarta/fpenv.h"

namespace {

// The command line's option names as the R functions call their arguments. Longer names first, so
// that "--mult" is not read as "--m" followed by "ult".
std::string rNames(std::string message) {
  static const std::pair<const char*, const char*> names[] = {
      {"--weights", "weights"}, {"--lambda", "loadings"}, {"--sigma", "sigma"}, {"--sides", "sides"},
      {"--sizes", "sizes"},     {"--mult", "mult"},       {"--df", "df"},       {"--k", "k"},
      {"--m", "m"}};
  for (const auto& [option, name] : names) {
    for (std::size_t at = message.find(option); at != std::string::npos; at = message.find(option, at)) {
      message.replace(at, std::strlen(option), name);
      at += std::strlen(name);
    }
  }
  return message;
}

// A message about the parameters that vary by element (the count and df), as opposed to the fixed
// lists: those make one element NaN, a bad list is an error of the whole call.
bool aboutElement(const std::string& message) {
  for (const char* option : {"--k:", "--k ", "--m:", "--m ", "--df:", "--df "}) {
    if (message.rfind(option, 0) == 0) return true;
  }
  return false;
}

std::string listText(const std::vector<double>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + zucli::roundTrip(values[i]);
  return text;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Probabilities (quantile = FALSE) or quantiles of a family at x, element by element; count (k of
// range and anom, m of smm; empty when the family has none) and df (Inf: infinite) have the
// length of x. Returns list(values, status, message): status 0 done, 1 the evaluation failed
// (NaN), 2 a bad count or df for that element (NaN; message holds the first such message). A bad
// fixed parameter (sizes, loadings, ...) is an error naming it.
// [[Rcpp::export(name = ".zu_evaluate")]]
Rcpp::List zuEvaluate(const std::string& family, bool quantile, bool precise, const Rcpp::NumericVector& x,
                      const Rcpp::NumericVector& count, const Rcpp::NumericVector& df,
                      const std::vector<double>& sizes, const std::vector<double>& mult,
                      const std::vector<double>& loadings, const std::vector<double>& sigma,
                      const std::vector<double>& weights, int sides) {
  const R_xlen_t n = x.size();
  const bool hasCount = count.size() != 0;
  if ((hasCount && count.size() != n) || df.size() != n) Rcpp::stop("x, count and df must have one length");
  if (sides != 1 && sides != 2) Rcpp::stop("sides: must be 1 or 2");
  // The statistic is a maximum of absolute values or of ranges except for the one-sided
  // many-to-one maximum: p = 0 is then at minus infinity, not at 0.
  const double lowestValue = family == "dunnett" && sides == 1 ? -std::numeric_limits<double>::infinity() : 0.0;

  Rcpp::NumericVector values(n);
  Rcpp::IntegerVector status(n);
  std::string elementMessage;
  std::function<bool(double, double&)> evaluator;
  std::string evaluatorError;
  double lastCount = 0, lastDf = 0;
  bool haveParameters = false;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (i % 64 == 63) Rcpp::checkUserInterrupt();
    const double c = hasCount ? count[i] : 0.0;
    // A new evaluator only where the element's parameters change.
    if (!haveParameters || !sameBits(c, lastCount) || !sameBits(df[i], lastDf)) {
      zucli::DistOptions o;
      o.family = family;
      o.precise = precise && quantile;
      o.sides = sides;
      if (hasCount) (family == "smm" ? o.m : o.k) = zucli::roundTrip(c);
      o.df = std::isinf(df[i]) && df[i] > 0 ? std::string("inf") : zucli::roundTrip(df[i]);
      o.sizes = listText(sizes);
      o.mult = listText(mult);
      o.lambda = listText(loadings);
      o.sigma = listText(sigma);
      o.weights = listText(weights);
      evaluator = nullptr;
      evaluatorError.clear();
      try {
        evaluator = zucli::maxFamilyEvaluator(o, quantile);
        if (!evaluator) Rcpp::stop("unknown family '" + family + "'");
      } catch (const std::runtime_error& e) {
        if (!aboutElement(e.what())) Rcpp::stop(rNames(e.what()));
        evaluatorError = rNames(e.what());
      }
      lastCount = c;
      lastDf = df[i];
      haveParameters = true;
    }
    const double a = x[i];
    status[i] = 0;
    if (!evaluator) {
      values[i] = R_NaN;
      status[i] = 2;
      if (elementMessage.empty()) elementMessage = evaluatorError;
      continue;
    }
    // The ends of the argument's range are not evaluations: a probability of 0 or 1 is the end of
    // the support, and the distribution function is 0 and 1 at minus and plus infinity.
    if (quantile && (a == 0.0 || a == 1.0)) {
      values[i] = a == 0.0 ? lowestValue : R_PosInf;
      continue;
    }
    if (!quantile && std::isinf(a)) {
      values[i] = a > 0 ? 1.0 : 0.0;
      continue;
    }
    double result = 0;
    bool ok = false;
    const std::uint32_t code = zuhost::guarded([&] {
      zu::TrapScope traps;
      ok = evaluator(a, result);
    });
    if (code == 0 && ok && !std::isnan(result)) {
      values[i] = result;
    } else {
      values[i] = R_NaN;
      status[i] = 1;
    }
  }
  return Rcpp::List::create(Rcpp::Named("values") = values, Rcpp::Named("status") = status,
                            Rcpp::Named("message") = elementMessage);
}
