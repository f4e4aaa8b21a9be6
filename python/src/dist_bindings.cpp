// Element-wise evaluation of the maximum-statistic families for zuvarta.dist. Every element runs
// through the command line's own evaluator (cli/max_families.h: the same parameter checks, the
// same records of the numerical library, the same --precise polishing) under the host guard in
// the library's trapping floating-point environment, as `zuvarta dist` does. The Python layer
// broadcasts the arguments; here they arrive as flat arrays of one length.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "cli/commands.h"
#include "cli/max_families.h"
#include "cli/number_format.h"
#include "host/guard.h"
#include "zuvarta/fpenv.h"

namespace py = pybind11;

namespace zupy {
namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The command line's option names as the Python functions call their arguments. Longer names
// first, so that "--mult" is not read as "--m" followed by "ult".
std::string pythonNames(std::string message) {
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

std::string listText(const std::vector<double>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + zucli::roundTrip(values[i]);
  return text;
}

// The parameters of one family that stay fixed over a call.
struct FixedParameters {
  std::string family;  // range, group-range, dunnett, smm, anom
  std::vector<double> sizes, mult, loadings, sigma, weights;
  int sides = 2;
};

// The command line's options for one element: the count (k of range and anom, m of smm) and the
// degrees of freedom vary by element, the rest is fixed. Numbers go as their round-trip text, so
// the evaluator sees exactly the doubles given.
zucli::DistOptions optionsFor(const FixedParameters& p, bool hasCount, double count, double df, bool precise) {
  zucli::DistOptions o;
  o.family = p.family;
  o.precise = precise;
  o.sides = p.sides;
  if (hasCount) (p.family == "smm" ? o.m : o.k) = zucli::roundTrip(count);
  o.df = std::isinf(df) && df > 0 ? std::string("inf") : zucli::roundTrip(df);
  o.sizes = listText(p.sizes);
  o.mult = listText(p.mult);
  o.lambda = listText(p.loadings);
  o.sigma = listText(p.sigma);
  o.weights = listText(p.weights);
  return o;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

py::tuple evaluate(const std::string& family, bool quantile, bool precise, const Array& x, const Array& count,
                   const Array& df, const std::vector<double>& sizes, const std::vector<double>& mult,
                   const std::vector<double>& loadings, const std::vector<double>& sigma,
                   const std::vector<double>& weights, int sides) {
  const py::ssize_t n = x.size();
  const bool hasCount = count.size() != 0;
  if ((hasCount && count.size() != n) || df.size() != n)
    throw std::invalid_argument("evaluate: x, count and df must have one length");
  if (sides != 1 && sides != 2) throw py::value_error("sides: must be 1 or 2");
  FixedParameters fixed{family, sizes, mult, loadings, sigma, weights, sides};
  // The statistic is a maximum of absolute values or of ranges except for the one-sided
  // many-to-one maximum: p = 0 is then at 0, not at minus infinity.
  const double lowestValue = family == "dunnett" && sides == 1 ? -std::numeric_limits<double>::infinity() : 0.0;

  Array values(n);
  py::array_t<std::int8_t> status(n);
  const double* xs = x.data();
  const double* counts = hasCount ? count.data() : nullptr;
  const double* dfs = df.data();
  double* out = values.mutable_data();
  std::int8_t* failed = status.mutable_data();

  std::function<bool(double, double&)> evaluator;
  double lastCount = 0, lastDf = 0;
  for (py::ssize_t i = 0; i < n; ++i) {
    // A long array can be interrupted (Ctrl-C) between evaluations.
    if (i % 64 == 63 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    const double c = hasCount ? counts[i] : 0.0;
    // A new evaluator only where the element's parameters change (an array of arguments at one
    // parameter setting builds one).
    if (!evaluator || !sameBits(c, lastCount) || !sameBits(dfs[i], lastDf)) {
      try {
        evaluator = zucli::maxFamilyEvaluator(optionsFor(fixed, hasCount, c, dfs[i], precise && quantile), quantile);
      } catch (const std::runtime_error& e) {
        throw py::value_error(pythonNames(e.what()));
      }
      if (!evaluator) throw py::value_error("unknown family '" + family + "'");
      lastCount = c;
      lastDf = dfs[i];
    }
    const double a = xs[i];
    failed[i] = 0;
    // The ends of the argument's range are not evaluations: NaN stays NaN, a probability of 0 or
    // 1 is the end of the support, and the distribution function is 0 and 1 at minus and plus
    // infinity.
    if (std::isnan(a)) {
      out[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    if (quantile && (a == 0.0 || a == 1.0)) {
      out[i] = a == 0.0 ? lowestValue : std::numeric_limits<double>::infinity();
      continue;
    }
    if (!quantile && std::isinf(a)) {
      out[i] = a > 0 ? 1.0 : 0.0;
      continue;
    }
    double result = 0;
    bool ok = false;
    const std::uint32_t code = zuhost::guarded([&] {
      zu::TrapScope traps;
      ok = evaluator(a, result);
    });
    if (code == 0 && ok && !std::isnan(result)) {
      out[i] = result;
    } else {
      out[i] = std::numeric_limits<double>::quiet_NaN();
      failed[i] = 1;
    }
  }
  return py::make_tuple(values, status);
}

}  // namespace

void registerDist(py::module_& m) {
  m.def("evaluate", &evaluate, py::arg("family"), py::arg("quantile"), py::arg("precise"), py::arg("x"),
        py::arg("count"), py::arg("df"), py::arg("sizes"), py::arg("mult"), py::arg("loadings"), py::arg("sigma"),
        py::arg("weights"), py::arg("sides"),
        "Probabilities (quantile=False) or quantiles of a maximum-statistic family, element by element over flat "
        "arrays x, count (empty when the family has none) and df (inf: infinite). Returns (values, status): status "
        "1 where the evaluation failed (value nan). Bad parameters raise ValueError naming them.");
}

}  // namespace zupy
