// Locale service, encoding properties and session information of the host.
//
// A locale is a record carrying its name. EncodingInfo knows one encoding, UTF-8, under the
// session identifier kEncodingUtf8 (20); any other identifier returns status::kUnknownEncoding
// and leaves the record untouched. The session's messageMode is 0 (the host renders message
// texts) unless a test switches it.
#pragma once

#include <cstdint>
#include <string>

#include "zuvarta/host_kernel.h"

namespace zuhost {

inline constexpr std::int32_t kEncodingUtf8 = 20;

const ZuLocaleService* localeService();
const ZuSessionInfo* sessionInfo();

// Test hook: the messageMode the session reports.
void setMessageMode(std::int32_t mode);

std::string localeName(const ZuLocale* locale);  // UTF-8; empty for null
std::int64_t liveLocales();
// The name given to the last LocaleCreate call, as UTF-8.
std::string lastLocaleName();

}  // namespace zuhost
