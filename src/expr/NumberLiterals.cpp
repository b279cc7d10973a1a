// Number literals, converted independently of the process locale.
#include "NumberLiterals.h"

#include <charconv>
#include <cstdint>

#include "ExpressionChars.h"

using expr_chars::IsDigit;
using expr_chars::IsHexDigit;

std::optional<long double> ConvertHexLiteral(std::string_view text) {
  if (text.size() < 2 || text[0] != '$') return std::nullopt;
  std::uint32_t bits = 0;
  int significant = 0;
  for (char c : text.substr(1)) {
    if (!IsHexDigit(c)) return std::nullopt;
    const std::uint32_t digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (significant == 0 && digit == 0) continue;  // leading zeros are free
    if (++significant > 8) return std::nullopt;
    bits = bits << 4 | digit;
  }
  return static_cast<long double>(static_cast<std::int32_t>(bits));
}

std::optional<long double> ConvertDecimalLiteral(std::string_view text) {
  // Grammar: [-] (digits [. digits] | . digits) [(e|E) [+|-] digits].
  std::size_t i = 0;
  const std::size_t n = text.size();
  const bool negative = i < n && text[i] == '-';
  if (negative) ++i;
  const std::size_t mantissaStart = i;
  std::size_t digits = 0;
  long long leadingExponent = 0;  // decimal exponent of the first non-zero digit
  bool seenNonZero = false, seenPoint = false;
  for (; i < n && (IsDigit(text[i]) || (text[i] == '.' && !seenPoint)); ++i) {
    if (text[i] == '.') {
      seenPoint = true;
      continue;
    }
    ++digits;
    if (!seenNonZero && text[i] != '0') seenNonZero = true;
    if (seenNonZero && !seenPoint) ++leadingExponent;
    if (!seenNonZero && seenPoint) --leadingExponent;
  }
  if (digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    const std::size_t exponentStart = i;
    for (; i < n && IsDigit(text[i]); ++i)
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
    if (i == exponentStart) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != n) return std::nullopt;
  if (!seenNonZero) return negative ? -0.0L : 0.0L;

  // from_chars does not depend on the locale's decimal separator; it needs
  // the point form without a leading sign or a bare trailing point.
  long double value = 0;
  const char* first = text.data() + mantissaStart;
  const char* last = text.data() + n;
  auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Too big for the extended range fails; too small is 0.
    if (leadingExponent + exponent > 0) return std::nullopt;
    value = 0;
  } else if (error != std::errc() || end != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}
