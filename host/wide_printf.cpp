// printf-style formatting of 16-bit formats. See wide_printf.h.
#include "host/wide_printf.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/fp_quiet.h"
#include "host/text.h"

namespace zuhost {
namespace {

constexpr std::int64_t kMaxWidth = 1024;
constexpr std::int64_t kMaxPrecision = 1024;

struct Directive {
  std::string flags;
  bool hasWidth = false;
  std::int64_t width = 0;
  bool hasPrecision = false;
  std::int64_t precision = 0;
};

bool isFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::int64_t readNumber(std::u16string_view f, std::size_t& i) {
  std::int64_t v = 0;
  while (i < f.size() && isDigit(f[i])) {
    if (v < kMaxWidth * 10) v = v * 10 + (f[i] - u'0');
    ++i;
  }
  return v;
}

// Pads text to the directive's width, on the right with '-', else on the left.
void appendPadded(std::u16string& out, std::u16string_view text, const Directive& directive) {
  const std::int64_t width = std::min(directive.width, kMaxWidth);
  const auto pad = static_cast<std::size_t>(std::max<std::int64_t>(0, width - static_cast<std::int64_t>(text.size())));
  const bool left = directive.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

// snprintf with a format built at run time; returns the narrow text.
template <class... T>
std::string narrowPrintf(const std::string& format, T... values) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, format.c_str(), values...);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::snprintf(big.data(), big.size(), format.c_str(), values...);
  return std::string(big.data(), static_cast<std::size_t>(n));
}

std::string numericFormat(const Directive& directive, const char* length, char conversion) {
  std::string f = "%" + directive.flags;
  if (directive.hasWidth) f += "*";
  if (directive.hasPrecision) f += ".*";
  f += length;
  f += conversion;
  return f;
}

template <class T>
std::string renderNumber(const Directive& directive, const char* length, char conversion, T value) {
  const std::string f = numericFormat(directive, length, conversion);
  const int w = static_cast<int>(std::clamp<std::int64_t>(directive.width, -kMaxWidth, kMaxWidth));
  const int p = static_cast<int>(std::clamp<std::int64_t>(directive.precision, 0, kMaxPrecision));
  if (directive.hasWidth && directive.hasPrecision) return narrowPrintf(f, w, p, value);
  if (directive.hasWidth) return narrowPrintf(f, w, value);
  if (directive.hasPrecision) return narrowPrintf(f, p, value);
  return narrowPrintf(f, value);
}

}  // namespace

std::optional<char> missingSymbol(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits >> 48) != 0xFFFFu) return std::nullopt;
  const unsigned tag = static_cast<unsigned>((bits >> 40) & 0xFFu);
  if (tag == 0xD2) return '_';
  if (tag >= 0xA5 && tag <= 0xBE) return static_cast<char>('A' + (0xBE - tag));
  return '.';
}

std::u16string formatWide(std::u16string_view f, va_list* args) {
  QuietFloatingPoint quiet;
  va_list ap;
  if (args != nullptr) va_copy(ap, *args);
  std::u16string out;
  out.reserve(f.size() + 16);
  std::size_t i = 0;
  while (i < f.size()) {
    const char16_t c = f[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t start = i++;
    if (i < f.size() && f[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    Directive directive;
    while (i < f.size() && isFlag(f[i])) directive.flags += static_cast<char>(f[i++]);
    bool starWidth = false, starPrecision = false;
    if (i < f.size() && f[i] == u'*') {
      starWidth = true;
      directive.hasWidth = true;
      ++i;
    } else if (i < f.size() && isDigit(f[i])) {
      directive.hasWidth = true;
      directive.width = readNumber(f, i);
    }
    if (i < f.size() && f[i] == u'.') {
      ++i;
      directive.hasPrecision = true;
      if (i < f.size() && f[i] == u'*') {
        starPrecision = true;
        ++i;
      } else {
        directive.precision = readNumber(f, i);
      }
    }
    while (i < f.size() && (f[i] == u'h' || f[i] == u'l' || f[i] == u'L' || f[i] == u'j' || f[i] == u'q')) ++i;
    if (i >= f.size()) {
      out.append(f.substr(start));
      break;
    }
    const char16_t conv = f[i++];
    const bool known = conv == u'd' || conv == u'i' || conv == u'u' || conv == u'x' || conv == u'X' ||
                       conv == u'o' || conv == u'c' || conv == u's' || conv == u'g' || conv == u'G' ||
                       conv == u'f' || conv == u'F' || conv == u'e' || conv == u'E';
    if (!known || args == nullptr) {
      // Not a conversion (or nothing to fill it from): keep the text as written.
      out.append(f.substr(start, i - start));
      continue;
    }
    if (starWidth) {
      directive.width = va_arg(ap, std::int64_t);
      if (directive.width < 0) {
        directive.flags += '-';
        directive.width = directive.width < -kMaxWidth ? kMaxWidth : -directive.width;
      }
    }
    if (starPrecision) {
      directive.precision = va_arg(ap, std::int64_t);
      if (directive.precision < 0) directive.hasPrecision = false;  // as printf: a negative precision is omitted
    }
    switch (conv) {
      case u'd':
      case u'i': {
        const long long v = va_arg(ap, std::int64_t);
        out += widenAscii(renderNumber(directive, "ll", 'd', v));
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const unsigned long long v = va_arg(ap, std::uint64_t);
        out += widenAscii(renderNumber(directive, "ll", static_cast<char>(conv), v));
        break;
      }
      case u'c': {
        const char16_t ch = static_cast<char16_t>(va_arg(ap, std::int64_t));
        appendPadded(out, std::u16string_view(&ch, 1), directive);
        break;
      }
      case u's': {
        const char16_t* s = va_arg(ap, const char16_t*);
        std::u16string_view text = s == nullptr ? std::u16string_view(u"(null)") : std::u16string_view(s);
        if (directive.hasPrecision && directive.precision >= 0 && static_cast<std::size_t>(directive.precision) < text.size()) {
          text = text.substr(0, static_cast<std::size_t>(directive.precision));
        }
        appendPadded(out, text, directive);
        break;
      }
      default: {  // doubles
        const double v = va_arg(ap, double);
        if (std::isnan(v)) {
          const std::optional<char> m = missingSymbol(v);
          const std::u16string text = m ? std::u16string(1, static_cast<char16_t>(*m)) : std::u16string(u"nan");
          appendPadded(out, text, directive);
        } else {
          out += widenAscii(renderNumber(directive, "", static_cast<char>(conv), v));
        }
        break;
      }
    }
  }
  if (args != nullptr) va_end(ap);
  return out;
}

}  // namespace zuhost
