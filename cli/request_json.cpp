/*
 * Reads a JSON comparison request into RequestData, checking each key's type, range and array
 * length, and throws RequestError as "field: what is wrong" at the first problem. parseRequest
 * rejects unknown keys, then reads k, the comparison type, the method and stepDown, and runs
 * checkRunFits before any array of size k^2 or k(k-1)/2 is read. After that check it fills the
 * owned vectors and sizes the results to the comparison count. request() must then point the raw
 * ZuComparisonRequest at those vectors, and be called again after any of them changes. Helpers map
 * codes to names, estimate a run's memory against /proc/meminfo, and scan raw text for nesting
 * depth before it is parsed.
 */
#include "cli/request_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>

#include "cli/progress_bar.h"
#include "zuvarta/common.h"

namespace zucli {
namespace {

using nlohmann::json;

// Every check in this file reports through here, so a failing check never returns; the message
// joins field and reason, e.g. "k: must be at least 1".
[[noreturn]] void fail(const std::string& field, const std::string& what) { throw RequestError(field + ": " + what); }

// Shared by code() when a request gives a name and by the name lookups below; each lookup is a
// linear scan in table order.
const std::pair<const char*, std::int32_t> kTypeNames[] = {
    {"pairs", -1}, {"control", -2}, {"control-upper", -3}, {"control-lower", -4}, {"anom", -5}, {"means", -6}};
// Numeric codes are still accepted in parseRequest, so a table entry only adds a name for a code.
const std::pair<const char*, std::int32_t> kMethodNames[] = {{"exact", 0},      {"bonferroni", -1}, {"sidak", -2},
                                                               {"smm", -3},        {"scheffe", -4},    {"simulate", -5},
                                                               {"t", -6}};

// A finite number (null allowed as the missing value when allowMissing).
double number(const json& v, const std::string& field, bool allowMissing) {
  // Null becomes the library's missing value only where the caller allows it; everywhere else it
  // is an error.
  if (v.is_null()) {
    if (allowMissing) return zu::missingValue();
    fail(field, "a number is required, not null");
  }
  // Strings and booleans are refused here, unlike in integer(), and the message names the JSON
  // type, e.g. "alpha: a number is required, not string".
  if (!v.is_number()) fail(field, "a number is required, not " + std::string(v.type_name()));
  const double x = v.get<double>();
  // A NaN or infinite value held in a json built in code is refused as well.
  if (!std::isfinite(x)) fail(field, "the number must be finite");
  return x;
}

std::int32_t integer(const json& v, const std::string& field) {
  // Booleans read as 1 and 0, so a flag such as "stepDown": true is accepted as 1.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (!v.is_number_integer()) {
    // A float with a whole value passes, so 3.0 reads as 3, while 3.5 or 3e10 fails.
    if (v.is_number_float()) {
      const double x = v.get<double>();
      if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) <= 2147483647.0) return static_cast<std::int32_t>(x);
    }
    fail(field, "an integer is required");
  }
  // Unsigned values are read as uint64, where only the upper bound can be exceeded; reading them
  // as int64 could wrap a very large value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > 2147483647u) fail(field, "the integer is out of range");
    return static_cast<std::int32_t>(u);
  }
  // What is left is a signed integer, checked against the full int32 range.
  const auto i = v.get<std::int64_t>();
  if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
    fail(field, "the integer is out of range");
  }
  return static_cast<std::int32_t>(i);
}

// A negative length accepts any length (extraPoints uses -1); each element is named with its index
// in messages, e.g. "estimates[2]".
std::vector<double> numberArray(const json& v, const std::string& field, std::int64_t length, bool allowMissing) {
  if (!v.is_array()) fail(field, "an array of numbers is required");
  if (length >= 0 && static_cast<std::int64_t>(v.size()) != length) {
    fail(field, "expected " + std::to_string(length) + " numbers, got " + std::to_string(v.size()));
  }
  std::vector<double> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(number(v[i], field + "[" + std::to_string(i) + "]", allowMissing));
  return out;
}

