#include "frame/request_state.h"

#include <cstring>
#include <limits>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// Duplicates count elements of source into the work pool, freeing the earlier copy. A null source
// or a non-positive count leaves the destination null.
template <class T>
bool duplicateArray(ZuPool* pool, T*& destination, const T* source, std::int64_t count) {
  if (destination != nullptr) {
    poolFree(pool, destination);
    destination = nullptr;
  }
  if (source == nullptr || count <= 0) return true;
  if (static_cast<std::uint64_t>(count) > std::numeric_limits<std::uint64_t>::max() / sizeof(T) / 2) return false;
  auto* copy = static_cast<T*>(poolAlloc(pool, static_cast<std::size_t>(count) * sizeof(T)));
  if (copy == nullptr) return false;
  std::memcpy(copy, source, static_cast<std::size_t>(count) * sizeof(T));
  destination = copy;
  return true;
}

}  // namespace

std::int32_t comparisonCountFor(std::int32_t comparisonType, std::int32_t k) noexcept {
  const std::int64_t n = k;
  std::int64_t count = 0;
  switch (comparisonType) {
    case kTypeAllPairs:
      count = n * (n - 1) / 2;
      break;
    case kTypeControl:
    case kTypeControlUpper:
    case kTypeControlLower:
      count = n - 1;
      break;
    case kTypeMeanDeviation:
    case kTypeSingleMean:
      count = n;
      break;
    default:
      count = 0;
  }
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(count);
}

bool copyRequest(ComparisonState* state, const ZuComparisonRequest& request) noexcept {
  ZuComparisonRequest& to = state->request;
  if (request.flags & 1) {
    std::memcpy(&to, &request, sizeof request);
    return true;
  }
  // Scalars field by field; bytes 28, 92, 240 and 256..287 are not copied. singleBlock (byte 84)
  // is carried so that a caller's single-block request is honoured without shared arrays.
  to.debug = request.debug;
  to.flags = request.flags;
  to.k = request.k;
  to.rankReduction = request.rankReduction;
  to.method = request.method;
  to.comparisonType = request.comparisonType;
  to.rowNorm = request.rowNorm;
  to.hypothesisColumns = request.hypothesisColumns;
  to.unitWeights = request.unitWeights;
  to.sidedness = request.sidedness;
  to.extraPointCount = request.extraPointCount;
  to.stepDown = request.stepDown;
  to.stepDownOption = request.stepDownOption;
  to.setLimit = request.setLimit;
  to.setOption = request.setOption;
  to.engineOption = request.engineOption;
  to.timeLimit = request.timeLimit;
  to.control = request.control;
  to.singleBlock = request.singleBlock;
  to.encodingId = request.encodingId;
  to.df = request.df;
  to.alpha = request.alpha;
  to.blockSize = request.blockSize;
  to.seed = request.seed;
  to.accuracy = request.accuracy;
  to.missProbability = request.missProbability;
  to.sampleSize = request.sampleSize;
  to.diagnostic = request.diagnostic;
  to.controlVariate = request.controlVariate;
  to.exactAccuracy = request.exactAccuracy;
  to.progressInterval = request.progressInterval;
  to.scale = request.scale;
  to.coefficients = request.coefficients;
  to.reserved248 = request.reserved248;

  // Arrays. With k < 1 nothing is copied (validation rejects k); counts are 64-bit.
  ZuPool* pool = state->workPool;
  const std::int64_t k = request.k;
  const std::int64_t comparisons = state->comparisonCount;
  bool ok = true;
  if (k >= 1) {
    ok = ok && duplicateArray(pool, to.hypothesisRows, request.hypothesisRows,
                              request.hypothesisColumns > 0 ? k * request.hypothesisColumns : 0);
    ok = ok && duplicateArray(pool, to.comparisonDf, request.comparisonDf, comparisons);
    ok = ok && duplicateArray(pool, to.covariance, request.covariance, k * (k + 1) / 2);
    ok = ok && duplicateArray(pool, to.meanWeights, request.meanWeights, k);
    ok = ok && duplicateArray(pool, to.extraPoints, request.extraPoints, request.extraPointCount);
    ok = ok && duplicateArray(pool, to.estimates, request.estimates, k);
    ok = ok && duplicateArray(pool, to.comparisonMask, request.comparisonMask, comparisons);
    ok = ok && duplicateArray(pool, to.results, request.results, comparisons);
  }
  if (ok && request.localeName != nullptr) {
    ok = duplicateArray(pool, to.localeName, request.localeName,
                        static_cast<std::int64_t>(wideLength(request.localeName)) + 1);
  }
  return ok;
}

bool validateRequest(ZuInstanceHandle* handle) noexcept {
  ComparisonState* state = stateOf(handle);
  const ZuComparisonRequest& r = state->request;
  bool verdict = true;
  if (r.comparisonType < kTypeSingleMean || r.comparisonType > kTypeAllPairs) {
    ReportCode(handle->journal, 4, status::kTypeOutOfRange);
    verdict = false;
  }
  if (r.method < kMethodUnadjusted || r.method > kMethodExact) {
    ReportCode(handle->journal, 4, status::kMethodOutOfRange);
    verdict = false;
  }
  if (r.estimates == nullptr || r.covariance == nullptr) {
    if (r.debug) NoteMessage(handle, status::kArraysAbsent);
    verdict = false;
  }
  if (r.k < 1) {
    if (r.debug) NoteMessage(handle, status::kCountTooSmall);
    verdict = false;
  }
  if (r.comparisonType == kTypeSingleMean && r.sidedness != kSideBoth && r.sidedness != kSideLower &&
      r.sidedness != kSideUpper) {
    if (r.debug) NoteMessage(handle, status::kSidednessInvalid);
    verdict = false;
  }
  if (!isMissing(r.scale) && lessQuiet(r.scale, 0.0)) {
    if (r.debug) NoteMessage(handle, status::kScaleNegative);
    return false;
  }
  return verdict;
}

void deriveResultFields(ComparisonState* state) noexcept {
  const ZuComparisonRequest& r = state->request;
  state->typeInUse = r.comparisonType;
  state->sidednessInUse = r.sidedness;
  state->controlVariateInUse = r.controlVariate;
  state->seedInUse = r.seed;
  state->hypothesisColumnsInUse = r.hypothesisColumns;
  state->workingContrast = r.hypothesisRows;
  state->blockSizeInUse = r.blockSize;
  state->sampleSizeInUse = r.sampleSize;
  state->accuracyInUse = r.accuracy;
  state->missProbabilityInUse = r.missProbability;
}

}  // namespace zu
