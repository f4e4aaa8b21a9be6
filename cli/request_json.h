// Reading a comparison request from JSON: every key of the command line's contract, both
// covariance forms, codes as numbers or names. Bad input throws RequestError naming the field.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvarta/records.h"

namespace zucli {

struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The request's arrays, owned here; request() points into them.
struct RequestData {
  ZuComparisonRequest raw{};
  std::vector<double> estimates, covariance, comparisonDf, meanWeights, extraPoints, hypothesisRows;
  std::vector<std::int32_t> comparisonMask;
  std::vector<ZuResultRecord> results;
  // Coefficient record and its arrays.
  bool hasCoefficients = false;
  ZuCoefficients coefficients{};
  std::vector<double> coefRows, coefCovariance, coefEstimates, coefEstimabilityFlat;
  std::vector<std::vector<double>> coefEstimabilityRows;
  std::vector<std::uint8_t> coefEstimabilityRowPresent;
  std::vector<const double*> coefEstimabilityPointers;
  std::vector<std::int32_t> coefMask;
  std::vector<std::string> labels;
  bool letters = false;
  // The request names progressInterval (otherwise the command line picks the interval of its
  // progress bar itself).
  bool progressIntervalGiven = false;
  // Set before parseRequest when the results will be printed as JSON: the memory check then
  // counts the JSON document, which costs several times the plain report.
  bool jsonOutput = false;

  RequestData() = default;
  RequestData(const RequestData&) = delete;
  RequestData& operator=(const RequestData&) = delete;

  // Points the raw request at the owned arrays (call after any change to them).
  const ZuComparisonRequest& request();
  std::int32_t comparisonCount() const;
};

// Parses and checks a request object. Throws RequestError("field: what is wrong").
void parseRequest(const nlohmann::json& object, RequestData& out);

// ---- memory a run needs ---------------------------------------------------------------------
// Comparisons of a type among k means, in 64 bits (k(k-1)/2 for all pairs overflows 32 bits
// beyond k = 65536); 0 for an unknown type.
std::int64_t comparisonsFor(std::int32_t type, std::int64_t k);
// Bytes a whole run of compare or anova holds at its peak for k means of the given type: the
// per-comparison records (the request's, the library's copy), the library's per-comparison
// arrays, the rows of the result and the report (plain or JSON), and the k-by-k arrays
// (covariance copies, the one-factor fit's matrices), and with stepDown the step-down record's
// membership matrix (at least m rows of m int32). Calibrated on measured peaks (see docs/cli.md);
// an estimate, meant to refuse what cannot fit, not to budget what can.
std::uint64_t estimateRunBytes(std::int32_t type, std::int64_t k, bool jsonOutput, bool stepDown = false);
// MemAvailable of /proc/meminfo; kAssumedMemoryBytes when it cannot be read.
std::uint64_t availableMemoryBytes();
inline constexpr std::uint64_t kAssumedMemoryBytes = std::uint64_t{4} << 30;
// Throws RequestError("k: ...") naming k, the comparison count and the estimate when the run
// would need more memory than is available, or more comparisons than the library can count
// (2^31 - 1). Run before anything of size k^2 is allocated.
void checkRunFits(std::int32_t type, std::int64_t k, bool jsonOutput, bool stepDown = false);

// The deepest nesting of arrays and objects a request may have (a request needs 3).
inline constexpr int kMaxJsonDepth = 64;
// The 1-based byte offset of the bracket that opens level maxDepth + 1 of the JSON text, found by
// a scan of the brackets outside strings; nothing when the text nests no deeper than maxDepth.
// Linear in the text and allocation-free, so it can run before parsing.
std::optional<std::size_t> nestingBeyond(const std::string& text, int maxDepth);

// A key as it is named in a message: as it stands, or JSON-quoted and escaped when it is empty or
// holds a control character (so an empty key is visible and a newline cannot break the line).
std::string keyName(const std::string& key);

// Names of the comparison types and methods, by code.
std::string comparisonTypeName(std::int32_t code);
std::string methodName(std::int32_t code);
std::optional<std::int32_t> comparisonTypeFromName(const std::string& name);
std::optional<std::int32_t> methodFromName(const std::string& name);

}  // namespace zucli