// Same length rule as numberArray, but integers have no missing value, so null fails.
std::vector<std::int32_t> integerArray(const json& v, const std::string& field, std::int64_t length) {
  if (!v.is_array()) fail(field, "an array of integers is required");
  if (length >= 0 && static_cast<std::int64_t>(v.size()) != length) {
    fail(field, "expected " + std::to_string(length) + " integers, got " + std::to_string(v.size()));
  }
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(integer(v[i], field + "[" + std::to_string(i) + "]"));
  return out;
}

// A matrix given as rows arrays (rows x columns) or flat; row-major result.
std::vector<double> matrix(const json& v, const std::string& field, std::int64_t rows, std::int64_t columns,
                           bool allowMissing) {
  if (!v.is_array()) fail(field, "an array is required");
  // The form is decided by the first element alone: if it is an array, every element must be a row
  // of columns numbers; otherwise the array is flat. For rows 2 and columns 3, [[1,2,3],[4,5,6]]
  // and [1,2,3,4,5,6] give the same row-major vector.
  if (!v.empty() && v[0].is_array()) {
    if (static_cast<std::int64_t>(v.size()) != rows) {
      fail(field, "expected " + std::to_string(rows) + " rows, got " + std::to_string(v.size()));
    }
    std::vector<double> out;
    for (std::size_t r = 0; r < v.size(); ++r) {
      auto row = numberArray(v[r], field + "[" + std::to_string(r) + "]", columns, allowMissing);
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  }
  // An empty array takes this flat path, so it passes only when rows * columns is 0; the product
  // is in 64 bits, so 100000 by 100000 does not overflow.
  return numberArray(v, field, rows * columns, allowMissing);
}

// Strings must match a table name exactly, case included, and an unknown name lists every known
// one; other values go through integer(), leaving the range check to the caller.
std::int32_t code(const json& v, const std::string& field, const std::pair<const char*, std::int32_t>* names,
                  std::size_t count) {
  if (v.is_string()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (v.get<std::string>() == names[i].first) return names[i].second;
    }
    std::string known;
    for (std::size_t i = 0; i < count; ++i) known += std::string(i ? ", " : "") + names[i].first;
    fail(field, "unknown name '" + v.get<std::string>() + "' (known: " + known + ")");
  }
  return integer(v, field);
}

// Null and the string "inf" both give the missing value, the same as leaving df out; 0 is
// accepted, negatives are not.
double degreesOfFreedom(const json& v, const std::string& field) {
  if (v.is_null()) return zu::missingValue();
  if (v.is_string()) {
    if (v.get<std::string>() == "inf") return zu::missingValue();
    fail(field, "a number, null or \"inf\" is required");
  }
  const double x = number(v, field, false);
  if (x < 0) fail(field, "degrees of freedom cannot be negative");
  return x;
}

// The interval is open: 0 and 1 themselves are refused.
double unitInterval(const json& v, const std::string& field) {
  const double x = number(v, field, false);
  if (!(x > 0 && x < 1)) fail(field, "must lie strictly between 0 and 1");
  return x;
}

// The library draws at most 2^31 - 1 blocks (in one block: samples); a run beyond that, or with
// blocks of 1 or 2 samples, is refused here, naming the key to change, instead of failing later.
void checkSimulationSize(const ZuComparisonRequest& r) {
  // The largest count the library can draw, the int32 maximum.
  constexpr double kLargestCount = 2147483647.0;
  // A blockSize of 0 means the default size; negatives are refused earlier in parseRequest, so
  // this check only meets 1 and 2.
  if (r.blockSize == 1 || r.blockSize == 2) fail("blockSize", "a block needs at least 3 samples (0: the default size)");
  // With blockSize 0 the count of blocks is judged against the default size.
  const double block = r.blockSize > 0 ? r.blockSize : 315158.0;
  // An explicit sampleSize of at least 1 is used as given; otherwise the count is derived from the
  // request by expectedSimulationSamples.
  const bool given = r.sampleSize >= 1;
  const double samples = given ? r.sampleSize : expectedSimulationSamples(r);
  // In a single block the samples themselves must fit; otherwise it is the number of blocks. For
  // example, 1e15 samples in blocks of 1e6 is 1e9 blocks and passes, while a single block of 3e9
  // samples fails.
  const bool tooLarge = r.singleBlock != 0 ? std::floor(samples) > kLargestCount : std::floor(samples / block) > kLargestCount;
  if (!tooLarge) return;
  std::ostringstream text;
  text << "about " << std::setprecision(3) << samples << " samples, more than the "
       << (r.singleBlock != 0 ? "2147483647 samples of one block" : "2147483647 blocks of " + std::to_string(static_cast<long long>(block)))
       << " the simulation can draw";
  // The message names the key that set the count: sampleSize when it was given, accuracy
  // otherwise.
  fail(given ? "sampleSize" : "accuracy", text.str());
}

