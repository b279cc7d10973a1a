// Bilinear resize, its shortcuts and the nearest-neighbour resize, against
// slow references written from the rules.
#include <gtest/gtest.h>

#include <cmath>

#include "BitmapResize.h"
#include "GammaTables.h"
#include "ResizeFixtures.h"

using namespace resize_test;

namespace {

// Decode and encode tables built for the same exponent, so the references and the halving test
// look up both directions of one gamma curve.
struct GammaPair {
  TGammaDecodeTable Decode;
  TGammaEncodeTable Encode;
  explicit GammaPair(double g) {
    GammaDecodeTable(Decode, g);
    GammaEncodeTable(Encode, g);
  }
};

// Bilinear interpolation straight from the rules (grid by repeated
// addition, right neighbour clamped, last row pair, one-row sources).
TLinearBitmap SlowBilinear(const TLinearBitmap& s, int w2, int h2, double gamma) {
  // The result keeps the source format, and a Palette8 result also gets the source palette,
  // because only the indices are interpolated.
  TLinearBitmap d(w2, h2, s.PixelFormat);
  if (s.PixelFormat == TPixelFormat::Palette8) *d.Palette = *s.Palette;
  // Gray16 is read as one 16-bit channel per pixel, low byte first, and never goes through the
  // gamma tables, since get returns the word before the gamma check.
  const bool words = s.PixelFormat == TPixelFormat::Gray16;
  const int ch = words ? 1 : s.PixelBytes;
  auto g = std::make_unique<GammaPair>(gamma);
  auto get = [&](int x, int y, int c) -> double {
    const std::uint8_t* p = s.ScanLine(y);
    if (words) return p[2 * x] | (p[2 * x + 1] << 8);
    const std::uint8_t v = p[x * ch + c];
    // With gamma 1.0 the byte itself is averaged; otherwise its decoded value from the table is,
    // and the sum is encoded back below.
    return gamma == 1.0 ? v : g->Decode[v];
  };
  // Both axes take their start and spacing in source pixels from BilinearGrid; for 10 → 5 that is
  // 0.5 and 2, giving samples at 0.5, 2.5, 4.5, 6.5 and 8.5.
  const TBilinearGrid gx = BilinearGrid(s.Width, w2), gy = BilinearGrid(s.Height, h2);
  double y = gy.Offset;
  for (int j = 0; j < h2; ++j, y += gy.Step) {
    int iy = static_cast<int>(std::trunc(y)), iy1;
    double fy;
    // Three row cases: a one-row source reads row 0 twice with no weight on the second; a position
    // inside the grid blends row iy and the next by its fraction; a position at or past the last
    // row uses the last pair with full weight on the bottom, so Height 5 and y = 4.0 give iy 3,
    // iy1 4, fy 1.
    if (s.Height == 1) {
      iy = iy1 = 0;
      fy = 0;
    } else if (iy < s.Height - 1) {
      fy = y - iy;
      iy1 = iy + 1;
    } else {
      iy = s.Height - 2;
      iy1 = iy + 1;
      fy = 1;
    }
    double x = gx.Offset;
    for (int k = 0; k < w2; ++k, x += gx.Step) {
      int ix = static_cast<int>(std::trunc(x));
      double fx = x - ix;
      int ix1 = ix + 1;
      // When the right neighbour would fall outside, both columns become the nearer valid one and
      // fx drops to 0: Width 7 and x = 6.3 give ix = ix1 = 6, and a one-pixel-wide source always
      // reads column 0.
      if (ix1 > s.Width - 1) {
        ix = ix1 = std::min(ix, s.Width - 1);
        fx = 0;
      }
      for (int c = 0; c < ch; ++c) {
        // The four weights sum to 1, so a constant source gives the same constant before rounding.
        const double sum = (1 - fx) * (1 - fy) * get(ix, iy, c) + fx * (1 - fy) * get(ix1, iy, c) +
                           (1 - fx) * fy * get(ix, iy1, c) + fx * fy * get(ix1, iy1, c);
        std::uint8_t* out = d.ScanLine(j);
        if (words) {
          // Gray16 rounds the sum to a whole word with lrint and stores it low byte first.
          const long v = std::lrint(sum);
          out[2 * k] = v & 0xFF;
          out[2 * k + 1] = v >> 8;
        } else {
          out[k * ch + c] = gamma == 1.0 ? RoundToByte(sum) : GammaEncode(g->Encode, sum);
        }
      }
    }
  }
  return d;
}

// Block averaging from the rules.
TLinearBitmap SlowBlocks(const TLinearBitmap& s, int w2, int h2, double gamma) {
  // limits splits 0 … n − 1 into m consecutive inclusive ranges: range k ends at the nearest
  // integer to k·(n − 1)/(m − 1) and starts one past the previous end. For n = 1000 and m = 10 the
  // step is 111, so the ranges are {0, 0}, {1, 111}, … ending at 999; with m = 1 the only range is
  // {0, 0}.
  auto limits = [](int n, int m) {
    std::vector<std::pair<int, int>> r;
    const double d = m == 1 ? 0 : double(n - 1) / (m - 1);
    double p = 0;
    int prev = -1;
    for (int k = 0; k < m; ++k, p += d) {
      const int end = static_cast<int>(std::nearbyint(p));
      r.push_back({prev + 1, end});
      prev = end;
    }
    return r;
  };
  auto g = std::make_unique<GammaPair>(gamma);
  const auto cols = limits(s.Width, w2), rows = limits(s.Height, h2);
  TLinearBitmap d(w2, h2, s.PixelFormat);
  if (s.PixelFormat == TPixelFormat::Palette8) *d.Palette = *s.Palette;
  // Every byte is treated as its own channel, so this reference only fits byte formats.
  const int ch = s.PixelBytes;
  for (int j = 0; j < h2; ++j)
    for (int k = 0; k < w2; ++k)
      for (int c = 0; c < ch; ++c) {
        long isum = 0;
        double count = 0;
        for (int y = rows[j].first; y <= rows[j].second; ++y)
          for (int x = cols[k].first; x <= cols[k].second; ++x) {
            isum += s.ScanLine(y)[x * ch + c];
            count += 1;
          }
        std::uint8_t v;
        if (gamma == 1.0) {
          // Without gamma the mean of the block's bytes is rounded with nearbyint, which under the
          // default rounding mode sends halves to the even value.
          v = static_cast<std::uint8_t>(std::nearbyint(isum / count));
        } else {
          // Column sums first, as the operation adds them.
          float fsum = 0;
          for (int x = cols[k].first; x <= cols[k].second; ++x) {
            float column = 0;
            for (int y = rows[j].first; y <= rows[j].second; ++y) column += g->Decode[s.ScanLine(y)[x * ch + c]];
            fsum += column;
          }
          // The linear-light mean is multiplied by 256 before lrint picks the encode-table entry,
          // the same scaling the halving test gets from its factor 64 over four pixels.
          v = g->Encode[std::lrint(fsum * 256.0f / static_cast<float>(count))];
        }
        d.ScanLine(j)[k * ch + c] = v;
      }
  return d;
}

}  // namespace

