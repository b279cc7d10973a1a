// The tone operations: the histogram measurement and its clip points, the
// stretch, gamma and equalisation tables, the fitted gamma, the three
// automatic correction modes, inversion of pixels and palettes, colour-map
// files and the table application on every pixel format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "BitmapConversion.h"
#include "ResizeFixtures.h"
#include "TestKit.h"
#include "ToneCorrection.h"

using namespace resize_test;

namespace {

THistogram MakeHistogram(std::initializer_list<std::pair<int, std::int64_t>> counts) {
  THistogram h;
  for (auto [v, n] : counts) h.Counts[v] += n, h.Total += n;
  return h;
}

// A BGR24 (or Palette8) image whose bytes run through values low..high
// evenly, each value equally often.
TLinearBitmap Ramp(int w, int h, TPixelFormat format, int low, int high) {
  TLinearBitmap b(w, h, format);
  const int n = w * b.PixelBytes;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < n; ++i) b.ScanLine(y)[i] = static_cast<std::uint8_t>(low + (y * n + i) % (high - low + 1));
  if (format == TPixelFormat::Palette8) *b.Palette = GrayPalette;
  return b;
}

int MinOf(const TLinearBitmap& b, int offset, int step) {
  int m = 255;
  for (int y = 0; y < b.Height; ++y)
    for (int x = offset; x < b.Width * b.PixelBytes; x += step) m = std::min<int>(m, b.ScanLine(y)[x]);
  return m;
}
int MaxOf(const TLinearBitmap& b, int offset, int step) {
  int m = 0;
  for (int y = 0; y < b.Height; ++y)
    for (int x = offset; x < b.Width * b.PixelBytes; x += step) m = std::max<int>(m, b.ScanLine(y)[x]);
  return m;
}

}  // namespace

TEST(ToneTables, ClipPointsSkipTheRarestHundredthOfAPercent) {
  struct {
    const char* name;
    THistogram h;
    int low, high;
  } cases[] = {
      {"empty", {}, 0, 255},
      // 20000 samples: threshold 2, so 2 outliers at each end are clipped.
      {"two outliers each end", MakeHistogram({{0, 2}, {3, 19990}, {240, 6}, {250, 2}}), 3, 240},
      // After clipping the two at 0 and 250 only 3 is left: the walk from
      // the top reaches it and hi stays 255.
      {"one value between outliers", MakeHistogram({{0, 2}, {3, 19996}, {250, 2}}), 3, 255},
      {"three at the low end count", MakeHistogram({{0, 3}, {100, 19994}, {255, 3}}), 0, 255},
      {"spread 50..200", MakeHistogram({{50, 5000}, {120, 5000}, {200, 5000}}), 50, 200},
      // The walk down reaches lo: hi stays 255.
      {"uniform 77", MakeHistogram({{77, 500}}), 77, 255},
      {"uniform 0", MakeHistogram({{0, 500}}), 0, 255},
      {"uniform 255", MakeHistogram({{255, 500}}), 0, 255},
      // Under 10000 samples the threshold is 0: the first non-empty values.
      {"small image", MakeHistogram({{10, 1}, {20, 1}}), 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TClipPoints clip = ClipPoints(c.h);
    EXPECT_EQ(clip.Low, c.low);
    EXPECT_EQ(clip.High, c.high);
  }
}

TEST(ToneTables, StretchGammaAndRemap) {
  const TLut s = StretchLUT(50, 200);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[49], 0);
  EXPECT_EQ(s[50], 0);
  EXPECT_EQ(s[125], 128);  // 127.5 rounds to even
  EXPECT_EQ(s[126], 129);  // 129.2
  EXPECT_EQ(s[200], 255);
  EXPECT_EQ(s[201], 255);
  const TLut identity = StretchLUT(0, 255);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);

  const TLut g1 = GammaLUT(1), g2 = GammaLUT(2), half = GammaLUT(0.5);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(g1[i], i);
  EXPECT_EQ(g2[64], 128);    // 255 · √(64/255) = 127.75
  EXPECT_EQ(half[128], 64);  // 255 · (128/255)² = 64.25
  EXPECT_EQ(g2[0], 0);
  EXPECT_EQ(g2[255], 255);

  const THistogram h = MakeHistogram({{10, 4}, {11, 5}, {200, 1}});
  const THistogram r = RemapHistogram(h, StretchLUT(11, 200));
  EXPECT_EQ(r.Counts[0], 9);
  EXPECT_EQ(r.Counts[255], 1);
  EXPECT_EQ(r.Total, 10);
}

