// The host's message catalogue: an English text for every status code the module reports and for
// the host's own general codes. A text may start with a severity prefix: "%1z" error (severity 4),
// "%2z" warning (3), "%3z" note (2). Without one, the severity is the one the caller passes.
// Arguments follow the host's printf conventions (wide_printf.h): %d an int64, %s a 16-bit text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuhost {

struct CatalogueEntry {
  std::uint32_t code;
  const char16_t* text;  // with its prefix, if any
};

// Every entry, in code order.
std::span<const CatalogueEntry> catalogue();

// The catalogue text of code (prefix included), or nothing when the code has none.
std::optional<std::u16string_view> catalogueText(std::uint32_t code);

// Severity selected by a text's prefix: 4 for "%1z", 3 for "%2z", 2 for "%3z", -1 without one.
int prefixSeverity(std::u16string_view text) noexcept;

// The rendered message of code: the prefix kept as it stands, the rest filled from args (which
// may be null). A code without a text renders as a sentence that names it.
std::u16string renderMessage(std::uint32_t code, va_list* args);

}  // namespace zuhost
