/*
 * Converts between doubles and command-line text: JSON values, round-trip strings and aligned
 * table columns on output, and single numbers and comma lists on input. formatColumn reuses
 * jsonNumber, so a lettered NaN prints the same letter in a table as in JSON.
 */
#include "cli/number_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "zuvarta/common.h"

namespace zucli {

// A NaN whose top 16 bits are all set and whose next byte lies 1 to 26 below 0xBF becomes that
// letter, so byte 0xBE gives "A". Any other NaN, and both infinities, become null.
nlohmann::ordered_json jsonNumber(double value) {
  if (std::isnan(value)) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    if ((bits >> 48) == 0xFFFF) {
      const int byte = static_cast<int>((bits >> 40) & 0xFF);
      const int position = 0xBF - byte;  // A = 1 ... Z = 26
      if (position >= 1 && position <= 26) return std::string(1, static_cast<char>('A' + position - 1));
    }
    return nullptr;
  }
  if (std::isinf(value)) return nullptr;
  // Serialized by nlohmann with round-trip precision.
  return value;
}

// %.17g keeps enough digits to read back the same double. -0 compares equal to 0, so the
// assignment drops its sign.
std::string roundTrip(double value) {
  if (value == 0) value = 0.0;  // print a negative zero as 0
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

namespace {

// The significant digits (at most `digits`) and the decimal exponent of x rounded to `digits`
// significant digits, trailing zeros dropped.
std::pair<int, int> significantDigits(double x, int digits) {
  // For 0.0012 with digits 3, the %e text is 1.20e-03, so the mantissa becomes 12 and the result
  // is 2 significant digits with exponent -3.
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, std::fabs(x));
  const char* e = std::strchr(text, 'e');
  const int exponent = std::atoi(e + 1);
  std::string mantissa(static_cast<const char*>(text), e);
  mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  return {static_cast<int>(mantissa.size()), exponent};
}

}  // namespace

// The whole column shares one decimal count so that its points align: the largest any nonzero
// finite value needs, which for 0.0012 is 2-1+3 = 4. Scientific form is chosen only when its
// widest entry is strictly narrower than the widest fixed one.
std::vector<std::string> formatColumn(const std::vector<double>& values, int digits) {
  digits = std::clamp(digits, 1, 17);
  int decimals = 0, mantissa = 1;
  bool any = false;
  for (double x : values) {
    if (!std::isfinite(x) || x == 0) continue;
    const auto [sig, exponent] = significantDigits(x, digits);
    decimals = std::max(decimals, sig - 1 - exponent);
    mantissa = std::max(mantissa, sig);
    any = true;
  }
  auto special = [](double x) -> std::string {
    if (std::isnan(x)) {
      const nlohmann::ordered_json j = jsonNumber(x);
      return j.is_string() ? j.get<std::string>() : ".";
    }
    return x > 0 ? "+inf" : "-inf";
  };
  char text[400];
  std::vector<std::string> fixed, scientific;
  std::size_t fixedWidth = 0, scientificWidth = 0;
  for (double x : values) {
    if (!std::isfinite(x)) {
      fixed.push_back(special(x));
      scientific.push_back(fixed.back());
      continue;
    }
    if (x == 0) x = 0.0;  // no negative zero
    // The 340 cap keeps the widest fixed text within the 400-byte buffer.
    std::snprintf(text, sizeof text, "%.*f", std::min(decimals, 340), x);
    fixed.emplace_back(text);
    std::snprintf(text, sizeof text, "%.*e", mantissa - 1, x);
    scientific.emplace_back(text);
    fixedWidth = std::max(fixedWidth, fixed.back().size());
    scientificWidth = std::max(scientificWidth, scientific.back().size());
  }
  // With no nonzero finite value, decimals stays 0 and the column is fixed, so zeros print as 0.
  return !any || fixedWidth <= scientificWidth ? fixed : scientific;
}

std::optional<double> parseNumber(const std::string& text, bool allowInfinite) {
  std::string t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  std::size_t start = 0;
  while (start < t.size() && std::isspace(static_cast<unsigned char>(t[start]))) ++start;
  t = t.substr(start);
  if (t.empty()) return std::nullopt;
  // Only these positive spellings give infinity. Other spellings, such as -inf or INF, reach
  // strtod and are refused as not finite, as is nan.
  if (t == "inf" || t == "Inf" || t == "infinity" || t == "+inf") {
    if (allowInfinite) return HUGE_VAL;
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(value)) return std::nullopt;
  // ERANGE with a finite result is an underflow: strtod returned the nearest double (a subnormal,
  // or zero), which is the number meant. An overflow returns HUGE_VAL, rejected above.
  return value;
}

std::vector<double> parseNumberList(const std::string& text, const std::string& option) {
  std::vector<double> out;
  std::stringstream stream(text);
  std::string item;
  // An empty item, as in 1,,2, fails to parse and throws. A single trailing comma yields no extra
  // item, so 1,2, gives two numbers.
  while (std::getline(stream, item, ',')) {
    const auto value = parseNumber(item);
    if (!value) throw std::runtime_error(option + ": '" + item + "' is not a finite number");
    out.push_back(*value);
  }
  if (out.empty()) throw std::runtime_error(option + ": at least one number is required");
  return out;
}

}  // namespace zucli
