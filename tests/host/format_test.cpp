// FormatToBuffer and the BEST numeric format of the zufarn extension, called the way the module
// calls them (with its floating-point traps on).
#include <bit>
#include <cstring>
#include <limits>

#include "host/best_format.h"
#include "host/extensions.h"
#include "host/status.h"
#include "host_test_support.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using hosttest::HostTest;

class FormatToBuffer : public HostTest {};

TEST_F(FormatToBuffer, PrecisionFormatAsTheModuleUsesIt) {
  char16_t buffer[40];
  std::int64_t length = -1;
  int r = -1;
  // "%.*g" with the width as a 64-bit precision, then the value.
  const std::uint32_t fault = zutest::runTrapping([&] {
    r = host()->FormatToBuffer(nullptr, u"%.*g", 4, buffer, 40, &length, std::int64_t{6}, 0.5);
  });
  ASSERT_EQ(fault, 0u);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::u16string(buffer), u"0.5");
}

TEST_F(FormatToBuffer, CasesOfValuesAndFormats) {
  char16_t buffer[64];
  std::int64_t length = 0;
  ASSERT_EQ(host()->FormatToBuffer(nullptr, u"%.*g", 4, buffer, 64, &length, std::int64_t{9}, 1234567.891), 0);
  EXPECT_EQ(std::u16string(buffer), u"1234567.89");
  ASSERT_EQ(host()->FormatToBuffer(nullptr, u"%d/%s/%5.2f", 11, buffer, 64, &length, std::int64_t{-3}, u"x", 2.0), 0);
  EXPECT_EQ(std::u16string(buffer), u"-3/x/ 2.00");
  EXPECT_EQ(length, 10);
  // Length 0: the format runs to its terminator.
  ASSERT_EQ(host()->FormatToBuffer(nullptr, u"n=%d", 0, buffer, 64, &length, std::int64_t{12}), 0);
  EXPECT_EQ(std::u16string(buffer), u"n=12");
  // The missing value, with traps on.
  int r = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              r = host()->FormatToBuffer(nullptr, u"%.*g", 4, buffer, 64, &length, std::int64_t{9}, zu::missingValue());
            }),
            0u);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(std::u16string(buffer), u".");
}

TEST_F(FormatToBuffer, TextThatDoesNotFitIsAFailure) {
  char16_t buffer[4];
  std::int64_t length = 0;
  // "0.123457" needs 8 characters and a terminator.
  const int r = host()->FormatToBuffer(nullptr, u"%.*g", 4, buffer, 4, &length, std::int64_t{6}, 0.1234567);
  EXPECT_EQ(static_cast<std::uint32_t>(r), zuhost::status::kDestinationTooSmall);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::u16string(buffer), u"0.1");  // what fits, terminated
  // Exactly the text without room for the terminator does not fit either.
  EXPECT_NE(host()->FormatToBuffer(nullptr, u"abcd", 4, buffer, 4, &length), 0);
  EXPECT_EQ(host()->FormatToBuffer(nullptr, u"abc", 3, buffer, 4, &length), 0);
}

// ---- BEST through the extension --------------------------------------------------------------

class BestFormat : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    extension_ = host()->ExtensionLoad(u"zufarn", 6, nullptr);
    ASSERT_NE(extension_, nullptr);
    // The module's test: the first 8 bytes are the wide text "ZUFM"; the table is the second word.
    ASSERT_EQ(std::memcmp(extension_, u"ZUFM", 8), 0);
    ops_ = static_cast<ZuFormatExtension*>(extension_)->ops;
    format_ = ops_->FormatOpen(u"BEST", 4, nullptr, 1, nullptr);
    ASSERT_NE(format_, nullptr);
  }
  void TearDown() override {
    if (format_ != nullptr) close(format_);
    if (extension_ != nullptr) ops_->ExtensionRelease(static_cast<ZuExtension*>(extension_));
    HostTest::TearDown();
  }
  // FormatClose as the module finds it: the slot at byte 96 of the table at byte 224.
  static void close(ZuOpenFormat* format) {
    const auto* table = *reinterpret_cast<const unsigned char* const*>(reinterpret_cast<const char*>(format) + 224);
    void (*formatClose)(ZuOpenFormat*);
    std::memcpy(&formatClose, table + 96, sizeof formatClose);
    formatClose(format);
  }
  // Writes the parameter block the way the module does and calls FormatValue(format, 0).
  std::u16string render(double value, int width, int* status = nullptr) {
    std::memset(output_, 0, sizeof output_);
    value_ = value;
    format_->width = width;
    format_->zero4 = 0;
    format_->value = &value_;
    format_->valueSize = 8;
    format_->output = output_;
    format_->capacity = 32;
    format_->zero56 = 0;
    int r = -1;
    const std::uint32_t fault = zutest::runTrapping([&] { r = format_->FormatValue(format_, 0); });
    EXPECT_EQ(fault, 0u);
    if (status != nullptr) *status = r;
    EXPECT_EQ(r, 0);
    return std::u16string(output_, static_cast<std::size_t>(format_->renderedLength));
  }

  void* extension_ = nullptr;
  const ZuFormatExtensionOps* ops_ = nullptr;
  ZuOpenFormat* format_ = nullptr;
  double value_ = 0;
  char16_t output_[33];
};