// Each case gives source size n, target size m and the expected first sample position and spacing;
// a single target sample sits at 0.5 with step 0, and 4 → 7 spreads samples from 0 to 3 in steps
// of 0.5.
TEST(BilinearGrid, TableCases) {
  struct Case {
    int n, m;
    double o, s;
  } cases[] = {{10, 1, 0.5, 0},     {1, 1, 0.5, 0},          {4, 7, 0, 0.5},  {5, 5, 0, 1},
               {10, 6, 0.4, 8.2 / 5}, {10, 5, 0.5, 8.0 / 4}, {100, 10, 0.5, 98.0 / 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "->" + std::to_string(c.m));
    const TBilinearGrid g = BilinearGrid(c.n, c.m);
    EXPECT_DOUBLE_EQ(g.Offset, c.o);
    EXPECT_NEAR(g.Step, c.s, 1e-12);
  }
}

// The cases mix enlarging, shrinking, one axis each way, a single pixel, single rows and columns,
// an unchanged width and a larger image; Gray16 and BGR32 appear only with gamma 1.0.
TEST(ResizeBilinear, InterpolationMatchesSlowReference) {
  struct Case {
    TPixelFormat format;
    int w, h, w2, h2;
    double gamma;
  } cases[] = {
      {TPixelFormat::Palette8, 7, 5, 11, 9, 1.0},  {TPixelFormat::Palette8, 7, 5, 11, 9, 2.2},
      {TPixelFormat::BGR24, 10, 8, 7, 6, 1.0},     {TPixelFormat::BGR24, 10, 8, 7, 6, 2.2},
      {TPixelFormat::BGR24, 9, 4, 5, 7, 2.2},      {TPixelFormat::Gray16, 6, 6, 9, 4, 1.0},
      {TPixelFormat::BGR32, 5, 7, 8, 3, 1.0},      {TPixelFormat::BGR24, 1, 1, 4, 3, 2.2},
      {TPixelFormat::Palette8, 5, 1, 9, 1, 1.0},   {TPixelFormat::Palette8, 1, 6, 1, 10, 2.2},
      {TPixelFormat::BGR24, 6, 3, 6, 2, 1.0},      {TPixelFormat::BGR24, 300, 200, 301, 150, 2.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "->" + std::to_string(c.w2) + "x" +
                 std::to_string(c.h2) + " gamma " + std::to_string(c.gamma) + " format " +
                 std::to_string(static_cast<int>(c.format)));
    TLinearBitmap image = RandomImage(c.w, c.h, c.format, 7u * c.w + c.h2);
    const TLinearBitmap expected = SlowBilinear(image, c.w2, c.h2, c.gamma);
    ExpectThreadCountIndependent(image, [&](TLinearBitmap& b) {
      ResizeBilinear(b, c.w2, c.h2, static_cast<float>(c.gamma));
    });
    // ResizeBilinear works in place: image itself becomes the w2 × h2 result compared with the
    // reference.
    ResizeBilinear(image, c.w2, c.h2, static_cast<float>(c.gamma));
    EXPECT_TRUE(SamePixels(image, expected, true));
  }
}

