// Sample size and blocks of a simulation; see simulation_size.h.
#include "methods/simulation_size.h"

#include <cmath>

#include "dist/beta.h"
#include "dist/normal.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// Open interval (0, 1): 0 and 1 themselves fail, so an alpha or gamma at either end is refused.
bool insideUnit(double p) { return greaterQuiet(p, 0.0) && lessQuiet(p, 1.0); }

// Above this the exact-accuracy search stops: no run of so many samples can be counted.
constexpr double kLargestSearchedSize = 9.0e15;

}  // namespace

// Adds the two tails of the Beta(n + 1 - c, c) law around alpha: the upper one as 1 minus the law
// at alpha + epsilon, the lower one as the law at alpha - epsilon. Example: n = 99 and alpha =
// 0.05 give c = trunc(0.95 * 100) = 95 and a = 5.
double MissProbability(double n, double alpha, double epsilon) noexcept {
  if (!insideUnit(alpha) || !greaterEqualQuiet(n, 1.0) || !lessQuiet(n, kLargestSearchedSize) ||
      !greaterQuiet(epsilon, 0.0)) {
    return missingValue();
  }
  const double c = std::trunc((1.0 - alpha) * (n + 1.0));
  const double a = n + 1.0 - c;
  // Example: n = 1 and alpha = 0.6 give c = trunc(0.4 * 2) = 0, so there is no order statistic and
  // the missing value is returned.
  if (!(c >= 1.0) || !(a > 0.0)) return missingValue();
  // These starting values make a tail zero when its bound is clipped at 1 or at 0, where the law
  // is not evaluated.
  double upper = 1.0;
  double lower = 0.0;
  double density = 0.0;
  const double high = alpha + epsilon < 1.0 ? alpha + epsilon : 1.0;
  const double low = alpha - epsilon > 0.0 ? alpha - epsilon : 0.0;
  if (high < 1.0 && incompleteBeta(high, a, c, upper, density) != 0) return missingValue();
  if (low > 0.0 && incompleteBeta(low, a, c, lower, density) != 0) return missingValue();
  return (1.0 - upper) + lower;
}

SimulationSize PlanSampleSize(const SimulationSizeRequest& request) noexcept {
  SimulationSize out;
  const double alpha = request.alpha;
  const double gamma = request.missProbability;
  const double epsilon = request.accuracy;
  const double size = request.sampleSize;
  // Every value is checked before it takes part in any arithmetic.
  if (!insideUnit(alpha) || !insideUnit(gamma)) return out;
  const bool sizeGiven = size != 0.0;  // a NaN size counts as given (and is refused below)
  if (sizeGiven && !(std::isfinite(size) && size >= 1.0)) return out;
  if (!sizeGiven && !(std::isfinite(epsilon) && epsilon > 0.0)) return out;
  // A requested epsilon is only compared when a size is given; a NaN one is left aside.
  const double z = normalQuantile(1.0 - gamma / 2.0);
  if (std::isnan(z)) return out;
  out.z = z;
  out.missProbability = gamma;
  const double spread = alpha * (1.0 - alpha);
  if (sizeGiven) {
    // Example: alpha = 0.05, gamma = 0.01 and size = 10000 give 2.5758 * sqrt(0.0475 / 10002),
    // about 0.00561.
    const double attained = z * std::sqrt(spread / (size + 2.0));
    // The reported accuracy is the attained one in every case; a zero, NaN or nearly equal request
    // only leaves the flag unset.
    if (!std::isnan(epsilon) && epsilon != 0.0 && greaterQuiet(std::fabs(epsilon - attained), 1e-8)) {
      out.accuracyReplaced = true;
    }
    out.accuracy = attained;
    if (request.exactAccuracy) {
      const double own = MissProbability(size, alpha, attained);
      if (!std::isnan(own)) out.missProbability = own;
    }
    out.samples = size;
    out.possible = true;
    return out;
  }
  // Same alpha and gamma with no size and epsilon = 0.005: root is about 112.28, a is about
  // 12604.4, and samples becomes floor(12605.4) = 12605.
  const double root = z * std::sqrt(spread) / epsilon;
  double a = root * root - 2.0;
  if (!(a > 2.0) || !std::isfinite(a)) return out;
  if (request.exactAccuracy) {
    a = std::trunc(a + 1.0);
    // A miss probability that cannot be evaluated ends the search with the size reached.
    for (;;) {
      const double miss = MissProbability(a, alpha, epsilon);
      if (!greaterQuiet(miss, gamma) || !(a < kLargestSearchedSize)) break;
      // Grows by 1 % but at least by one: a = 12605 goes to 12731, while a = 50 goes to 51 because
      // trunc(50.5) is not above 51.
      const double grown = std::trunc(1.01 * a);
      a = grown > a + 1.0 ? grown : a + 1.0;
    }
  }
  out.accuracy = epsilon;
  // The factor, two rounding steps above 1, lifts a product that rounding left just under a whole
  // number before floor cuts it.
  out.samples = std::floor((a + 1.0) * 1.0000000000000004);
  out.possible = true;
  return out;
}

BlockPlan PlanBlocks(double samples, std::int32_t blockSize, bool singleBlock, double alpha, double epsilon,
                     double z) noexcept {
  BlockPlan plan;
  const double b = blockSize;
  const double N = samples;
  // Tested before the int32 and uint64 conversions below; a plan marked tooLarge keeps its other
  // fields at their defaults.
  if (singleBlock ? std::floor(N) > kLargestCount : std::floor(N / b) > kLargestCount) {
    plan.tooLarge = true;
    return plan;
  }
  // With N no larger than b, or one block asked for, every sample goes into one block.
  if (singleBlock || !(b < N)) {
    plan.blocks = 1;
    plan.totalSamples = static_cast<std::uint64_t>(std::trunc(N));
    plan.stored = static_cast<std::int64_t>(std::trunc(N));
    return plan;
  }
  // Rounds N / b up: N = 1000000 and b = 315158 give trunc(3.17) = 3, and 945474 < N adds a fourth
  // block.
  double blocks = std::trunc(N / b);
  if (N > blocks * b) blocks += 1.0;
  const double spread = alpha * (1.0 - alpha);
  double lo = 3.0;
  double hi = b;
  // Bisects the last block's size: while epsilon still exceeds the attained accuracy the size may
  // shrink, otherwise it must grow; the loop ends once the interval is 0.1 wide or less.
  while (hi - lo > 0.1) {
    const double mid = (lo + hi) / 2.0;
    const double T = (blocks - 1.0) * b + mid;
    const double attained =
        z * std::sqrt((mid / T) * (mid / T) * spread / (2.0 + mid) + (b / T) * (b / T) * spread * (blocks - 1.0) / (b + 2.0));
    if (greaterQuiet(epsilon, attained)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // Rounds the final midpoint to the nearest whole size.
  const double last = std::trunc(0.5 + (lo + hi) / 2.0);
  plan.blocks = static_cast<std::int32_t>(blocks);
  // With the four blocks above, totalSamples is 3 * 315158 = 945474 plus the last block's size, so
  // it need not equal N.
  plan.totalSamples = static_cast<std::uint64_t>(last) + static_cast<std::uint64_t>(b) * static_cast<std::uint64_t>(blocks - 1.0);
  plan.stored = blockSize;
  return plan;
}

}  // namespace zu
