// Evaluators of the maximum-statistic families of `zuvarta dist`. Each evaluation fills a fresh
// distribution record: a probability request (flag 1) at x for --cdf, a critical-value request
// (flag 2) at the target p for --quantile; infinite degrees of freedom are the missing value.
// With --precise the critical value is then polished by zu::preciseQuantile on the family's own
// probability until |P(q) - p| <= 1e-10.
//
// Parameters are checked here, before any evaluation, and a bad one throws std::runtime_error
// naming the option (exit 2). The arrays a record may rewrite in place (multiplicities truncated,
// weights sorted and merged) are copied into scratch vectors owned by the evaluator, so nothing
// is allocated inside the guarded evaluation.
#include "cli/max_families.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/number_format.h"
#include "dist/group_range_max.h"
#include "dist/independent_max.h"
#include "dist/mean_deviation_max.h"
#include "dist/one_factor_max.h"
#include "dist/precise_quantile.h"
#include "dist/studentized_range.h"
#include "zuvarta/common.h"

namespace zucli {
namespace {

// Largest number of means, groups or variates accepted (the records count in 32 bits).
constexpr double kCountLimit = 1e6;
// Smallest scale, weight or loading the independent, mean-deviation and one-factor records accept.
constexpr double kSmallestScale = 1.053671212772351e-8;

// The negated test also refuses NaN, and "--df 0" is refused as not positive.
double degreesOfFreedom(const std::string& text) {
  if (text.empty() || text == "inf" || text == "Inf" || text == "infinity" || text == "null") return zu::missingValue();
  const auto value = parseNumber(text);
  if (!value) throw std::runtime_error("--df: '" + text + "' is not a valid number (or inf)");
  if (!(*value > 0)) throw std::runtime_error("--df must be positive");
  return *value;
}

// The count must be given, be a whole number and lie between lowest and kCountLimit. e.g. --k 2.5,
// or --k 1 where lowest is 2, is refused. The bound keeps the value within int range before the
// cast.
int countOption(const std::string& text, const std::string& option, int lowest) {
  if (text.empty()) throw std::runtime_error(option + " is required for this family");
  const auto value = parseNumber(text);
  if (!value || *value != std::trunc(*value) || *value < lowest || *value > kCountLimit)
    throw std::runtime_error(option + ": '" + text + "' must be an integer of at least " + std::to_string(lowest));
  return static_cast<int>(*value);
}

// A comma list whose entries must all be positive (and finite).
std::vector<double> positiveList(const std::string& text, const std::string& option) {
  std::vector<double> v = parseNumberList(text, option);
  if (v.size() > kCountLimit) throw std::runtime_error(option + ": too many entries");
  for (double x : v)
    if (!(x > 0)) throw std::runtime_error(option + ": every entry must be positive");
  return v;
}

// Multiplicities: optional, one per entry of the list they go with (named by `with`), positive
// integers (the records truncate them).
std::vector<double> multiplicities(const std::string& text, std::size_t count, const std::string& with) {
  // Without --mult each entry counts once. e.g. three sizes give {1, 1, 1}.
  if (text.empty()) return std::vector<double>(count, 1.0);
  std::vector<double> m = positiveList(text, "--mult");
  if (m.size() != count)
    throw std::runtime_error("--mult: " + std::to_string(m.size()) + " entries for " + std::to_string(count) + " in " +
                             with);
  for (double x : m)
    if (x != std::trunc(x) || x > 2147483647.0) throw std::runtime_error("--mult: every entry must be a positive integer");
  return m;
}

// Any option with non-empty text that is not in the allowed list is refused. --sides is an integer
// defaulting to 2, so only a value other than 2 counts as given. e.g. "dist range --sides 2"
// passes, while "--sides 1" is refused.
void rejectUnused(const DistOptions& o, const std::string& family, std::initializer_list<const char*> allowed) {
  const std::pair<const char*, const std::string*> given[] = {
      {"--k", &o.k},         {"--sizes", &o.sizes},   {"--mult", &o.mult},     {"--lambda", &o.lambda},
      {"--m", &o.m},         {"--sigma", &o.sigma},   {"--weights", &o.weights}, {"--df1", &o.df1},
      {"--df2", &o.df2},     {"--a", &o.a},           {"--b", &o.b},           {"--shape", &o.shape}};
  for (const auto& [name, value] : given) {
    if (value->empty()) continue;
    bool ok = false;
    for (const char* a : allowed) ok = ok || std::string(a) == name;
    if (!ok) throw std::runtime_error(std::string(name) + " does not apply to family '" + family + "'");
  }
  bool sidesAllowed = false;
  for (const char* a : allowed) sidesAllowed = sidesAllowed || std::string(a) == "--sides";
  if (o.sides != 2 && !sidesAllowed) throw std::runtime_error("--sides does not apply to family '" + family + "'");
}

// One family: `probability(x, out)` and `critical(p, out)` run one record each and return the
// record's status (0 ok). `nonNegative`: the statistic is a maximum of absolute values or ranges,
// so P(X <= x) = 0 for x <= 0 and quantiles are searched above 0.
struct Family {
  std::function<int(double, double&)> probability;
  std::function<int(double, double&)> critical;
  bool nonNegative = true;
};

// The two requests of a family from one call run(flag, input, out) that fills a record with the
// request flag and the input (critical value or target) and reads back the other field. The call
// is shared by both requests (it may hold scratch copies of the caller's arrays).
template <class Run>
Family familyFrom(Run run) {
  // The callable moves into a shared_ptr, so both lambdas and every copy of the Family reach the
  // same object and the same scratch vectors. Its mutable state lasts between calls.
  auto shared = std::make_shared<Run>(std::move(run));
  return {[shared](double x, double& p) { return (*shared)(zu::kRequestProbability, x, p); },
          [shared](double p, double& c) { return (*shared)(zu::kRequestCriticalValue, p, c); }};
}

Family rangeFamily(const DistOptions& o) {
  rejectUnused(o, o.family, {"--k"});
  const int k = countOption(o.k, "--k", 2);
  const double nu = degreesOfFreedom(o.df);
  // The flag chooses which record field receives the input and which one is read back. e.g. --cdf
  // 3.5 sets criticalValue to 3.5 and returns probability. A fresh zero-initialised record each
  // call carries nothing over.
  auto run = [k, nu](std::int32_t flag, double input, double& out) {
    zu::StudentizedRangeRecord r{};
    r.requestFlags = flag;
    r.nu = nu;
    r.k = k;
    (flag == zu::kRequestProbability ? r.criticalValue : r.probability) = input;
    const int status = zu::studentizedRangeDistribution(&r);
    out = flag == zu::kRequestProbability ? r.probability : r.criticalValue;
    return status;
  };
  return familyFrom(run);
}

Family groupRangeFamily(const DistOptions& o) {
  rejectUnused(o, o.family, {"--sizes", "--mult"});
  if (o.sizes.empty()) throw std::runtime_error("--sizes is required for family 'group-range'");
  const std::vector<double> sizes = positiveList(o.sizes, "--sizes");
  // Sizes must be at least 1, and the check below needs some size above 1. e.g. "--sizes 1,1" is
  // refused.
  for (double d : sizes)
    if (d < 1) throw std::runtime_error("--sizes: every group size must be at least 1");
  bool anyRange = false;
  for (double d : sizes) anyRange = anyRange || d > 1;
  if (!anyRange) throw std::runtime_error("--sizes: at least one group must hold more than one mean");
  const std::vector<double> mult = multiplicities(o.mult, sizes.size(), "--sizes");
  const double nu = degreesOfFreedom(o.df);
  struct Scratch {
    std::vector<double> sizes, mult;
  };
  // The scratch vectors start as copies, and at the start of each call they are overwritten again
  // from the unchanged sizes and mult. A record that rewrites its arrays in place therefore cannot
  // change the next evaluation.
  auto run = [sizes, mult, nu, scratch = Scratch{sizes, mult}](std::int32_t flag, double input,
                                                                 double& out) mutable {
    std::copy(sizes.begin(), sizes.end(), scratch.sizes.begin());
    std::copy(mult.begin(), mult.end(), scratch.mult.begin());
    zu::GroupRangeMaxRecord r{};
    r.requestFlags = flag;
    r.nu = nu;
    r.groups = static_cast<std::int32_t>(sizes.size());
    r.groupSizes = scratch.sizes.data();
    r.multiplicities = scratch.mult.data();
    (flag == zu::kRequestProbability ? r.criticalValue : r.probability) = input;
    const int status = zu::groupRangeMaxDistribution(&r);
    out = flag == zu::kRequestProbability ? r.probability : r.criticalValue;
    return status;
  };
  return familyFrom(run);
}

Family dunnettFamily(const DistOptions& o) {
  rejectUnused(o, o.family, {"--lambda", "--mult", "--sides"});
  if (o.lambda.empty()) throw std::runtime_error("--lambda is required for family 'dunnett'");
  const std::vector<double> lambda = parseNumberList(o.lambda, "--lambda");
  if (lambda.size() > kCountLimit) throw std::runtime_error("--lambda: too many entries");
  // The negated test refuses NaN as well. The loadings must lie strictly inside the interval given
  // in the message.
  for (double l : lambda)
    if (!(l > kSmallestScale && l < 1))
      throw std::runtime_error("--lambda: every loading must exceed 1.053671212772351e-8 and lie below 1");
  const std::vector<double> mult = multiplicities(o.mult, lambda.size(), "--lambda");
  const double nu = degreesOfFreedom(o.df);
  const std::int32_t sidedness = o.sides == 1 ? zu::kOneSided : zu::kTwoSided;
  const std::size_t n = lambda.size();
  struct Scratch {
    std::vector<double> loadings, mult;
  };
  // scratch.loadings holds 3n entries, of which only the first n are refreshed from lambda on each
  // call.
  auto run = [lambda, mult, nu, sidedness, n, scratch = Scratch{std::vector<double>(3 * n), mult}](
                 std::int32_t flag, double input, double& out) mutable {
    std::copy(lambda.begin(), lambda.end(), scratch.loadings.begin());
    std::copy(mult.begin(), mult.end(), scratch.mult.begin());
    zu::OneFactorMaxRecord r{};
    r.sidedness = sidedness;
    r.requestFlags = flag;
    r.nu = nu;
    r.groups = static_cast<std::int32_t>(n);
    r.loadings = scratch.loadings.data();
    r.multiplicities = scratch.mult.data();
    (flag == zu::kRequestProbability ? r.criticalValue : r.probability) = input;
    const int status = zu::oneFactorMaxDistribution(&r);
    out = flag == zu::kRequestProbability ? r.probability : r.criticalValue;
    return status;
  };
  Family family = familyFrom(run);
  // One-sided maxima can be negative. The x <= 0 shortcut and the search floor of 0 apply only to
  // the two-sided form.
  family.nonNegative = sidedness == zu::kTwoSided;
  return family;
}

Family smmFamily(const DistOptions& o) {
  rejectUnused(o, o.family, {"--m", "--sigma", "--mult"});
  const int m = countOption(o.m, "--m", 1);
  std::vector<double> sigma = o.sigma.empty() ? std::vector<double>{1.0} : positiveList(o.sigma, "--sigma");
  for (double s : sigma)
    if (!(s > kSmallestScale)) throw std::runtime_error("--sigma: every scale must exceed 1.053671212772351e-8");
  std::vector<double> mult;
  // With --mult, the multiplicities must add up to --m. e.g. "--sigma 1,2 --mult 2,3" needs "--m
  // 5".
  if (!o.mult.empty()) {
    // m_i variates share sigma_i; together they are the M variates.
    mult = multiplicities(o.mult, sigma.size(), "--sigma");
    double total = 0;
    for (double x : mult) total += x;
    if (total != m)
      throw std::runtime_error("--m: " + std::to_string(m) + " variates but the multiplicities add up to " +
                               roundTrip(total));
  } else if (sigma.size() == 1) {
    mult = {static_cast<double>(m)};  // all M variates share the one scale
  } else if (sigma.size() == static_cast<std::size_t>(m)) {
    mult.assign(sigma.size(), 1.0);   // one scale per variate
  } else {
    throw std::runtime_error("--sigma: " + std::to_string(sigma.size()) + " scales for --m " + std::to_string(m) +
                             " variates (give one scale, M scales, or --mult)");
  }
  const double nu = degreesOfFreedom(o.df);
  struct Scratch {
    std::vector<double> sigma, mult;
  };
  auto run = [sigma, mult, nu, scratch = Scratch{sigma, mult}](std::int32_t flag, double input, double& out) mutable {
    std::copy(sigma.begin(), sigma.end(), scratch.sigma.begin());
    std::copy(mult.begin(), mult.end(), scratch.mult.begin());
    zu::IndependentMaxRecord r{};
    r.requestFlags = flag;
    r.nu = nu;
    r.groups = static_cast<std::int32_t>(sigma.size());
    r.scales = scratch.sigma.data();
    r.multiplicities = scratch.mult.data();
    (flag == zu::kRequestProbability ? r.criticalValue : r.probability) = input;
    const int status = zu::independentMaxDistribution(&r);
    out = flag == zu::kRequestProbability ? r.probability : r.criticalValue;
    return status;
  };
  return familyFrom(run);
}

Family anomFamily(const DistOptions& o) {
  rejectUnused(o, o.family, {"--k", "--weights"});
  const int k = countOption(o.k, "--k", 2);
  std::vector<double> weights;
  if (!o.weights.empty()) {
    weights = positiveList(o.weights, "--weights");
    if (weights.size() != static_cast<std::size_t>(k))
      throw std::runtime_error("--weights: " + std::to_string(weights.size()) + " weights for --k " + std::to_string(k));
    double largest = 0;
    for (double w : weights) largest = std::fmax(largest, w);
    // Each weight must clear both floors. e.g. with a largest weight of 10, every weight must be
    // at least 1e-5.
    for (double w : weights)
      if (!(w > kSmallestScale) || w < 1e-6 * largest)
        throw std::runtime_error("--weights: every weight must exceed 1.053671212772351e-8 and 1e-6 of the largest");
  }
  const double nu = degreesOfFreedom(o.df);
  struct Scratch {
    std::vector<double> weights;
    std::vector<double> workspace;  // 8-byte aligned
  };
  // The workspace byte count is rounded up to whole doubles; e.g. 20 bytes become 3 doubles. A
  // vector of double supplies the 8-byte alignment, and it is allocated once, outside the
  // evaluation.
  const std::size_t words = (zu::meanDeviationWorkspaceBytes(static_cast<std::size_t>(k)) + 7) / 8;
  auto run = [k, weights, nu, scratch = Scratch{weights, std::vector<double>(words)}](std::int32_t flag, double input,
                                                                                       double& out) mutable {
    zu::MeanDeviationMaxRecord r{};
    r.requestFlags = flag;
    r.nu = nu;
    r.k = k;
    // Equal weights need no arrays. Given weights are refreshed from the unchanged copy into
    // scratch before each call, together with the preallocated workspace.
    if (weights.empty()) {
      r.structure = zu::kMeanDeviationEqualWeights;
    } else {
      std::copy(weights.begin(), weights.end(), scratch.weights.begin());
      r.structure = zu::kMeanDeviationWeightsGiven;
      r.weights = scratch.weights.data();
      r.workspace = scratch.workspace.data();
      r.merge = 1;
    }
    (flag == zu::kRequestProbability ? r.criticalValue : r.probability) = input;
    const int status = zu::meanDeviationMaxDistribution(&r);
    out = flag == zu::kRequestProbability ? r.probability : r.criticalValue;
    return status;
  };
  return familyFrom(run);
}

}  // namespace

// Builds the evaluator for range, group-range, dunnett, smm and anom. For any other family name it
// returns an empty function. Parameter errors throw here, before anything is evaluated.
std::function<bool(double, double&)> maxFamilyEvaluator(const DistOptions& o, bool quantile) {
  const std::string& f = o.family;
  Family family;
  if (f == "range") {
    family = rangeFamily(o);
  } else if (f == "group-range") {
    family = groupRangeFamily(o);
  } else if (f == "dunnett") {
    family = dunnettFamily(o);
  } else if (f == "smm") {
    family = smmFamily(o);
  } else if (f == "anom") {
    family = anomFamily(o);
  } else {
    return nullptr;
  }
  if (!quantile) {
    if (o.precise) throw std::runtime_error("--precise applies to --quantile only");
    // For a non-negative statistic, P(X <= x) is 0 at or below 0 without calling the record.
    // Otherwise success needs status 0 and a non-NaN probability.
    return [family](double x, double& p) {
      if (family.nonNegative && x <= 0) {  // a maximum of absolute values or ranges
        p = 0.0;
        return true;
      }
      return family.probability(x, p) == 0 && !std::isnan(p);
    };
  }
  const bool precise = o.precise;
  // The record's own critical value comes first. Without --precise it is returned as it is; with
  // it, it becomes the starting point of the refinement.
  return [family, precise](double p, double& c) {
    if (family.critical(p, c) != 0 || std::isnan(c)) return false;
    if (!precise) return true;
    // Continue the root search on the family's own probability to |P(q) - p| <= 1e-10.
    const zu::PreciseQuantileResult r = zu::preciseQuantile(
        [&family](double x, double* out) {
          double value = 0.0;
          if (family.nonNegative && x <= 0) {
            *out = 0.0;
            return 0;
          }
          const int status = family.probability(x, value);
          if (status != 0 || std::isnan(value)) return 1;
          *out = value;
          return 0;
        },
        c, p, zu::kPreciseTolerance, family.nonNegative ? 0.0 : -1.7976931348623157e308);
    // A failed refinement is reported as failure rather than as the unrefined value, which is left
    // in c.
    if (r.status != 0) return false;
    c = r.quantile;
    return true;
  };
}

// Only the exact and maximum-modulus methods have a family here whose quantile can be refined.
bool preciseMethod(std::int32_t method) { return method == zu::kMethodExact || method == zu::kMethodMaxModulus; }

namespace {

// The list of numbers in their shortest round-trip text, as `dist` reads them back.
std::string numberList(const std::vector<double>& values) {
  // e.g. {0.5, 0.25} becomes "0.5,0.25", which parseNumberList reads back in dunnett and anom.
  std::string text;
  for (const double v : values) text += (text.empty() ? "" : ",") + roundTrip(v);
  return text;
}

// The means' variances when the covariance is diagonal (independent means, as in a one-way
// layout); empty otherwise.
std::vector<double> independentVariances(const RequestData& data) {
  const std::int32_t k = data.raw.k;
  std::vector<double> variances;
  // The covariance is packed as a triangle of k(k + 1)/2 entries, e.g. 6 for k = 3. A different
  // size gives no variances.
  if (k <= 0 || data.covariance.size() != static_cast<std::size_t>(k) * static_cast<std::size_t>(k + 1) / 2) return {};
  for (std::int32_t i = 0; i < k; ++i) {
    for (std::int32_t j = 0; j < i; ++j) {
      // Any non-zero off-diagonal entry means the means are correlated, and no variances are
      // returned.
      if (data.covariance[zu::packedIndex(i, j)] != 0) return {};
    }
    const double v = data.covariance[zu::packedIndex(i, i)];
    // Every variance must be positive and finite, or the whole result is empty.
    if (!(v > 0) || !std::isfinite(v)) return {};
    variances.push_back(v);
  }
  return variances;
}

// Only the reason is set; applied keeps the struct's default.
PreciseRefinement notApplied(const std::string& reason) {
  PreciseRefinement r;
  r.reason = reason;
  return r;
}

}  // namespace

// Goes through a chain of guards, each returning a reason when a case cannot be refined. It then
// rebuilds the `dist` options of the family that matches the run. It checks that the run's
// critical value and limits fit that family, and only then computes a precise quantile.
PreciseRefinement refineCriticalValue(const RequestData& data, const RunResult& run) {
  if (run.status != 0) return notApplied("the run failed");
  if (!preciseMethod(run.method)) return notApplied("the method has no exact distribution to refine");
  if (!std::isfinite(run.criticalValue) || zu::isMissingOrNan(run.criticalValue))
    return notApplied("the run has no critical value");
  if (!run.comparisonCriticalValues.empty() || !data.comparisonDf.empty())
    return notApplied("the comparisons have their own degrees of freedom");
  if (!data.comparisonMask.empty() || data.hasCoefficients || !data.hypothesisRows.empty() || !data.meanWeights.empty())
    return notApplied("a mask, contrasts or mean weights make a family `dist` does not offer");
  const std::int32_t k = data.raw.k;
  const std::vector<double> variances = independentVariances(data);
  // The type actually used is preferred; the requested type applies when typeInUse is 0.
  const std::int32_t type = run.typeInUse != 0 ? run.typeInUse : run.requestType;

  DistOptions o;
  // A missing df becomes "inf", which degreesOfFreedom turns back into the missing value.
  o.df = zu::isMissingOrNan(run.df) ? "inf" : roundTrip(run.df);
  o.precise = true;
  double factor = 1.0;  // critical value = quantile * factor
  PreciseRefinement result;
  // The maximum modulus over M = comparisonCount variates, refined only for two-sided runs.
  if (run.method == zu::kMethodMaxModulus) {
    if (run.sidedness != 'B') return notApplied("the maximum modulus is refined for two-sided comparisons only");
    o.family = "smm";
    o.m = std::to_string(run.comparisonCount);
    result.family = "smm --m " + o.m;
  } else if (type == zu::kTypeAllPairs) {
    o.family = "range";
    o.k = std::to_string(k);
    factor = 1.0 / std::sqrt(2.0);
    result.family = "range --k " + o.k;
    result.scaling = "/ sqrt(2)";
  } else if (type == zu::kTypeControl || type == zu::kTypeControlUpper || type == zu::kTypeControlLower) {
    if (variances.empty()) return notApplied("the means are correlated (the covariance is not diagonal)");
    const std::size_t c = static_cast<std::size_t>(data.raw.control);
    std::vector<double> lambda;
    for (std::size_t i = 0; i < variances.size(); ++i) {
      // Each non-control mean i gets the loading sqrt(v_c / (v_i + v_c)). e.g. equal variances
      // give sqrt(1/2) ≈ 0.7071 for every loading.
      if (i != c) lambda.push_back(std::sqrt(variances[c] / (variances[i] + variances[c])));
    }
    o.family = "dunnett";
    o.lambda = numberList(lambda);
    o.sides = run.sidedness == 'B' ? 2 : 1;
    result.family = "dunnett --lambda " + o.lambda + " --sides " + std::to_string(o.sides);
  } else if (type == zu::kTypeMeanDeviation) {
    if (variances.empty()) return notApplied("the means are correlated (the covariance is not diagonal)");
    std::vector<double> weights;
    bool equal = true;
    for (const double v : variances) {
      // The weights are inverse variances, passed only when the variances differ. e.g. variances
      // 2, 2, 2 omit --weights, while 1, 2 give "1,0.5".
      weights.push_back(1.0 / v);
      equal = equal && v == variances.front();
    }
    o.family = "anom";
    o.k = std::to_string(k);
    if (!equal) o.weights = numberList(weights);
    result.family = "anom --k " + o.k + (equal ? "" : " --weights " + o.weights);
  } else {
    return notApplied("the exact distribution of this comparison type is not one of `dist`'s families");
  }
  result.family += " --df " + o.df;

  // The run's critical value must be a quantile of this family to the library's own accuracy
  // (its root search stops at |P(q) - p| <= 1e-5), and its limits estimate -+ c se: otherwise
  // the family rebuilt here is not the one the library used, and nothing is refined.
  const double target = 1.0 - run.alpha;
  double atDefault = 0;
  try {
    DistOptions probability = o;
    probability.precise = false;
    // The family's probability at critical value / factor must lie within 1e-4 of the target.
    // Otherwise the rebuilt family is not taken to be the library's.
    if (!maxFamilyEvaluator(probability, false)(run.criticalValue / factor, atDefault) ||
        !(std::fabs(atDefault - target) <= 1e-4)) {
      return notApplied("the library's critical value is not a quantile of the family " + result.family);
    }
    // Only rows with all four values present are checked. A row whose limits differ from estimate
    // -+ c se by more than 1e-12 of |estimate| + |half| stops the refinement.
    for (const ComparisonRow& row : run.comparisons) {
      if (zu::isMissingOrNan(row.estimate) || zu::isMissingOrNan(row.stderror) || zu::isMissingOrNan(row.lower) ||
          zu::isMissingOrNan(row.upper))
        continue;
      const double half = run.criticalValue * row.stderror;
      // The 1e-300 keeps the scale positive when the estimate and the half-width are both zero.
      const double scale = std::fabs(row.estimate) + std::fabs(half) + 1e-300;
      if (!(std::fabs(row.lower - (row.estimate - half)) <= 1e-12 * scale) ||
          !(std::fabs(row.upper - (row.estimate + half)) <= 1e-12 * scale))
        return notApplied("the library's limits are not the estimates -+ critical value * standard error");
    }
    double quantile = 0;
    // The refined quantile is scaled back by the same factor; e.g. for all pairs it is divided by
    // sqrt(2).
    if (!maxFamilyEvaluator(o, true)(target, quantile)) return notApplied("the refinement did not converge");
    result.criticalValue = quantile * factor;
  } catch (const std::runtime_error& e) {
    return notApplied(e.what());
  }
  result.applied = true;
  return result;
}

// Recomputes the limits only for complete rows, using the new critical value; rows with a missing
// value keep their limits. P-values are not touched.
void applyRefinement(RunResult& run, double criticalValue) {
  run.criticalValue = criticalValue;
  for (ComparisonRow& row : run.comparisons) {
    if (zu::isMissingOrNan(row.estimate) || zu::isMissingOrNan(row.stderror) || zu::isMissingOrNan(row.lower) ||
        zu::isMissingOrNan(row.upper))
      continue;
    row.lower = row.estimate - criticalValue * row.stderror;
    row.upper = row.estimate + criticalValue * row.stderror;
  }
}

// When applied, "preciseFamily" names the rebuilt family, with its scaling in parentheses, e.g.
// "range --k 3 --df 10 (quantile / sqrt(2))". Otherwise "preciseNote" gives the reason.
void addPreciseJson(nlohmann::ordered_json& out, const PreciseRefinement& refinement) {
  out["precise"] = refinement.applied;
  if (refinement.applied) {
    out["preciseFamily"] = refinement.family + (refinement.scaling.empty() ? "" : " (quantile " + refinement.scaling + ")");
  } else {
    out["preciseNote"] = refinement.reason;
  }
}

// Writes one line to the error stream, naming the command and the reason.
void preciseNotAppliedNote(std::ostream& err, const std::string& command, const PreciseRefinement& refinement) {
  err << "zuvarta " << command << ": note: --precise: critical value not refined: " << refinement.reason << "\n";
}

}  // namespace zucli
