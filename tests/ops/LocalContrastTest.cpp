// The local contrast increase on synthetic images: constant images stay
// constant, the contrast limit holds gradients back, edge weights act only
// near edges, the filter size sets how local the stretch is, the formats
// beyond BGR24 and gray Palette8, degenerate images, and the same bytes with
// one thread and with several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "LocalContrast.h"
#include "ResizeFixtures.h"
#include "TestKit.h"

using namespace resize_test;

namespace {

// A Palette8 image with the gray ramp from from (left) to to (right).
TLinearBitmap Gradient(int w, int h, int from, int to) {
  TLinearBitmap b(w, h, TPixelFormat::Palette8);
  *b.Palette = GrayPalette;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.ScanLine(y)[x] = static_cast<std::uint8_t>(from + (to - from) * x / std::max(1, w - 1));
  return b;
}

}  // namespace

TEST(LocalContrast, ConstantImagesStayConstant) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    for (int v : {0, 1, 50, 128, 200, 255}) {
      for (float c : {1.0f, 100.0f, 254.0f, 255.0f, 1000.0f}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " value " + std::to_string(v) + " contrast " +
                     std::to_string(c));
        const TLinearBitmap solid = SolidImage(23, 17, format, static_cast<std::uint8_t>(v));
        TLinearBitmap image(solid), weighted(solid);
        IncreaseLocalContrast(image, c, 10, 0, 0, 0, 0);
        EXPECT_TRUE(SamePixels(image, solid, true));
        IncreaseLocalContrast(weighted, c, 10, 0, 0, 0, 50);  // with edge weights
        EXPECT_TRUE(SamePixels(weighted, solid, true));
      }
    }
  }
  TLinearBitmap g16(5, 4, TPixelFormat::Gray16);
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 10; i += 2) g16.ScanLine(y)[i] = 0x34, g16.ScanLine(y)[i + 1] = 0x12;
  const TLinearBitmap before(g16);
  IncreaseLocalContrast(g16, 50, 20, 0, 0, 0, 0);
  EXPECT_TRUE(SamePixels(g16, before));
}

// C = 1000 and F = 1 on a smooth gradient 100..150 spread it locally towards
// 0..255; C = 1 keeps every local stretch within 255/254, and F = 1000 makes
// the stretch global (the envelopes flatten to the image's extremes).
TEST(LocalContrast, GradientsAndTheContrastLimit) {
  const TLinearBitmap gradient = Gradient(200, 60, 100, 150);
  TLinearBitmap strong(gradient);
  IncreaseLocalContrast(strong, 1000, 1, 0, 0, 0, 0);
  int low = 255, high = 0;
  for (int x = 0; x < 200; ++x) low = std::min<int>(low, strong.ScanLine(30)[x]), high = std::max<int>(high, strong.ScanLine(30)[x]);
  EXPECT_GT(high - low, 150);

  TLinearBitmap limited(gradient);
  IncreaseLocalContrast(limited, 1, 1, 0, 0, 0, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 1; x < 200; ++x) {
      const int in = gradient.ScanLine(y)[x] - gradient.ScanLine(y)[x - 1];
      const int out = limited.ScanLine(y)[x] - limited.ScanLine(y)[x - 1];
      ASSERT_GE(out, 0) << x;
      ASSERT_LE(out, in + 1) << x;
    }

  TLinearBitmap global(gradient);
  IncreaseLocalContrast(global, 1000, 1000, 0, 0, 0, 0);
  for (int x = 0; x < 200; ++x) {
    const double expected = 255.0 * (gradient.ScanLine(30)[x] - 100) / 50;
    ASSERT_NEAR(global.ScanLine(30)[x], expected, 3) << x;
  }
}

// A step edge: with EdgeDetect the envelopes do not leak across it, which
// changes the result next to the edge and nowhere far from it.
TEST(LocalContrast, EdgeWeightsActOnlyNearEdges) {
  TLinearBitmap step(200, 100, TPixelFormat::Palette8);
  *step.Palette = GrayPalette;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) step.ScanLine(y)[x] = x < 100 ? 60 : 180;
  TLinearBitmap plain(step), edges(step);
  IncreaseLocalContrast(plain, 100, 5, 0, 0, 0, 0);
  IncreaseLocalContrast(edges, 100, 5, 0, 0, 0, 100);
  int near = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool differs = plain.ScanLine(y)[x] != edges.ScanLine(y)[x];
      if (std::abs(x - 100) > 40) {
        ASSERT_FALSE(differs) << x << "," << y;
      }
      if (std::abs(x - 100) <= 10 && differs) ++near;
    }
  EXPECT_GT(near, 0);
}

