// Pure helpers of the frame: text justification, special missing values, comparison counts,
// attribute-query rules on a bare state.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "frame/instance_lifecycle.h"
#include "frame/messages.h"
#include "frame/request_state.h"
#include "zuvarta/common.h"

namespace {

std::u16string justify(std::u16string text, char mode, std::int64_t& length, std::int64_t& offset) {
  zu::JustifyText(text.data(), static_cast<std::int64_t>(text.size()), mode, &length, &offset);
  return text;
}

TEST(JustifyText, ModesPlaceTheTextAndBlankTheRest) {
  struct Case {
    char mode;
    std::u16string expected;
    std::int64_t offset;
  } cases[] = {{'L', u"ab    ", 0}, {'l', u"ab    ", 0}, {'R', u"    ab", 4}, {'r', u"    ab", 4},
               {'C', u"  ab  ", 2}, {'c', u"  ab  ", 2}, {'x', u"  ab  ", 2}};
  for (const auto& c : cases) {
    std::int64_t length = -1, offset = -1;
    EXPECT_EQ(justify(u"  ab  ", c.mode, length, offset), c.expected) << c.mode;
    EXPECT_EQ(length, 2) << c.mode;
    EXPECT_EQ(offset, c.offset) << c.mode;
  }
}

TEST(JustifyText, UnevenCentringAndOverlappingMoves) {
  std::int64_t length = 0, offset = 0;
  // n = 7, one leading blank, c = 3: centred text starts at floor((7 - 3) / 2) = 2.
  EXPECT_EQ(justify(u" abc   ", 'C', length, offset), u"  abc  ");
  EXPECT_EQ(offset, 2);
  // A move longer than the shift (overlap) keeps the characters intact.
  EXPECT_EQ(justify(u" abcdef", 'L', length, offset), u"abcdef ");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(justify(u"abcdef ", 'R', length, offset), u" abcdef");
  EXPECT_EQ(offset, 1);
}

TEST(JustifyText, EmptyAndBlankTextsGiveZero) {
  std::int64_t length = 9, offset = 9;
  EXPECT_EQ(justify(u"    ", 'R', length, offset), u"    ");
  EXPECT_EQ(length, 0);
  EXPECT_EQ(offset, 0);
  length = offset = 9;
  zu::JustifyText(nullptr, 0, 'L', &length, &offset);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(offset, 0);
}

TEST(SpecialMissing, BitPatterns) {
  auto bits = [](char c) { return std::bit_cast<std::uint64_t>(zu::SpecialMissing(c)); };
  EXPECT_EQ(bits('.'), 0xFFFFD10000000000ULL);
  EXPECT_EQ(bits('?'), 0xFFFFD10000000000ULL);
  EXPECT_EQ(bits('_'), 0xFFFFD20000000000ULL);
  EXPECT_EQ(bits('-'), 0xFFFFD20000000000ULL);
  EXPECT_EQ(bits('A'), 0xFFFFBE0000000000ULL);
  EXPECT_EQ(bits('a'), 0xFFFFBE0000000000ULL);
  EXPECT_EQ(bits('I'), 0xFFFFB60000000000ULL);
  EXPECT_EQ(bits('M'), 0xFFFFB20000000000ULL);
  EXPECT_EQ(bits('Z'), 0xFFFFA50000000000ULL);
  for (char c : {'.', '_', 'A', 'Z'}) EXPECT_TRUE(zu::isMissing(zu::SpecialMissing(c)));
}

TEST(ComparisonCount, ByTypeIncludingEdges) {
  struct Case {
    std::int32_t type, k, count;
  } cases[] = {{-1, 4, 6}, {-1, 1, 0}, {-2, 4, 3}, {-2, 1, 0}, {-3, 5, 4}, {-4, 5, 4}, {-5, 4, 4},
               {-6, 4, 4}, {-7, 4, 0}, {0, 4, 0},  {-1, 65536, 2147450880}, {-1, 65537, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(zu::comparisonCountFor(c.type, c.k), c.count) << c.type << " " << c.k;
  }
}

TEST(QueryAttribute, SizeQueryAndErrorRules) {
  zu::ComparisonState state{};
  ZuInstanceHandle handle{};
  handle.state = &state;
  state.criticalValue = 2.5;
  state.sidednessInUse = 'U';
  state.comparisonCount = 6;

  std::uint64_t size = 0;
  EXPECT_EQ(zu::QueryAttribute(&handle, 14, nullptr, &size), 0u);
  EXPECT_EQ(size, 8u);
  size = 0;
  EXPECT_EQ(zu::QueryAttribute(&handle, 21, nullptr, &size), zu::status::kAttributeUnknown);
  size = 8;
  EXPECT_EQ(zu::QueryAttribute(&handle, 14, nullptr, &size), zu::status::kNoDestination);

  double value = 0;
  EXPECT_EQ(zu::QueryAttribute(&handle, 21, &value, nullptr), zu::status::kAttributeUnknown);
  size = 4;
  EXPECT_EQ(zu::QueryAttribute(&handle, 14, &value, &size), zu::status::kDestinationTooSmall);
  EXPECT_EQ(size, 8u);
  size = 0;
  EXPECT_EQ(zu::QueryAttribute(&handle, 14, &value, &size), zu::status::kDestinationTooSmall);
  EXPECT_EQ(size, 8u);
  size = 16;
  EXPECT_EQ(zu::QueryAttribute(&handle, 14, &value, &size), 0u);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(size, 16u);  // left unchanged

  char side = 0;
  size = 1;
  EXPECT_EQ(zu::QueryAttribute(&handle, 5, &side, &size), 0u);
  EXPECT_EQ(side, 'U');
  std::int32_t count = 0;
  EXPECT_EQ(zu::QueryAttribute(&handle, 2, &count, nullptr), 0u);
  EXPECT_EQ(count, 6);
  void* address = nullptr;
  EXPECT_EQ(zu::QueryAttribute(&handle, 16, &address, nullptr), 0u);
  EXPECT_EQ(address, &state);
}

TEST(VersionRecord, WritesExactly208Bytes) {
  unsigned char buffer[256];
  std::memset(buffer, 0xAB, sizeof buffer);
  zu::CopyVersionRecord(buffer);
  for (std::size_t i = kZuVersionRecordSize; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;
  const char* product = nullptr;
  std::memcpy(&product, buffer, sizeof product);
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product, "zuvarta");
  EXPECT_EQ(buffer[kZuVersionRecordSize - 1], 0);
}

}  // namespace
