// The "BEST" numeric format: a value in at most `width` columns with as many significant digits
// as fit (up to 15, the digits a double always carries), in fixed notation unless exponent
// notation shows more of them (a very large or very small value).
//
// Rules, for a finite nonzero x:
//   - fixed candidate with s significant digits: round to s digits, print with the decimals that
//     keeps, drop trailing zeros and a bare decimal point; only for |x| < 1e15;
//   - exponent candidate with s digits: mantissa as above, then "E", the exponent's sign when
//     negative, and its digits without leading zeros (1.5E20, 1E-300);
//   - each notation takes the largest s whose text fits the width; fixed wins ties, so exponent
//     notation is used only when fixed notation cannot show as many digits (or none at all).
// Zero renders as "0"; a missing value (any NaN) as its missing symbol ('.', '_' or a letter);
// infinities as "Inf" / "-Inf". A value that fits in no way becomes `width` asterisks.
// The text is right-aligned in the width (callers trim the blanks).
#pragma once

#include <string>

namespace zuhost {

// The default width when a caller passes none (width <= 0).
inline constexpr int kBestDefaultWidth = 12;

// The value rendered without padding (at most width characters; empty when nothing fits).
std::string bestText(double value, int width);

// The value right-aligned in exactly `width` characters (asterisks when nothing fits).
std::u16string formatBest(double value, int width);

}  // namespace zuhost