// Reads the coefficients object for k rows of n columns; the mask decides the kept count, which
// sizes the estimates and, in mode 1, the covariance.
void parseCoefficients(const json& c, std::int32_t k, RequestData& out) {
  if (!c.is_object()) fail("coefficients", "an object is required");
  static const std::set<std::string> known = {"n", "mode", "tolerance", "rows", "covariance",
                                              "estimates", "mask", "estimability"};
  for (auto it = c.begin(); it != c.end(); ++it) {
    // Unknown keys are reported with the "coefficients." prefix, so the path to them is clear.
    if (!known.count(it.key())) fail("coefficients." + keyName(it.key()), "unknown key");
  }
  if (!c.contains("n")) fail("coefficients.n", "required");
  const std::int32_t n = integer(c["n"], "coefficients.n");
  if (n < 1 || n > 100000) fail("coefficients.n", "must be between 1 and 100000");
  out.hasCoefficients = true;
  out.coefficients.n = n;
  out.coefficients.mode = c.contains("mode") ? integer(c["mode"], "coefficients.mode") : 0;
  out.coefficients.tolerance = c.contains("tolerance") ? number(c["tolerance"], "coefficients.tolerance", false) : 0.0;
  if (out.coefficients.tolerance < 0) fail("coefficients.tolerance", "cannot be negative");
  if (!c.contains("rows")) fail("coefficients.rows", "required (k rows of n numbers)");
  // k rows of n numbers, in either form of matrix(), with null allowed as missing.
  out.coefRows = matrix(c["rows"], "coefficients.rows", k, n, true);
  // Without a mask every one of the n columns is kept.
  std::int32_t kept = n;
  if (c.contains("mask") && !c["mask"].is_null()) {
    out.coefMask = integerArray(c["mask"], "coefficients.mask", n);
    kept = 0;
    // Any nonzero mask entry counts as kept, so [1, 0, 2, 0] keeps 2.
    for (auto m : out.coefMask) kept += m != 0;
  }
  out.coefficients.kept = kept;
  if (c.contains("estimates") && !c["estimates"].is_null()) {
    // With a mask the estimates cover only the kept columns; without one kept equals n anyway.
    out.coefEstimates = numberArray(c["estimates"], "coefficients.estimates", out.coefMask.empty() ? n : kept, true);
  }
  if (c.contains("covariance") && !c["covariance"].is_null()) {
    // Mode 1 packs the covariance over the kept columns, other modes over all n; a packed lower
    // triangle of order 4 needs 10 numbers.
    const std::int64_t order = out.coefficients.mode == 1 ? kept : n;
    out.coefCovariance = numberArray(c["covariance"], "coefficients.covariance", order * (order + 1) / 2, true);
  }
  if (c.contains("estimability") && !c["estimability"].is_null()) {
    const json& e = c["estimability"];
    if (out.coefficients.mode == 1) {
      // In mode 1 estimability is n rows, each either null (a zero row) or n numbers; presence is
      // recorded separately so request() can pass a null pointer for an absent row.
      if (!e.is_array() || static_cast<std::int64_t>(e.size()) != n) fail("coefficients.estimability", "expected n rows (null for a zero row)");
      out.coefEstimabilityRows.resize(static_cast<std::size_t>(n));
      out.coefEstimabilityRowPresent.assign(static_cast<std::size_t>(n), 0);
      for (std::int32_t r = 0; r < n; ++r) {
        if (e[r].is_null()) continue;
        out.coefEstimabilityRows[r] = numberArray(e[r], "coefficients.estimability[" + std::to_string(r) + "]", n, true);
        out.coefEstimabilityRowPresent[r] = 1;
      }
    } else {
      // Other modes take an n by n matrix in either form of matrix().
      out.coefEstimabilityFlat = matrix(e, "coefficients.estimability", n, n, true);
    }
  }
}

}  // namespace

