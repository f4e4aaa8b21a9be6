// Safeguarded secant search for |P(q) - p| <= tolerance from a good start (see the header).
#include "dist/precise_quantile.h"

#include <cmath>

#include "dist/precise_probability.h"

namespace zu {
namespace {

struct Point {
  double x;
  double f;  // P(x) - p
};

bool finite(double x) { return std::isfinite(x); }

}  // namespace

PreciseQuantileResult preciseQuantile(PreciseProbability probability, void* context, double start, double target,
                                      double tolerance, double lowerBound) {
  PreciseQuantileResult result;
  result.quantile = start;
  result.probability = 0.0;
  if (probability == nullptr || !finite(start) || !finite(target) || !(target > 0.0 && target < 1.0)) return result;
  if (!std::isgreater(tolerance, 0.0)) tolerance = kPreciseTolerance;
  if (std::isnan(lowerBound)) lowerBound = -1.7976931348623157e308;
  if (start < lowerBound) start = lowerBound;

  double bestGap = INFINITY;
  auto evaluate = [&](double x, Point& point) -> bool {
    double p = 0.0;
    ++result.evaluations;
    {
      const PreciseEvaluationScope precise;  // every family's precise rules
      if (probability(x, context, &p) != 0 || std::isnan(p)) return false;
    }
    point.x = x;
    point.f = p - target;
    if (std::fabs(point.f) < bestGap) {
      bestGap = std::fabs(point.f);
      result.quantile = x;
      result.probability = p;
    }
    return true;
  };
  auto done = [&](const Point& point) { return std::fabs(point.f) <= tolerance; };
  // Once within the tolerance, one more secant step through the last two points: it costs one
  // evaluation and, the secant converging superlinearly, takes the quantile from |P - p| <= 1e-10
  // to the accuracy of P itself (the best point seen is kept, so it can only help).
  auto finish = [&](const Point& last, const Point& previous) {
    result.status = 0;
    if (last.f == 0.0 || last.f == previous.f || result.evaluations >= kPreciseEvaluationLimit) return;
    const double x = last.x - last.f * (last.x - previous.x) / (last.f - previous.f);
    if (!finite(x) || x == last.x || x < lowerBound) return;
    Point extra{};
    evaluate(x, extra);
  };

  Point a{}, b{};
  if (!evaluate(start, a)) return result;
  if (done(a)) {
    result.status = 0;
    return result;
  }
  // Bracket: step away from the start in the direction of the target, growing by 4.
  const double direction = a.f < 0.0 ? 1.0 : -1.0;
  double step = 1e-6 * std::fmax(std::fabs(start), 1.0);
  bool bracketed = false;
  while (result.evaluations < kPreciseEvaluationLimit) {
    double x = a.x + direction * step;
    if (x < lowerBound) x = lowerBound;
    if (!finite(x) || x == a.x) return result;
    if (!evaluate(x, b)) return result;
    if (done(b)) {
      finish(b, a);
      return result;
    }
    if ((b.f > 0.0) != (a.f > 0.0)) {
      bracketed = true;
      break;
    }
    if (x == lowerBound) return result;  // the target lies beyond the lower bound
    a = b;
    step *= 4.0;
  }
  if (!bracketed) return result;
  // lo: P below the target, hi: above.
  Point lo = a.f < 0.0 ? a : b;
  Point hi = a.f < 0.0 ? b : a;
  Point last = b, previous = a;
  int sameSide = 0;  // consecutive steps that moved the same bracket end
  while (result.evaluations < kPreciseEvaluationLimit) {
    // Secant through the two latest points; bisection when it leaves the bracket, and after two
    // steps in a row that moved the same end (a secant creeping from one side).
    double x = NAN;
    if (last.f != previous.f && sameSide < 2) x = last.x - last.f * (last.x - previous.x) / (last.f - previous.f);
    const double left = std::fmin(lo.x, hi.x), right = std::fmax(lo.x, hi.x);
    if (!finite(x) || !(x > left && x < right)) {
      x = 0.5 * (lo.x + hi.x);
      sameSide = 0;
    }
    if (x == lo.x || x == hi.x) return result;  // the bracket is down to adjacent doubles
    Point point{};
    if (!evaluate(x, point)) return result;
    if (done(point)) {
      finish(point, last);
      return result;
    }
    const bool sameAsLast = (point.f < 0.0) == (last.f < 0.0);
    sameSide = sameAsLast ? sameSide + 1 : 0;
    if (point.f < 0.0) lo = point; else hi = point;
    previous = last;
    last = point;
  }
  return result;
}

PreciseQuantileResult preciseQuantile(const std::function<int(double, double*)>& probability, double start,
                                      double target, double tolerance, double lowerBound) {
  auto thunk = [](double x, void* context, double* p) -> int {
    return (*static_cast<const std::function<int(double, double*)>*>(context))(x, p);
  };
  return preciseQuantile(thunk, const_cast<void*>(static_cast<const void*>(&probability)), start, target, tolerance,
                         lowerBound);
}

}  // namespace zu
