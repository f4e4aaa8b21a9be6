// Number text for the command line: JSON numbers that round-trip a double (%.17g), readable
// numbers for tables, and parsing of user-given numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zucli {

// A JSON value for a double: null for the missing value (or any NaN), the letter as a
// one-character string for a special missing value of a letter, else the number (%.17g).
nlohmann::ordered_json jsonNumber(double value);

// "%.17g" text (round-trips a double).
std::string roundTrip(double value);

// A finite number, or nullopt. Accepts "inf"/"infinity" only when allowInfinite (then +inf). Text
// below the smallest normal double gives the nearest double (a subnormal or zero), as strtod rounds it.
std::optional<double> parseNumber(const std::string& text, bool allowInfinite = false);

// A column of numbers for a table: every number with the same number of decimals (so that the
// decimal points line up when right-aligned), the fewest that show each number to `digits`
// significant digits; scientific notation with a common mantissa length when fixed notation would
// be wider. A NaN is "." (the letter of a special missing value), an infinity "+inf" or "-inf".
std::vector<std::string> formatColumn(const std::vector<double>& values, int digits);

// Comma-separated numbers; throws std::runtime_error naming the option on a bad entry.
std::vector<double> parseNumberList(const std::string& text, const std::string& option);

}  // namespace zucli
