// The compute entry: prepares an instance for adjustment (rank, covariance structure,
// estimability, selection of the comparisons and their statistics).
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zu {

// Compute (method-table slot 4). Returns 0; 0x827fe813 when the comparisons are not estimable or
// the request cannot be served (structure -1; the journal gets message 0x827fe813); 0x827fe80f
// after message 0x827fe80a when memory runs out (the instance is then not marked computed).
// Every other outcome marks the instance computed. With stepDown != 0 the step-down engine runs
// (step_down_engine.h) and its record is readable as attribute 18: a missing statistic makes
// Compute return 0x827fe813 after warning 0x827fe801 (engineInconclusive set); the time limit of
// the set search warns 0x827fe809 and leaves structure at 0x827fe809, the status 0; out of memory
// in the engine returns 0x827fe80f after message 0x827fe80a.
std::uint32_t Compute(ZuInstanceHandle* handle);

// The per-comparison loop over the result records (cursor on each record in turn). Mode 0: the
// statistic of every comparison, stored as the record's t for every type but -6. Mode 1: the
// level-dependent results of ComputeAtLevel (adjusted p-values, t, confidence limits). Returns 0.
std::uint32_t FillComparisons(ZuInstanceHandle* handle, int mode);

}  // namespace zu