TEST(ToneTables, EqualizationAndFittedGamma) {
  THistogram flat;
  for (int v = 0; v < 256; ++v) flat.Counts[v] = 100;
  flat.Total = 25600;
  const TLut e = EqualizeLUT(flat);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[255], 255);
  for (int i = 0; i < 256; ++i) ASSERT_NEAR(e[i], i, 2) << i;
  // γ = 0.6 + k · 1.9 / 511 near 1.
  EXPECT_NEAR(FitGamma(flat), 1.0, 0.02);

  THistogram empty;
  const TLut id = EqualizeLUT(empty);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(id[i], i);

  THistogram dark, bright;
  for (int v = 0; v < 64; ++v) dark.Counts[v] = 10, bright.Counts[255 - v] = 10;
  dark.Total = bright.Total = 640;
  EXPECT_GT(FitGamma(dark), 1.8);  // brightens
  EXPECT_LT(FitGamma(bright), 0.8);

  // All black: d would be 255 and is replaced by 127; no entry wraps.
  const THistogram black = MakeHistogram({{0, 1000}});
  const TLut eb = EqualizeLUT(black);
  for (int i = 1; i < 256; ++i) ASSERT_EQ(eb[i], 255);
  // d rounded up past the cumulative share: entries stay at 0 instead of
  // going below it.
  const THistogram mostlyBlack = MakeHistogram({{0, 9945}, {1, 1}, {255, 54}});
  const TLut em = EqualizeLUT(mostlyBlack);
  EXPECT_EQ(em[1], 0);
  const double g = FitGamma(black);
  EXPECT_GE(g, 0.6);
  EXPECT_LE(g, 2.5);
}

TEST(AutoLevels, DocumentedResults) {
  // Spans 0..255 with plenty at each end: unchanged.
  const TLinearBitmap full = Ramp(64, 32, TPixelFormat::BGR24, 0, 255);
  TLinearBitmap image(full);
  AutoLevels(image);
  EXPECT_TRUE(SamePixels(image, full));

  // 50..200: 50 becomes 0, 200 becomes 255, the rest linear.
  TLinearBitmap narrow = Ramp(151, 20, TPixelFormat::BGR24, 50, 200);
  TLinearBitmap expected(narrow);
  ApplyLUT(StretchLUT(50, 200), expected);
  AutoLevels(narrow);
  EXPECT_TRUE(SamePixels(narrow, expected));
  EXPECT_EQ(MinOf(narrow, 0, 1), 0);
  EXPECT_EQ(MaxOf(narrow, 0, 1), 255);

  for (int v : {0, 1, 128, 254, 255}) {
    SCOPED_TRACE(v);
    TLinearBitmap solid = SolidImage(9, 7, TPixelFormat::BGR24, static_cast<std::uint8_t>(v));
    AutoLevels(solid);
    EXPECT_TRUE(SamePixels(solid, SolidImage(9, 7, TPixelFormat::BGR24, v == 255 ? 255 : 0)));
  }
  TLinearBitmap one = SolidImage(1, 1, TPixelFormat::Palette8, 90), empty;
  AutoLevels(one);
  EXPECT_EQ(one.ScanLine(0)[0], 0);
  AutoLevels(empty);  // nothing to do
}

TEST(AutoCorrect, RgbModeStretchesEachChannelOnItsOwn) {
  // A cast: red squeezed into 100..255, green and blue full range.
  TLinearBitmap image(256, 40, TPixelFormat::BGR24);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* p = image.PixelAddress(x, y);
      p[0] = p[1] = static_cast<std::uint8_t>(x);
      p[2] = static_cast<std::uint8_t>(100 + x * 155 / 255);
    }
  AutoCorrect(image, TAutoCorrectMode::RGB);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(MinOf(image, c, 3), 0);
    EXPECT_EQ(MaxOf(image, c, 3), 255);
  }
  // The cast is gone: the middle column is near gray.
  const std::uint8_t* mid = image.PixelAddress(128, 20);
  EXPECT_LE(std::abs(mid[2] - mid[1]), 3);
}

