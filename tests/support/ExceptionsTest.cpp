// The exception hierarchy: class names, messages and what catches what.
#include "Exceptions.h"

#include <cerrno>

#include <gtest/gtest.h>

TEST(Exceptions, CarryMessageAndClassName) {
  try {
    throw EUnsupportedFileFormat("Unsupported file format: XYZ");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported file format: XYZ");
    EXPECT_STREQ(e.ClassName(), "EUnsupportedFileFormat");
  }
  EExpressionError error("Value expected", 7);
  EXPECT_EQ(error.Position, 7);
}

TEST(Exceptions, BitmapAndFormatErrorsAreSiblings) {
  // A handler for one must not catch the other.
  bool caughtAsBitmap = false;
  try {
    try {
      throw EUnsupportedFileFormat("x");
    } catch (const ELinearBitmap&) {
      caughtAsBitmap = true;
    }
  } catch (const EUnsupportedFileFormat&) {
  }
  EXPECT_FALSE(caughtAsBitmap);
}

TEST(Exceptions, SystemErrorMessageIsTheSystemText) {
  EXPECT_EQ(SystemErrorMessage(ENOENT), "No such file or directory");
}
