// The general number format of the log and of text arguments: 8 significant
// digits, trailing zeros dropped, fixed notation for magnitudes from 0.0001
// up to below 10^8, otherwise scientific with a four-digit exponent
// (1.5E0012, 2E-0007).
#pragma once

#include <string>

std::string FormatGeneral(long double value, char decimalSeparator = '.');

// The decimal separator of the user's locale (LC_NUMERIC of the
// environment), read without changing the process locale.
char LocaleDecimalSeparator();
