// Element-wise evaluation of the maximum-statistic families for pzrange(), qzrange() and the
// others, through the evaluation the Python package shares (cli/binding_support.h), which runs
// each element as `zuvarta dist` does. The R layer recycles the arguments and removes missing
// ones; here they arrive as numeric vectors of one length.
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/binding_support.h"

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
  zucli::DistElements elements({family, quantile, precise, sizes, mult, loadings, sigma, weights, sides});

  Rcpp::NumericVector values(n);
  Rcpp::IntegerVector status(n);
  std::string elementMessage;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (i % 64 == 63) Rcpp::checkUserInterrupt();
    if (!elements.prepare(hasCount, hasCount ? count[i] : 0.0, df[i])) {
      // A bad count or df spoils its element only; a bad fixed parameter the whole call.
      if (!elements.errorAboutElement()) Rcpp::stop(elements.error());
      values[i] = R_NaN;
      status[i] = 2;
      if (elementMessage.empty()) elementMessage = elements.error();
      continue;
    }
    double value = 0;
    const bool ok = elements.evaluate(x[i], value);
    values[i] = std::isnan(value) ? R_NaN : value;
    status[i] = ok ? 0 : 1;
  }
  return Rcpp::List::create(Rcpp::Named("values") = values, Rcpp::Named("status") = status,
                            Rcpp::Named("message") = elementMessage);
}
