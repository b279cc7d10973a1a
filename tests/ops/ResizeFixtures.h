// Small images made in code for the resampling tests, and helpers that
// compare bitmaps and run an operation with one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "BitmapTestKit.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

namespace resize_test {

// A bitmap of the format filled with pseudo-random bytes (a gray ramp
// palette for Palette8).
inline TLinearBitmap RandomImage(int w, int h, TPixelFormat format, unsigned seed, int low = 0, int high = 255) {
  TLinearBitmap b(w, h, format);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(low, high);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * b.PixelBytes; ++i) b.ScanLine(y)[i] = static_cast<std::uint8_t>(byte(random));
  if (format == TPixelFormat::Palette8) *b.Palette = GrayPalette;
  return b;
}

inline TLinearBitmap SolidImage(int w, int h, TPixelFormat format, std::uint8_t value) {
  TLinearBitmap b(w, h, format);
  for (int y = 0; y < h; ++y) std::memset(b.ScanLine(y), value, static_cast<std::size_t>(w) * b.PixelBytes);
  if (format == TPixelFormat::Palette8) *b.Palette = GrayPalette;
  return b;
}

// Runs op on a copy of image with one processor and on another copy with
// the machine's count, and expects the same bytes.
inline void ExpectThreadCountIndependent(const TLinearBitmap& image, const std::function<void(TLinearBitmap&)>& op) {
  TLinearBitmap one(image), many(image);
  SetProcessorCount(1);
  op(one);
  SetProcessorCount(0);
  const int cores = ProcessorCount();
  SetProcessorCount(std::max(cores, 4));  // more workers than rows blocks on small images
  op(many);
  SetProcessorCount(0);
  EXPECT_TRUE(SamePixels(one, many, true));
}

}  // namespace resize_test
