// Critical value of a comparison statistic at a significance level under an adjustment method.
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zu {

// The value q with P(max <= q) = 1 - alpha for the instance's comparison type, sidedness and
// degrees of freedom under method (codes as for ComputeP; -5 has no closed form and gives the
// missing value). index: a comparison index (selects its degrees of freedom) or -1 for the common
// degrees of freedom. Returns the critical value or the missing value. Reports 0x827fe805 (versus
// control) or 0x827fe807 (mean deviations) when the factor-analytic approximation fails outside
// step-down; writes structure = -1 when only the control is estimable.
double ComputeQ(ZuInstanceHandle* handle, double alpha, std::int32_t method, std::int32_t index);

}  // namespace zu
