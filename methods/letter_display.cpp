// Letter display; see letter_display.h.
#include "methods/letter_display.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "stepdown/ordering.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// Letters are taken cyclically from this alphabet starting at its second letter: A, B, ..., Y, Z, A.
constexpr char kAlphabet[] = "ZABCDEFGHIJKLMNOPQRSTUVWXY";
// Free columns are taken in this order (1-based character positions of the 24-character line),
// which spreads the letters out from the middle of the line.
constexpr int kColumnOrder[kLetterColumns] = {16, 8, 20, 12, 4, 22, 18, 14, 10, 6, 2, 23,
                                              21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1, 24};
constexpr char kBlank = ' ';

void releaseRecord(ComparisonState* state) {
  if (state->letterDisplay == nullptr) return;
  ZuPool* pool = static_cast<LetterDisplayRecord*>(state->letterDisplay)->pool;
  state->letterDisplay = nullptr;
  if (pool != nullptr) pool->PoolDestroy(pool);
}

// Reports code and returns it. Out of memory, from an allocation here or a message that could
// not get its text, also drops the partly built record: no display is left to be read.
std::uint32_t fail(ZuInstanceHandle* handle, std::uint32_t code) {
  ComparisonState* state = stateOf(handle);
  if (code != status::kOutOfMemory && state->memoryExhausted == 0) {
    ReportMessage(handle, code);
    if (state->memoryExhausted == 0) return code;
    // The message was lost for lack of memory: say that instead.
  }
  releaseRecord(state);
  ReportMessage(handle, status::kOutOfMemory);
  return status::kOutOfMemory;
}

}  // namespace

