// A C++ program built against the installed zuvarta host layer (zuvarta::host / zuvarta-host):
// zuhost::Module finds and loads the installed module by its SONAME file name the way any host
// does (next to the executable, then the dynamic loader's search, which the host library's run
// path points at its own directory), then runs the request of consumer.c: three independent means
// with equal variances, all pairs, exact method, 20 degrees of freedom, alpha 0.05. Prints the
// critical value and the file the module was loaded from (read back from /proc/self/maps). It
// includes the C interface next to the C++ records: the two must be usable together.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "host/module.h"
#include "zuvarta/zuvarta.h"

namespace {

// The mapped file whose name contains the module's file name.
std::string loadedModuleFile() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(zuhost::Module::moduleFileName()) != std::string::npos) {
      return line.substr(slash);
    }
  }
  return {};
}

int fail(const std::string& what) {
  std::fprintf(stderr, "consumer.cpp: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  zuhost::Module module;
  if (!module.ok()) return fail("module not loaded: " + module.error());
  if (module.versionMajor() != ZUVARTA_INTERFACE_MAJOR || module.versionMinor() != ZUVARTA_INTERFACE_MINOR) {
    return fail("interface level");
  }

  double estimates[3] = {1.0, 2.0, 3.0};
  double covariance[6] = {};
  for (std::size_t i = 0; i < 3; ++i) covariance[zuvarta_packed_index(i, i)] = 0.5;
  ZuResultRecord results[3] = {};
  ZuComparisonRequest request{};
  request.k = 3;
  request.comparisonType = ZUVARTA_TYPE_ALL_PAIRS;
  request.method = ZUVARTA_METHOD_EXACT;
  request.sidedness = ZUVARTA_SIDE_BOTH;
  request.df = 20.0;
  request.alpha = 0.05;
  request.scale = 1.0;
  request.estimates = estimates;
  request.covariance = covariance;
  request.results = results;

  auto instance = module.create(request);
  if (!instance) return fail("create");
  if (instance->compute() != ZUVARTA_STATUS_OK) return fail("Compute");
  if (instance->computeAtLevel() != ZUVARTA_STATUS_OK) return fail("ComputeAtLevel");
  const auto critical = instance->criticalValue();
  if (!critical || std::isnan(*critical)) return fail("critical value");
  for (const ZuResultRecord& r : results) {
    if (zuvarta_is_missing(r.adjustedP) || std::isnan(r.adjustedP)) return fail("adjusted p-value missing");
  }
  std::printf("critical value %.12f\n", *critical);
  std::printf("module file %s\n", loadedModuleFile().c_str());
  // Published 5% point of the studentized range, 3 means, 20 degrees of freedom: 3.578.
  const double q = *critical * std::sqrt(2.0);
  if (!(std::fabs(q - 3.578) <= 0.0005)) return fail("range point " + std::to_string(q) + ", published 3.578");
  if (instance->destroy() != ZUVARTA_STATUS_OK) return fail("DestroyInstance");
  return 0;
}
