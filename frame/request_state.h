// The request inside the instance: comparison count, copy (shared or deep), validation and the
// derived result-side fields.
#pragma once

#include <cstdint>

#include "frame/state.h"

namespace zu {

// Number of comparisons of a type among k means: k(k-1)/2 for all pairs (64-bit product), k-1
// against a control, k per mean; 0 for an unknown type or a count that does not fit.
std::int32_t comparisonCountFor(std::int32_t comparisonType, std::int32_t k) noexcept;

// Copies the request into the state: with flags bit 0 the 288 bytes unchanged (the state shares
// the caller's arrays); otherwise field by field with every non-null array duplicated into the
// work pool. Returns false when an allocation failed.
bool copyRequest(ComparisonState* state, const ZuComparisonRequest& request) noexcept;

// Runs every check in order, printing each failure's message; false when any failed.
bool validateRequest(ZuInstanceHandle* handle) noexcept;

// Fields in force derived from the request after validation.
void deriveResultFields(ComparisonState* state) noexcept;

}  // namespace zu
