// zuvarta dist: probabilities and quantiles of the library's distributions, one result per
// argument. Each evaluation runs in the library's trapping floating-point environment under the
// host guard, so a fault becomes a failed result ("nan", status 1), never a crash.
#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/input_limits.h"
#include "cli/max_families.h"
#include "cli/number_format.h"
#include "dist/beta.h"
#include "dist/elementary.h"
#include "dist/f_t.h"
#include "dist/gamma.h"
#include "dist/normal.h"
#include "host/guard.h"
#include "zuvarta/common.h"
#include "zuvarta/fpenv.h"

namespace zucli {
namespace {

struct Evaluation {
  double value = zu::missingValue();
  int status = 1;
};

// An evaluator maps one argument to a result; it returns false on failure.
using Evaluator = std::function<bool(double argument, double& result)>;

double requiredNumber(const std::string& text, const std::string& option, bool allowInfinite = false) {
  if (text.empty()) throw std::runtime_error(option + " is required for this family");
  const auto value = parseNumber(text, allowInfinite);
  if (!value) throw std::runtime_error(option + ": '" + text + "' is not a valid number");
  return *value;
}

double positive(const std::string& text, const std::string& option, bool allowInfinite = false) {
  const double v = requiredNumber(text, option, allowInfinite);
  if (!(v > 0)) throw std::runtime_error(option + " must be positive");
  return v;
}

// Degrees of freedom where infinity is allowed ("inf"): returned as the missing value. The
// option itself is required: a missing --df is an error, not a silent infinity.
double dfOrInfinite(const std::string& text, const std::string& option) {
  if (text.empty()) throw std::runtime_error(option + " is required for this family");
  if (text == "inf" || text == "Inf" || text == "infinity") return zu::missingValue();
  return positive(text, option);
}

// A shape or degrees of freedom the incomplete beta accepts: positive, at most 2147483647.
double betaShape(const std::string& text, const std::string& option) {
  const double v = positive(text, option);
  if (v > 2147483647.0) throw std::runtime_error(option + " must be at most 2147483647");
  return v;
}

// The classical families. Every quantile is computed from both tails, p and q = 1 - p (exact for
// p >= 1/2, and for p < 1/2 the smaller tail p is used as given), so that a quantile at p = 1e-20
// or at 1 - p = 1e-16 keeps its relative accuracy; every probability is the lower tail computed
// directly, never as 1 minus the upper one. Quantile arguments lie in (0, 1) (checked in runDist).
Evaluator classicalEvaluator(const DistOptions& o, bool quantile) {
  const std::string& f = o.family;
  if (f == "normal") {
    if (quantile) return [](double p, double& r) { r = zu::normalQuantileComplement(p, 1.0 - p); return !zu::isMissingOrNan(r); };
    return [](double x, double& r) { r = zu::normalCdf(x); return !zu::isMissingOrNan(r); };
  }
  if (f == "t") {
    const double nu = dfOrInfinite(o.df, "--df");
    if (quantile) return [nu](double p, double& r) { return zu::tQuantileComplement(p, 1.0 - p, nu, r) == 0; };
    return [nu](double x, double& r) {
      double upper = 0;
      return zu::tTails(x, nu, r, upper) == 0;
    };
  }
  if (f == "chisq" || f == "gamma") {
    // chi^2_nu is twice a gamma(nu/2) variate.
    const bool chisq = f == "chisq";
    const double shape = chisq ? positive(o.df, "--df") / 2 : positive(o.shape, "--shape");
    const double scale = chisq ? 2.0 : 1.0;
    if (quantile) return [shape, scale](double p, double& r) {
      double g = 0;
      if (zu::gammaQuantileComplement(p, 1.0 - p, shape, g) != 0) return false;
      r = scale * g;
      return true;
    };
    return [shape, scale](double x, double& r) {
      if (x <= 0) { r = 0.0; return true; }
      double P = 0, Q = 0, d = 0;
      if (zu::incompleteGamma(x / scale, shape, P, Q, d) != 0) return false;
      r = P;
      return true;
    };
  }
  if (f == "f") {
    const double df1 = betaShape(o.df1, "--df1");
    const double df2 = dfOrInfinite(o.df2, "--df2");
    if (quantile) return [df1, df2](double p, double& r) { return zu::fQuantileComplement(p, 1.0 - p, df1, df2, r) == 0; };
    return [df1, df2](double x, double& r) {
      double upper = 0;
      return zu::fTails(x, df1, df2, r, upper) == 0;
    };
  }
  if (f == "beta") {
    const double a = betaShape(o.a, "--a");
    const double b = betaShape(o.b, "--b");
    if (quantile) return [a, b](double p, double& r) {
      double xc = 0;
      return zu::betaQuantileComplement(p, 1.0 - p, a, b, r, xc) == 0;
    };
    return [a, b](double x, double& r) {
      if (x <= 0) { r = 0.0; return true; }
      if (x >= 1) { r = 1.0; return true; }
      // the lower tail on the log scale: no cutoff where the density underflows
      double logI = 0, logIc = 0;
      if (zu::incompleteBetaLog(x, 1.0 - x, a, b, logI, logIc) != 0) return false;
      r = zu::moduleExp(logI);
      return true;
    };
  }
  return nullptr;
}

Evaluation evaluate(const Evaluator& evaluator, double argument) {
  Evaluation e;
  double result = 0;
  bool ok = false;
  const std::uint32_t code = zuhost::guarded([&] {
    zu::TrapScope traps;
    ok = evaluator(argument, result);
  });
  if (code == 0 && ok && !std::isnan(result)) {
    e.value = result;
    e.status = 0;
  }
  return e;
}

// The arguments of a --batch file, at most maxBytes of it (an endless file is refused, naming the
// limit, instead of filling memory).
std::vector<std::string> readBatch(const std::string& path, std::uint64_t maxBytes) {
  std::string text;
  try {
    text = readInputLimited(path, maxBytes);
  } catch (const InputError& e) {
    // A directory opens as a stream and reads as empty: name it rather than report no arguments.
    if (e.kind() == InputError::Kind::kDirectory) throw std::runtime_error("--batch: '" + path + "' is a directory");
    if (e.kind() == InputError::Kind::kCannotOpen) throw std::runtime_error("--batch: cannot open '" + path + "'");
    throw std::runtime_error(std::string("--batch: ") + e.what());
  }
  std::istringstream in(text);
  std::vector<std::string> items;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    items.push_back(line);
  }
  return items;
}

}  // namespace

