// The host table. See host_table.h.
#include "host/host_table.h"

#include <cstdarg>
#include <mutex>

#include "host/extensions.h"
#include "host/journal.h"
#include "host/locale.h"
#include "host/lock.h"
#include "host/pool.h"
#include "host/status.h"
#include "host/text.h"
#include "host/wide_printf.h"

namespace zuhost {
namespace {

struct CreationRule {
  Creation kind = Creation::kAny;
  std::int64_t nth = 0;
  std::int64_t seen = 0;
  bool persistent = false;
};

std::mutex gCreationMutex;
CreationRule gCreationRule;

// Counts one create call of the given kind; true when it must fail.
bool creationFails(Creation kind) {
  std::lock_guard lock(gCreationMutex);
  CreationRule& r = gCreationRule;
  if (r.nth <= 0 || (r.kind != Creation::kAny && r.kind != kind)) return false;
  ++r.seen;
  return r.seen == r.nth || (r.persistent && r.seen > r.nth);
}

ZuLock* lockCreate(const ZuLockOptions* options, ZuJournal* journal, const ZuChar* name) {
  return creationFails(Creation::kLock) ? nullptr : createLock(options, journal, name);
}

ZuJournal* journalCreate(const ZuJournalOptions* options, void* parent, const ZuChar* name) {
  return creationFails(Creation::kJournal) ? nullptr : createJournal(options, parent, name);
}

ZuPool* poolCreate(const ZuPoolOptions* options, void* parent, const ZuChar* name) {
  return creationFails(Creation::kPool) ? nullptr : createPool(options, parent, name);
}

ZuLocale* localeCreate(const ZuChar* name, std::int64_t length) {
  return creationFails(Creation::kLocale) ? nullptr : localeService()->LocaleCreate(name, length);
}

int encodingInfo(std::int32_t encodingId, ZuEncodingInfo* out) {
  return localeService()->EncodingInfo(encodingId, out);
}

const ZuLocaleService kTableLocaleService{localeCreate, encodingInfo};

const ZuHostTable kHostTable{
    lockCreate, journalCreate, poolCreate, loadExtension, sessionInfo, &kTableLocaleService, formatToBuffer,
};

}  // namespace

const ZuHostTable* hostTable() { return &kHostTable; }

int formatToBuffer(void* /*context*/, const ZuChar* format, std::int64_t length, ZuChar* buffer,
                   std::int64_t capacity, std::int64_t* outLength, ...) {
  if (format == nullptr) return static_cast<int>(status::kInvalidArgument);
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : wideLength(format);
  va_list args;
  va_start(args, outLength);
  const std::u16string text = formatWide(std::u16string_view(format, n), &args);
  va_end(args);
  const auto size = static_cast<std::int64_t>(text.size());
  if (outLength != nullptr) *outLength = size;
  if (buffer == nullptr || capacity <= 0) return static_cast<int>(status::kDestinationTooSmall);
  const std::int64_t copied = size < capacity ? size : capacity - 1;
  text.copy(buffer, static_cast<std::size_t>(copied));
  buffer[copied] = 0;
  return size < capacity ? 0 : static_cast<int>(status::kDestinationTooSmall);
}

void failCreation(Creation kind, std::int64_t nth, bool persistent) {
  std::lock_guard lock(gCreationMutex);
  gCreationRule = CreationRule{kind, nth, 0, persistent};
}

HostCensus census() {
  HostCensus c;
  c.pools = livePools();
  c.blocks = liveBlocks();
  c.journals = liveJournals();
  c.locks = liveLocks();
  c.locales = liveLocales();
  c.extensions = liveExtensions();
  c.openFormats = liveOpenFormats();
  c.foreignFrees = foreignFrees();
  return c;
}

void resetHostHooks() {
  clearAllocationFaults();
  failCreation(Creation::kAny, 0);
  clearExtensionHooks();
  setMessageMode(0);
}

}  // namespace zuhost
