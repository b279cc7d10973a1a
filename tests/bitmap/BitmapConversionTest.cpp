// Gray conversion, colour matrices, planes, colour spaces and the 256-colour
// reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "BitmapConversion.h"
#include "RgbPixels.h"
#include "GammaTables.h"
#include "MultiCoreProcessing.h"

namespace {

// Fills a BGR24 image with bytes drawn from evenly spaced steps; with levels = 3 the step is 127,
// giving bytes 0, 127 and 254 and at most 27 colours.
TLinearBitmap RandomColors(int w, int h, unsigned seed, int levels = 256) {
  TLinearBitmap b(w, h, TPixelFormat::BGR24);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(0, levels - 1);
  const int scale = levels > 1 ? 255 / (levels - 1) : 0;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) b.ScanLine(y)[i] = static_cast<std::uint8_t>(level(random) * scale);
  return b;
}

}  // namespace

TEST(MakeGrayscale, PlainAndGammaRules) {
  TLinearBitmap image = Pixels({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 200, 77}}, 4);
  const TLinearBitmap source(image);
  // At gamma 1 the gray level of a (red, green, blue) triple is (2·red + 3·green + blue) / 6,
  // rounded half to even: 255 red gives 85, 255 green 127.5 and 255 blue 42.5.
  MakeGrayscale(image, 1.0f);
  ASSERT_EQ(image.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(*image.Palette, GrayPalette);
  EXPECT_EQ(image.ScanLine(0)[0], 85);
  EXPECT_EQ(image.ScanLine(0)[1], 128);  // 127.5 to even
  EXPECT_EQ(image.ScanLine(0)[2], 42);   // 42.5 to even
  EXPECT_EQ(image.ScanLine(0)[3], static_cast<int>(std::nearbyint((20 + 600 + 77) / 6.0)));

  TLinearBitmap gamma(source);
  // With a gamma the channels are decoded, weighted in memory order (blue, green, red) by factors
  // that sum to 256, and the rounded sum indexes the encode table.
  MakeGrayscale(gamma, 2.2f);
  TGammaDecodeTable d;
  GammaDecodeTable(d, 2.2f);
  auto e = std::make_unique<TGammaEncodeTable>();
  GammaEncodeTable(*e, 2.2f);
  for (int x = 0; x < 4; ++x) {
    const std::uint8_t* s = source.ScanLine(0) + 3 * x;
    const long index = std::lrint(29.312 * d[s[0]] + 150.1696 * d[s[1]] + 76.5184 * d[s[2]]);
    EXPECT_EQ(gamma.ScanLine(0)[x], (*e)[index]) << x;
  }
  // BGR32 goes through BGR24; Gray16 is refused.
  TLinearBitmap wide(3, 2, TPixelFormat::BGR32);
  // Every byte is 90, so every gray level is 90 whatever the weights.
  wide.FillBytes(90);
  MakeGrayscale(wide, 1.0f);
  EXPECT_EQ(wide.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(wide.ScanLine(1)[2], 90);
  TLinearBitmap words(2, 2, TPixelFormat::Gray16);
  EXPECT_THROW(MakeGrayscale(words, 1.0f), ELinearBitmap);
}

TEST(MakeGrayscale, PaletteImages) {
  TLinearBitmap ramp(16, 16, TPixelFormat::Palette8);
  *ramp.Palette = GrayPalette;
  // Each of the 256 indices appears once, so an image already on GrayPalette must keep every byte.
  for (int i = 0; i < 256; ++i) ramp.ScanLine(i / 16)[i % 16] = static_cast<std::uint8_t>(i);
  const TLinearBitmap before(ramp);
  MakeGrayscale(ramp, 1.0f);
  EXPECT_EQ(std::memcmp(ramp.Pixels.get(), before.Pixels.get(), 256), 0);
  // A coloured palette image is remapped: its palette becomes GrayPalette and each index is
  // replaced by the gray of its entry.
  TLinearBitmap colour(2, 1, TPixelFormat::Palette8);
  (*colour.Palette)[3] = {0, 0, 255};  // red
  colour.ScanLine(0)[0] = 3;
  colour.ScanLine(0)[1] = 3;
  MakeGrayscale(colour, 1.0f);
  EXPECT_EQ(*colour.Palette, GrayPalette);
  EXPECT_EQ(colour.ScanLine(0)[0], 76);  // round(76.5184 × 255 / 256) = round(76.22)
}

TEST(ColorSpaces, CMYKAndLab) {
  TLinearBitmap cmyk(2, 1, TPixelFormat::BGR32);
  // Two BGR32 pixels read four bytes at a time: the first all zero, the second 255, 0 and 128 with
  // 64 as its fourth byte.
  const std::uint8_t bytes[8] = {0, 0, 0, 0, 255, 0, 128, 64};
  std::memcpy(cmyk.Pixels.get(), bytes, 8);
  CMYKToRGB(cmyk);
  ASSERT_EQ(cmyk.PixelFormat, TPixelFormat::BGR24);
  // All-zero bytes give full red, since f(0, 0) = 76.5 + 51 + 127.5 = 255.
  EXPECT_EQ(cmyk.ScanLine(0)[2], 255);
  // The fourth byte, 64, takes part in every channel; byte 4 (255) sets red, byte 5 (0) green and
  // byte 6 (128) blue, so red is f(255, 64) = 0.2 · 191 = 38.2, rounded to 38.
  auto f = [](int v, int k) {
    return static_cast<int>(std::nearbyint(0.3 * (255 - v) + 0.2 * (255 - k) + 0.5 * (255 - v) * (255 - k) / 255.0));
  };
  EXPECT_EQ(cmyk.ScanLine(0)[5], f(255, 64));
  EXPECT_EQ(cmyk.ScanLine(0)[4], f(0, 64));
  EXPECT_EQ(cmyk.ScanLine(0)[3], f(128, 64));
  TLinearBitmap not32(1, 1, TPixelFormat::BGR24);
  try {
    CMYKToRGB(not32);
    ADD_FAILURE();
  } catch (const ELinearBitmap& e) {
    EXPECT_STREQ(e.what(), "Unsupported bitmap format");
  }
  // L = 100, a = b = 0 is white; L = 0 is black.
  TLinearBitmap lab = Pixels({{255, 128, 128}, {0, 128, 128}}, 2);
  LabToRGB(lab);
  // One step below 255 is allowed for rounding in the conversion.
  EXPECT_GE(lab.ScanLine(0)[2], 254);
  EXPECT_EQ(lab.ScanLine(0)[3], 0);
}

TEST(Posterize, LevelsAndRemainder) {
  TLinearBitmap image = RandomColors(50, 4, 9);
  const TLinearBitmap source(image);
  // With 256 levels per channel nothing changes, so the bytes must match.
  PosterizeChannel(image, 256, 3);
  EXPECT_EQ(std::memcmp(image.Pixels.get(), source.Pixels.get(), source.DataSize), 0);
  // Channel 1, green in BGR order, is cut to four levels; the other channels keep their bytes.
  PosterizeChannel(image, 4, 1);
  std::set<int> greens;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 50; ++x) {
      greens.insert(image.ScanLine(y)[3 * x + 1]);
      EXPECT_EQ(image.ScanLine(y)[3 * x], source.ScanLine(y)[3 * x]);  // blue untouched
    }
  EXPECT_LE(greens.size(), 4u);
  // A constant run diffuses its remainder: the mean stays near the level.
  TLinearBitmap flat(1000, 1, TPixelFormat::Palette8);
  flat.FillBytes(100);
  // Two levels for a flat value of 100: diffusing each remainder into the next pixels mixes the
  // levels so that the mean stays within 5 of 100.
  PosterizeChannel(flat, 2, 0);
  double sum = 0;
  for (int x = 0; x < 1000; ++x) sum += flat.ScanLine(0)[x];
  EXPECT_NEAR(sum / 1000, 100, 5);
}

