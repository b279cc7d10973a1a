// Lens correction: the identity at zero, a known barrel distortion undone on
// a synthetic pattern, per-channel coefficients, the table rules at the
// borders, and coefficients and centres at the ends of their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LensCorrection.h"
#include "ResizeFixtures.h"
#include "TestKit.h"

using namespace resize_test;

namespace {

std::uint8_t At(const TLinearBitmap& b, int x, int y, int c = 0) { return b.ScanLine(y)[x * b.PixelBytes + c]; }

// A smooth pattern that bilinear sampling follows closely.
double Pattern(double x, double y) { return 128 + 90 * std::sin(x / 4.0) * std::cos(y / 5.0); }

// The pattern seen through the distortion that the correction with k about
// the centre undoes: pixel p of the result shows the pattern at the point q
// whose corrected source position is p (found by bisection along the ray).
TLinearBitmap DistortedPattern(int w, int h, double k) {
  const TLensCorrectionTransform t(w, h, k, w / 2.0, h / 2.0);
  TLinearBitmap b(w, h, TPixelFormat::Palette8);
  *b.Palette = GrayPalette;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0, rho = std::hypot(dx, dy);
      double qx = x, qy = y;
      if (rho > 0) {
        double lo = 0, hi = 2;  // q = centre + f · (p − centre)
        for (int i = 0; i < 60; ++i) {
          const double f = (lo + hi) / 2;
          const TTransformPoint s = t.Inverse({w / 2.0 + f * dx, h / 2.0 + f * dy});
          (std::hypot(s.X - w / 2.0, s.Y - h / 2.0) < rho ? lo : hi) = f;
        }
        qx = w / 2.0 + lo * dx, qy = h / 2.0 + lo * dy;
      }
      b.ScanLine(y)[x] = static_cast<std::uint8_t>(std::lrint(Pattern(qx, qy)));
    }
  return b;
}

double MeanError(const TLinearBitmap& b, int margin) {
  double sum = 0;
  int n = 0;
  for (int y = margin; y < b.Height - margin; ++y)
    for (int x = margin; x < b.Width - margin; ++x, ++n) sum += std::fabs(At(b, x, y) - Pattern(x, y));
  return sum / n;
}

}  // namespace

TEST(CorrectLens, ZeroCoefficientsAreTheIdentity) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    const TLinearBitmap source = RandomImage(37, 23, format, 6);
    TLinearBitmap image(source);
    CorrectLens(image, 0, 0, 0, 18.5f, 11.5f);
    EXPECT_TRUE(SamePixels(image, source, true));
  }
}

// A negative coefficient takes each pixel's source nearer the centre: it
// undoes barrel distortion, where the picture is squeezed toward the edges.
TEST(CorrectLens, UndoesAKnownBarrelDistortion) {
  const int w = 160, h = 120;
  const double k = -0.4;
  TLinearBitmap image = DistortedPattern(w, h, k);
  const double before = MeanError(image, 4);
  CorrectLens(image, static_cast<float>(k), static_cast<float>(k), static_cast<float>(k), w / 2.0f, h / 2.0f);
  const double after = MeanError(image, 4);
  EXPECT_GT(before, 8.0);
  EXPECT_LT(after, 3.0);
}

TEST(CorrectLens, ChannelsMoveApartAtTheBorderButNotAtTheCentre) {
  TLinearBitmap image = RandomImage(61, 41, TPixelFormat::BGR24, 2);
  // Equal bytes in the three channels, so displacements show as differences.
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 61; ++x) {
      std::uint8_t* p = image.PixelAddress(x, y);
      p[1] = p[2] = p[0];
    }
  const TLinearBitmap source(image);
  CorrectLens(image, 2.0f, 0.0f, -2.0f, 30, 20);
  // Green is untouched, the centre pixel never moves.
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 61; ++x) ASSERT_EQ(At(image, x, y, 1), At(source, x, y, 1));
  EXPECT_EQ(At(image, 30, 20, 2), At(source, 30, 20, 2));
  EXPECT_EQ(At(image, 30, 20, 0), At(source, 30, 20, 0));
  int differ = 0;
  for (int x = 0; x < 61; ++x) differ += At(image, x, 0, 2) != At(image, x, 0, 0);
  EXPECT_GT(differ, 30);

  // Equal coefficients share one table: every channel moves alike.
  TLinearBitmap shared(source), gray(source);
  CorrectLens(shared, 1.5f, 1.5f, 1.5f, 30, 20);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 61; ++x) {
      ASSERT_EQ(At(shared, x, y, 0), At(shared, x, y, 1));
      ASSERT_EQ(At(shared, x, y, 0), At(shared, x, y, 2));
    }
}