TEST(AutoCorrect, ModesAgreeWithTheirDocumentedPieces) {
  const TLinearBitmap source = RandomImage(61, 47, TPixelFormat::BGR24, 5, 30, 180);

  // Luminance: the gray procedure on the Y byte plane, then the merge.
  TLinearBitmap y, cb, cr, reference;
  SplitToBytePlanes(source, RGBToYCbCrMatrix, y, cb, cr);
  *y.Palette = GrayPalette;
  AutoCorrect(y, TAutoCorrectMode::Luminance);
  MergeBytePlanes(y, cb, cr, YCbCrToRGBMatrix(), reference);
  TLinearBitmap luminance(source);
  AutoCorrect(luminance, TAutoCorrectMode::Luminance);
  EXPECT_TRUE(SamePixels(luminance, reference));

  // The gray procedure: stretch, then the gamma fitted on the stretched
  // histogram.
  TLinearBitmap gray = RandomImage(40, 30, TPixelFormat::Palette8, 9, 20, 90);
  const THistogram h = ByteHistogram(gray);
  const TClipPoints clip = ClipPoints(h);
  const TLut stretch = StretchLUT(clip.Low, clip.High);
  const TLut gamma = GammaLUT(FitGamma(RemapHistogram(h, stretch)));
  TLinearBitmap expected(gray);
  for (int yy = 0; yy < 30; ++yy)
    for (int x = 0; x < 40; ++x) expected.ScanLine(yy)[x] = gamma[stretch[gray.ScanLine(yy)[x]]];
  for (TAutoCorrectMode mode : {TAutoCorrectMode::Saturation, TAutoCorrectMode::RGB, TAutoCorrectMode::Luminance}) {
    TLinearBitmap g(gray);
    AutoCorrect(g, mode);
    EXPECT_TRUE(SamePixels(g, expected, true));
  }

  // Saturation mode on a gray BGR24 image: the gray procedure on each byte
  // (the saturation leaves gray pixels gray).
  TLinearBitmap grayColour(40, 30, TPixelFormat::BGR24);
  for (int yy = 0; yy < 30; ++yy)
    for (int x = 0; x < 40; ++x) std::memset(grayColour.PixelAddress(x, yy), gray.ScanLine(yy)[x], 3);
  AutoCorrect(grayColour, TAutoCorrectMode::Saturation);
  for (int yy = 0; yy < 30; ++yy)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(grayColour.PixelAddress(x, yy)[c], expected.ScanLine(yy)[x]);

  // Saturation mode on colours: the pooled stretch, one fitted gamma and
  // the saturation γ^(0.5/γ) (a dark image: γ > 1, more saturated).
  TLinearBitmap dark = RandomImage(31, 19, TPixelFormat::BGR24, 12, 5, 70);
  TLut square;  // most samples dark
  for (int i = 0; i < 256; ++i) square[i] = static_cast<std::uint8_t>(std::min(255, i * i / 70));
  ApplyLUT(square, dark);
  TLinearBitmap viaPieces(dark);
  const THistogram pooled = ByteHistogram(dark);
  const TClipPoints pc = ClipPoints(pooled);
  const TLut ps = StretchLUT(pc.Low, pc.High);
  ApplyLUT(ps, viaPieces);
  const double pg = FitGamma(RemapHistogram(pooled, ps));
  EXPECT_GT(pg, 1.0);
  ColorGammaSaturation(viaPieces, pg, pg, pg, pg >= 1 ? std::pow(pg, 0.5 / pg) : 1);
  TLinearBitmap saturation(dark);
  AutoCorrect(saturation, TAutoCorrectMode::Saturation);
  EXPECT_TRUE(SamePixels(saturation, viaPieces));

  // RGB mode: each channel stretched on its own, then the three gammas and
  // the saturation m^(1/m) of their mean.
  TLinearBitmap rgbPieces(dark);
  double gammas[3];
  for (int c = 0; c < 3; ++c) {
    const THistogram hc = ByteHistogram(rgbPieces, c);
    const TClipPoints cc = ClipPoints(hc);
    const TLut sc = StretchLUT(cc.Low, cc.High);
    ApplyLUT(sc, rgbPieces, c);
    gammas[c] = FitGamma(ByteHistogram(rgbPieces, c));
  }
  const double m = (gammas[0] + gammas[1] + gammas[2]) / 3;
  ColorGammaSaturation(rgbPieces, gammas[0], gammas[1], gammas[2], m >= 1 ? std::pow(m, 1 / m) : 1);
  TLinearBitmap rgb(dark);
  AutoCorrect(rgb, TAutoCorrectMode::RGB);
  EXPECT_TRUE(SamePixels(rgb, rgbPieces));
}