// Halving 101 to 50 makes each output pixel the mean of the 2 × 2 block at twice its coordinates,
// so source row and column 100 never contribute. Without gamma the mean is rounded half up by
// adding 2 before the shift; with gamma the four decoded values are summed and scaled by 64.
TEST(ResizeBilinear, HalvingAveragesBlocksAndDropsTheOddEdge) {
  for (double gamma : {1.0, 2.2}) {
    SCOPED_TRACE(gamma);
    TLinearBitmap image = RandomImage(101, 101, TPixelFormat::Palette8, 3);
    const TLinearBitmap source(image);
    ResizeBilinear(image, 50, 50, static_cast<float>(gamma));
    ASSERT_EQ(image.Width, 50);
    GammaPair g(gamma);
    for (int b = 0; b < 50; ++b)
      for (int i = 0; i < 50; ++i) {
        const int p[4] = {source.ScanLine(2 * b)[2 * i], source.ScanLine(2 * b)[2 * i + 1],
                          source.ScanLine(2 * b + 1)[2 * i], source.ScanLine(2 * b + 1)[2 * i + 1]};
        const int expected =
            gamma == 1.0 ? (p[0] + p[1] + p[2] + p[3] + 2) >> 2
                         : g.Encode[std::lrint((g.Decode[p[0]] + g.Decode[p[1]] + g.Decode[p[2]] + g.Decode[p[3]]) * 64.0f)];
        ASSERT_EQ(image.ScanLine(b)[i], expected) << i << "," << b;
      }
  }
  TLinearBitmap color = RandomImage(9, 7, TPixelFormat::BGR24, 4);
  ExpectThreadCountIndependent(color, [](TLinearBitmap& b) { ResizeBilinear(b, 4, 3, 2.2f); });
}

