// ReportMessage, NoteMessage and FormatNumber against a recording journal and the host layer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "host/extensions.h"
#include "host/host_table.h"
#include "host/pool.h"
#include "zuvarta/common.h"

namespace {

// A journal whose catalogue answers every code with one fixed text and which records what it is
// asked to print.
struct RecordingJournal {
  ZuJournal ops{};
  std::u16string text;
  struct Line {
    int severity;
    std::u16string text;
    std::uint32_t code;
  };
  std::vector<Line> lines;

  static RecordingJournal* self(ZuJournal* j) { return reinterpret_cast<RecordingJournal*>(j); }

  RecordingJournal() {
    ops.JournalDestroy = [](ZuJournal*) {};
    ops.JournalPrint = [](ZuJournal* j, int severity, const ZuChar* t, std::int64_t n, va_list*) {
      self(j)->lines.push_back({severity, n > 0 ? std::u16string(t, static_cast<std::size_t>(n)) : std::u16string(t), 0});
      return 0;
    };
    ops.MessageText = [](ZuJournal* j, std::uint32_t, ZuChar* buffer, std::int64_t capacity, std::int64_t* out, va_list*) {
      const auto& t = self(j)->text;
      *out = static_cast<std::int64_t>(t.size());
      if (buffer != nullptr && capacity > static_cast<std::int64_t>(t.size())) {
        t.copy(buffer, t.size());
        buffer[t.size()] = 0;
      }
      return 0;
    };
    ops.ReportStatus = [](ZuJournal* j, int severity, std::uint32_t code, va_list*) {
      self(j)->lines.push_back({severity, u"<by code>", code});
      return 0;
    };
  }
};
static_assert(offsetof(RecordingJournal, ops) == 0);

class ReportMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuhost::resetHostHooks();
    ZuPoolOptions options{};
    options.kind = kZuPoolNamed;
    pool = zuhost::hostTable()->PoolCreate(&options, nullptr, u"WORKPOOL");
    state.workPool = pool;
    handle.journal = &journal.ops;
    handle.state = &state;
  }
  void TearDown() override {
    pool->PoolDestroy(pool);
    zuhost::resetHostHooks();
  }
  ZuPool* pool = nullptr;
  zu::ComparisonState state{};
  ZuInstanceHandle handle{};
  RecordingJournal journal;
};

TEST_F(ReportMessageTest, PrefixesSelectSeverityAndAreStripped) {
  struct Case {
    std::u16string text;
    int severity;
    std::u16string printed;
  } cases[] = {{u"%1zBroken.", 4, u"Broken."},
               {u"%2zCareful.", 3, u"Careful."},
               {u"%3zNote this.", 2, u"Note this."},
               {u"%4zNot a prefix.", 0, u"%4zNot a prefix."},
               {u"Plain.", 0, u"Plain."}};
  for (const auto& c : cases) {
    journal.text = c.text;
    journal.lines.clear();
    state.maxSeverity = 0;
    zu::ReportMessage(&handle, 0x827fe805);
    ASSERT_EQ(journal.lines.size(), 1u);
    EXPECT_EQ(journal.lines[0].severity, c.severity);
    EXPECT_EQ(journal.lines[0].text, c.printed);
    EXPECT_EQ(state.maxSeverity, c.severity);
  }
  // maxSeverity never goes down.
  journal.text = u"%1zBroken.";
  zu::ReportMessage(&handle, 1);
  journal.text = u"%3zNote.";
  zu::ReportMessage(&handle, 1);
  EXPECT_EQ(state.maxSeverity, 4);
  EXPECT_EQ(zuhost::poolBlocks(pool), 0);  // the text buffer was returned
}

TEST_F(ReportMessageTest, ReportByCodeStillFollowsThePrefix) {
  state.reportByCode = 1;
  journal.text = u"%2zCareful.";
  zu::ReportMessage(&handle, 0x827fe802);
  ASSERT_EQ(journal.lines.size(), 1u);
  EXPECT_EQ(journal.lines[0].code, 0x827fe802u);
  EXPECT_EQ(journal.lines[0].severity, 0);
  EXPECT_EQ(state.maxSeverity, 3);
}

TEST_F(ReportMessageTest, EmptyTextNoJournalAndNoMemory) {
  journal.text = u"";
  EXPECT_EQ(zu::ReportMessage(&handle, 1), 0);
  EXPECT_TRUE(journal.lines.empty());
  ZuInstanceHandle bare{};
  EXPECT_EQ(zu::ReportMessage(&bare, 1), 0);
  journal.text = u"%1zBroken.";
  zuhost::failPoolAllocation(pool, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(zu::ReportMessage(&handle, 1)), zu::status::kHostOutOfMemory);
  EXPECT_TRUE(journal.lines.empty());
}

TEST_F(ReportMessageTest, ValidationNoteIsSeverityOneWithoutPrefix) {
  journal.text = u"%1zThe scale is negative.";
  zu::NoteMessage(&handle, zu::status::kScaleNegative);
  ASSERT_EQ(journal.lines.size(), 1u);
  EXPECT_EQ(journal.lines[0].severity, 1);
  EXPECT_EQ(journal.lines[0].text, u"The scale is negative.");
  EXPECT_EQ(state.maxSeverity, 0);
}

TEST(FormatNumber, PrintfPathAndBestFormatPath) {
  zu::setHostTable(zuhost::hostTable());
  ZuChar buffer[32];
  ASSERT_EQ(zu::FormatNumber(nullptr, 0.5, 6, 0, buffer, 32), 3);
  EXPECT_EQ(std::u16string(buffer, 3), u"0.5");
  ASSERT_EQ(zu::FormatNumber(nullptr, 1.0 / 3.0, 4, 0, buffer, 32), 6);
  EXPECT_EQ(std::u16string(buffer, 6), u"0.3333");
  EXPECT_EQ(zu::FormatNumber(nullptr, 1.0, 4, 0, nullptr, 0), 0);  // neither formatter nor buffer

  // Through the host's "BEST" format: left-justified at the start of the chosen text buffer.
  auto* extension = static_cast<ZuFormatExtension*>(zuhost::hostTable()->ExtensionLoad(u"zufarn", 6, nullptr));
  ASSERT_NE(extension, nullptr);
  zu::FormatterRecord formatter{};
  formatter.extension = extension;
  formatter.format = extension->ops->FormatOpen(u"BEST", 4, nullptr, 1, nullptr);
  ASSERT_NE(formatter.format, nullptr);
  const int n = zu::FormatNumber(&formatter, 2.5, 12, 0, nullptr, 0);
  EXPECT_EQ(std::u16string(formatter.text32, static_cast<std::size_t>(n)), u"2.5");
  const int m = zu::FormatNumber(&formatter, -1234.5, 12, 1, nullptr, 0);
  EXPECT_EQ(std::u16string(formatter.text40, static_cast<std::size_t>(m)), u"-1234.5");
  formatter.format->ops->FormatClose(formatter.format);
  extension->ops->ExtensionRelease(reinterpret_cast<ZuExtension*>(extension));
}

}  // namespace
