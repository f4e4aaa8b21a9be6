// The "BEST" numeric format. See best_format.h.
#include "host/best_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/fp_quiet.h"
#include "host/text.h"
#include "host/wide_printf.h"

namespace zuhost {
namespace {

constexpr int kMaxDigits = 15;  // DBL_DIG: every 15-digit decimal survives a round trip
constexpr double kFixedLimit = 1e15;

// Drops trailing zeros of a fraction and then a bare decimal point.
void trimFraction(std::string& text) {
  if (text.find('.') == std::string::npos) return;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
}

// Decimal exponent of |x| once rounded to s significant digits.
int roundedExponent(double x, int s) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", s - 1, std::fabs(x));
  const char* e = std::strchr(buffer, 'e');
  return e == nullptr ? 0 : std::atoi(e + 1);
}

std::string fixedCandidate(double x, int s, int width) {
  const int e = roundedExponent(x, s);
  const int decimals = s - 1 - e > 0 ? s - 1 - e : 0;
  // Even trimmed, the text keeps its leading zeros and s digits: skip what cannot fit.
  if (decimals - s + 2 > width) return {};
  std::string text(static_cast<std::size_t>(decimals) + 32, '\0');
  const int n = std::snprintf(text.data(), text.size(), "%.*f", decimals, x);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  trimFraction(text);
  return text;
}

std::string exponentCandidate(double x, int s) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*E", s - 1, x);
  std::string text(buffer);
  const std::size_t at = text.find('E');
  std::string mantissa = text.substr(0, at);
  trimFraction(mantissa);
  std::string exponent = text.substr(at + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  std::size_t first = exponent.find_first_not_of("+-0");
  std::string digits = first == std::string::npos ? "0" : exponent.substr(first);
  return mantissa + "E" + (negative ? "-" : "") + digits;
}

// The largest s whose candidate fits, with its text; s = 0 when none fits.
template <class Make>
int bestDigits(int width, Make make, std::string& out) {
  for (int s = kMaxDigits; s >= 1; --s) {
    std::string text = make(s);
    if (!text.empty() && static_cast<int>(text.size()) <= width) {
      out = std::move(text);
      return s;
    }
  }
  return 0;
}

}  // namespace

std::string bestText(double x, int width) {
  QuietFloatingPoint quiet;
  if (width <= 0) width = kBestDefaultWidth;
  if (std::isnan(x)) {
    const std::optional<char> m = missingSymbol(x);
    return std::string(1, m ? *m : '.');
  }
  if (std::isinf(x)) {
    const std::string text = std::signbit(x) ? "-Inf" : "Inf";
    return static_cast<int>(text.size()) <= width ? text : std::string();
  }
  if (x == 0) return "0";
  std::string fixed, exponent;
  const int fixedDigits =
      std::fabs(x) < kFixedLimit ? bestDigits(width, [&](int s) { return fixedCandidate(x, s, width); }, fixed) : 0;
  const int exponentDigits = bestDigits(width, [&](int s) { return exponentCandidate(x, s); }, exponent);
  if (fixedDigits == 0 && exponentDigits == 0) return {};
  return fixedDigits >= exponentDigits ? fixed : exponent;
}

std::u16string formatBest(double value, int width) {
  if (width <= 0) width = kBestDefaultWidth;
  const std::string text = bestText(value, width);
  if (text.empty()) return std::u16string(static_cast<std::size_t>(width), u'*');
  return std::u16string(static_cast<std::size_t>(width) - text.size(), u' ') + widenAscii(text);
}

}  // namespace zuhost