TEST(LocalContrast, SaturationLeavesGrayImagesAndGammaStageShapes) {
  const TLinearBitmap noisy = RandomImage(40, 30, TPixelFormat::Palette8, 7, 40, 160);
  TLinearBitmap a(noisy), b(noisy);
  IncreaseLocalContrast(a, 200, 20, 0, 0, 0, 0);
  IncreaseLocalContrast(b, 200, 20, 80, 0, 0, 0);
  EXPECT_TRUE(SamePixels(a, b, true));
  // The gamma stage gives other bytes, but no NaN reaches the pixels: every
  // output stays within 0..255 by construction, so compare with the plain run.
  TLinearBitmap shaped(noisy);
  IncreaseLocalContrast(shaped, 200, 20, 0, 60, 60, 20);
  EXPECT_FALSE(SamePixels(shaped, a));
  // Colour: saturation > 0 turns the gamma stage on.
  const TLinearBitmap colour = RandomImage(40, 30, TPixelFormat::BGR24, 7, 40, 160);
  TLinearBitmap c0(colour), c1(colour);
  IncreaseLocalContrast(c0, 200, 20, 0, 0, 0, 0);
  IncreaseLocalContrast(c1, 200, 20, 80, 0, 0, 0);
  EXPECT_FALSE(SamePixels(c0, c1));
}

// Colour palettes become BGR24; BGR32 gives the BGR24 bytes and keeps its
// fourth byte.
TEST(LocalContrast, OtherFormats) {
  const TLinearBitmap colour = RandomImage(31, 22, TPixelFormat::BGR24, 3);
  TLinearBitmap expected(colour);
  IncreaseLocalContrast(expected, 300, 15, 30, 10, 10, 5);
  TLinearBitmap wide(colour);
  wide.ChangePixelFormat(TPixelFormat::BGR32);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 31; ++x) wide.PixelAddress(x, y)[3] = static_cast<std::uint8_t>(7 * x + y);
  IncreaseLocalContrast(wide, 300, 15, 30, 10, 10, 5);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 31; ++x) {
      ASSERT_EQ(std::memcmp(wide.PixelAddress(x, y), expected.PixelAddress(x, y), 3), 0);
      ASSERT_EQ(wide.PixelAddress(x, y)[3], static_cast<std::uint8_t>(7 * x + y));
    }

  TLinearBitmap palette = RandomImage(16, 16, TPixelFormat::Palette8, 4);
  for (int i = 0; i < 256; ++i) (*palette.Palette)[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9};
  TLinearBitmap asColour(palette);
  asColour.ChangePixelFormat(TPixelFormat::BGR24);
  IncreaseLocalContrast(palette, 500, 50, 0, 0, 0, 0);
  IncreaseLocalContrast(asColour, 500, 50, 0, 0, 0, 0);
  EXPECT_TRUE(SamePixels(palette, asColour));

  TLinearBitmap unknown;
  ExpectThrowsWithMessage([&] { IncreaseLocalContrast(unknown, 10, 10, 0, 0, 0, 0); }, "Unsupported pixel format");
}

TEST(LocalContrast, DegenerateImagesGiveDefinedResults) {
  struct {
    const char* name;
    TLinearBitmap image;
  } cases[] = {
      {"one pixel", SolidImage(1, 1, TPixelFormat::BGR24, 77)},
      {"one row", RandomImage(50, 1, TPixelFormat::BGR24, 2)},
      {"one column", RandomImage(1, 40, TPixelFormat::Palette8, 2)},
      {"black", SolidImage(20, 10, TPixelFormat::BGR24, 0)},
      {"white", SolidImage(20, 10, TPixelFormat::Palette8, 255)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int lowGamma : {0, 100}) {
      TLinearBitmap image(c.image);
      IncreaseLocalContrast(image, 1000, 1000, 100, lowGamma, 100, 100);
      EXPECT_EQ(image.Width, c.image.Width);
      EXPECT_EQ(image.PixelFormat, c.image.PixelFormat);
    }
  }
  // A uniform image keeps its value through the plain stretch.
  TLinearBitmap one = SolidImage(1, 1, TPixelFormat::BGR24, 77);
  IncreaseLocalContrast(one, 10, 1, 0, 0, 0, 0);
  EXPECT_EQ(one.ScanLine(0)[0], 77);
  TLinearBitmap black = SolidImage(20, 10, TPixelFormat::BGR24, 0);
  IncreaseLocalContrast(black, 1000, 1000, 100, 100, 100, 100);
  EXPECT_TRUE(SamePixels(black, SolidImage(20, 10, TPixelFormat::BGR24, 0)));
}

TEST(LocalContrast, SameBytesWithOneThreadAndWithSeveral) {
  const std::function<void(TLinearBitmap&)> ops[] = {
      [](TLinearBitmap& b) { IncreaseLocalContrast(b, 500, 10, 0, 0, 0, 0); },
      [](TLinearBitmap& b) { IncreaseLocalContrast(b, 100, 50, 40, 20, 30, 0); },
      [](TLinearBitmap& b) { IncreaseLocalContrast(b, 1000, 3, 0, 0, 0, 60); },
  };
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    const TLinearBitmap image = RandomImage(97, 101, format, 31);
    int n = 0;
    for (const auto& op : ops) {
      SCOPED_TRACE(std::to_string(n++) + " format " + std::to_string(static_cast<int>(format)));
      ExpectThreadCountIndependent(image, op);
    }
  }
}
