// Test support of the adjustment tests: an instance built through the frame's create with the
// host layer's table, from a request described by a few fields, and calls into the module under
// its trapping floating-point environment.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "frame/state.h"
#include "host/journal.h"
#include "support/trapping.h"
#include "zuvarta/common.h"
#include "zuvarta/records.h"

namespace zutest {

struct AdjustRequest {
  std::int32_t k = 3;
  std::int32_t type = -1;
  std::int32_t method = -6;
  std::int32_t control = 0;
  char sidedness = 'B';
  double df = 20.0;  // zu::missingValue() for infinite
  double alpha = 0.05;
  double scale = 1.0;
  std::int32_t stepDown = 0;
  std::int32_t unitWeights = 0;
  std::int32_t controlVariate = 0;
  bool share = true;        // flags bit 0: the state works on these arrays
  bool withResults = true;  // result records
  std::vector<double> estimates;      // k (default 0 each)
  std::vector<double> covariance;     // packed (default identity)
  std::vector<double> comparisonDf;   // empty: none
  std::vector<double> meanWeights;    // empty: none
  std::vector<std::int32_t> mask;     // empty: none
  ZuCoefficients* coefficients = nullptr;
};

// Packed identity of order k.
std::vector<double> identityCovariance(std::int32_t k, double variance = 1.0);

class AdjustInstance {
 public:
  explicit AdjustInstance(const AdjustRequest& request);
  ~AdjustInstance();
  AdjustInstance(const AdjustInstance&) = delete;
  AdjustInstance& operator=(const AdjustInstance&) = delete;

  bool ok() const { return handle_ != nullptr; }
  ZuInstanceHandle* handle() const { return handle_; }
  zu::ComparisonState* state() const { return zu::stateOf(handle_); }
  // The records the module writes (the state's copy without sharing).
  ZuResultRecord* results() const { return state()->request.results; }
  // The caller's own records.
  std::vector<ZuResultRecord>& callerResults() { return results_; }

  // The operations, each run under the trapping environment; trap() is the last exception code.
  std::uint32_t compute();
  std::uint32_t computeAtLevel();
  std::uint32_t letterDisplay();
  std::uint32_t trap() const { return trap_; }

  // Message codes printed to the instance journal so far.
  std::vector<std::uint32_t> codes() const;
  bool printed(std::uint32_t code) const;

 private:
  std::vector<double> estimates_, covariance_, comparisonDf_, meanWeights_;
  std::vector<std::int32_t> mask_;
  std::vector<ZuResultRecord> results_;
  ZuInstanceHandle* handle_ = nullptr;
  std::uint32_t trap_ = 0;
};

// Bit-exact equality with the missing value (or a special missing value).
inline bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace zutest
