// Shared types and helpers of the whole module: the missing value, packed symmetric indexing,
// the status and message codes, and the comparison-type, method and sidedness codes.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zu {

// ---------------------------------------------------------------------------------------------
// Missing values. The host's missing double is a quiet NaN with bit pattern 0xFFFFD10000000000;
// any double whose upper 16 bits are all ones counts as missing (the special missing values of
// the letters and '_' included). Note that -x and fabs(x) of a missing value give 0x7FFF..., a
// NaN this test does not catch: use isnan() before any ordered comparison (see lessQuiet below).
// ---------------------------------------------------------------------------------------------
inline constexpr std::uint64_t kMissingBits = 0xFFFFD10000000000ULL;
inline constexpr std::uint64_t kMissingUnderscoreBits = 0xFFFFD20000000000ULL;

inline double missingValue() noexcept { return std::bit_cast<double>(kMissingBits); }

inline bool isMissing(double x) noexcept { return (std::bit_cast<std::uint64_t>(x) >> 48) == 0xFFFFu; }

// Missing or any other NaN.
inline bool isMissingOrNan(double x) noexcept { return isMissing(x) || std::isnan(x); }

// Ordered comparisons that never raise invalid-operation on a quiet NaN (GCC compiles the plain
// operators to the signalling comisd, which traps under the module's floating-point environment).
inline bool lessQuiet(double a, double b) noexcept { return std::isless(a, b); }
inline bool greaterQuiet(double a, double b) noexcept { return std::isgreater(a, b); }
inline bool lessEqualQuiet(double a, double b) noexcept { return std::islessequal(a, b); }
inline bool greaterEqualQuiet(double a, double b) noexcept { return std::isgreaterequal(a, b); }

// ---------------------------------------------------------------------------------------------
// Packed symmetric storage: the lower triangle row by row, element (i, j), j <= i, at
// i(i+1)/2 + j; an n x n matrix takes n(n+1)/2 doubles. Indices are 0-based.
// ---------------------------------------------------------------------------------------------
inline constexpr std::size_t packedIndex(std::size_t i, std::size_t j) noexcept {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}
inline constexpr std::size_t packedSize(std::size_t n) noexcept { return n * (n + 1) / 2; }

// ---------------------------------------------------------------------------------------------
// Comparison types, methods and sidedness.
// ---------------------------------------------------------------------------------------------
enum ComparisonType : std::int32_t {
  kTypeAllPairs = -1,
  kTypeControl = -2,
  kTypeControlUpper = -3,
  kTypeControlLower = -4,
  kTypeMeanDeviation = -5,  // each mean against the weighted average (analysis of means)
  kTypeSingleMean = -6,     // each mean by itself
};

enum MethodCode : std::int32_t {
  kMethodExact = 0,
  kMethodBonferroni = -1,
  kMethodSidak = -2,
  kMethodMaxModulus = -3,
  kMethodScheffe = -4,
  kMethodSimulation = -5,
  kMethodUnadjusted = -6,
};

inline constexpr char kSideBoth = 'B';
inline constexpr char kSideLower = 'L';
inline constexpr char kSideUpper = 'U';

// ---------------------------------------------------------------------------------------------
// Status and message codes. 0x827fe8xx are the module's own; 0x803fcxxx the host's general ones.
// ---------------------------------------------------------------------------------------------
namespace status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kHostOutOfMemory = 0x803fc002;
inline constexpr std::uint32_t kHostSiblingFailure = 0x803fc006;
inline constexpr std::uint32_t kNoDestination = 0x803fc264;
inline constexpr std::uint32_t kDestinationTooSmall = 0x803fc268;
inline constexpr std::uint32_t kAttributeUnknown = 0x803fc26a;
inline constexpr std::uint32_t kEngineInconclusive = 0x827fe801;
inline constexpr std::uint32_t kAccuracyAdjusted = 0x827fe802;
inline constexpr std::uint32_t kVarianceNotPositive = 0x827fe803;
inline constexpr std::uint32_t kSampleSizeTooLarge = 0x827fe804;
inline constexpr std::uint32_t kFactorApproxFailed = 0x827fe805;
inline constexpr std::uint32_t kBoundKnownMean = 0x827fe806;
inline constexpr std::uint32_t kFactorApproxFailedDeviation = 0x827fe807;
inline constexpr std::uint32_t kBoundStatisticWeights = 0x827fe808;
inline constexpr std::uint32_t kSetTimeLimit = 0x827fe809;
inline constexpr std::uint32_t kOutOfMemory = 0x827fe80a;
inline constexpr std::uint32_t kNotComputed = 0x827fe80b;
inline constexpr std::uint32_t kTypeOutOfRange = 0x827fe80c;
inline constexpr std::uint32_t kMethodOutOfRange = 0x827fe80d;
inline constexpr std::uint32_t kRequestRejected = 0x827fe80e;
inline constexpr std::uint32_t kFailed = 0x827fe80f;
inline constexpr std::uint32_t kEstimatesMissing = 0x827fe810;
inline constexpr std::uint32_t kAdjustedPMissing = 0x827fe811;
inline constexpr std::uint32_t kSimulationImpossible = 0x827fe812;
inline constexpr std::uint32_t kNotEstimable = 0x827fe813;
inline constexpr std::uint32_t kArraysAbsent = 0x827fe814;
inline constexpr std::uint32_t kCountTooSmall = 0x827fe815;
inline constexpr std::uint32_t kSidednessInvalid = 0x827fe816;
inline constexpr std::uint32_t kScaleNegative = 0x827fe817;
inline constexpr std::uint32_t kVarianceNotPositiveMeans = 0x827fe818;
inline constexpr std::uint32_t kCreateFailed = 0x827fe819;
inline constexpr std::uint32_t kBoundNoCommonFactor = 0x827fe81a;
inline constexpr std::uint32_t kLoadingCapped = 0x827fe81b;
}  // namespace status

// Platform exception codes raised by the module's floating-point code.
namespace fpcode {
inline constexpr std::uint32_t kOverflow = 0xC0000091;
inline constexpr std::uint32_t kDivideByZero = 0xC000008E;
inline constexpr std::uint32_t kInvalid = 0xC0000090;
inline constexpr std::uint32_t kNegativeBase = 0xE0000001;  // negative base, non-integral exponent
}  // namespace fpcode

}  // namespace zu
