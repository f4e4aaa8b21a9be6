// Panel (several arguments at once) evaluation of the normal distribution's erfc, for integrands
// that evaluate many nodes at a time. Each value is bit for bit the scalar function's: the same
// operations in the same order, lane by lane (no contraction into fused multiply-adds), with
// vector code where the processor has it (AVX2, chosen at run time) and two-lane SSE2 code
// otherwise.
#pragma once

#include <cmath>

namespace zu {

// Range of t where erfcLargePanel applies: Cody's second and third regions up to t = 26, where
// exp(-t^2) is still a normal double, so no lane needs the scalar code's range branches.
inline constexpr double kErfcPanelLow = 0.46875;  // exclusive
inline constexpr double kErfcPanelHigh = 26.0;    // inclusive

// Quiet comparisons: false for NaN without raising invalid-operation.
inline bool erfcPanelCovers(double t) noexcept {
  return std::isgreater(t, kErfcPanelLow) && std::islessequal(t, kErfcPanelHigh);
}

// out[i] = erfc(t[i]) for 0 <= i < n, every t[i] covered by erfcPanelCovers (the caller checks;
// others give unspecified values). Bit-identical to erfc(t[i]).
void erfcLargePanel(const double* t, int n, double* out) noexcept;

// As erfcLargePanel, forcing the portable two-lane code (for tests of the dispatch).
void erfcLargePanelPortable(const double* t, int n, double* out) noexcept;

// True when erfcLargePanel runs the AVX2 code on this processor.
bool erfcPanelUsesAvx2() noexcept;

}  // namespace zu
