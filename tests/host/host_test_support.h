// Helpers of the host-layer tests: calling the variadic host operations the way the module does
// (arguments collected into a va_list), and a fixture that resets every host hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "host/host_table.h"
#include "host/text.h"
#include "zuvarta/host_kernel.h"

namespace hosttest {

inline std::int64_t len(const char16_t* text) { return static_cast<std::int64_t>(zuhost::wideLength(text)); }

// JournalPrint with the format's own length and the arguments as a va_list.
inline int journalPrint(ZuJournal* journal, int severity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = journal->JournalPrint(journal, severity, format, len(format), &args);
  va_end(args);
  return r;
}

inline int reportStatus(ZuJournal* journal, int severity, std::uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  const int r = journal->ReportStatus(journal, severity, code, &args);
  va_end(args);
  return r;
}

// The two-call protocol of the module's ReportMessage: the length first, then the text into
// length + 1 characters, with one argument list for both calls.
inline std::u16string messageText(ZuJournal* journal, std::uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  std::int64_t n = -1;
  journal->MessageText(journal, code, nullptr, 0, &n, &args);
  std::u16string text(static_cast<std::size_t>(n) + 1, u'#');
  std::int64_t m = -1;
  const int r = journal->MessageText(journal, code, text.data(), n + 1, &m, &args);
  va_end(args);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m, n);
  EXPECT_EQ(text[static_cast<std::size_t>(n)], u'\0');
  text.resize(static_cast<std::size_t>(n));
  return text;
}

inline std::string utf8(const std::u16string& text) { return zuhost::toUtf8(text); }

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuhost::resetHostHooks();
    before_ = zuhost::census();
  }
  void TearDown() override {
    zuhost::resetHostHooks();
    // Every test releases what it created (and frees no block into the wrong pool unless it
    // says so).
    zuhost::HostCensus now = zuhost::census();
    now.foreignFrees -= allowedForeignFrees_;
    EXPECT_EQ(now, before_);
  }
  void allowForeignFrees(std::uint64_t n) { allowedForeignFrees_ = n; }
  const ZuHostTable* host() const { return zuhost::hostTable(); }

 private:
  zuhost::HostCensus before_;
  std::uint64_t allowedForeignFrees_ = 0;
};

}  // namespace hosttest
