// The general number format of the log.
#include "NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// At most eight significant digits are kept. 1/3 gives 0.33333333, while 123456789 rounds to
// 1.2345679 and switches to an exponent with a sign and four digits. 99999999.6 rounds up to nine
// digits, so it too becomes 1E0008. Small values stay fixed down to 0.0001 and switch to an
// exponent below that.
TEST(NumberFormatTest, GeneralFormat) {
  struct {
    long double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {640, "640"},
      {-3, "-3"},
      {1.5L, "1.5"},
      {0.1L + 0.2L, "0.3"},
      {1.0L / 3, "0.33333333"},
      {2.0L / 3, "0.66666667"},
      {123456789, "1.2345679E0008"},
      {99999999, "99999999"},
      {99999999.6L, "1E0008"},
      {12345678.9L, "12345679"},
      {1.5e12L, "1.5E0012"},
      {2e-7L, "2E-0007"},
      {0.0001L, "0.0001"},
      {0.00012345678L, "0.00012345678"},
      {0.000099999L, "9.9999E-0005"},
      {-1.5e-5L, "-1.5E-0005"},
      {1e100L, "1E0100"},
      {1e-1000L, "1E-1000"},
      {1e4000L, "1E4000"},
      {2.2L, "2.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatGeneral(c.value), c.text);
  }
}

// The second argument replaces the decimal point, also in the mantissa of the exponent form, and
// negative zero prints as 0.
TEST(NumberFormatTest, SeparatorAndSpecialValues) {
  EXPECT_EQ(FormatGeneral(1.25L, ','), "1,25");
  EXPECT_EQ(FormatGeneral(1.5e12L, ','), "1,5E0012");
  EXPECT_EQ(FormatGeneral(std::numeric_limits<long double>::infinity()), "INF");
  EXPECT_EQ(FormatGeneral(-std::numeric_limits<long double>::infinity()), "-INF");
  EXPECT_EQ(FormatGeneral(std::nanl("")), "NAN");
  EXPECT_EQ(FormatGeneral(-0.0L), "0");
}

// The expected strings above use '.', and this test ties that to the C locale.
TEST(NumberFormatTest, TestsRunInTheCLocale) { EXPECT_EQ(LocaleDecimalSeparator(), '.'); }
