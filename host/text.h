// The host's text is 16-bit (char16_t, UTF-16); journals keep UTF-8 for their readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuhost {

// Characters before the terminator of a zero-terminated 16-bit text (0 for null).
std::size_t wideLength(const char16_t* text) noexcept;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string toUtf16(std::string_view text);

// ASCII-only widening and comparison, for names and formats the host builds itself.
std::u16string widenAscii(std::string_view text);
bool equalsAscii(std::u16string_view wide, std::string_view ascii) noexcept;

}  // namespace zuhost