std::string keyName(const std::string& key) {
  // Control characters are those below 0x20 and 0x7f; the cast keeps bytes from 0x80 up, such as
  // UTF-8 text, out of that range, so such keys print as they stand.
  const bool plain = !key.empty() && std::none_of(key.begin(), key.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return plain ? key : nlohmann::json(key).dump();
}

// A code outside the table prints as its number, so messages stay readable for any accepted code.
std::string comparisonTypeName(std::int32_t c) {
  for (auto& [name, value] : kTypeNames) if (value == c) return name;
  return std::to_string(c);
}
std::string methodName(std::int32_t c) {
  for (auto& [name, value] : kMethodNames) if (value == c) return name;
  return std::to_string(c);
}
// An exact match only; nullopt lets the caller report an unknown name itself.
std::optional<std::int32_t> comparisonTypeFromName(const std::string& name) {
  for (auto& [n, value] : kTypeNames) if (name == n) return value;
  return std::nullopt;
}
std::optional<std::int32_t> methodFromName(const std::string& name) {
  for (auto& [n, value] : kMethodNames) if (name == n) return value;
  return std::nullopt;
}

// For k = 4: all pairs give 6, the three control types 3, and the two mean types 4. Any k below 1
// gives 0.
std::int64_t comparisonsFor(std::int32_t type, std::int64_t k) {
  if (k < 1) return 0;
  switch (type) {
    case zu::kTypeAllPairs:
      return k * (k - 1) / 2;
    case zu::kTypeControl:
    case zu::kTypeControlUpper:
    case zu::kTypeControlLower:
      return k - 1;
    case zu::kTypeMeanDeviation:
    case zu::kTypeSingleMean:
      return k;
    default:
      return 0;
  }
}

namespace {

// Measured peak resident memory per comparison of anova with 500 and 2000 groups (all pairs,
// exact; 59.8 MB and 841 MB plain, 330 MB and 5.17 GB JSON), rounded up: the plain report and
// the JSON report.
constexpr double kBytesPerComparison = 430;
constexpr double kBytesPerComparisonJson = 2700;
// Per k^2: packed covariances (the request's, the parsed document's, anova's summary) and the
// one-factor fit's packed matrices and comparison rows, about 5 doubles per k^2.
constexpr double kBytesPerMeanSquared = 40;
// The program, the library and the host layer.
constexpr double kBaseBytes = 16e6;
// Per position of a step-down run: its statistic, Bonferroni value, p-value, step and the three
// simulation sums and two estimates, and one step of the report (its comparison and set sizes).
constexpr double kBytesPerStepDownPosition = 200;

// Megabytes round up, so a small figure never shows as "0 MB": 1.2e6 gives "2 MB" and 2.5e9 gives
// "2.5 GB".
std::string humanBytes(double bytes) {
  char text[32];
  if (bytes >= 1e12) {
    std::snprintf(text, sizeof text, "%.1f TB", bytes / 1e12);
  } else if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", std::ceil(bytes / 1e6));
  }
  return text;
}

}  // namespace

// Worked in double so the m * m step-down term cannot overflow. For example, k = 1000 all pairs
// plain gives m = 499500 and 16e6 + 499500 * 430 + 1e6 * 40 = 270785000 bytes, about 271 MB.
std::uint64_t estimateRunBytes(std::int32_t type, std::int64_t k, bool jsonOutput, bool stepDown) {
  const double m = static_cast<double>(comparisonsFor(type, k));
  const double kk = static_cast<double>(k) * static_cast<double>(k);
  double bytes =
      kBaseBytes + m * (jsonOutput ? kBytesPerComparisonJson : kBytesPerComparison) + kk * kBytesPerMeanSquared;
  // The step-down record holds a membership row of m int32 for each of its positions, at least m
  // of them (one per step), and a few doubles per position.
  if (stepDown) bytes += m * m * 4 + m * kBytesPerStepDownPosition;
  // Estimates near the top of the uint64 range saturate to its maximum; converting a larger double
  // to uint64 would be undefined behaviour.
  return bytes >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
}

