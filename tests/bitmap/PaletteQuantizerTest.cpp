// The optimised palette and the error-diffusion mapping: pictures of at
// most the palette's size stay exact, larger ones get a palette close to
// them, and error diffusion keeps the mean colour of flat areas.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "LinarBitmap.h"
#include "PaletteQuantizer.h"

namespace {

std::uint32_t Key(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
std::uint32_t Key(const TPaletteEntry& e) { return e.Blue | (e.Green << 8) | (e.Red << 16); }

// A picture of exactly `colors` colours, scattered at random.
TLinearBitmap RandomColours(int width, int height, int colors, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint32_t> table;
  std::set<std::uint32_t> seen;
  while (static_cast<int>(table.size()) < colors) {
    const std::uint32_t c = random() & 0xFFFFFF;
    if (seen.insert(c).second) table.push_back(c);
  }
  TLinearBitmap bitmap(width, height, TPixelFormat::BGR24);
  for (int i = 0; i < width * height; ++i) {
    const std::uint32_t c = table[i < colors ? i : random() % colors];
    bitmap.Pixels[3 * i] = static_cast<std::uint8_t>(c), bitmap.Pixels[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    bitmap.Pixels[3 * i + 2] = static_cast<std::uint8_t>(c >> 16);
  }
  return bitmap;
}

TEST(PaletteQuantizer, AtMostThePaletteSizeStaysExact) {
  const struct {
    int Colors, MaxColors;
    TDitherMethod Dither;
  } cases[] = {{1, 256, TDitherMethod::FloydSteinberg}, {200, 256, TDitherMethod::FloydSteinberg},
               {256, 256, TDitherMethod::Burkes},        {256, 256, TDitherMethod::None},
               {16, 16, TDitherMethod::FloydSteinberg}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Colors);
    const TLinearBitmap image = RandomColours(37, 29, c.Colors, static_cast<unsigned>(c.Colors));
    TLinearBitmap indexed;
    EXPECT_EQ(QuantizeImage(image, c.MaxColors, c.Dither, indexed), c.Colors);
    ASSERT_EQ(indexed.PixelFormat, TPixelFormat::Palette8);
    for (int i = 0; i < 37 * 29; ++i)
      ASSERT_EQ(Key((*indexed.Palette)[indexed.Pixels[i]]), Key(image.Pixels.get() + 3 * i)) << i;
  }
}

// The mean distance of the picture's colours to their nearest palette entry.
double MeanDistance(const TLinearBitmap& image, const TPalette& palette, int count) {
  double error = 0;
  const int pixels = image.Width * image.Height;
  for (int i = 0; i < pixels; ++i) {
    const std::uint8_t* p = image.Pixels.get() + 3 * i;
    int best = 1 << 30;
    for (int k = 0; k < count; ++k) {
      const int db = palette[k].Blue - p[0], dg = palette[k].Green - p[1], dr = palette[k].Red - p[2];
      best = std::min(best, db * db + dg * dg + dr * dr);
    }
    error += std::sqrt(best);
  }
  return error / pixels;
}

TEST(PaletteQuantizer, ManyColoursGetAPaletteCloseToThem) {
  // 4096 colours filling the cube (16 levels a component) and a smooth
  // picture whose colours lie on a surface: 256 entries do better than the
  // fixed 3-3-2 palette, a little in the full cube and by far on the surface.
  TLinearBitmap cube(64, 64, TPixelFormat::BGR24), smooth(64, 64, TPixelFormat::BGR24);
  for (int i = 0; i < 4096; ++i) {
    cube.Pixels[3 * i] = static_cast<std::uint8_t>(17 * (i & 15));
    cube.Pixels[3 * i + 1] = static_cast<std::uint8_t>(17 * ((i >> 4) & 15));
    cube.Pixels[3 * i + 2] = static_cast<std::uint8_t>(17 * (i >> 8));
    const int x = i % 64, y = i / 64;
    smooth.Pixels[3 * i] = static_cast<std::uint8_t>(4 * x);
    smooth.Pixels[3 * i + 1] = static_cast<std::uint8_t>(2 * x + 2 * y);
    smooth.Pixels[3 * i + 2] = static_cast<std::uint8_t>(128 + 100 * std::sin(0.1 * y));
  }
  const struct {
    const char* Name;
    const TLinearBitmap* Image;
    double Ratio;
  } cases[] = {{"cube", &cube, 0.9}, {"smooth", &smooth, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPalette palette;
    const int count = BuildOptimizedPalette(*c.Image, 256, palette);
    EXPECT_EQ(count, 256);
    EXPECT_LT(MeanDistance(*c.Image, palette, count), c.Ratio * MeanDistance(*c.Image, FixedPalette332(), 256));
  }
}

TEST(PaletteQuantizer, ErrorDiffusionKeepsTheMeanOfFlatAreas) {
  // Gray 100 on black and white: the nearest entry alone gives black
  // everywhere; diffusion mixes the two so that the mean stays near 100.
  TLinearBitmap flat(48, 40, TPixelFormat::BGR24);
  flat.FillBytes(100);
  TPalette palette{};
  palette[1] = {255, 255, 255};
  for (TDitherMethod dither : {TDitherMethod::FloydSteinberg, TDitherMethod::Burkes, TDitherMethod::None}) {
    SCOPED_TRACE(static_cast<int>(dither));
    TLinearBitmap indexed;
    MapToPalette(flat, palette, 2, dither, indexed);
    double sum = 0;
    for (int i = 0; i < 48 * 40; ++i) sum += (*indexed.Palette)[indexed.Pixels[i]].Green;
    const double mean = sum / (48 * 40);
    if (dither == TDitherMethod::None) {
      EXPECT_EQ(mean, 0.0);
    } else {
      EXPECT_NEAR(mean, 100.0, 3.0);
    }
  }
  // The two ditherers spread the error differently.
  TLinearBitmap a, b;
  MapToPalette(flat, palette, 2, TDitherMethod::FloydSteinberg, a);
  MapToPalette(flat, palette, 2, TDitherMethod::Burkes, b);
  EXPECT_NE(std::vector<std::uint8_t>(a.Pixels.get(), a.Pixels.get() + a.DataSize),
            std::vector<std::uint8_t>(b.Pixels.get(), b.Pixels.get() + b.DataSize));
}

}  // namespace
