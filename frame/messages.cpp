#include "frame/messages.h"

#include <bit>
#include <cstring>

#include "frame/host_access.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

int severityOfPrefix(const ZuChar* text, std::int64_t n) {
  if (n < 3 || text[0] != u'%' || text[2] != u'z') return 0;
  switch (text[1]) {
    case u'1':
      return 4;
    case u'2':
      return 3;
    case u'3':
      return 2;
    default:
      return 0;
  }
}

}  // namespace

int ReportMessageV(ZuInstanceHandle* handle, std::uint32_t code, va_list* args) {
  ComparisonState* state = stateOf(handle);
  ZuJournal* journal = handle != nullptr ? handle->journal : nullptr;
  if (journal == nullptr) return 0;
  ZuPool* pool = state != nullptr ? state->workPool : nullptr;

  std::int64_t n = 0;
  va_list first;
  va_copy(first, *args);
  journal->MessageText(journal, code, nullptr, 0, &n, &first);
  va_end(first);
  if (n <= 0) return 0;

  auto* text = static_cast<ZuChar*>(poolAlloc(pool, static_cast<std::size_t>(2 * n + 2)));
  if (text == nullptr) {
    // The message is lost: the operation that reported it must not then end as a success.
    if (state != nullptr) state->memoryExhausted = 1;
    return static_cast<int>(status::kHostOutOfMemory);
  }
  va_list second;
  va_copy(second, *args);
  journal->MessageText(journal, code, text, n + 1, &n, &second);
  va_end(second);

  const int severity = severityOfPrefix(text, n);
  int result;
  if (state != nullptr && state->reportByCode) {
    va_list third;
    va_copy(third, *args);
    result = journal->ReportStatus(journal, 0, code, &third);
    va_end(third);
  } else if (severity > 0) {
    result = journal->JournalPrint(journal, severity, text + 3, n - 3, nullptr);
  } else {
    result = journal->JournalPrint(journal, 0, text, n, nullptr);
  }
  poolFree(pool, text);
  if (state != nullptr && severity > state->maxSeverity) state->maxSeverity = severity;
  return result;
}

int ReportMessage(ZuInstanceHandle* handle, std::uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  const int result = ReportMessageV(handle, code, &args);
  va_end(args);
  return result;
}

int NoteMessage(ZuInstanceHandle* handle, std::uint32_t code) {
  ComparisonState* state = stateOf(handle);
  ZuJournal* journal = handle != nullptr ? handle->journal : nullptr;
  if (journal == nullptr || state == nullptr) return 0;
  std::int64_t n = 0;
  journal->MessageText(journal, code, nullptr, 0, &n, nullptr);
  if (n <= 0) return 0;
  // Zero-filled, so the text is terminated: it is printed as a fixed line (length 0).
  auto* text = static_cast<ZuChar*>(poolAlloc(state->workPool, static_cast<std::size_t>(2 * n + 2)));
  if (text == nullptr) return static_cast<int>(status::kHostOutOfMemory);
  journal->MessageText(journal, code, text, n + 1, &n, nullptr);
  const int skip = severityOfPrefix(text, n) > 0 ? 3 : 0;
  const int result = journal->JournalPrint(journal, 1, text + skip, 0, nullptr);
  poolFree(state->workPool, text);
  return result;
}

int JournalLine(ZuJournal* journal, int severity, const ZuChar* text, std::int64_t length, ...) {
  if (journal == nullptr) return 0;
  va_list args;
  va_start(args, length);
  const int result = journal->JournalPrint(journal, severity, text, length, &args);
  va_end(args);
  return result;
}

int ReportCode(ZuJournal* journal, int severity, std::uint32_t code, ...) {
  if (journal == nullptr) return 0;
  va_list args;
  va_start(args, code);
  const int result = journal->ReportStatus(journal, severity, code, &args);
  va_end(args);
  return result;
}

