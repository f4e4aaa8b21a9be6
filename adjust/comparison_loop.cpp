// Enumeration of the comparisons and their statistics; see comparison_loop.h.
#include "adjust/comparison_loop.h"

#include "adjust/comparison_statistics.h"
#include "stepdown/ordering.h"
#include "zuvarta/common.h"

namespace zu {

bool IsVersusControlType(std::int32_t type) {
  return type == kTypeControl || type == kTypeControlUpper || type == kTypeControlLower;
}

bool ComparisonMeans(const ComparisonState* state, std::int32_t c, std::int32_t* a, std::int32_t* b) {
  const std::int32_t type = state->typeInUse;
  const std::int32_t k = state->request.k;
  *a = -1;
  *b = -1;
  if (c < 0 || c >= state->comparisonCount) return false;
  if (type == kTypeMeanDeviation || type == kTypeSingleMean) {
    if (c >= k) return false;
    *b = c;
    return true;
  }
  if (IsVersusControlType(type)) {
    const std::int32_t control = state->request.control;
    if (control < 0 || control >= k) return false;
  }
  std::int32_t first = -1;
  std::int32_t second = -1;
  if (IndexToPair(state, c, &first, &second) != 1) return false;
  *a = first;
  *b = second;
  return true;
}

bool ComparisonStatistic(ComparisonState* state, std::int32_t c, double* statistic) {
  *statistic = missingValue();
  std::int32_t a = -1;
  std::int32_t b = -1;
  if (!ComparisonMeans(state, c, &a, &b)) return false;
  switch (state->typeInUse) {
    case kTypeMeanDeviation: *statistic = MeanDeviationStatistic(state, b); break;
    case kTypeSingleMean: *statistic = MeanStatistic(state, b); break;
    default: *statistic = PairStatistic(state, a, b); break;
  }
  return true;
}

void ClearRecord(ZuResultRecord* record) {
  if (record == nullptr) return;
  record->t = missingValue();
  record->lower = missingValue();
  record->estimate = missingValue();
  record->upper = missingValue();
  record->stderror = missingValue();
  record->adjustedP = missingValue();
  record->selected = 0;
}

}  // namespace zu
