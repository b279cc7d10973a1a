// The general number format of the log.
#include "NumberFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string FormatGeneral(long double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";

  // Eight significant digits, rounded once by the C library.
  char buffer[64];
  // "%.7Le" gives one digit before the point and seven after, eight significant digits: 1234.5
  // becomes "1.2345000e+03", and 99999999.5 rounds up to "1.0000000e+08", which then takes the
  // scientific branch.
  std::snprintf(buffer, sizeof buffer, "%.7Le", value);
  std::string text(buffer);
  std::string result;
  std::size_t pos = 0;
  if (text[pos] == '-') {
    result += '-';
    ++pos;
  }
  std::string digits;
  // Only digits are kept, so whatever separator the C library wrote is dropped, and the loop stops
  // at 'e'.
  while (pos < text.size() && text[pos] != 'e') {
    if (text[pos] >= '0' && text[pos] <= '9') digits += text[pos];
    ++pos;
  }
  // For "e+03" the exponent is 3; trailing zeros then shrink "12345000" to "12345".
  const int exponent = pos < text.size() ? std::atoi(text.c_str() + pos + 1) : 0;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // With exponent 3, four digits are whole: "1234" + separator + "5"; digits "15" with exponent 5
  // are padded to "150000".
  if (exponent >= -4 && exponent <= 7) {
    if (exponent >= 0) {
      const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        result += digits;
        result.append(whole - digits.size(), '0');
      } else {
        result += digits.substr(0, whole);
        result += decimalSeparator;
        result += digits.substr(whole);
      }
    } else {
      // For 0.00015 the exponent is -4: "0" + separator + three zeros + "15" gives "0.00015".
      result += '0';
      result += decimalSeparator;
      result.append(static_cast<std::size_t>(-exponent - 1), '0');
      result += digits;
    }
    return result;
  }
  // For 1.5e12, this gives "1.5E0012"; the sign goes before the zero-padded magnitude, as in
  // "2E-0007".
  result += digits[0];
  if (digits.size() > 1) {
    result += decimalSeparator;
    result += digits.substr(1);
  }
  result += 'E';
  if (exponent < 0) result += '-';
  char exponentText[16];
  std::snprintf(exponentText, sizeof exponentText, "%04d", std::abs(exponent));
  result += exponentText;
  return result;
}

char LocaleDecimalSeparator() {
  // The separator is computed on the first call only; later changes to the environment are not
  // seen.
  static const char separator = [] {
    char found = '.';
    locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (locale != static_cast<locale_t>(0)) {
      const char* radix = nl_langinfo_l(RADIXCHAR, locale);
      // Multi-byte separators (none in practice) fall back to '.'.
      if (radix && radix[0] && !radix[1]) found = radix[0];
      freelocale(locale);
    }
    return found;
  }();
  return separator;
}