// Reads Linux /proc/meminfo; when the file is absent (another platform) or the line is malformed,
// it falls back to kAssumedMemoryBytes.
std::uint64_t availableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    // "MemAvailable:   23390732 kB"
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    // 13 is the length of "MemAvailable:", so only the value and unit remain.
    std::istringstream fields(line.substr(13));
    std::uint64_t kb = 0;
    std::string unit;
    // The value is in kB of 1024 bytes; a zero value or another unit falls back, and the break
    // stops at the first MemAvailable line either way.
    if (fields >> kb >> unit && unit == "kB" && kb > 0) return kb * 1024;
    break;
  }
  return kAssumedMemoryBytes;
}

// The count limit is checked first, so a k that the library cannot count is refused whatever the
// memory.
void checkRunFits(std::int32_t type, std::int64_t k, bool jsonOutput, bool stepDown) {
  const std::int64_t m = comparisonsFor(type, k);
  const std::string means = std::to_string(k) + " means give " + std::to_string(m) + " comparisons";
  // All pairs first exceed the limit at k = 65537 (2147516416 comparisons); k = 65536 gives
  // 2147450880, which fits.
  if (m > std::numeric_limits<std::int32_t>::max()) {
    throw RequestError("k: " + means + ", more than the 2147483647 the library can count");
  }
  const std::uint64_t needed = estimateRunBytes(type, k, jsonOutput, stepDown);
  const std::uint64_t available = availableMemoryBytes();
  // The message names k, the count and both sizes, e.g. "k: 20000 means give 199990000
  // comparisons, needing about ... of memory; ... is available".
  if (needed > available) {
    throw RequestError("k: " + means + ", needing about " + humanBytes(static_cast<double>(needed)) +
                       " of memory" + (jsonOutput ? " with --json" : "") + (stepDown ? " and step-down" : "") + "; " +
                       humanBytes(static_cast<double>(available)) + " is available");
  }
}

std::int32_t RequestData::comparisonCount() const {
  // The module counts in 32 bits: a count beyond that is none (the run is refused before).
  const std::int64_t m = comparisonsFor(raw.comparisonType, raw.k);
  // Returning 0 keeps the cast from wrapping; checkRunFits has already refused such a k in
  // parseRequest.
  return m > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(m);
}

// Rebuilds every pointer from the current vectors, so a reallocated vector is picked up; an empty
// vector gives nullptr. Copying RequestData is deleted, so these pointers are never duplicated
// into a copy.
const ZuComparisonRequest& RequestData::request() {
  auto ptr = [](auto& v) { return v.empty() ? nullptr : v.data(); };
  raw.estimates = ptr(estimates);
  raw.covariance = ptr(covariance);
  raw.comparisonDf = ptr(comparisonDf);
  raw.meanWeights = ptr(meanWeights);
  raw.extraPoints = ptr(extraPoints);
  // The extra points are the only array whose length is passed here, since their length is free.
  raw.extraPointCount = static_cast<std::int32_t>(extraPoints.size());
  raw.hypothesisRows = ptr(hypothesisRows);
  raw.comparisonMask = ptr(comparisonMask);
  raw.results = ptr(results);
  // The library works on these arrays instead of copying them (flags bit 0): they outlive the
  // instance, and a copy of the k(k-1)/2 result records would double the largest allocation.
  raw.flags |= 1;
  if (hasCoefficients) {
    coefficients.rows = ptr(coefRows);
    coefficients.covariance = ptr(coefCovariance);
    coefficients.estimates = ptr(coefEstimates);
    coefficients.mask = ptr(coefMask);
    // Mode 1 builds an array of n row pointers, with null for each absent row; the pointer vector
    // is a member, so it lives as long as raw refers to it.
    if (coefficients.mode == 1 && !coefEstimabilityRows.empty()) {
      coefEstimabilityPointers.assign(coefEstimabilityRows.size(), nullptr);
      for (std::size_t r = 0; r < coefEstimabilityRows.size(); ++r) {
        if (coefEstimabilityRowPresent[r]) coefEstimabilityPointers[r] = coefEstimabilityRows[r].data();
      }
      coefficients.estimability = coefEstimabilityPointers.data();
    } else {
      coefficients.estimability = ptr(coefEstimabilityFlat);
    }
    // The coefficient record is a member too, so the pointer stays valid for the life of this
    // object.
    raw.coefficients = &coefficients;
  } else {
    raw.coefficients = nullptr;
  }
  return raw;
}

