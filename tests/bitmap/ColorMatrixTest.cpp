// The YCbCr matrices: the split and merge round trip and YCbCr pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "BitmapConversion.h"
#include "RgbPixels.h"

namespace {

// Fills a BGR24 image with uniform random bytes from a fixed seed, so every run sees the same
// picture.
TLinearBitmap RandomColors(int w, int h, unsigned seed) {
  TLinearBitmap b(w, h, TPixelFormat::BGR24);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(0, 255);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) b.ScanLine(y)[i] = static_cast<std::uint8_t>(level(random));
  return b;
}

}  // namespace

TEST(ColorMatrix, SplitMergeRoundTripAndYCbCr) {
  const TLinearBitmap image = RandomColors(37, 23, 5);
  TLinearBitmap y, cb, cr, back;
  SplitToBytePlanes(image, RGBToYCbCrMatrix, y, cb, cr);
  // Splitting through the forward matrix and merging through the inverse must give back each byte
  // within 1, the loss from rounding each plane to bytes.
  MergeBytePlanes(y, cb, cr, YCbCrToRGBMatrix(), back);
  ASSERT_EQ(back.PixelFormat, TPixelFormat::BGR24);
  for (int r = 0; r < image.Height; ++r)
    for (int i = 0; i < 3 * image.Width; ++i) EXPECT_NEAR(back.ScanLine(r)[i], image.ScanLine(r)[i], 1);
  TLinearBitmap red, green, blue, merged;
  SplitRGB(image, red, green, blue);
  // The red plane takes byte 2 of each BGR24 pixel.
  EXPECT_EQ(red.ScanLine(3)[4], image.ScanLine(3)[3 * 4 + 2]);
  MergeRGB(red, green, blue, merged);
  EXPECT_EQ(std::memcmp(merged.Pixels.get(), image.Pixels.get(), image.DataSize), 0);
  TLinearBitmap id0, id1, id2;
  SplitToBytePlanes(image, IdentityColorMatrix, id0, id1, id2);
  // With the identity matrix the first plane equals the red plane.
  EXPECT_EQ(std::memcmp(id0.Pixels.get(), red.Pixels.get(), red.DataSize), 0);

  TLinearBitmap pixel = Pixels({{100, 128, 128}}, 1);
  YCbCrToRGB(pixel);
  EXPECT_EQ(pixel.ScanLine(0)[2], 101);
  EXPECT_EQ(pixel.ScanLine(0)[1], 99);
  EXPECT_EQ(pixel.ScanLine(0)[0], 101);
  TLinearBitmap gray(1, 1, TPixelFormat::Palette8);
  // A Palette8 image is refused.
  EXPECT_THROW(ApplyColorMatrix(gray, IdentityColorMatrix), ELinearBitmap);
}
