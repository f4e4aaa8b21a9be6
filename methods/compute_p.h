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
double ComputeP(ZuInstanceHandle* handle, double q, std::int32_t method, std::int32_t index);

}  // namespace zu
