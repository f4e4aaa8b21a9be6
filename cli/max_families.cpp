#include "cli/max_families.h"

#include <stdexcept>

namespace zucli {

std::function<bool(double, double&)> maxFamilyEvaluator(const DistOptions& options, bool) {
  const std::string& f = options.family;
  if (f == "range" || f == "group-range" || f == "dunnett" || f == "smm" || f == "anom") {
    throw std::runtime_error("family '" + f + "' is not available in this build yet");
  }
  return nullptr;
}

}  // namespace zucli
