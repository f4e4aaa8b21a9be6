// Message catalogue. See message_catalogue.h.
//
// Severity choices: failures that end an operation or reject a request are errors (%1z);
// outcomes the computation survives with a degraded or adjusted result are warnings (%2z):
// an inconclusive step-down engine, an accuracy replaced by the one a given sample size attains,
// a failed factor-analytic approximation (that value becomes missing), the hypothesis-set time
// limit. The validation details (estimates or covariance absent, k < 1, sidedness, negative
// scale) carry no prefix: they are printed as notes at the severity their caller gives, just
// before the request-rejected error. "Still running" is a status a waiting caller sees, a note.
#include "host/message_catalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/status.h"
#include "host/wide_printf.h"
#include "zuvarta/common.h"

namespace zuhost {
namespace {

namespace st = zu::status;

constexpr std::array kCatalogue = std::to_array<CatalogueEntry>({
    {st::kHostOutOfMemory, u"%1zOut of memory."},
    {st::kHostSiblingFailure, u"%3zThe operation is still running."},
    {status::kUnknownEncoding, u"%1zThe session encoding identifier is not known to the host."},
    {status::kInvalidArgument, u"%1zA required argument of a host operation is missing."},
    {status::kLockBusy, u"%3zThe lock is held by another caller."},
    {st::kNoDestination, u"%1zNo destination was given for the attribute value."},
    {st::kDestinationTooSmall, u"%1zThe destination is too small for the value."},
    {st::kAttributeUnknown, u"%1zThe attribute code is not known."},
    {st::kEngineInconclusive,
     u"%2zThe step-down computation was inconclusive because a comparison statistic is missing."},
    {st::kAccuracyAdjusted,
     u"%2zThe requested simulation accuracy %s was replaced by %s, the accuracy the given sample size attains."},
    {st::kVarianceNotPositive, u"%1zThe variance of mean %d is not positive; the comparisons cannot be simulated."},
    {st::kSampleSizeTooLarge, u"%1zThe simulation sample size %s is too large."},
    {st::kFactorApproxFailed,
     u"%2zThe factor-analytic approximation of the correlation failed for the comparisons with the control; "
     u"the critical value is missing."},
    {st::kBoundKnownMean,
     u"%2zA compared mean has variance 0 (its value is known), so no exact distribution fits the %d "
     u"comparisons; the critical value and adjusted p-values use the conservative maximum-modulus bound."},
    {st::kFactorApproxFailedDeviation,
     u"%2zThe factor-analytic approximation of the correlation failed for the comparisons with the average; "
     u"the critical value is missing."},
    {st::kBoundStatisticWeights,
     u"%2zThe weights of the average are not the inverse variances of the means, so the exact "
     u"analysis-of-means distribution does not apply; the %d comparisons use the conservative "
     u"maximum-modulus bound."},
    {st::kSetTimeLimit,
     u"%2zThe time limit of %d seconds for finding the hypothesis sets was reached; "
     u"the remaining steps use conservative sets."},
    {st::kOutOfMemory, u"%1zOut of memory."},
    {st::kNotComputed, u"%1zThe comparisons must be computed before this operation."},
    {st::kTypeOutOfRange, u"%1zThe comparison type is out of range."},
    {st::kMethodOutOfRange, u"%1zThe adjustment method is out of range."},
    {st::kRequestRejected, u"%1zThe comparison request was rejected."},
    {st::kFailed, u"%1zThe operation failed."},
    {st::kEstimatesMissing, u"%1zThe estimates are absent or contain a missing value."},
    {st::kAdjustedPMissing, u"%1zThe adjusted p-values are absent or contain a missing value."},
    {st::kSimulationImpossible,
     u"%1zThe significance level or the accuracy requested is not possible for the simulation."},
    {st::kNotEstimable, u"%1zThe comparisons are not estimable."},
    {st::kArraysAbsent, u"The estimates or the covariance of the means are absent."},
    {st::kCountTooSmall, u"The number of means must be at least 1."},
    {st::kSidednessInvalid, u"The sidedness must be B, L or U for tests of each mean by itself."},
    {st::kScaleNegative, u"The scale factor of the standard errors must not be negative."},
    {st::kVarianceNotPositiveMeans,
     u"%1zThe variance of mean %d is not positive; the tests of each mean cannot be simulated."},
    {st::kCreateFailed, u"%1zThe comparison instance or a sibling extension could not be created."},
    {st::kBoundNoCommonFactor,
     u"%2zThe one-factor fit of the correlation of the %d comparisons failed; the critical value and "
     u"adjusted p-values use the conservative maximum-modulus bound."},
    {st::kLoadingCapped,
     u"%2zA mean compared with the control has a variance of 0 or below 1e-6 of the control's; its "
     u"correlation loading is capped at sqrt(1 - 1e-6), which makes the critical value and adjusted "
     u"p-values of the %d comparisons conservative (by about 1e-7)."},
});

constexpr bool sortedByCode() {
  for (std::size_t i = 1; i < kCatalogue.size(); ++i) {
    if (!(kCatalogue[i - 1].code < kCatalogue[i].code)) return false;
  }
  return true;
}
static_assert(sortedByCode(), "catalogue entries are kept in code order");

}  // namespace

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

std::optional<std::u16string_view> catalogueText(std::uint32_t code) {
  const auto it = std::find_if(kCatalogue.begin(), kCatalogue.end(),
                               [code](const CatalogueEntry& e) { return e.code == code; });
  if (it == kCatalogue.end()) return std::nullopt;
  return std::u16string_view(it->text);
}

int prefixSeverity(std::u16string_view text) noexcept {
  if (text.size() < 3 || text[0] != u'%' || text[2] != u'z') return -1;
  switch (text[1]) {
    case u'1':
      return 4;
    case u'2':
      return 3;
    case u'3':
      return 2;
    default:
      return -1;
  }
}

std::u16string renderMessage(std::uint32_t code, va_list* args) {
  const std::optional<std::u16string_view> text = catalogueText(code);
  if (!text) {
    char sentence[80];
    std::snprintf(sentence, sizeof sentence, "Message 0x%08X has no text in the host catalogue.",
                  static_cast<unsigned>(code));
    std::u16string out;
    for (const char* p = sentence; *p != 0; ++p) out += static_cast<char16_t>(*p);
    return out;
  }
  if (prefixSeverity(*text) >= 0) {
    return std::u16string(text->substr(0, 3)) + formatWide(text->substr(3), args);
  }
  return formatWide(*text, args);
}

}  // namespace zuhost