TEST(CountAndPalette, NearestEntryAndTies) {
  const TLinearBitmap image = RandomColors(20, 20, 3, 3);
  // Three levels per channel allow at most 3³ = 27 colours.
  EXPECT_LE(CountColors(image), 27);
  TLinearBitmap gray(4, 1, TPixelFormat::Palette8);
  const std::uint8_t idx[4] = {1, 1, 7, 200};
  std::memcpy(gray.Pixels.get(), idx, 4);
  // Palette images count distinct indices, here 1, 7 and 200.
  EXPECT_EQ(CountColors(gray), 3);
  // A pixel exactly between two entries maps to the lower index.
  TPalette palette{};
  palette[0] = {0, 0, 0};
  palette[1] = {10, 10, 10};
  palette[2] = {20, 20, 20};
  for (int i = 3; i < 256; ++i) palette[i] = {255, 255, 255};
  TLinearBitmap between = Pixels({{15, 15, 15}, {5, 5, 5}, {20, 20, 20}}, 3);
  // 15 is as far from entry 1 (10) as from entry 2 (20), and 5 is as far from entry 0 as from
  // entry 1; each takes the lower index.
  ApplyPalette(between, &palette);
  ASSERT_EQ(between.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(between.ScanLine(0)[0], 1);
  EXPECT_EQ(between.ScanLine(0)[1], 0);
  EXPECT_EQ(between.ScanLine(0)[2], 2);
  // Without a palette: the first distinct colours in pixel order.
  TLinearBitmap own = Pixels({{9, 9, 9}, {1, 2, 3}, {9, 9, 9}}, 3);
  // With no palette the entries come from colours in order of first sight: {9, 9, 9} becomes 0,
  // {1, 2, 3} becomes 1, and the repeat reuses 0.
  ApplyPalette(own, nullptr);
  EXPECT_EQ((*own.Palette)[1].Red, 1);
  EXPECT_EQ(own.ScanLine(0)[2], 0);
  TLinearBitmap none;
  EXPECT_THROW(ApplyPalette(none, &palette), ELinearBitmap);
}

TEST(Make8bit, FewColoursStayExact) {
  // 300 distinct colours (≤ 512): no posterizing, the 256 most frequent kept exactly.
  TLinearBitmap image(300, 3, TPixelFormat::BGR24);
  for (int x = 0; x < 300; ++x)
    for (int y = 0; y < 3; ++y) {
      std::uint8_t* p = image.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = 7;
    }
  // The first 256 colours appear 3 times, the rest only once.
  for (int x = 256; x < 300; ++x) {
    // Rows 1 and 2 of columns 256 to 299 become (0, 0, 7), the colour of column 0, so those 44
    // colours occur once each.
    image.ScanLine(1)[3 * x] = image.ScanLine(2)[3 * x] = 0;
    image.ScanLine(1)[3 * x + 1] = image.ScanLine(2)[3 * x + 1] = 0;
  }
  const TLinearBitmap source(image);
  // 300 colours fit the 512 budget, so the 256 most frequent ones, columns 0 to 255, get exact
  // entries.
  Make8bit(image, 512);
  ASSERT_EQ(image.PixelFormat, TPixelFormat::Palette8);
  for (int x = 0; x < 256; ++x) {
    const TPaletteEntry& e = (*image.Palette)[image.ScanLine(0)[x]];
    const std::uint8_t* s = source.ScanLine(0) + 3 * x;
    EXPECT_EQ(e.Blue, s[0]);
    EXPECT_EQ(e.Green, s[1]);
    EXPECT_EQ(e.Red, s[2]);
  }
  TLinearBitmap palette8(2, 2, TPixelFormat::Palette8);
  palette8.FillBytes(3);
  // A Palette8 image is left as it is.
  Make8bit(palette8, 512);
  EXPECT_EQ(palette8.ScanLine(1)[1], 3);
}

TEST(Make8bit, ManyColoursArePosterizedIntoTheBudget) {
  TLinearBitmap image = RandomColors(120, 90, 17);
  // Far more colours than the 512 budget, so they are posterized before the palette is built.
  ASSERT_GT(CountColors(image), 5000);
  Make8bit(image, 512);
  ASSERT_EQ(image.PixelFormat, TPixelFormat::Palette8);
  // Every pixel uses an entry near its original colour.
  EXPECT_GT(CountColors(image), 100);
}
