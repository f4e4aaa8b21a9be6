// Test support of the method tests: an instance built through the frame's create with the host
// layer's table, from a request described by a few fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/state.h"
#include "host/journal.h"
#include "zuvarta/records.h"

namespace zutest {

struct MethodRequest {
  std::int32_t k = 3;
  std::int32_t type = -1;
  std::int32_t method = 0;
  std::int32_t control = 0;
  char sidedness = 'B';
  double df = 20.0;  // use zu::missingValue() for infinite
  double alpha = 0.05;
  std::int32_t debug = 0;
  std::int32_t stepDown = 0;
  std::vector<double> covariance;     // packed, k(k+1)/2
  std::vector<double> comparisonDf;   // empty: none
};

// Packed covariance of a one-way layout: sigma2 / n_i on the diagonal.
std::vector<double> oneWayCovariance(const std::vector<double>& sizes, double sigma2);

class MethodInstance {
 public:
  explicit MethodInstance(const MethodRequest& request);
  ~MethodInstance();
  MethodInstance(const MethodInstance&) = delete;
  MethodInstance& operator=(const MethodInstance&) = delete;

  bool ok() const { return handle_ != nullptr; }
  ZuInstanceHandle* handle() const { return handle_; }
  zu::ComparisonState* state() const { return zu::stateOf(handle_); }
  std::vector<zuhost::JournalLine> lines() const;
  // Number of live blocks in the instance pool (leak checks around a call).
  std::int64_t instanceBlocks() const;

 private:
  std::vector<double> covariance_;
  std::vector<double> estimates_;
  std::vector<double> comparisonDf_;
  ZuInstanceHandle* handle_ = nullptr;
};

}  // namespace zutest
