// Bitmap comparisons for the tests of the bitmap layer and above.
#pragma once

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>

#include "LinarBitmap.h"

// Same size, pixel format and pixel bytes (row padding is not compared);
// Palette8 images also need the same palette when withPalette is set.
inline ::testing::AssertionResult SamePixels(const TLinearBitmap& a, const TLinearBitmap& b,
                                             bool withPalette = false) {
  if (a.Width != b.Width || a.Height != b.Height || a.PixelFormat != b.PixelFormat)
    return ::testing::AssertionFailure() << a.Width << "x" << a.Height << " format " << static_cast<int>(a.PixelFormat)
                                         << " against " << b.Width << "x" << b.Height << " format "
                                         << static_cast<int>(b.PixelFormat);
  const std::size_t rowBytes = static_cast<std::size_t>(a.Width) * a.PixelBytes;
  for (int y = 0; y < a.Height; ++y)
    if (!std::equal(a.ScanLine(y), a.ScanLine(y) + rowBytes, b.ScanLine(y)))
      return ::testing::AssertionFailure() << "pixels differ in row " << y;
  if (withPalette && a.PixelFormat == TPixelFormat::Palette8) {
    if (!a.Palette || !b.Palette) return ::testing::AssertionFailure() << "a palette is missing";
    if (*a.Palette != *b.Palette) return ::testing::AssertionFailure() << "palettes differ";
  }
  return ::testing::AssertionSuccess();
}
