// The request fields the instance fixtures of the method and adjust tests describe alike (count,
// type, method, control, sidedness, degrees of freedom, level, step-down), copied into a cleared
// request; each fixture adds its own arrays and options.
#pragma once

#include "zuvarta/records.h"

namespace zutest {

template <class Fields>
ZuComparisonRequest requestFromFields(const Fields& r) {
  ZuComparisonRequest request{};
  request.k = r.k;
  request.comparisonType = r.type;
  request.method = r.method;
  request.control = r.control;
  request.sidedness = r.sidedness;
  request.df = r.df;
  request.alpha = r.alpha;
  request.stepDown = r.stepDown;
  return request;
}

}  // namespace zutest
