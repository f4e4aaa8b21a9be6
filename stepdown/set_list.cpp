// Lists of hypothesis sets: the containment test, the plain step-down sets and the flattening of a
// list into the record's layout. See hypothesis_sets.h.
#include <cstdint>

#include "frame/host_access.h"
#include "stepdown/hypothesis_sets.h"
#include "stepdown/set_support.h"
#include "zuvarta/common.h"

namespace zu {

int SetContained(const SetNode* node, const SetNode* list) {
  if (node == nullptr || node->members == nullptr) return 0;
  for (const SetNode* other = list; other != nullptr; other = other->next) {
    if (other == node || other->count < node->count || other->members == nullptr) continue;
    bool holds = true;
    for (std::int32_t t = 0; t < node->length && holds; ++t) {
      if (node->members[t] != 0) holds = t < other->length && other->members[t] != 0;
    }
    if (holds) return 1;
  }
  return 0;
}

std::uint32_t AppendPlainSets(ZuPool* pool, std::int32_t m, std::int32_t s, SetNode** head, SetNode** tail) {
  if (s < 0) s = 0;
  if (m < 1 || s >= m) return status::kOk;
  if (static_cast<std::uint64_t>(m - s) * sets::nodeBytes(m) > sets::kLayoutBudgetBytes) return status::kOutOfMemory;
  // The new nodes are chained on their own and joined to the list only when all exist, so a
  // failure leaves the list as it was.
  SetNode* first = nullptr;
  SetNode* last = nullptr;
  for (std::int32_t step = s; step < m; ++step) {
    SetNode* node = sets::nodeFromBits(pool, m, step, nullptr);
    if (node == nullptr) {
      while (first != nullptr) {
        SetNode* next = first->next;
        poolFree(pool, first);
        first = next;
      }
      return status::kOutOfMemory;
    }
    for (std::int32_t t = step; t < m; ++t) node->members[t] = 1;
    node->count = m - step;
    if (last == nullptr) {
      first = node;
    } else {
      last->next = node;
    }
    last = node;
  }
  if (*head == nullptr) {
    *head = first;
  } else {
    (*tail)->next = first;
  }
  *tail = last;
  return status::kOk;
}

std::uint32_t FlattenSets(ComparisonState* state, const SetNode* head, std::int32_t* n,
                          std::int32_t** stepOfPosition, std::int32_t** membership) {
  if (state == nullptr || n == nullptr || stepOfPosition == nullptr || membership == nullptr) return status::kFailed;
  const std::int64_t m = state->comparisonCount;
  if (m < 1) return status::kFailed;
  std::int64_t count = 0;
  for (const SetNode* node = head; node != nullptr; node = node->next) {
    // A node of another length cannot be laid out in rows of m.
    if (node->length != m || node->members == nullptr) return status::kFailed;
    ++count;
  }
  // Positions are counted in 32 bits and the matrix must be addressable.
  if (count > INT32_MAX || static_cast<std::uint64_t>(count) > (SIZE_MAX / sizeof(std::int32_t)) / static_cast<std::uint64_t>(m)) {
    return status::kOutOfMemory;
  }
  auto* steps = poolAllocArray<std::int32_t>(state->workPool, static_cast<std::size_t>(count));
  auto* rows = poolAllocArray<std::int32_t>(state->workPool, static_cast<std::size_t>(count * m));
  if (steps == nullptr || rows == nullptr) {
    poolFree(state->workPool, steps);
    poolFree(state->workPool, rows);
    return status::kOutOfMemory;
  }
  std::int64_t l = 0;
  for (const SetNode* node = head; node != nullptr; node = node->next, ++l) {
    steps[l] = node->step;
    std::int32_t* row = rows + l * m;
    for (std::int64_t t = 0; t < m; ++t) row[t] = node->members[t] != 0 ? 1 : 0;
  }
  *n = static_cast<std::int32_t>(count);
  *stepOfPosition = steps;
  *membership = rows;
  return status::kOk;
}

}  // namespace zu