std::uint32_t BuildLetterDisplay(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return status::kFailed;

  // 1. A fresh record in a pool of its own.
  state->memoryExhausted = 0;
  releaseRecord(state);
  const ZuHostTable* host = hostTable();
  if (host == nullptr) return fail(handle, status::kOutOfMemory);
  ZuPoolOptions options{};
  const bool shared = (state->request.flags & 1) != 0;
  options.kind = shared ? kZuPoolUnnamed : kZuPoolNamed;
  ZuPool* pool = host->PoolCreate(&options, nullptr, shared ? nullptr : u"WORKPOOL");
  if (pool == nullptr) return fail(handle, status::kOutOfMemory);
  auto* record = static_cast<LetterDisplayRecord*>(poolAlloc(pool, sizeof(LetterDisplayRecord)));
  if (record == nullptr) {
    pool->PoolDestroy(pool);
    return fail(handle, status::kOutOfMemory);
  }
  record->pool = pool;
  state->letterDisplay = record;

  // 2. Inputs.
  const std::int32_t k = state->request.k;
  const double* estimates = state->request.estimates;
  if (estimates == nullptr || k < 1) return fail(handle, status::kEstimatesMissing);
  for (std::int32_t i = 0; i < k; ++i) {
    if (std::isnan(estimates[i])) return fail(handle, status::kEstimatesMissing);
  }
  const std::int32_t count = state->comparisonCount;
  const double* adjusted = state->adjustedP;
  if (adjusted == nullptr) return fail(handle, status::kAdjustedPMissing);
  for (std::int32_t c = 0; c < count; ++c) {
    if (std::isnan(adjusted[c])) return fail(handle, status::kAdjustedPMissing);
  }

  const auto kk = static_cast<std::size_t>(k);
  const std::size_t lineCount = 2 * kk - 1;
  record->order = poolAllocArray<std::int32_t>(pool, kk);
  record->columnInUse = poolAllocArray<std::int32_t>(pool, kLetterColumns);
  record->groupEnd = poolAllocArray<std::int32_t>(pool, kk);
  record->text = poolAllocArray<char>(pool, lineCount * kLetterColumns);
  double* sorted = poolAllocArray<double>(pool, kk);
  if (record->order == nullptr || record->columnInUse == nullptr || record->groupEnd == nullptr ||
      record->text == nullptr || sorted == nullptr) {
    poolFree(pool, sorted);
    return fail(handle, status::kOutOfMemory);
  }

  // 3. The means by descending estimate.
  std::int32_t* order = record->order;
  for (std::int32_t i = 0; i < k; ++i) {
    order[i] = i;
    sorted[i] = estimates[i];
  }
  SortDescending(sorted, k, order);
  poolFree(pool, sorted);

  // 4. Group ends: the farthest position not significantly different from some mean at or before
  // this position. They never decrease; an end below its own position is a group of that mean alone.
  const double alpha = state->request.alpha;
  std::int32_t* groupEnd = record->groupEnd;
  std::int32_t reach = 0;
  for (std::int32_t i = 0; i < k; ++i) {
    for (std::int32_t j = k - 1; j > (i > reach ? i : reach); --j) {
      const std::int32_t c = PairToIndex(state, order[i], order[j]);
      if (c >= 0 && c < count && greaterQuiet(adjusted[c], alpha)) reach = j;
    }
    groupEnd[i] = reach;
  }

  // 5. Letter columns.
  char letter[kLetterColumns];
  std::int32_t columnEnd[kLetterColumns] = {};
  std::memset(letter, kBlank, sizeof letter);
  std::int64_t lettersGiven = 0;
  char* text = record->text;
  auto writeLine = [&](std::size_t line) { std::memcpy(text + line * kLetterColumns, letter, kLetterColumns); };
  for (std::int32_t i = 0; i < k; ++i) {
    for (int c = 0; c < kLetterColumns; ++c) {
      if (letter[c] != kBlank && columnEnd[c] < i) letter[c] = kBlank;
    }
    if (i > 0) writeLine(2 * static_cast<std::size_t>(i) - 1);
    bool covered = false;
    for (int c = 0; c < kLetterColumns; ++c) {
      if (letter[c] != kBlank && columnEnd[c] >= groupEnd[i]) covered = true;
    }
    if (!covered) {
      int column = -1;
      for (int position : kColumnOrder) {
        if (letter[position - 1] == kBlank) {
          column = position - 1;
          break;
        }
      }
      if (column < 0) return 1;
      letter[column] = kAlphabet[(lettersGiven + 1) % 26];
      ++lettersGiven;
      columnEnd[column] = groupEnd[i];
    }
    writeLine(2 * static_cast<std::size_t>(i));
  }

  // 6. Columns in use.
  std::int32_t inUse = 0;
  for (int c = 0; c < kLetterColumns; ++c) {
    std::int32_t used = 0;
    for (std::size_t line = 0; line < lineCount; ++line) {
      if (text[line * kLetterColumns + c] != kBlank) used = 1;
    }
    record->columnInUse[c] = used;
    inUse += used;
  }
  record->columnCount = inUse;
  return 0;
}

bool ReadLetterDisplay(const ComparisonState* state, LetterDisplayView* view) {
  if (state == nullptr || view == nullptr || state->letterDisplay == nullptr) return false;
  const auto* record = static_cast<const LetterDisplayRecord*>(state->letterDisplay);
  const std::int32_t k = state->request.k;
  if (record->columnCount <= 0 || k < 1 || record->order == nullptr || record->text == nullptr) return false;
  view->columnCount = record->columnCount;
  view->order.assign(record->order, record->order + k);
  view->lines.clear();
  view->meanLetters.clear();
  const std::size_t lineCount = 2 * static_cast<std::size_t>(k) - 1;
  for (std::size_t line = 0; line < lineCount; ++line) {
    const char* p = record->text + line * kLetterColumns;
    view->lines.emplace_back(p, kLetterColumns);
    if (line % 2 == 0) {
      std::string letters;
      for (int c = 0; c < kLetterColumns; ++c) {
        if (record->columnInUse[c] != 0) letters.push_back(p[c]);
      }
      view->meanLetters.push_back(letters);
    }
  }
  return true;
}

}  // namespace zu
