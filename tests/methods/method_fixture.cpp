#include "method_fixture.h"

#include "frame/host_access.h"
#include "frame/instance_lifecycle.h"
#include "host/host_table.h"
#include "host/pool.h"
#include "support/request_fields.h"
#include "zuvarta/common.h"

namespace zutest {

std::vector<double> oneWayCovariance(const std::vector<double>& sizes, double sigma2) {
  const std::size_t k = sizes.size();
  std::vector<double> v(zu::packedSize(k), 0.0);
  for (std::size_t i = 0; i < k; ++i) v[zu::packedIndex(i, i)] = sigma2 / sizes[i];
  return v;
}

MethodInstance::MethodInstance(const MethodRequest& r)
    : covariance_(r.covariance), estimates_(static_cast<std::size_t>(r.k > 0 ? r.k : 1), 0.0),
      comparisonDf_(r.comparisonDf) {
  zu::setHostTable(zuhost::hostTable());
  ZuComparisonRequest request = requestFromFields(r);
  request.debug = r.debug;
  request.scale = 1.0;
  request.covariance = covariance_.data();
  request.estimates = estimates_.data();
  request.comparisonDf = comparisonDf_.empty() ? nullptr : comparisonDf_.data();
  ZuMethodTable slots{};
  handle_ = zu::CreateInstance(nullptr, &request, nullptr, slots);
}

MethodInstance::~MethodInstance() {
  if (handle_ != nullptr) zu::DestroyInstance(&handle_);
}

std::vector<zuhost::JournalLine> MethodInstance::lines() const {
  return handle_ != nullptr ? zuhost::journalLines(handle_->journal) : std::vector<zuhost::JournalLine>{};
}

std::int64_t MethodInstance::instanceBlocks() const {
  return handle_ != nullptr ? zuhost::poolBlocks(state()->instancePool) : 0;
}

}  // namespace zutest