TEST(CorrectLens, TableRulesAtTheBorders) {
  // A point mapped beyond the right and lower borders reads the last pixel
  // with full weight; before the left border the first pixel.
  struct TShift : TBitmapTransformLookup {
    double dx;
    explicit TShift(double d) : TBitmapTransformLookup(4, 3, 4, 3), dx(d) {}
    TTransformPoint Inverse(TTransformPoint p) const override { return {p.X + dx, p.Y + dx}; }
  };
  TShift right(10);
  BuildLookup(right);
  ASSERT_EQ(right.Table.size(), 12u);
  EXPECT_EQ(right.Table[0].Base, 2 + 1 * 4);
  EXPECT_EQ(right.Table[0].FX, 256);
  EXPECT_EQ(right.Table[0].FY, 256);
  TShift left(-0.25);
  BuildLookup(left);
  EXPECT_EQ(left.Table[0].Base, 0);
  EXPECT_EQ(left.Table[0].FX, 0);
  EXPECT_EQ(left.Table[5].Base, 0);  // (1, 1) reads (0.75, 0.75)
  EXPECT_EQ(left.Table[5].FX, 192);
  TShift notANumber(std::nan(""));
  BuildLookup(notANumber);  // a position that is not a number stays where it is
  EXPECT_EQ(notANumber.Table[5].Base, 5);
  EXPECT_EQ(notANumber.Table[5].FX, 0);

  TLinearBitmap plane = RandomImage(4, 3, TPixelFormat::Palette8, 1), out;
  ApplyLookup(right, plane, out);
  EXPECT_EQ(At(out, 0, 0), At(plane, 3, 2));
  ApplyLookup(left, plane, out);
  const int top = (64 * At(plane, 0, 0) + 192 * At(plane, 1, 0)), bottom = (64 * At(plane, 0, 1) + 192 * At(plane, 1, 1));
  EXPECT_EQ(At(out, 1, 1), (64 * top + 192 * bottom) >> 16);
}

TEST(CorrectLens, ExtremeArgumentsGiveDefinedResults) {
  struct {
    float r, g, b, x, y;
  } cases[] = {
      {10000, 10000, 10000, 0.5f, 0.5f}, {-10000, -10000, -10000, 0.5f, 0.5f}, {10000, 0, -10000, 0.5f, 0.5f},
      {2, 2, 2, 2.0f, 0.5f},             {0.3f, 0.5f, 0.7f, -100000, 100000},  {3.7082f, 1, 1, 0.5f, 0.5f},
      {4, 4, 4, 0.25f, 0.75f},
  };
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (auto [w, h] : {std::pair{40, 30}, {1, 9}, {9, 1}, {1, 1}, {2, 2}})
      for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " k " + std::to_string(c.r));
        const TLinearBitmap source = SolidImage(w, h, format, 99);
        TLinearBitmap image(source);
        CorrectLens(image, c.r, c.g, c.b, c.x * w, c.y * h);
        // Clamped reads of a flat image give the flat image back.
        EXPECT_TRUE(SamePixels(image, source, true));
      }
  // One pixel wide or high: left as it is.
  const TLinearBitmap column = RandomImage(1, 9, TPixelFormat::BGR24, 3);
  TLinearBitmap image(column);
  CorrectLens(image, 5, 1, -5, 0, 4);
  EXPECT_TRUE(SamePixels(image, column));

  for (TPixelFormat format : {TPixelFormat::Gray16, TPixelFormat::BGR32}) {
    TLinearBitmap other = RandomImage(5, 5, format, 1);
    ExpectThrowsWithMessage<ELinearBitmap>([&] { CorrectLens(other, 1, 1, 1, 2, 2); }, "Unsupported pixel format");
  }
}

TEST(CorrectLens, ColourPaletteKeepsItsIndicesAndPalette) {
  TLinearBitmap image = RandomImage(30, 20, TPixelFormat::Palette8, 4, 10, 13);
  for (int i = 0; i < 256; ++i) (*image.Palette)[i] = {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)};
  const TPalette palette = *image.Palette;
  CorrectLens(image, 3, 0, 0, 15, 10);
  EXPECT_EQ(*image.Palette, palette);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const int v = At(image, x, y);
      ASSERT_TRUE(v >= 10 && v <= 13) << v;  // never a mix of indices
    }
}

TEST(CorrectLens, SameBytesWithOneThreadAndWithSeveral) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    const TLinearBitmap image = RandomImage(83, 59, format, 7);
    ExpectThreadCountIndependent(image, [](TLinearBitmap& b) { CorrectLens(b, 0.8f, 0.8f, 0.8f, 40, 30); });
    ExpectThreadCountIndependent(image, [](TLinearBitmap& b) { CorrectLens(b, -1.0f, 0.5f, 2.0f, 10, 50); });
  }
}