int runDist(const DistOptions& o) {
  const bool quantile = o.batchFile.empty() ? !o.quantile.empty() : o.batchIsQuantile;
  std::vector<std::string> items = quantile ? o.quantile : o.cdf;
  if (!o.batchFile.empty()) {
    const auto more = readBatch(o.batchFile, o.maxInputBytes);
    items.insert(items.end(), more.begin(), more.end());
  }
  if (items.empty()) throw std::runtime_error("no arguments: give --cdf X[,X...], --quantile P[,P...] or --batch FILE");

  std::vector<double> arguments;
  for (const auto& item : items) {
    const auto value = parseNumber(item);
    if (!value) throw std::runtime_error(std::string(quantile ? "--quantile" : "--cdf") + ": '" + item + "' is not a finite number");
    // A quantile is defined for 0 < p < 1 only: p = 0 and p = 1 are the ends of the support (often
    // infinite), and anything else is no probability. --cdf takes any finite value of the statistic.
    if (quantile && !(*value > 0 && *value < 1))
      throw std::runtime_error("--quantile: '" + item + "': p must lie in (0, 1)");
    arguments.push_back(*value);
  }

  Evaluator evaluator = classicalEvaluator(o, quantile);
  if (!evaluator) evaluator = maxFamilyEvaluator(o, quantile);
  if (!evaluator) throw std::runtime_error("unknown family '" + o.family + "'");

  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  std::size_t failed = 0;
  for (double argument : arguments) {
    const Evaluation e = evaluate(evaluator, argument);
    if (e.status != 0) ++failed;
    if (o.json) {
      nlohmann::ordered_json row;
      row["x"] = quantile ? jsonNumber(e.value) : nlohmann::ordered_json(argument);
      row["p"] = quantile ? nlohmann::ordered_json(argument) : jsonNumber(e.value);
      row["status"] = e.status;
      results.push_back(row);
    } else {
      std::cout << (e.status == 0 ? roundTrip(e.value) : std::string("nan")) << "\n";
    }
  }
  if (o.json) {
    nlohmann::ordered_json out;
    out["family"] = o.family;
    out["results"] = results;
    std::cout << out.dump() << "\n";
  }
  // Every result is printed; a failed evaluation still makes the run a failed computation.
  if (failed > 0) {
    std::cerr << "zuvarta dist: " << failed << " of " << arguments.size() << " evaluations failed\n";
    return 1;
  }
  return 0;
}

}  // namespace zucli