void parseRequest(const json& object, RequestData& out) {
  if (!object.is_object()) fail("request", "a JSON object is required");
  static const std::set<std::string> known = {
      "k", "estimates", "covariance", "covarianceMatrix", "df", "comparisonDf", "comparisonType", "method", "alpha",
      "control", "sidedness", "stepDown", "stepDownOption", "setLimit", "setOption", "engineOption", "timeLimit",
      "rankReduction", "rowNorm", "hypothesisRows", "hypothesisColumns", "comparisonMask", "meanWeights",
      "unitWeights", "scale", "seed", "accuracy", "missProbability", "sampleSize", "blockSize", "controlVariate",
      "exactAccuracy", "singleBlock", "progressInterval", "diagnostic", "debug", "extraPoints", "letters",
      "coefficients", "labels", "encodingId"};
  // Every key is checked before any value is read, so a misspelled key fails even when the rest of
  // the request is valid.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!known.count(it.key())) fail(keyName(it.key()), "unknown key");
  }
  ZuComparisonRequest& r = out.raw;
  // Resets the raw request, so settings from an earlier parse into the same object do not carry
  // over.
  r = ZuComparisonRequest{};
  if (!object.contains("k")) fail("k", "required");
  r.k = integer(object["k"], "k");
  if (r.k < 1) fail("k", "must be at least 1");
  if (r.k > 100000) fail("k", "must be at most 100000");
  const std::int64_t k = r.k;

  // Defaults to -1 when absent.
  r.comparisonType = object.contains("comparisonType")
                         ? code(object["comparisonType"], "comparisonType", kTypeNames, std::size(kTypeNames))
                         : -1;
  // The range check follows code(), so a numeric code outside the table is refused here.
  if (r.comparisonType < -6 || r.comparisonType > -1) fail("comparisonType", "must be -6..-1 or a known name");
  r.method = object.contains("method") ? code(object["method"], "method", kMethodNames, std::size(kMethodNames)) : 0;
  if (r.method < -6 || r.method > 0) fail("method", "must be -6..0 or a known name");
  r.stepDown = object.contains("stepDown") ? integer(object["stepDown"], "stepDown") : 0;
  if (r.stepDown < 0) fail("stepDown", "must be 0 (single-step), 1 (plain step-down) or 2 and more (logically constrained)");
  // Before anything of size k^2 or k(k-1)/2 is read or allocated.
  checkRunFits(r.comparisonType, k, out.jsonOutput, r.stepDown != 0);
  // This count sizes comparisonDf, comparisonMask and results below.
  const std::int64_t comparisons = out.comparisonCount();

  if (!object.contains("estimates")) fail("estimates", "required (k numbers)");
  out.estimates = numberArray(object["estimates"], "estimates", k, true);

  const bool packed = object.contains("covariance");
  const bool full = object.contains("covarianceMatrix");
  if (packed && full) fail("covariance", "give either covariance or covarianceMatrix, not both");
  if (!packed && !full) fail("covariance", "required (packed lower triangle, or covarianceMatrix)");
  if (packed) {
    // A packed lower triangle of k(k+1)/2 numbers; for k = 3 that is 6.
    out.covariance = numberArray(object["covariance"], "covariance", k * (k + 1) / 2, true);
  } else {
    const auto m = matrix(object["covarianceMatrix"], "covarianceMatrix", k, k, true);
    out.covariance.assign(static_cast<std::size_t>(k * (k + 1) / 2), 0.0);
    for (std::int64_t i = 0; i < k; ++i) {
      for (std::int64_t j = 0; j <= i; ++j) {
        const double a = m[i * k + j];
        const double b = m[j * k + i];
        // A pair matches when both entries are missing, or both are present and differ by at most
        // 1e-12 times the largest of 1, |a| and |b|; one missing entry is a mismatch.
        const bool same = (zu::isMissing(a) && zu::isMissing(b)) ||
                          (!zu::isMissing(a) && !zu::isMissing(b) &&
                           std::fabs(a - b) <= 1e-12 * std::max({1.0, std::fabs(a), std::fabs(b)}));
        if (!same) {
          fail("covarianceMatrix", "not symmetric at (" + std::to_string(i) + ", " + std::to_string(j) + ")");
        }
        // The lower-triangle entry is the one stored.
        out.covariance[zu::packedIndex(i, j)] = a;
      }
    }
  }

  r.df = object.contains("df") ? degreesOfFreedom(object["df"], "df") : zu::missingValue();
  if (object.contains("comparisonDf") && !object["comparisonDf"].is_null()) {
    const json& v = object["comparisonDf"];
    // One entry per comparison, each checked like df; a request with no comparisons needs an empty
    // array.
    if (!v.is_array() || static_cast<std::int64_t>(v.size()) != comparisons) {
      fail("comparisonDf", "expected " + std::to_string(comparisons) + " entries (one per comparison)");
    }
    for (std::size_t i = 0; i < v.size(); ++i) out.comparisonDf.push_back(degreesOfFreedom(v[i], "comparisonDf[" + std::to_string(i) + "]"));
  }

  r.alpha = object.contains("alpha") ? unitInterval(object["alpha"], "alpha") : 0.05;
  r.control = object.contains("control") ? integer(object["control"], "control") : 0;
  // The control is a 0-based index below k, and it is checked even for types that do not use it.
  if (r.control < 0 || r.control >= r.k) fail("control", "must be between 0 and k-1");
  // Defaults to "B"; only the one-letter strings B, L and U are accepted, and the letter is stored
  // as a char.
  r.sidedness = 'B';
  if (object.contains("sidedness")) {
    const json& s = object["sidedness"];
    if (!s.is_string() || (s.get<std::string>() != "B" && s.get<std::string>() != "L" && s.get<std::string>() != "U")) {
      fail("sidedness", "must be \"B\", \"L\" or \"U\"");
    }
    r.sidedness = s.get<std::string>()[0];
  }
  // Absent keys take the fallback; there is no range check here, so each caller checks its own
  // range afterwards.
  auto intKey = [&](const char* key, std::int32_t fallback) {
    return object.contains(key) ? integer(object[key], key) : fallback;
  };
  r.stepDownOption = intKey("stepDownOption", 0);
  // Negative: the bipartition construction of the sets of all pairs; 0 or more bounds the size of
  // the sets the search builds.
  r.setLimit = intKey("setLimit", -1);
  r.setOption = intKey("setOption", 0);
  r.engineOption = intKey("engineOption", 0);
  r.timeLimit = intKey("timeLimit", 60);
  // The library reads a negative limit as "stop the search at once"; given by a person it is far
  // more likely a slip than a wish for the conservative sets, so it is refused.
  if (r.timeLimit < 0) fail("timeLimit", "cannot be negative (the seconds allowed for finding the hypothesis sets)");
  r.rankReduction = intKey("rankReduction", 0);
  r.rowNorm = intKey("rowNorm", 0);
  r.unitWeights = intKey("unitWeights", 0);
  r.seed = intKey("seed", 0);
  r.blockSize = intKey("blockSize", 0);
  // Only negatives are refused here; block sizes 1 and 2 matter only to a simulation and are
  // checked there.
  if (r.blockSize < 0) fail("blockSize", "cannot be negative");
  r.controlVariate = intKey("controlVariate", 0);
  r.exactAccuracy = intKey("exactAccuracy", 0);
  r.singleBlock = intKey("singleBlock", 0);
  r.progressInterval = intKey("progressInterval", 10);
  // Recorded separately, because the default of 10 cannot be told apart from an explicit 10.
  out.progressIntervalGiven = object.contains("progressInterval");
  r.diagnostic = intKey("diagnostic", 0);
  r.debug = intKey("debug", 0);
  r.encodingId = intKey("encodingId", 0);
  r.accuracy = object.contains("accuracy") ? unitInterval(object["accuracy"], "accuracy") : 0.005;
  r.missProbability =
      object.contains("missProbability") ? unitInterval(object["missProbability"], "missProbability") : 0.01;
  r.sampleSize = object.contains("sampleSize") ? number(object["sampleSize"], "sampleSize", false) : 0.0;
  // A count of samples: whole, and at least 1 (0 leaves the size to the accuracy). A fraction
  // would be cut by the library without a word; beyond 2^53 counts are no longer exact.
  if (r.sampleSize != 0 && (r.sampleSize < 1 || r.sampleSize != std::floor(r.sampleSize) || r.sampleSize > 9007199254740992.0)) {
    fail("sampleSize", "a whole number of samples from 1 to 2^53 is required (0 or left out: from accuracy)");
  }
  // The size check reads the simulation keys set above, so it must stay after them.
  if (r.method == zu::kMethodSimulation) checkSimulationSize(r);
  r.scale = object.contains("scale") ? number(object["scale"], "scale", true) : 1.0;
  // Null is allowed as missing; a present scale must not be negative.
  if (!zu::isMissing(r.scale) && r.scale < 0) fail("scale", "cannot be negative");

  if (object.contains("hypothesisRows") && !object["hypothesisRows"].is_null()) {
    // hypothesisRows needs k rows of hypothesisColumns numbers, with no missing values.
    if (!object.contains("hypothesisColumns")) fail("hypothesisColumns", "required with hypothesisRows");
    r.hypothesisColumns = integer(object["hypothesisColumns"], "hypothesisColumns");
    if (r.hypothesisColumns < 1 || r.hypothesisColumns > 100000) fail("hypothesisColumns", "must be between 1 and 100000");
    out.hypothesisRows = matrix(object["hypothesisRows"], "hypothesisRows", k, r.hypothesisColumns, false);
  } else if (object.contains("hypothesisColumns")) {
    r.hypothesisColumns = integer(object["hypothesisColumns"], "hypothesisColumns");
    // Without rows, hypothesisColumns is accepted only as 0.
    if (r.hypothesisColumns != 0) fail("hypothesisColumns", "needs hypothesisRows");
  }
  if (object.contains("comparisonMask") && !object["comparisonMask"].is_null()) {
    out.comparisonMask = integerArray(object["comparisonMask"], "comparisonMask", comparisons);
    if (comparisons == 0) out.comparisonMask.clear();
  }
  if (object.contains("meanWeights") && !object["meanWeights"].is_null()) {
    // k weights, with no missing values.
    out.meanWeights = numberArray(object["meanWeights"], "meanWeights", k, false);
  }
  if (object.contains("extraPoints") && !object["extraPoints"].is_null()) {
    // Any length, including none.
    out.extraPoints = numberArray(object["extraPoints"], "extraPoints", -1, false);
  }
  if (object.contains("letters")) {
    if (!object["letters"].is_boolean()) fail("letters", "true or false is required");
    out.letters = object["letters"].get<bool>();
  }
  if (object.contains("labels") && !object["labels"].is_null()) {
    const json& l = object["labels"];
    // Labels, when given, must be exactly k strings.
    if (!l.is_array() || static_cast<std::int64_t>(l.size()) != k) fail("labels", "expected k strings");
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (!l[i].is_string()) fail("labels[" + std::to_string(i) + "]", "a string is required");
      out.labels.push_back(l[i].get<std::string>());
    }
  }
  if (object.contains("coefficients") && !object["coefficients"].is_null()) {
    // The coefficients take their row count from k.
    parseCoefficients(object["coefficients"], r.k, out);
  }
  // One zeroed record per comparison; request() points the library at these.
  out.results.assign(static_cast<std::size_t>(comparisons), ZuResultRecord{});
}

// Bracket characters inside strings are ignored, and the character after a backslash is skipped,
// so an escaped \" does not end a string. Unmatched closing brackets at depth 0 are ignored. For
// maxDepth 2, the text [[[1]]] gives 3.
std::optional<std::size_t> nestingBeyond(const std::string& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // i + 1 turns the 0-based index into the 1-based offset.
      if (++depth > maxDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace zucli
