// The message catalogue: a text for every status code the module uses, prefixes that map to the
// severities, argument filling.
#include <set>

#include "host/message_catalogue.h"
#include "host/status.h"
#include "host_test_support.h"
#include "zuvarta/common.h"

namespace {

namespace st = zu::status;

// Every code of the module's status table, with the severity its text is meant to select
// (-1: no prefix, the caller's severity stands).
struct Expected {
  std::uint32_t code;
  int severity;
};
constexpr Expected kModuleCodes[] = {
    {st::kHostOutOfMemory, 4},       {st::kHostSiblingFailure, 2},  {st::kNoDestination, 4},
    {st::kDestinationTooSmall, 4},   {st::kAttributeUnknown, 4},    {st::kEngineInconclusive, 3},
    {st::kAccuracyAdjusted, 3},      {st::kVarianceNotPositive, 4}, {st::kSampleSizeTooLarge, 4},
    {st::kFactorApproxFailed, 3},    {st::kFactorApproxFailedDeviation, 3},
    {st::kSetTimeLimit, 3},          {st::kOutOfMemory, 4},         {st::kNotComputed, 4},
    {st::kTypeOutOfRange, 4},        {st::kMethodOutOfRange, 4},    {st::kRequestRejected, 4},
    {st::kFailed, 4},                {st::kEstimatesMissing, 4},    {st::kAdjustedPMissing, 4},
    {st::kSimulationImpossible, 4},  {st::kNotEstimable, 4},        {st::kArraysAbsent, -1},
    {st::kCountTooSmall, -1},        {st::kSidednessInvalid, -1},   {st::kScaleNegative, -1},
    {st::kVarianceNotPositiveMeans, 4}, {st::kCreateFailed, 4},
};

TEST(MessageCatalogue, EveryModuleCodeHasATextWithItsSeverity) {
  EXPECT_EQ(std::size(kModuleCodes), 28u);  // the module's table
  for (const Expected& e : kModuleCodes) {
    const auto text = zuhost::catalogueText(e.code);
    ASSERT_TRUE(text.has_value()) << std::hex << e.code;
    EXPECT_EQ(zuhost::prefixSeverity(*text), e.severity) << std::hex << e.code;
    const std::u16string_view sentence = e.severity >= 0 ? text->substr(3) : *text;
    EXPECT_GT(sentence.size(), 10u) << std::hex << e.code;
    EXPECT_EQ(sentence.back(), u'.') << std::hex << e.code;
  }
}

TEST(MessageCatalogue, HostCodesUsedHaveTextsAndCodesAreUnique) {
  for (std::uint32_t code : {zuhost::status::kUnknownEncoding, zuhost::status::kInvalidArgument,
                             zuhost::status::kLockBusy, zuhost::status::kCallFailed}) {
    EXPECT_TRUE(zuhost::catalogueText(code).has_value()) << std::hex << code;
  }
  std::set<std::uint32_t> seen;
  for (const zuhost::CatalogueEntry& e : zuhost::catalogue()) EXPECT_TRUE(seen.insert(e.code).second);
}

TEST(MessageCatalogue, PrefixesMapToSeverities) {
  EXPECT_EQ(zuhost::prefixSeverity(u"%1zFailed."), 4);
  EXPECT_EQ(zuhost::prefixSeverity(u"%2zCareful."), 3);
  EXPECT_EQ(zuhost::prefixSeverity(u"%3zNote."), 2);
  EXPECT_EQ(zuhost::prefixSeverity(u"%4zOther digit."), -1);
  EXPECT_EQ(zuhost::prefixSeverity(u"%1"), -1);
  EXPECT_EQ(zuhost::prefixSeverity(u"Plain."), -1);
}

// Renders with the arguments as a va_list.
std::string render(std::uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  const std::u16string text = zuhost::renderMessage(code, &args);
  va_end(args);
  return zuhost::toUtf8(text);
}

TEST(MessageCatalogue, ArgumentsAreFilledAndThePrefixKept) {
  EXPECT_EQ(render(st::kSetTimeLimit, std::int64_t{60}).rfind("%2zThe time limit of 60 seconds", 0), 0u);
  const std::string adjusted = render(st::kAccuracyAdjusted, u"0.005", u"0.0056133");
  EXPECT_NE(adjusted.find("0.005 was replaced by 0.0056133"), std::string::npos) << adjusted;
  EXPECT_NE(render(st::kVarianceNotPositive, std::int64_t{2}).find("mean 2 "), std::string::npos);
  EXPECT_NE(render(st::kSampleSizeTooLarge, u"1E12").find("size 1E12 is"), std::string::npos);
}

TEST(MessageCatalogue, UnknownCodeRendersASentenceNamingIt) {
  EXPECT_EQ(render(0x827fe8ffu), "Message 0x827FE8FF has no text in the host catalogue.");
}

}  // namespace
