// Host journals: headings, printf-style lines with 64-bit integers, wide texts and doubles,
// MessageText's two-call protocol, ReportStatus and its severities, retired journals.
#include <cmath>
#include <limits>

#include "host/journal.h"
#include "host/message_catalogue.h"
#include "host/status.h"
#include "host_test_support.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using hosttest::HostTest;
using hosttest::journalPrint;
using hosttest::reportStatus;

class Journals : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    const ZuJournalOptions options{1024000, 0, 0, nullptr};
    journal_ = host()->JournalCreate(&options, nullptr, u"zuvartaJnl");
    ASSERT_NE(journal_, nullptr);
  }
  void TearDown() override {
    if (journal_ != nullptr) journal_->JournalDestroy(journal_);
    HostTest::TearDown();
  }
  std::vector<zuhost::JournalLine> lines() const { return zuhost::journalLines(journal_); }
  std::string last() const { return lines().empty() ? std::string("<none>") : lines().back().text; }

  ZuJournal* journal_ = nullptr;
};

TEST_F(Journals, HeadingOfLengthZeroIsPrintedAsItStands) {
  EXPECT_EQ(journal_->JournalPrint(journal_, 0, u"--- 100% of %d ---", 0, nullptr), 0);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].text, "--- 100% of %d ---");
  EXPECT_EQ(lines()[0].severity, 0);
  EXPECT_EQ(lines()[0].code, 0u);
  EXPECT_EQ(zuhost::journalName(journal_), "zuvartaJnl");
}

TEST_F(Journals, FormatsFillFromTheArgumentList) {
  journalPrint(journal_, 0, u"Encoding method: %d", std::int64_t{3});
  EXPECT_EQ(last(), "Encoding method: 3");
  journalPrint(journal_, 0, u"%d and %d", std::int64_t{1} << 40, std::int64_t{-7});
  EXPECT_EQ(last(), "1099511627776 and -7");
  journalPrint(journal_, 0, u"QAX4           : %s", u"\u03a9mega");
  EXPECT_EQ(last(), "QAX4           : \xce\xa9mega");  // UTF-8 of the Greek capital omega
  journalPrint(journal_, 0, u"p = %.*g", std::int64_t{4}, 0.123456789);
  EXPECT_EQ(last(), "p = 0.1235");
  journalPrint(journal_, 0, u"%g|%f|%.3e|%%|%5d|%-4d|%c", 0.5, 1.25, 12345.0, std::int64_t{42}, std::int64_t{7},
               std::int64_t{u'x'});
  EXPECT_EQ(last(), "0.5|1.250000|1.234e+04|%|   42|7   |x");
  journalPrint(journal_, 0, u"[%*d] [%.2s] [%s]", std::int64_t{4}, std::int64_t{9}, u"abc",
               static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(last(), "[   9] [ab] [(null)]");
  // Not a conversion: kept as written, consuming nothing.
  journalPrint(journal_, 0, u"%1z%d", std::int64_t{5});
  EXPECT_EQ(last(), "%1z5");
  // The length argument bounds the format: the rest of the text is not read.
  va_list* none = nullptr;
  journal_->JournalPrint(journal_, 2, u"abcdef", 3, none);
  EXPECT_EQ(last(), "abc");
  EXPECT_EQ(lines().back().severity, 2);
}

TEST_F(Journals, MissingAndSpecialValuesUnderTraps) {
  // The module prints with traps on; a NaN must render, not trap.
  int result = -1;
  const std::uint32_t fault = zutest::runTrapping([&] {
    result = journalPrint(journal_, 0, u"%g %.*g %f %g %g", zu::missingValue(), std::int64_t{6},
                          std::bit_cast<double>(zu::kMissingUnderscoreBits),
                          std::bit_cast<double>(0xFFFFBE0000000000ULL), std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::infinity());
  });
  EXPECT_EQ(fault, 0u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(last(), ". _ A nan -inf");
}

TEST_F(Journals, MessageTextGivesLengthThenTextFromOneArgumentList) {
  // The same list serves both calls: the first must not consume it.
  const std::u16string text = hosttest::messageText(journal_, zu::status::kSetTimeLimit, std::int64_t{60});
  EXPECT_EQ(hosttest::utf8(text).substr(0, 3), "%2z");
  EXPECT_NE(hosttest::utf8(text).find("60 seconds"), std::string::npos) << hosttest::utf8(text);
  EXPECT_TRUE(lines().empty());  // MessageText prints nothing
}

TEST_F(Journals, MessageTextTooSmallBufferIsReported) {
  std::int64_t n = 0;
  ASSERT_EQ(journal_->MessageText(journal_, zu::status::kFailed, nullptr, 0, &n, nullptr), 0);
  ASSERT_GT(n, 6);
  char16_t buffer[6];
  std::int64_t m = 0;
  EXPECT_EQ(static_cast<std::uint32_t>(journal_->MessageText(journal_, zu::status::kFailed, buffer, 6, &m, nullptr)),
            zuhost::status::kDestinationTooSmall);
  EXPECT_EQ(m, n);
  EXPECT_EQ(buffer[5], u'\0');
  EXPECT_EQ(std::u16string(buffer), std::u16string(zuhost::catalogueText(zu::status::kFailed)->substr(0, 5)));
}

TEST_F(Journals, ReportStatusTakesSeverityFromThePrefix) {
  struct Case {
    std::uint32_t code;
    int given;
    int expected;
  };
  const Case cases[] = {
      {zu::status::kFailed, 0, 4},               // "%1z"
      {zu::status::kAccuracyAdjusted, 0, 3},     // "%2z"
      {zu::status::kHostSiblingFailure, 4, 2},   // "%3z"
      {zu::status::kScaleNegative, 1, 1},        // no prefix: the given severity
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reportStatus(journal_, c.given, c.code, u"a", u"b"), 0);
    const zuhost::JournalLine line = lines().back();
    EXPECT_EQ(line.severity, c.expected) << std::hex << c.code;
    EXPECT_EQ(line.code, c.code);
    EXPECT_NE(line.text.substr(0, 1), "%") << line.text;  // the prefix is not printed
  }
  reportStatus(journal_, 0, zu::status::kSetTimeLimit, std::int64_t{15});
  EXPECT_NE(last().find("15 seconds"), std::string::npos) << last();
}

TEST_F(Journals, LinesOutliveTheJournalAsRetired) {
  const std::uint64_t mark = zuhost::journalSequence() - 1;  // our journal is the last created
  ASSERT_EQ(zuhost::journalId(journal_), mark + 1);
  reportStatus(journal_, 4, zu::status::kRequestRejected);
  journal_->JournalDestroy(journal_);
  journal_ = nullptr;
  const std::vector<zuhost::RetiredJournal> retired = zuhost::retiredJournalsSince(mark);
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].name, "zuvartaJnl");
  ASSERT_EQ(retired[0].lines.size(), 1u);
  EXPECT_EQ(retired[0].lines[0].code, zu::status::kRequestRejected);
}

TEST_F(Journals, OwnedJournalServesAsEnvironment) {
  zuhost::Journal environment("environment");
  EXPECT_TRUE(zuhost::isHostJournal(environment.get()));
  reportStatus(environment.get(), 4, zu::status::kCreateFailed);
  environment.print(0, "host note");
  ASSERT_EQ(environment.lines().size(), 2u);
  EXPECT_EQ(environment.lines()[0].code, zu::status::kCreateFailed);
  EXPECT_EQ(environment.lines()[1].text, "host note");
  environment.clear();
  EXPECT_TRUE(environment.lines().empty());
}

}  // namespace
