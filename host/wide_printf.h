// printf-style formatting of 16-bit formats, shared by JournalPrint, MessageText and
// FormatToBuffer.
//
// Conversions: %d %i (int64), %u %x %X %o (uint64), %c (int64 character code), %s (zero-terminated
// char16_t text; null prints "(null)"), %g %G %f %F %e %E (double), %% (a percent sign). Flags
// - + space # 0, a width and a precision, each a number or '*' (taken as int64 from the
// arguments). Length modifiers h, l, ll, L, j, q are accepted and ignored: every integer travels
// as 64 bits. Anything else after a '%' (for instance the severity prefixes "%1z", "%2z", "%3z")
// is copied as it stands and consumes no argument.
//
// Doubles: a missing value renders as the host shows it, '.' for the ordinary missing value,
// '_' for 0xFFFFD2..., the letter for the letter missing values; any other NaN as "nan";
// infinities as "inf" / "-inf"; all padded to the width like a number.
//
// The argument list is copied before it is read, so the caller may pass the same list again
// (MessageText is called twice with one list: once for the length, once for the text).
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace zuhost {

// args may be null: conversions that need a value are then copied as they stand.
std::u16string formatWide(std::u16string_view format, va_list* args);

// The character a missing value is shown as ('.', '_', 'A'..'Z'), or nothing for a value that is
// not missing. Any NaN whose upper 16 bits are not all ones is not missing.
std::optional<char> missingSymbol(double value) noexcept;

}  // namespace zuhost
