// Polishing a critical value to a tight probability tolerance, outside the distributions' own
// root finder (whose probability tolerance is 1e-5 relative, the method). For the command line's
// --precise option: the caller passes the family's probability P(x) as a callback, the module's
// critical value as the start and the target p; the iteration continues (secant steps kept
// inside a bracket, bisection when a step leaves it) until |P(q) - p| <= tolerance, and then one
// secant step more. Every evaluation runs under a PreciseEvaluationScope
// (dist/precise_probability.h): the range, group-range, mean-deviation, one-factor and
// independent families then evaluate P by their precise rules (error below 1e-12), so the
// polished quantile is as good as the probability allows (about 1e-12 relative), not only as good
// as the default method's P.
#pragma once

#include <functional>

namespace zu {

// Probability callback: writes P(x) to *p and returns 0; any other status stops the iteration.
// P must be non-decreasing in x.
using PreciseProbability = int (*)(double x, void* context, double* p);

inline constexpr double kPreciseTolerance = 1e-10;
inline constexpr int kPreciseEvaluationLimit = 100;

struct PreciseQuantileResult {
  double quantile = 0.0;     // the best point found (the start when nothing better was found)
  double probability = 0.0;  // P at quantile
  int evaluations = 0;
  int status = 1;            // 0: |P(quantile) - p| <= tolerance; 1: not reached (see below)
};

// Starts at `start`, brackets the target by steps that grow from 1e-6 max(|start|, 1) by a
// factor 4 (never below lowerBound), then secant steps safeguarded by bisection. Stops when
// |P(q) - p| <= tolerance (<= 0 means kPreciseTolerance): status 0. Status 1 when the callback
// fails, the start or target is not finite, p is outside (0, 1), no bracket is found, the bracket
// shrinks to the resolution of doubles before the tolerance is met (P too coarse or flat), or
// kPreciseEvaluationLimit evaluations pass; the result then holds the best point seen.
PreciseQuantileResult preciseQuantile(PreciseProbability probability, void* context, double start, double target,
                                      double tolerance = kPreciseTolerance, double lowerBound = -1.7976931348623157e308);

// The same with a std::function.
PreciseQuantileResult preciseQuantile(const std::function<int(double, double*)>& probability, double start,
                                      double target, double tolerance = kPreciseTolerance,
                                      double lowerBound = -1.7976931348623157e308);

}  // namespace zu
