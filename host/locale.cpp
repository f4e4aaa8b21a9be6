// Locale service, encoding properties and session information. See locale.h.
#include "host/locale.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "host/status.h"
#include "host/text.h"

namespace zuhost {
namespace {

struct LocaleImpl;
// The object the module sees: the operation table first (standard layout, so the pointer
// converts back), then the host's record.
struct LocaleShell {
  ZuLocale ops;
  LocaleImpl* impl;
};
struct LocaleImpl {
  LocaleShell shell;
  std::string name;
};

LocaleImpl* implOf(const ZuLocale* locale) { return reinterpret_cast<const LocaleShell*>(locale)->impl; }

std::atomic<std::int64_t> gLiveLocales{0};
std::mutex gLastMutex;
std::string gLastName;

void localeRelease(ZuLocale* locale) {
  if (locale == nullptr) return;
  delete implOf(locale);
  --gLiveLocales;
}

ZuLocale* localeCreate(const ZuChar* name, std::int64_t length) {
  auto* impl = new (std::nothrow) LocaleImpl;
  if (impl == nullptr) return nullptr;
  impl->shell.ops.LocaleRelease = localeRelease;
  impl->shell.impl = impl;
  if (name != nullptr) {
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : wideLength(name);
    impl->name = toUtf8(std::u16string_view(name, n));
  }
  {
    std::lock_guard lock(gLastMutex);
    gLastName = impl->name;
  }
  ++gLiveLocales;
  return &impl->shell.ops;
}

template <std::size_t N>
void copyText(ZuChar (&target)[N], std::u16string_view text) {
  const std::size_t n = text.size() < N ? text.size() : N - 1;
  text.copy(target, n);
  target[n] = 0;
}

// UTF-8 as the session's encoding: variable width, one to four bytes per character. The short
// names are the host's names of the encoding at 4, 12 and 32 characters; cei is its IANA name.
int encodingInfo(std::int32_t encodingId, ZuEncodingInfo* out) {
  if (out == nullptr) return static_cast<int>(status::kInvalidArgument);
  if (encodingId != kEncodingUtf8) return static_cast<int>(status::kUnknownEncoding);
  std::memset(out, 0, sizeof *out);
  out->size = static_cast<std::int32_t>(sizeof *out);
  out->method = 3;  // multibyte, variable width
  out->maxCharWidth = 4;
  copyText(out->qax4, u"utf8");
  copyText(out->qax12, u"utf-8");
  copyText(out->qax32, u"Unicode (UTF-8)");
  copyText(out->cei, u"UTF-8");
  copyText(out->description, u"Unicode, UTF-8 encoding form");
  return 0;
}

constexpr ZuLocaleService kLocaleService{localeCreate, encodingInfo};

ZuSessionInfo gSession{0, 0};

}  // namespace

const ZuLocaleService* localeService() { return &kLocaleService; }

const ZuSessionInfo* sessionInfo() { return &gSession; }

void setMessageMode(std::int32_t mode) { gSession.messageMode = mode; }

std::string localeName(const ZuLocale* locale) {
  return locale == nullptr ? std::string() : implOf(locale)->name;
}

std::int64_t liveLocales() { return gLiveLocales.load(); }

std::string lastLocaleName() {
  std::lock_guard lock(gLastMutex);
  return gLastName;
}

}  // namespace zuhost