// Doubling 101 to 202 puts source pixel (a, i) at output (2a + 1, 2i + 1), with rounded two- and
// four-pixel means between; output rows 0 and 201 repeat their neighbours, and columns 0 and 201
// copy the edge columns.
TEST(ResizeBilinear, DoublingUsesMidpointMeans) {
  TLinearBitmap image = RandomImage(101, 101, TPixelFormat::Palette8, 5);
  const TLinearBitmap s(image);
  ResizeBilinear(image, 202, 202, 1.0f);
  ASSERT_EQ(image.Width, 202);
  auto d = [&](int row, int col) { return int(image.ScanLine(row)[col]); };
  auto src = [&](int row, int col) { return int(s.ScanLine(row)[col]); };
  for (int a = 0; a < 100; a += 7)
    for (int i = 0; i < 100; i += 9) {
      EXPECT_EQ(d(2 * a + 1, 2 * i + 1), src(a, i));
      EXPECT_EQ(d(2 * a + 1, 2 * i + 2), (src(a, i) + src(a, i + 1) + 1) >> 1);
      EXPECT_EQ(d(2 * a + 2, 2 * i + 1), (src(a, i) + src(a + 1, i) + 1) >> 1);
      EXPECT_EQ(d(2 * a + 2, 2 * i + 2), (src(a, i) + src(a, i + 1) + src(a + 1, i) + src(a + 1, i + 1) + 2) >> 2);
    }
  EXPECT_EQ(d(5, 0), src(2, 0));
  EXPECT_EQ(d(5, 201), src(2, 100));
  EXPECT_EQ(d(6, 201), (src(2, 100) + src(3, 100) + 1) >> 1);
  EXPECT_EQ(std::memcmp(image.ScanLine(0), image.ScanLine(1), 202), 0);
  EXPECT_EQ(std::memcmp(image.ScanLine(201), image.ScanLine(200), 202), 0);
  // Gamma: the two-value mean is the pair table's entry.
  TLinearBitmap two = RandomImage(3, 2, TPixelFormat::BGR24, 6);
  const TLinearBitmap t(two);
  ResizeBilinear(two, 6, 4, 2.2f);
  TGammaDecodeTable dec;
  GammaDecodeTable(dec, 2.2);
  auto pair = std::make_unique<TGammaPairTable>();
  GammaPairTable(*pair, dec, 2.2);
  EXPECT_EQ(two.ScanLine(1)[2 * 3 + 1], (*pair)[t.ScanLine(0)[1] * 256 + t.ScanLine(0)[3 + 1]]);
  ExpectThreadCountIndependent(RandomImage(40, 30, TPixelFormat::BGR24, 9),
                               [](TLinearBitmap& b) { ResizeBilinear(b, 80, 60, 2.2f); });
}

TEST(ResizeBilinear, StrongShrinkAveragesBlocks) {
  // A 1000-pixel row to 10 samples: sample 0 is pixel 0 alone, sample 9
  // ends at pixel 999.
  TLinearBitmap row = RandomImage(1000, 1, TPixelFormat::Palette8, 11);
  const TLinearBitmap source(row);
  ResizeBilinear(row, 10, 1, 1.0f);
  EXPECT_EQ(row.ScanLine(0)[0], source.ScanLine(0)[0]);
  EXPECT_TRUE(SamePixels(row, SlowBlocks(source, 10, 1, 1.0), true));
  struct Case {
    TPixelFormat format;
    int w, h, w2, h2;
    double gamma;
  } cases[] = {{TPixelFormat::BGR24, 100, 80, 30, 50, 2.2},
               {TPixelFormat::BGR24, 100, 80, 30, 50, 1.0},
               {TPixelFormat::Palette8, 64, 64, 5, 64, 2.2},
               {TPixelFormat::BGR24, 37, 91, 3, 1, 2.2},
               {TPixelFormat::BGR24, 4000, 30, 1600, 12, 2.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "->" + std::to_string(c.w2) + "x" +
                 std::to_string(c.h2));
    TLinearBitmap image = RandomImage(c.w, c.h, c.format, c.w + c.h);
    const TLinearBitmap expected = SlowBlocks(image, c.w2, c.h2, c.gamma);
    ExpectThreadCountIndependent(image, [&](TLinearBitmap& b) {
      ResizeBilinear(b, c.w2, c.h2, static_cast<float>(c.gamma));
    });
    ResizeBilinear(image, c.w2, c.h2, static_cast<float>(c.gamma));
    EXPECT_TRUE(SamePixels(image, expected, true));
  }
}

TEST(ResizeBilinear, SingleColourSurvives) {
  const std::pair<int, int> targets[] = {{50, 40}, {200, 160}, {30, 20}, {77, 61}, {150, 100}, {10, 150}};
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    for (auto [w2, h2] : targets) {
      SCOPED_TRACE(std::to_string(w2) + "x" + std::to_string(h2));
      TLinearBitmap image = SolidImage(100, 80, format, 173);
      ResizeBilinear(image, w2, h2, 1.0f);
      EXPECT_TRUE(SamePixels(image, SolidImage(w2, h2, format, 173), true));
    }
  }
  // In linear light the darkest level falls below the table's resolution.
  TLinearBitmap dark = SolidImage(100, 80, TPixelFormat::BGR24, 1);
  ResizeBilinear(dark, 30, 20, 2.2f);
  EXPECT_EQ(dark.ScanLine(5)[7], 0);
  TLinearBitmap mid = SolidImage(100, 80, TPixelFormat::BGR24, 128);
  ResizeBilinear(mid, 77, 61, 2.2f);
  EXPECT_TRUE(SamePixels(mid, SolidImage(77, 61, TPixelFormat::BGR24, 128), true));
}