TEST_F(BestFormat, ValuesInTheirWidths) {
  struct Case {
    double value;
    int width;
    std::string expected;  // without the alignment blanks
  };
  const Case cases[] = {
      {0.5, 12, "0.5"},
      {-0.5, 12, "-0.5"},
      {123456.789, 8, "123456.8"},
      {-123456.789, 8, "-123457"},
      {123456.789, 12, "123456.789"},
      {1e-300, 12, "1E-300"},
      {-2.5e-300, 12, "-2.5E-300"},
      {1.0 / 3.0, 8, "0.333333"},
      {1.0 / 3.0, 12, "0.3333333333"},
      {0.0, 8, "0"},
      {100.0, 3, "100"},
      {1e20, 8, "1E20"},
      {123456789.0, 8, "1.2346E8"},
      {1234.6, 4, "1235"},
      {0.000012346, 8, "1.235E-5"},  // fixed would show two digits, exponent four
      {0.001234, 8, "0.001234"},     // both show all four: fixed wins
      {12.0, 12, "12"},
      {0.1, 32, "0.1"},
  };
  for (const Case& c : cases) {
    const std::u16string text = render(c.value, c.width);
    ASSERT_EQ(text.size(), static_cast<std::size_t>(c.width)) << c.expected;
    const std::size_t first = text.find_first_not_of(u' ');
    EXPECT_EQ(hosttest::utf8(text.substr(first)), c.expected) << "width " << c.width;
  }
}

TEST_F(BestFormat, MissingNonFiniteAndOverflowingWidths) {
  EXPECT_EQ(render(zu::missingValue(), 8), u"       .");
  EXPECT_EQ(render(std::bit_cast<double>(0xFFFFA50000000000ULL), 3), u"  Z");
  EXPECT_EQ(render(std::bit_cast<double>(zu::kMissingUnderscoreBits), 1), u"_");
  EXPECT_EQ(render(-std::numeric_limits<double>::infinity(), 6), u"  -Inf");
  EXPECT_EQ(render(123456.0, 2), u"**");  // nothing fits in two columns
  // A width beyond the capacity is held to the capacity.
  EXPECT_EQ(render(0.25, 40).size(), 32u);
}

TEST_F(BestFormat, OpenFailuresAndUnknownNames) {
  EXPECT_EQ(ops_->FormatOpen(u"DOLLAR", 6, nullptr, 1, nullptr), nullptr);
  zuhost::setFormatOpenFails(true);
  EXPECT_EQ(ops_->FormatOpen(u"BEST", 4, nullptr, 1, nullptr), nullptr);
  zuhost::setFormatOpenFails(false);
  ZuOpenFormat* again = ops_->FormatOpen(u"BEST", 4, nullptr, 1, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(zuhost::liveOpenFormats(), 2);
  close(again);
}

TEST(BestText, AgreesWithTheShortestRoundTripWhenItFits) {
  // Property: with room for every digit, BEST shows %.15g's digits (as fixed or exponent text).
  for (double x : {3.14159265358979, -2.718281828459045, 6.02214076e23, 1.602176634e-19, 299792458.0}) {
    const std::string text = zuhost::bestText(x, 30);
    EXPECT_DOUBLE_EQ(std::stod(text), std::stod([&] {
                       char b[40];
                       std::snprintf(b, sizeof b, "%.15g", x);
                       return std::string(b);
                     }()))
        << text;
  }
}

}  // namespace