// BGR32 takes the BGR24 results on its colour bytes and keeps the fourth;
// Gray16 takes the gray procedure of its levels.
TEST(AutoCorrect, WiderFormats) {
  const TLinearBitmap colour = RandomImage(33, 21, TPixelFormat::BGR24, 2, 40, 160);
  TLinearBitmap wide(colour);
  wide.ChangePixelFormat(TPixelFormat::BGR32);
  for (int y = 0; y < wide.Height; ++y)
    for (int x = 0; x < wide.Width; ++x) wide.PixelAddress(x, y)[3] = static_cast<std::uint8_t>(x + y);
  const std::function<void(TLinearBitmap&)> ops[] = {
      [](TLinearBitmap& b) { AutoLevels(b); },
      [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Saturation); },
      [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::RGB); },
      [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Luminance); },
  };
  int n = 0;
  for (const auto& op : ops) {
    SCOPED_TRACE(n++);
    TLinearBitmap a(colour), b(wide);
    op(a);
    op(b);
    for (int y = 0; y < a.Height; ++y)
      for (int x = 0; x < a.Width; ++x) {
        ASSERT_EQ(std::memcmp(a.PixelAddress(x, y), b.PixelAddress(x, y), 3), 0);
        ASSERT_EQ(b.PixelAddress(x, y)[3], static_cast<std::uint8_t>(x + y));
      }
  }

  // Gray16 levels 50 · 257..200 · 257 (8-bit levels 50..200): stretched to the
  // full 16-bit range.
  TLinearBitmap g16(151, 1, TPixelFormat::Gray16);
  for (int x = 0; x < 151; ++x) g16.ScanLine(0)[2 * x] = g16.ScanLine(0)[2 * x + 1] = static_cast<std::uint8_t>(50 + x);
  AutoLevels(g16);
  auto word = [&](int x) { return g16.ScanLine(0)[2 * x] | (g16.ScanLine(0)[2 * x + 1] << 8); };
  EXPECT_EQ(word(0), 0);
  EXPECT_EQ(word(150), 65535);
  for (int x = 1; x < 151; ++x) ASSERT_GT(word(x), word(x - 1));
}

TEST(Invert, TwiceIsIdentityAndTheGammaTable) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::Gray16, TPixelFormat::BGR24, TPixelFormat::BGR32}) {
    SCOPED_TRACE(static_cast<int>(format));
    const TLinearBitmap source = RandomImage(23, 17, format, 4);
    TLinearBitmap image(source);
    InvertPixels(image, 1.0f);
    EXPECT_EQ(image.ScanLine(3)[5], 255 - source.ScanLine(3)[5]);
    InvertPixels(image, 1.0f);
    EXPECT_TRUE(SamePixels(image, source, true));
  }
  const TLut lut = InvertLUT(2.2f);
  EXPECT_EQ(lut[128], 228);
  EXPECT_EQ(lut[0], 255);
  EXPECT_EQ(lut[255], 0);
  for (int i = 1; i < 256; ++i) ASSERT_LE(lut[i], lut[i - 1]);
  TLinearBitmap image = SolidImage(5, 3, TPixelFormat::BGR24, 128);
  InvertPixels(image, 2.2f);
  EXPECT_TRUE(SamePixels(image, SolidImage(5, 3, TPixelFormat::BGR24, 228)));
  // Gamma 0 or below has no linear light: the plain complement.
  EXPECT_EQ(InvertLUT(0.0f)[10], 245);
  EXPECT_EQ(InvertLUT(-3.0f)[10], 245);

  // A colour palette: only the palette changes.
  TLinearBitmap pal = RandomImage(8, 8, TPixelFormat::Palette8, 3);
  for (int i = 0; i < 256; ++i) (*pal.Palette)[i] = {static_cast<std::uint8_t>(i), 0, 128};
  const TLinearBitmap before(pal);
  InvertPalette(pal, 2.2f);
  EXPECT_TRUE(SamePixels(pal, before));
  EXPECT_EQ((*pal.Palette)[7].Green, 255);
  EXPECT_EQ((*pal.Palette)[7].Red, 228);
}

