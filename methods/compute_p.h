// Probability of the family's maximum statistic at a value q under an adjustment method:
// P(max <= q), one minus the adjusted p-value.
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zu {

// P(max <= q) for the instance's comparison type, sidedness and degrees of freedom under method
// (0 exact for the type, -1 Bonferroni, -2 Sidak, -3 studentized maximum modulus, -4 Scheffe,
// -5 simulation, -6 unadjusted t). index: a comparison index 0..m-1 (selects its degrees of
// freedom, its simulated critical value and, under step-down, its step-down lookup) or -1 for the
// family. Returns a probability in [0, 1] or the missing value; reports nothing. Its only write
// to the instance is structure = -1 (versus control with a single estimable mean).
//
// Step-down (stepDown set, index >= 0): when the step-down engine left per-position p-values, the
// result is 1 - M, M the largest per-position p-value over the positions before the comparison's
// first one and over its own positions (missing when one of them is missing); q and method are
// then not used. Without per-position values Bonferroni takes the largest set size of the
// comparison's positions as m and is capped by 1 - the largest earlier Bonferroni value; the
// other methods give their single-step value (the exact method of mean deviations). Without
// positions at all (the engine met a missing statistic) the result is missing.
double ComputeP(ZuInstanceHandle* handle, double q, std::int32_t method, std::int32_t index);

}  // namespace zu
