// Simulate (method-table slot 3): the simulated critical value and adjusted p-values of an
// instance computed with the simulation method, and the computed-versus-simulated diagnostics.
#pragma once

#include <cstdint>

#include "frame/state.h"
#include "zuvarta/records.h"

namespace zu {

// The two operations of the adjustment driver Simulate uses, handed in by the caller (the
// driver's code sits above this one).
struct SimulationServices {
  // The statistic of comparison c, computed with the result record at state->cursor (which it
  // writes: estimate, standard error, selected flag). False when the comparison has no two valid
  // means.
  bool (*statistic)(ComparisonState* state, std::int32_t c, double* statistic);
  // Rebuilds the level-dependent fields of the result records from adjustedP holding
  // P(max <= statistic) values (the adjusted p-value of a record is 1 minus its entry).
  void (*refillRecords)(ZuInstanceHandle* handle);
};

// After Compute (and ComputeAtLevel): lays out the rows of the simulation-result record (each
// comparison's statistic with its computed p-value -- the exact method for all pairs and versus
// control, Bonferroni for the per-mean types --, with diagnostic the critical values of methods
// 0, -6, -1, -2, -3, -4, then the extra points), runs the simulation (run_simulation.h), and
// stores the simulated critical value (criticalValue, or every entry of
// comparisonCriticalValues with per-comparison degrees of freedom) and the simulated adjusted
// p-values (adjustedP, and the result records through refillRecords). With debug the adjusted
// values are the simulation method's ComputeP and, with diagnostic, every pair's line and the
// lines of the diagnostic rows and extra points are printed.
//
// Returns 0 (also without a simulation-result record: nothing to do); 0x827fe80f after 0x827fe80b
// when Compute has not run; 0x827fe813 when the comparisons are not estimable (a mean whose
// variance is not positive or missing: 0x827fe803, or 0x827fe818 for single means, is reported
// first, except once after an inconclusive step-down run; structure becomes -1); the run's
// failures (0x827fe812, 0x827fe80f); 0x827fe80a, reported, whenever memory runs out -- also when
// only a message or an intermediate value could not get its memory: every value this call
// computed is then withdrawn (missing). Whenever it fails after laying out the rows, the result
// records are rebuilt with the adjusted p-values ComputeAtLevel left, unchanged.
std::uint32_t Simulate(ZuInstanceHandle* handle, const SimulationServices& services);

}  // namespace zu