TEST(ApplyLUT, EveryFormatAndOneChannel) {
  TLut identity, map;
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i), map[i] = static_cast<std::uint8_t>(i / 2 + 7);
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::Gray16, TPixelFormat::BGR24, TPixelFormat::BGR32}) {
    SCOPED_TRACE(static_cast<int>(format));
    const TLinearBitmap source = RandomImage(13, 11, format, 8);
    TLinearBitmap image(source);
    ApplyLUT(identity, image);
    EXPECT_TRUE(SamePixels(image, source, true));
    ApplyLUT(map, image);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 13; ++x) {
        if (format == TPixelFormat::Gray16) {
          // 16-bit values follow the table between its entries.
          const int v = source.ScanLine(y)[2 * x] | (source.ScanLine(y)[2 * x + 1] << 8);
          const int out = image.ScanLine(y)[2 * x] | (image.ScanLine(y)[2 * x + 1] << 8);
          const double level = v / 257.0;
          const int i = static_cast<int>(level);
          const double a = map[i], b = map[std::min(i + 1, 255)];
          ASSERT_NEAR(out, 257 * (a + (b - a) * (level - i)), 0.5);
        } else {
          for (int c = 0; c < source.PixelBytes; ++c)
            ASSERT_EQ(image.PixelAddress(x, y)[c], map[source.ScanLine(y)[x * source.PixelBytes + c]]);
        }
      }
  }
  TLinearBitmap g16(3, 1, TPixelFormat::Gray16);
  const std::uint8_t words[6] = {0x00, 0x00, 0x01, 0x01, 0xFF, 0xFF};  // 0, 257, 65535
  std::memcpy(g16.ScanLine(0), words, 6);
  ApplyLUT(map, g16);
  EXPECT_EQ(g16.ScanLine(0)[0] | (g16.ScanLine(0)[1] << 8), 257 * 7);
  EXPECT_EQ(g16.ScanLine(0)[2] | (g16.ScanLine(0)[3] << 8), 257 * 7);
  EXPECT_EQ(g16.ScanLine(0)[4] | (g16.ScanLine(0)[5] << 8), 257 * 134);

  const TLinearBitmap colour = RandomImage(9, 4, TPixelFormat::BGR24, 1);
  TLinearBitmap red(colour);
  ApplyLUT(map, red, 2);
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(red.PixelAddress(x, 2)[2], map[colour.ScanLine(2)[3 * x + 2]]);
    EXPECT_EQ(red.PixelAddress(x, 2)[1], colour.ScanLine(2)[3 * x + 1]);
  }
  TLinearBitmap gray = RandomImage(4, 4, TPixelFormat::Palette8, 1);
  ExpectThrowsWithMessage([&] { ApplyLUT(map, gray, 0); }, "Unsupported pixel format");
}

TEST(LoadColorMap, FileStreamErrorsAndExtraBytes) {
  TScratchDir dir;
  std::string bytes(300, '\0');
  for (int i = 0; i < 300; ++i) bytes[i] = static_cast<char>(255 - i % 256);
  const std::string longer = dir.MakeFile("long.map", bytes);
  const TLut lut = LoadColorMap(longer);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], 255 - i);
  const std::string shorter = dir.MakeFile("short.map", bytes.substr(0, 255));
  ExpectThrowsWithMessage([&] { LoadColorMap(shorter); }, "Read less than expected");
  ExpectThrowsWithMessage([&] { LoadColorMap(dir.File("none.map")); },
                          "Error opening \"" + dir.File("none.map") + "\" - No such file or directory");
  ExpectThrowsWithMessage([&] { LoadColorMap(dir.Path()); },
                          "Error opening \"" + dir.Path() + "\" - Is a directory");
}

// Over 2 MiB the passes run in bands on several threads: the same bytes.
TEST(ToneEntries, SameBytesWithOneThreadAndWithSeveral) {
  const std::function<void(TLinearBitmap&)> ops[] = {
      [](TLinearBitmap& b) { AutoLevels(b); },
      [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Saturation); },
      [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::RGB); },
      [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Luminance); },
      [](TLinearBitmap& b) { InvertPixels(b, 2.2f); },
  };
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    const TLinearBitmap image = RandomImage(1100, format == TPixelFormat::BGR24 ? 700 : 2000, format, 6, 20, 230);
    int n = 0;
    for (const auto& op : ops) {
      SCOPED_TRACE(std::to_string(n++) + " format " + std::to_string(static_cast<int>(format)));
      ExpectThreadCountIndependent(image, op);
    }
  }
}
