// The instance state: the request's 288 bytes at their own offsets, then the result and working
// fields. 584 bytes, zero-filled, from the instance pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuvarta/records.h"

namespace zu {

// Formatter record: the numeric-format extension, its open "BEST" format and two text buffers.
struct FormatterRecord {
  ZuFormatExtension* extension;  // 0
  ZuOpenFormat* format;          // 8
  ZuChar text32[32];             // 16
  ZuChar text40[40];             // 80
};
static_assert(sizeof(FormatterRecord) == 160);
static_assert(offsetof(FormatterRecord, text32) == 16);
static_assert(offsetof(FormatterRecord, text40) == 80);

struct ComparisonState {
  ZuComparisonRequest request;          // 0..287: the copied request (state fields of the same names)
  std::int32_t typeInUse;               // 288
  std::uint8_t computed;                // 292
  char sidednessInUse;                  // 293
  std::uint8_t pad294[2];
  std::int32_t rank;                    // 296
  std::int32_t structure;               // 300
  std::int32_t exactApplies;            // 304
  std::int32_t comparisonCount;         // 308
  std::int32_t controlVariateInUse;     // 312
  std::int32_t seedInUse;               // 316
  std::int32_t hypothesisColumnsInUse;  // 320
  std::int32_t blockSizeInUse;          // 324
  double* workingContrast;              // 328
  double sampleSizeInUse;               // 336
  double totalSamples;                  // 344
  double criticalValue;                 // 352
  double accuracyInUse;                 // 360
  double missProbabilityInUse;          // 368
  double* comparisonCriticalValues;     // 376
  double* adjustedP;                    // 384
  double* choleskyFactor;               // 392
  void* stepDownRecord;                 // 400
  std::int32_t selectedCount;           // 408
  std::int32_t meansInvolved;           // 412
  void* simulationRecord;               // 416
  std::int32_t maxSeverity;             // 424
  std::int32_t zeroVarianceMet;         // 428
  std::int32_t engineInconclusive;      // 432
  std::int32_t reportByCode;            // 436
  double workerCount;                   // 440
  double* simulatedMaxima;              // 448
  double* companionMaxima;              // 456
  ZuPool* instancePool;                 // 464
  ZuPool* workPool;                     // 472
  ZuLocale* locale;                     // 480
  ZuLock* lock;                         // 488
  FormatterRecord* formatter;           // 496
  ZuExtension* clock;                   // 504: borrowed zubelo handle
  void* letterDisplay;                  // 512: letter-display record (owns a pool)
  double* faSizesCache;                 // 520
  double* faLoadingsCache;              // 528
  ZuResultRecord* cursor;               // 536
  double* coefficientWork;              // 544: the work vector Compute allocated for the coefficient record
  ZuInstanceHandle* handle;             // 552: back pointer
  void* simulationWork;                 // 560: arrays a simulation keeps between runs
  // 568: one flag per comparison, set by Compute's selection loop: 1 when the comparison is
  // reported (selected, with an estimate and a usable standard error), so that it belongs to the
  // family whose maximum is adjusted for. Null until Compute has run with result records.
  std::int32_t* familyMembers;
  // 576: set to 1 wherever an allocation fails inside an operation (a probability, a critical
  // value, a statistic, a message text) whose caller would otherwise only see a missing value.
  // Compute, ComputeAtLevel and BuildLetterDisplay clear it on entry and, when it is set on their
  // way out, withdraw what they computed and report out of memory instead of success.
  std::int32_t memoryExhausted;
  std::uint8_t pad580[4];
};
static_assert(sizeof(ComparisonState) == 584);
static_assert(offsetof(ComparisonState, familyMembers) == 568);
static_assert(offsetof(ComparisonState, memoryExhausted) == 576);
static_assert(offsetof(ComparisonState, typeInUse) == 288);
static_assert(offsetof(ComparisonState, workingContrast) == 328);
static_assert(offsetof(ComparisonState, criticalValue) == 352);
static_assert(offsetof(ComparisonState, simulationWork) == 560);

inline ComparisonState* stateOf(ZuInstanceHandle* handle) {
  return handle ? static_cast<ComparisonState*>(handle->state) : nullptr;
}

}  // namespace zu
