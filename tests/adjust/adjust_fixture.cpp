#include "adjust_fixture.h"

#include <algorithm>

#include "adjust/compute.h"
#include "adjust/compute_at_level.h"
#include "frame/host_access.h"
#include "frame/instance_lifecycle.h"
#include "frame/pending_operations.h"
#include "host/host_table.h"
#include "methods/letter_display.h"
#include "support/request_fields.h"

namespace zutest {

std::vector<double> identityCovariance(std::int32_t k, double variance) {
  std::vector<double> v(zu::packedSize(static_cast<std::size_t>(k)), 0.0);
  for (std::int32_t i = 0; i < k; ++i) v[zu::packedIndex(i, i)] = variance;
  return v;
}

AdjustInstance::AdjustInstance(const AdjustRequest& r)
    : estimates_(r.estimates), covariance_(r.covariance), comparisonDf_(r.comparisonDf),
      meanWeights_(r.meanWeights), mask_(r.mask) {
  zu::setHostTable(zuhost::hostTable());
  const std::int32_t k = r.k > 0 ? r.k : 1;
  if (estimates_.empty()) estimates_.assign(static_cast<std::size_t>(k), 0.0);
  if (covariance_.empty()) covariance_ = identityCovariance(k);
  std::int32_t count = k;
  if (r.type == -1) count = k * (k - 1) / 2;
  if (r.type == -2 || r.type == -3 || r.type == -4) count = k - 1;
  results_.assign(static_cast<std::size_t>(std::max(count, 1)), ZuResultRecord{});
  ZuComparisonRequest request = requestFromFields(r);
  request.flags = r.share ? 1 : 0;
  request.scale = r.scale;
  request.unitWeights = r.unitWeights;
  request.controlVariate = r.controlVariate;
  request.estimates = estimates_.data();
  request.covariance = covariance_.data();
  request.comparisonDf = comparisonDf_.empty() ? nullptr : comparisonDf_.data();
  request.meanWeights = meanWeights_.empty() ? nullptr : meanWeights_.data();
  request.comparisonMask = mask_.empty() ? nullptr : mask_.data();
  request.coefficients = r.coefficients;
  request.results = r.withResults ? results_.data() : nullptr;
  const ZuMethodTable slots{zu::QueryAttribute, zu::DestroyInstance, zu::ComputeAtLevel,
                            zu::OperationUnavailable, zu::Compute, zu::BuildLetterDisplay};
  trap_ = runTrapping([&] { handle_ = zu::CreateInstance(nullptr, &request, nullptr, slots); });
}

AdjustInstance::~AdjustInstance() {
  if (handle_ != nullptr) zu::DestroyInstance(&handle_);
}

std::uint32_t AdjustInstance::compute() {
  std::uint32_t status = 0;
  trap_ = runTrapping([&] { status = zu::Compute(handle_); });
  return status;
}

std::uint32_t AdjustInstance::computeAtLevel() {
  std::uint32_t status = 0;
  trap_ = runTrapping([&] { status = zu::ComputeAtLevel(handle_); });
  return status;
}

std::uint32_t AdjustInstance::letterDisplay() {
  std::uint32_t status = 0;
  trap_ = runTrapping([&] { status = zu::BuildLetterDisplay(handle_); });
  return status;
}

std::vector<std::uint32_t> AdjustInstance::codes() const {
  std::vector<std::uint32_t> out;
  if (handle_ == nullptr) return out;
  for (const auto& line : zuhost::journalLines(handle_->journal)) out.push_back(line.code);
  return out;
}

bool AdjustInstance::printed(std::uint32_t code) const {
  const auto c = codes();
  return std::find(c.begin(), c.end(), code) != c.end();
}

}  // namespace zutest
