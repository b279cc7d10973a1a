// Conversion of the expression language's number literals.
#pragma once

#include <optional>
#include <string_view>

// "$" and hexadecimal digits: at most 32 significant bits, read as a signed
// two's-complement value ($FFFFFFFF is -1). Nothing when it does not convert.
std::optional<long double> ConvertHexLiteral(std::string_view text);

// A decimal number with '.' as separator and an optional exponent that must
// use the whole text (the caller has already turned the first comma into a
// point). Nothing when it does not convert or exceeds the extended range.
std::optional<long double> ConvertDecimalLiteral(std::string_view text);
