// Host journals. See journal.h.
#include "host/journal.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_set>

#include "host/message_catalogue.h"
#include "host/status.h"
#include "host/text.h"
#include "host/wide_printf.h"

namespace zuhost {
namespace {

constexpr std::uint64_t kJournalMagic = 0x5a554a524e4c2121ULL;  // "ZUJRNL!!"
constexpr std::size_t kRetiredKept = 256;

struct JournalImpl;

struct JournalShell {
  ZuJournal ops;
  std::uint64_t magic;
  JournalImpl* impl;
};

struct JournalImpl {
  JournalShell shell;
  mutable std::mutex mutex;
  std::vector<JournalLine> lines;
  std::string name;
  std::uint64_t id = 0;
  bool echo = false;
};

std::mutex gRegistryMutex;  // guards the registry, the retired list and the counters below
std::unordered_set<const ZuJournal*> gRegistry;
std::deque<RetiredJournal> gRetired;
std::uint64_t gSequence = 0;
std::atomic<bool> gDefaultEcho{false};

JournalImpl* implOf(const ZuJournal* journal) {
  if (journal == nullptr) return nullptr;
  const auto* shell = reinterpret_cast<const JournalShell*>(journal);
  return shell->magic == kJournalMagic ? shell->impl : nullptr;
}

JournalImpl* liveImplOf(const ZuJournal* journal) {
  std::lock_guard lock(gRegistryMutex);
  return gRegistry.count(journal) != 0 ? reinterpret_cast<const JournalShell*>(journal)->impl : nullptr;
}

void addLine(JournalImpl* impl, int severity, std::string text, std::uint32_t code) {
  std::lock_guard lock(impl->mutex);
  if (impl->echo) std::fprintf(stderr, "%s[%d] %s\n", impl->name.c_str(), severity, text.c_str());
  impl->lines.push_back(JournalLine{severity, std::move(text), code});
}

void journalDestroy(ZuJournal* journal) {
  JournalImpl* impl = implOf(journal);
  if (impl == nullptr) return;
  {
    std::lock_guard lock(gRegistryMutex);
    gRegistry.erase(journal);
    gRetired.push_back(RetiredJournal{impl->id, impl->name, std::move(impl->lines)});
    if (gRetired.size() > kRetiredKept) gRetired.pop_front();
  }
  impl->shell.magic = 0;
  delete impl;
}

int journalPrint(ZuJournal* journal, int severity, const ZuChar* text, std::int64_t length, va_list* args) {
  JournalImpl* impl = implOf(journal);
  if (impl == nullptr || text == nullptr) return static_cast<int>(status::kInvalidArgument);
  std::u16string line;
  if (length == 0) {
    line.assign(text, wideLength(text));  // a fixed heading, printed as it stands
  } else {
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : wideLength(text);
    line = formatWide(std::u16string_view(text, n), args);
  }
  addLine(impl, severity, toUtf8(line), 0);
  return 0;
}

int messageText(ZuJournal* /*journal*/, std::uint32_t code, ZuChar* buffer, std::int64_t capacity,
                std::int64_t* outLength, va_list* args) {
  const std::u16string text = renderMessage(code, args);
  const auto n = static_cast<std::int64_t>(text.size());
  if (outLength != nullptr) *outLength = n;
  if (buffer == nullptr) return 0;
  if (capacity <= 0) return static_cast<int>(status::kDestinationTooSmall);
  // Writes what fits and a terminator; the whole text needs length + 1 characters.
  const std::int64_t copied = n < capacity ? n : capacity - 1;
  text.copy(buffer, static_cast<std::size_t>(copied));
  buffer[copied] = 0;
  return n < capacity ? 0 : static_cast<int>(status::kDestinationTooSmall);
}

int reportStatus(ZuJournal* journal, int severity, std::uint32_t code, va_list* args) {
  JournalImpl* impl = implOf(journal);
  if (impl == nullptr) return static_cast<int>(status::kInvalidArgument);
  std::u16string text = renderMessage(code, args);
  const int prefixed = prefixSeverity(text);
  if (prefixed >= 0) {
    severity = prefixed;
    text.erase(0, 3);
  }
  addLine(impl, severity, toUtf8(text), code);
  return 0;
}

ZuJournal* newJournal(std::string name, bool echo) {
  auto* impl = new (std::nothrow) JournalImpl;
  if (impl == nullptr) return nullptr;
  impl->shell.ops.JournalDestroy = journalDestroy;
  impl->shell.ops.JournalPrint = journalPrint;
  impl->shell.ops.MessageText = messageText;
  impl->shell.ops.ReportStatus = reportStatus;
  impl->shell.magic = kJournalMagic;
  impl->shell.impl = impl;
  impl->name = std::move(name);
  impl->echo = echo;
  std::lock_guard lock(gRegistryMutex);
  impl->id = ++gSequence;
  gRegistry.insert(&impl->shell.ops);
  return &impl->shell.ops;
}

}  // namespace

ZuJournal* createJournal(const ZuJournalOptions* /*options*/, void* /*parent*/, const ZuChar* name) {
  std::string text = name != nullptr ? toUtf8(std::u16string_view(name, wideLength(name))) : "journal";
  return newJournal(std::move(text), gDefaultEcho.load());
}

bool isHostJournal(const ZuJournal* journal) { return liveImplOf(journal) != nullptr; }

std::vector<JournalLine> journalLines(const ZuJournal* journal) {
  JournalImpl* impl = liveImplOf(journal);
  if (impl == nullptr) return {};
  std::lock_guard lock(impl->mutex);
  return impl->lines;
}

std::string journalName(const ZuJournal* journal) {
  JournalImpl* impl = liveImplOf(journal);
  return impl == nullptr ? std::string() : impl->name;
}

std::uint64_t journalId(const ZuJournal* journal) {
  JournalImpl* impl = liveImplOf(journal);
  return impl == nullptr ? 0 : impl->id;
}

std::uint64_t journalSequence() {
  std::lock_guard lock(gRegistryMutex);
  return gSequence;
}

std::vector<RetiredJournal> retiredJournalsSince(std::uint64_t afterId) {
  std::lock_guard lock(gRegistryMutex);
  std::vector<RetiredJournal> out;
  for (const RetiredJournal& r : gRetired) {
    if (r.id > afterId) out.push_back(r);
  }
  return out;
}

void setDefaultJournalEcho(bool echo) { gDefaultEcho = echo; }

std::int64_t liveJournals() {
  std::lock_guard lock(gRegistryMutex);
  return static_cast<std::int64_t>(gRegistry.size());
}

void printToJournal(ZuJournal* journal, int severity, std::string_view text) {
  JournalImpl* impl = liveImplOf(journal);
  if (impl != nullptr) addLine(impl, severity, std::string(text), 0);
}

Journal::Journal(std::string_view name, bool echo) : journal_(newJournal(std::string(name), echo)) {
  if (journal_ == nullptr) throw std::bad_alloc();
}

Journal::~Journal() { journalDestroy(journal_); }

std::vector<JournalLine> Journal::lines() const { return journalLines(journal_); }

void Journal::clear() {
  JournalImpl* impl = implOf(journal_);
  std::lock_guard lock(impl->mutex);
  impl->lines.clear();
}

void Journal::setEcho(bool echo) {
  JournalImpl* impl = implOf(journal_);
  std::lock_guard lock(impl->mutex);
  impl->echo = echo;
}

void Journal::print(int severity, std::string_view text) { printToJournal(journal_, severity, text); }

}  // namespace zuhost