int FormatNumber(FormatterRecord* formatter, double value, int width, int selector, ZuChar* buffer,
                 std::int64_t capacity) {
  ZuChar* target = buffer;
  std::int64_t rendered = 0;
  if (buffer == nullptr) {
    if (formatter == nullptr || formatter->format == nullptr) return 0;
    target = selector > 0 ? formatter->text40 : formatter->text32;
    ZuOpenFormat* format = formatter->format;
    format->width = width;
    format->zero4 = 0;
    format->value = &value;
    format->valueSize = 8;
    format->output = target;
    format->capacity = 32;
    format->renderedLength = 0;
    format->zero56 = 0;
    if (format->FormatValue(format, 0) != 0) return 0;
    rendered = format->renderedLength;
  } else {
    const ZuHostTable* host = hostTable();
    if (host == nullptr) return 0;
    if (host->FormatToBuffer(nullptr, u"%.*g", 4, buffer, capacity, &rendered,
                             static_cast<std::int64_t>(width), value) != 0) {
      return 0;
    }
  }
  std::int64_t length = 0;
  std::int64_t offset = 0;
  JustifyText(target, rendered, 'l', &length, &offset);
  return static_cast<int>(length);
}

void JustifyText(ZuChar* p, std::int64_t n, char mode, std::int64_t* outLength, std::int64_t* outOffset) {
  *outLength = 0;
  *outOffset = 0;
  if (p == nullptr || n <= 0) return;
  std::int64_t lead = 0;
  while (lead < n && p[lead] == u' ') ++lead;
  if (lead == n) return;
  std::int64_t end = n;
  while (end > lead && p[end - 1] == u' ') --end;
  const std::int64_t c = end - lead;
  const std::int64_t m = n - lead;
  std::int64_t d = 0;
  switch (mode) {
    case 'L':
    case 'l':
      d = m - n;
      break;
    case 'R':
    case 'r':
      d = m - c;
      break;
    case 'C':
    case 'c':
      d = m - (n + c + 1) / 2;
      break;
    default:
      d = 0;
  }
  if (d != 0) {
    std::memmove(p + lead + d, p + lead, static_cast<std::size_t>(c) * sizeof(ZuChar));
    // Blank the places the move vacated.
    for (std::int64_t i = lead; i < lead + c; ++i) {
      if (i < lead + d || i >= lead + d + c) p[i] = u' ';
    }
  }
  *outLength = c;
  *outOffset = lead + d;
}

double ElapsedClock(const ComparisonState* state) {
  if (state == nullptr || state->clock == nullptr) return 0.0;
  auto* clock = reinterpret_cast<ZuClockExtension*>(state->clock);
  ZuClockTime time{};
  if (clock->ClockRead(clock, &time) != 0) return 0.0;
  return static_cast<double>(time.seconds) + static_cast<double>(time.microseconds) * 1e-6;
}

double SpecialMissing(char letter) {
  std::uint64_t bits = kMissingBits;
  if (letter == '_' || letter == '-') {
    bits = kMissingUnderscoreBits;
  } else if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) {
    const int position = (letter >= 'a' ? letter - 'a' : letter - 'A') + 1;
    bits = (0xFFFFULL << 48) | (static_cast<std::uint64_t>(0xBF - position) << 40);
  }
  return std::bit_cast<double>(bits);
}

void PrintEncodingDump(ZuJournal* journal, const ZuEncodingInfo& info) {
  JournalLine(journal, 0, u"--------- Session Encoding Properties --------", 0);
  JournalLine(journal, 0, u"Encoding method: %d", 19, static_cast<std::int64_t>(info.method));
  JournalLine(journal, 0, u"Max Char Width : %d", 19, static_cast<std::int64_t>(info.maxCharWidth));
  JournalLine(journal, 0, u"QAX4           : %s", 19, info.qax4);
  JournalLine(journal, 0, u"QAX12          : %s", 19, info.qax12);
  JournalLine(journal, 0, u"QAX32          : %s", 19, info.qax32);
  JournalLine(journal, 0, u"QAX description: %s", 19, info.description);
  JournalLine(journal, 0, u"QAX cei        : %s", 19, info.cei);
  JournalLine(journal, 0, u"----------------------------------------------", 0);
}

}  // namespace zu
