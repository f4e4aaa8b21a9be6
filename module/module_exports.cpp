// The module's exports: zuvarta, zuextent, zuextver and zuvercn1, with C linkage and default
// visibility (everything else is hidden). Every entry into the module, the method-table
// operations included, runs with the module's trapping floating-point environment and gives the
// caller's environment back on return.
#include <cstdint>

#include "adjust/comparison_loop.h"
#include "adjust/compute.h"
#include "adjust/compute_at_level.h"
#include "frame/host_access.h"
#include "frame/instance_lifecycle.h"
#include "methods/letter_display.h"
#include "methods/simulate.h"
#include "zuvarta/fpenv.h"
#include "zuvarta/records.h"

#define ZU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::uint32_t queryAttributeSlot(ZuInstanceHandle* handle, std::uint32_t code, void* destination,
                                 std::uint64_t* size) {
  zu::TrapScope traps;
  return zu::QueryAttribute(handle, code, destination, size);
}

std::uint32_t destroyInstanceSlot(ZuInstanceHandle** handle) {
  zu::TrapScope traps;
  return zu::DestroyInstance(handle);
}

std::uint32_t computeAtLevelSlot(ZuInstanceHandle* handle) {
  zu::TrapScope traps;
  return zu::ComputeAtLevel(handle);
}

std::uint32_t simulateSlot(ZuInstanceHandle* handle) {
  zu::TrapScope traps;
  // Simulate recomputes the comparisons' statistics and rebuilds the result records with the
  // adjustment driver's own routines.
  static constexpr zu::SimulationServices kServices{zu::ComparisonStatistic, zu::RefillRecords};
  return zu::Simulate(handle, kServices);
}

std::uint32_t computeSlot(ZuInstanceHandle* handle) {
  zu::TrapScope traps;
  return zu::Compute(handle);
}

std::uint32_t buildLetterDisplaySlot(ZuInstanceHandle* handle) {
  zu::TrapScope traps;
  return zu::BuildLetterDisplay(handle);
}

constexpr ZuMethodTable kSlots = {queryAttributeSlot, destroyInstanceSlot, computeAtLevelSlot,
                                  simulateSlot,       computeSlot,         buildLetterDisplaySlot};

ZuInstanceHandle* createEntry(ZuExtensionEntry* entry, const ZuComparisonRequest* request, ZuJournal* environment) {
  zu::TrapScope traps;
  return zu::CreateInstance(entry, request, environment, kSlots);
}

}  // namespace

ZU_EXPORT ZuExtensionEntry* zuvarta(void* /*ignored*/, ZuJournal* environment) {
  zu::TrapScope traps;
  return zu::BuildExtensionEntry(environment, createEntry);
}

ZU_EXPORT std::uint32_t zuextent(const ZuHostTable* table) {
  zu::setHostTable(table);
  return 0;
}

ZU_EXPORT std::uint32_t zuextver(const ZuHostTable* table, std::uint64_t* out1, std::uint64_t* out2) {
  zu::setHostTable(table);
  if (out1 != nullptr) *out1 = 7;
  if (out2 != nullptr) *out2 = 1;
  return 0;
}

ZU_EXPORT std::uint32_t zuvercn1(void* destination) {
  if (destination != nullptr) zu::CopyVersionRecord(destination);
  return 0;
}

// The platform's process-attach entry: nothing to do.
extern "C" int zuvartaProcessAttach() { return 1; }