TEST(ResizeBilinear, FormatsSizesAndErrors) {
  TLinearBitmap image = RandomImage(8, 6, TPixelFormat::BGR24, 1);
  const TLinearBitmap before(image);
  ResizeBilinear(image, 8, 6, 2.2f);
  EXPECT_TRUE(SamePixels(image, before, true));
  for (auto [w, h] : {std::pair{0, 5}, {5, -1}}) {
    try {
      ResizeBilinear(image, w, h, 2.2f);
      ADD_FAILURE() << "no error";
    } catch (const ELinearBitmap& e) {
      EXPECT_STREQ(e.what(), "Invalid image size");
    }
  }
  // Above the bitmap limit: the documented error, the image untouched.
  try {
    // 65536 × 65536 is refused with the documented message, and the check after the catch shows
    // the image survives the failure.
    ResizeBilinear(image, 65536, 65536, 2.2f);
    ADD_FAILURE() << "no error";
  } catch (const ELinearBitmap& e) {
    EXPECT_STREQ(e.what(), "Out of memory");
  }
  EXPECT_TRUE(SamePixels(image, before, true));
  // Gray16 and BGR32 only without gamma.
  for (TPixelFormat format : {TPixelFormat::Gray16, TPixelFormat::BGR32}) {
    TLinearBitmap b = RandomImage(9, 9, format, 2);
    try {
      ResizeBilinear(b, 5, 7, 2.2f);
      ADD_FAILURE() << "no error";
    } catch (const ELinearBitmap& e) {
      EXPECT_STREQ(e.what(), "Unsupported pixel format");
    }
    ResizeBilinear(b, 5, 7, 1.0f);
    EXPECT_EQ(b.Width, 5);
    EXPECT_EQ(b.PixelFormat, format);
  }
  // 1 × 1 up and down.
  TLinearBitmap dot = SolidImage(1, 1, TPixelFormat::BGR24, 77);
  // A 65536-pixel row is accepted on its own; offset 65535 × 3 is the first byte of the last pixel
  // of row 2.
  ResizeBilinear(dot, 65536, 3, 2.2f);
  EXPECT_EQ(dot.ScanLine(2)[65535 * 3], 77);
  ResizeBilinear(dot, 1, 1, 2.2f);
  EXPECT_EQ(dot.Width, 1);
}

// The palette runs from blue to red rather than through greys, so the bilinear call must give the
// same pixels as ResizeNearest.
TEST(ResizeBilinear, ColourPaletteImagesGoNearestNeighbour) {
  TLinearBitmap image = RandomImage(10, 10, TPixelFormat::Palette8, 8);
  for (int i = 0; i < 256; ++i) (*image.Palette)[i] = {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)};
  TLinearBitmap nearest(image);
  ResizeNearest(nearest, 7, 13);
  ResizeBilinear(image, 7, 13, 2.2f);
  EXPECT_TRUE(SamePixels(image, nearest, true));
}

// With a destination passed, the result goes to out; positions advance by 5/8 across and 4/3 down
// and are truncated, so output column 3 (x = 1.875) reads source column 1 and output row 2 (y ≈
// 2.67) reads row 2.
TEST(ResizeNearest, PicksTruncatedPositions) {
  TLinearBitmap image = RandomImage(5, 4, TPixelFormat::BGR24, 12);
  const TLinearBitmap s(image);
  TLinearBitmap out;
  ResizeNearest(image, 8, 3, &out);
  EXPECT_TRUE(SamePixels(image, s, true));  // separate destination: source untouched
  const double cs = 5.0 / 8, rs = 4.0 / 3;
  double y = 0;
  for (int j = 0; j < 3; ++j, y += rs) {
    double x = 0;
    for (int k = 0; k < 8; ++k, x += cs)
      EXPECT_EQ(std::memcmp(out.ScanLine(j) + 3 * k, s.ScanLine(int(y)) + 3 * int(x), 3), 0);
  }
  TLinearBitmap words = RandomImage(6, 6, TPixelFormat::Gray16, 13);
  ResizeNearest(words, 3, 12);
  EXPECT_EQ(words.PixelFormat, TPixelFormat::Gray16);
  EXPECT_EQ(words.Height, 12);
}
