// Step-down ordering and comparison naming; see ordering.h.
#include "stepdown/ordering.h"

#include <utility>

#include "zuvarta/common.h"

namespace zu {
namespace {

bool isVersusControl(std::int32_t type) {
  return type == kTypeControl || type == kTypeControlUpper || type == kTypeControlLower;
}

template <class Companion>
void shellSortDescending(double* values, int n, Companion* companion) {
  if (values == nullptr || n < 2) return;
  // Nothing to do when no element exceeds its predecessor.
  bool ordered = true;
  for (int i = 1; i < n; ++i) {
    if (greaterQuiet(values[i], values[i - 1])) {
      ordered = false;
      break;
    }
  }
  if (ordered) return;
  long long gap = 2;
  while (gap < n) gap *= 2;
  while (gap > 1) {
    gap /= 2;
    const int g = static_cast<int>(gap);
    for (int i = 0; i + g < n; ++i) {
      for (int j = i; j >= 0 && lessQuiet(values[j], values[j + g]); j -= g) {
        std::swap(values[j], values[j + g]);
        if (companion != nullptr) std::swap(companion[j], companion[j + g]);
      }
    }
  }
}

}  // namespace

void SortDescending(double* values, int n, std::int32_t* companion) { shellSortDescending(values, n, companion); }

void SortDescending(double* values, int n, double* companion) { shellSortDescending(values, n, companion); }

std::int32_t PairToIndex(const ComparisonState* state, std::int32_t a, std::int32_t b) {
  if (state == nullptr) return -1;
  const std::int64_t k = state->request.k;
  const std::int32_t type = state->typeInUse;
  if (type == kTypeMeanDeviation) return (b >= 0 && b < k) ? b : -1;
  if (a < 0 || b < 0 || a >= k || b >= k || a == b) return -1;
  if (type == kTypeAllPairs) {
    const std::int64_t i = a < b ? a : b;
    const std::int64_t j = a < b ? b : a;
    const std::int64_t index = i * k - i * (i + 1) / 2 + (j - i - 1);
    return index <= INT32_MAX ? static_cast<std::int32_t>(index) : -1;
  }
  if (isVersusControl(type)) {
    const std::int32_t control = state->request.control;
    std::int32_t other;
    if (a == control) {
      other = b;
    } else if (b == control) {
      other = a;
    } else {
      return -1;
    }
    return other < control ? other : other - 1;
  }
  return -1;
}

std::int32_t IndexToPair(const ComparisonState* state, std::int32_t index, std::int32_t* a, std::int32_t* b) {
  if (state == nullptr || index < 0) return -1;
  const std::int64_t k = state->request.k;
  const std::int32_t type = state->typeInUse;
  std::int32_t first = 0;
  std::int32_t second = 0;
  if (type == kTypeAllPairs) {
    if (k < 2 || index >= k * (k - 1) / 2) return -1;
    // Row i holds the k-1-i pairs (i, i+1..k-1).
    std::int64_t rest = index;
    std::int64_t i = 0;
    while (rest >= k - 1 - i) {
      rest -= k - 1 - i;
      ++i;
    }
    first = static_cast<std::int32_t>(i);
    second = static_cast<std::int32_t>(i + 1 + rest);
  } else if (isVersusControl(type)) {
    if (index >= k - 1) return -1;
    const std::int32_t control = state->request.control;
    first = control;
    second = (control < 0 || index < control) ? index : index + 1;
  } else if (type == kTypeMeanDeviation) {
    if (index >= k) return -1;
    first = -1;
    second = index;
  } else {
    return -1;
  }
  if (a != nullptr) *a = first;
  if (b != nullptr) *b = second;
  return 1;
}

void MergeGroups(const ComparisonState* state, const std::int32_t* pairs, std::int32_t index,
                 std::int32_t* labels) {
  if (state == nullptr || labels == nullptr || index < 0) return;
  const std::int32_t k = state->request.k;
  std::int32_t a = -1;
  std::int32_t b = -1;
  if (pairs != nullptr) {
    a = pairs[2 * static_cast<std::int64_t>(index)];
    b = pairs[2 * static_cast<std::int64_t>(index) + 1];
  } else if (IndexToPair(state, index, &a, &b) != 1) {
    return;
  }
  if (a < 0 || b < 0 || a >= k || b >= k) return;
  const std::int32_t labelA = labels[a];
  const std::int32_t labelB = labels[b];
  const std::int32_t joined = labelA > labelB ? labelA : labelB;
  for (std::int32_t i = 0; i < k; ++i) {
    if (labels[i] == labelA || labels[i] == labelB) labels[i] = joined;
  }
}

}  // namespace zu
