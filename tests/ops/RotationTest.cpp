// Rotation, deskew and mirror: the exact turns as pixel permutations, the
// resampling turns against slow references written here, the canvas size,
// the edge extension, the deskew search on synthetic pages, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>

#include "ResizeFixtures.h"
#include "Rotation.h"
#include "TestKit.h"

using namespace resize_test;

namespace {

// The rotation functions take radians; test angles are written in degrees and multiplied by this.
constexpr double Degree = std::numbers::pi / 180;

// Reads channel c of pixel (x, y) from its byte offset x·PixelBytes + c in row y.
std::uint8_t At(const TLinearBitmap& b, int x, int y, int c = 0) { return b.ScanLine(y)[x * b.PixelBytes + c]; }

// A colour palette (not the gray ramp) with indices 0..255 set.
TLinearBitmap ColourPaletteImage(int w, int h, unsigned seed) {
  TLinearBitmap b = RandomImage(w, h, TPixelFormat::Palette8, seed);
  for (int i = 0; i < 256; ++i) (*b.Palette)[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7};
  return b;
}

// The plain bilinear turn written out rule by rule, slowly (sizes ≥ 2).
TLinearBitmap ReferencePlainTurn(const TLinearBitmap& src, double theta, std::int32_t background) {
  // Each destination pixel is mapped back into the source by turning its offset from the canvas
  // centre by theta about the source centre. It is blended from the 2×2 block there with 8-bit
  // fixed-point weights u and v, each in 0..256. A background ≥ 0 pre-fills the canvas for
  // uncovered pixels; −1 extends the edge instead.
  const TRotatedSize size = RotatedSize(src.Width, src.Height, theta);
  TLinearBitmap dst(static_cast<int>(size.Width), static_cast<int>(size.Height), src.PixelFormat);
  if (src.Palette) *dst.Palette = *src.Palette;
  if (background >= 0) dst.FillColor(background);
  const int W = src.Width, H = src.Height, n = src.PixelBytes;
  const double c = std::cos(theta), s = std::sin(theta);
  for (int y = 0; y < dst.Height; ++y)
    for (int x = 0; x < dst.Width; ++x) {
      // Integer halves, computed before the conversion to double, put the centre of an even canvas
      // at index W/2; for width 30 that is 15, not 14.5.
      const double dx = x - dst.Width / 2, dy = y - dst.Height / 2;
      const double sx = W / 2 + c * dx - s * dy, sy = H / 2 + s * dx + c * dy;
      int j = static_cast<int>(std::trunc(sx)), k = static_cast<int>(std::trunc(sy)), u, v;
      const int j0 = j, k0 = k;  // the nearest edge pixel, before the last-index rule
      // On the last column the pair shifts back one and u = 256 takes all of the weight from j +
      // 1. For W = 23 and sx = 22.3, j becomes 21 with u = 256, which reads pixel 22 alone.
      if (j + 1 == W) j = W - 2, u = 256;
      else u = std::max(0, static_cast<int>(std::trunc((sx - j) * 256 + 0.5)));
      if (k + 1 == H) k = H - 2, v = 256;
      else v = std::max(0, static_cast<int>(std::trunc((sy - k) * 256 + 0.5)));
      for (int ch = 0; ch < n; ++ch) {
        std::uint8_t& d = dst.ScanLine(y)[x * n + ch];
        if (j >= 0 && j < W && k >= 0 && k < H && sx > -1 && sy > -1) {
          // The two weights multiply to 65536 in total, so the shift by 16 truncates back to a
          // byte. With u = v = 128 between 0 and 255, 128·65280 >> 16 = 127.
          d = static_cast<std::uint8_t>((v * ((256 - u) * At(src, j, k + 1, ch) + u * At(src, j + 1, k + 1, ch)) +
                                         (256 - v) * ((256 - u) * At(src, j, k, ch) + u * At(src, j + 1, k, ch))) >>
                                        16);
        } else if (background < 0) {
          // Uses j0 and k0, taken before the last-index shift, clamped to the image as the nearest
          // edge pixel.
          d = At(src, std::clamp(j0, 0, W - 1), std::clamp(k0, 0, H - 1), ch);
        }
      }
    }
  return dst;
}

}  // namespace

TEST(QuarterTurns, MoveEveryPixelExactly) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    SCOPED_TRACE(static_cast<int>(format));
    const TLinearBitmap source = format == TPixelFormat::Palette8 ? ColourPaletteImage(4, 2, 3) : RandomImage(4, 2, format, 3);
    TLinearBitmap ccw(source);
    // A positive angle turns counter-clockwise: 4×2 becomes 2×4 and pixel (x, y) lands at (y, W −
    // 1 − x).
    RotateImage(ccw, 0, 90 * Degree, 2.2f);
    ASSERT_EQ(ccw.Width, 2);
    ASSERT_EQ(ccw.Height, 4);
    EXPECT_TRUE(ccw.Palette == nullptr || *ccw.Palette == *source.Palette);
    // The top row is the source's right column read top to bottom.
    for (int c = 0; c < ccw.PixelBytes; ++c) {
      EXPECT_EQ(At(ccw, 0, 0, c), At(source, 3, 0, c));
      EXPECT_EQ(At(ccw, 1, 0, c), At(source, 3, 1, c));
    }
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        for (int c = 0; c < ccw.PixelBytes; ++c) EXPECT_EQ(At(ccw, y, 3 - x, c), At(source, x, y, c));

    // −90 and 270 turn clockwise: (x, y) lands at (H − 1 − y, x).
    TLinearBitmap cw(source), cw270(source);
    // Both turns are expected to give the same bytes despite a different background and gamma, so
    // exact quarter turns use neither.
    RotateImage(cw, -1, -90 * Degree, 1.0f);
    RotateImage(cw270, 0xFFFFFF, 270 * Degree, 2.2f);
    EXPECT_TRUE(SamePixels(cw, cw270, true));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        for (int c = 0; c < cw.PixelBytes; ++c) EXPECT_EQ(At(cw, 1 - y, x, c), At(source, x, y, c));

    // 180 degrees is the flip then the mirror; angles near a whole turn
    // change nothing.
    TLinearBitmap half(source), flipMirror(source);
    // 5e-5 rad past 180° is still expected to take the exact half turn rather than resampling.
    RotateImage(half, 0, 180 * Degree + 5e-5, 2.2f);
    FlipImage(flipMirror);
    MirrorImage(flipMirror);
    EXPECT_TRUE(SamePixels(half, flipMirror, true));
    // 0.001° away from a whole turn, and multiples such as −4680 = −13·360, must leave the image
    // unchanged.
    for (double degrees : {0.0, 360.0, 0.001, -0.001, 720.0, -4680.0}) {
      TLinearBitmap same(source);
      RotateImage(same, 0xFFFFFF, degrees * Degree, 2.2f);
      EXPECT_TRUE(SamePixels(same, source, true)) << degrees;
    }
  }
}

TEST(QuarterTurns, FourTurnsAndTwoMirrorsAreTheIdentity) {
  for (auto [w, h] : {std::pair{1, 1}, {7, 5}, {64, 3}, {1, 9}, {130, 67}}) {
    for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      const TLinearBitmap source = RandomImage(w, h, format, w * 31 + h);
      TLinearBitmap turned(source), mirrored(source), flipped(source), halves(source);
      // Four counter-clockwise quarter turns must restore both the size and the bytes, including
      // for 1×1 and single-column images.
      for (int i = 0; i < 4; ++i) RotateImage(turned, 0, 90 * Degree, 1.0f);
      EXPECT_TRUE(SamePixels(turned, source, true));
      MirrorImage(mirrored);
      EXPECT_EQ(At(mirrored, 0, 0), At(source, w - 1, 0));
      MirrorImage(mirrored);
      EXPECT_TRUE(SamePixels(mirrored, source, true));
      FlipImage(flipped);
      EXPECT_EQ(At(flipped, 0, 0), At(source, 0, h - 1));
      FlipImage(flipped);
      EXPECT_TRUE(SamePixels(flipped, source, true));
      RotateImage(halves, 0, std::numbers::pi, 1.0f);
      RotateImage(halves, 0, -std::numbers::pi, 1.0f);
      EXPECT_TRUE(SamePixels(halves, source, true));
    }
  }
}

TEST(RotatedSize, FollowsTheTurnedCorners) {
  struct {
    int w, h;
    double degrees;
    std::int64_t width, height;
  } cases[] = {
      {100, 100, 45, 141, 141}, {4, 2, 90, 2, 4},   {200, 100, 30, 223, 187},
      {1, 1, 45, 1, 1},         {3, 1, 10, 3, 2},   {100, 50, -30, 112, 93},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const TRotatedSize size = RotatedSize(c.w, c.h, c.degrees * Degree);
    const double t = c.degrees * Degree;
    // The width is the rounded w|cos| + h|sin| of the turned corners. For 200×100 at 30° that is
    // 173.2 + 50 → 223, and the height 86.6 + 100 → 187.
    EXPECT_EQ(size.Width, std::llround(c.w * std::fabs(std::cos(t)) + c.h * std::fabs(std::sin(t))));
    EXPECT_EQ(size.Width, c.width);
    EXPECT_EQ(size.Height, c.height);
  }
}

TEST(GeneralTurns, PlainBilinearMatchesTheReference) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (double degrees : {30.0, -17.5, 95.0, 200.0, 3.0})
      for (std::int32_t background : {0x204060, -1}) {
        SCOPED_TRACE(std::to_string(degrees) + " bg " + std::to_string(background));
        const TLinearBitmap source = RandomImage(23, 17, format, 5);
        TLinearBitmap turned(source);
        RotateImage(turned, background, degrees * Degree, 1.0f);
        // The reference receives the angle brought into [0, 2π), while RotateImage receives the
        // raw negative value.
        double theta = degrees * Degree;
        while (theta < 0) theta += 2 * std::numbers::pi;
        EXPECT_TRUE(SamePixels(turned, ReferencePlainTurn(source, theta, background), true));
      }
}

TEST(GeneralTurns, FortyFiveDegreesOnWhiteAndGammaBilinear) {
  const TLinearBitmap source = SolidImage(100, 100, TPixelFormat::BGR24, 90);
  TLinearBitmap turned(source);
  // The canvas corners lie outside the turned square, so they take the white fill, while the
  // centre keeps the flat 90.
  RotateImage(turned, 0xFFFFFF, 45 * Degree, 2.2f);
  ASSERT_EQ(turned.Width, 141);
  ASSERT_EQ(turned.Height, 141);
  for (auto [x, y] : {std::pair{0, 0}, {140, 0}, {0, 140}, {140, 140}})
    for (int c = 0; c < 3; ++c) EXPECT_EQ(At(turned, x, y, c), 255);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(At(turned, 70, 70, c), 90);  // a flat inside stays flat

  // Gamma bilinear blends in linear light: the mean of 0 and 255 is brighter
  // than the plain 127.
  TLinearBitmap stripes(2, 2, TPixelFormat::Palette8);
  *stripes.Palette = GrayPalette;
  stripes.ScanLine(0)[0] = stripes.ScanLine(1)[0] = 0;
  stripes.ScanLine(0)[1] = stripes.ScanLine(1)[1] = 255;
  TLinearBitmap plain(stripes), gamma(stripes);
  // At 1° a 2×2 image keeps its size: 2·0.9998 + 2·0.0175 rounds to 2.
  RotateImage(plain, -1, 1 * Degree, 1.0f);
  RotateImage(gamma, -1, 1 * Degree, 2.2f);
  // At gamma 1.0 a blend of 0 and 255 truncates near 127. At 2.2 the blend is made on decoded
  // values, so the diagonal pixels sum higher.
  EXPECT_GT(At(gamma, 0, 0) + At(gamma, 1, 1), At(plain, 0, 0) + At(plain, 1, 1));
}

TEST(GeneralTurns, ColourPaletteTurnsByNearestNeighbourWithTheFillIndex) {
  const TLinearBitmap source = ColourPaletteImage(40, 30, 9);
  TLinearBitmap turned(source);
  const std::uint32_t red = MakeColor(200, 10, 50);
  RotateImage(turned, static_cast<std::int32_t>(red), 30 * Degree, 2.2f);
  EXPECT_EQ(turned.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(*turned.Palette, *source.Palette);
  // The fill index is the weighted mean of the colour, (2·200 + 3·10 + 50 + 3)/6 = 80. It is used
  // as an index directly, even though this palette is not gray.
  const int fill = (2 * 200 + 3 * 10 + 50 + 3) / 6;
  EXPECT_EQ(At(turned, 0, 0), fill);
  EXPECT_EQ(At(turned, turned.Width - 1, turned.Height - 1), fill);
  // Every covered pixel is a source pixel: the centre one lands on itself.
  EXPECT_EQ(At(turned, turned.Width / 2, turned.Height / 2), At(source, 20, 15));
  // Without background uncovered pixels take the nearest edge pixel.
  TLinearBitmap extended(source);
  RotateImage(extended, -1, 30 * Degree, 1.0f);
  // These are the offsets of pixel (0, 0) from the canvas centre, the same integer halves the turn
  // uses.
  const double dx = -extended.Width / 2, dy = -extended.Height / 2, c = std::cos(30 * Degree), s = std::sin(30 * Degree);
  // Nearest neighbour rounds the turned offset, adds the source centre (20, 15) and clamps into
  // 0..39 and 0..29 as the edge extension.
  const int ix = std::clamp(static_cast<int>(std::nearbyint(c * dx - s * dy)) + 20, 0, 39);
  const int iy = std::clamp(static_cast<int>(std::nearbyint(s * dx + c * dy)) + 15, 0, 29);
  EXPECT_EQ(At(extended, 0, 0), At(source, ix, iy));
}

TEST(GeneralTurns, NoBackgroundExtendsAndSoftensTheEdges) {
  // A flat image stays flat everywhere: extension and smoothing keep it.
  TLinearBitmap flat = SolidImage(31, 20, TPixelFormat::BGR24, 77);
  // Extending the edges with gamma blending must reproduce 77 on every byte of the new canvas.
  RotateImage(flat, -1, 20 * Degree, 2.2f);
  for (int y = 0; y < flat.Height; ++y)
    for (int x = 0; x < flat.Width * 3; ++x) ASSERT_EQ(flat.ScanLine(y)[x], 77) << x << "," << y;
  // Covered pixels are the plain turn's; the far corner is smoothed.
  const TLinearBitmap source = RandomImage(31, 20, TPixelFormat::BGR24, 12);
  TLinearBitmap soft(source), filled(source);
  RotateImage(soft, -1, 20 * Degree, 2.2f);
  // The filled version uses black, so the two results differ only where the source does not cover
  // the canvas.
  RotateImage(filled, 0, 20 * Degree, 2.2f);
  ASSERT_TRUE(soft.Width == filled.Width && soft.Height == filled.Height);
  const int cx = soft.Width / 2, cy = soft.Height / 2;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(At(soft, cx, cy, c), At(filled, cx, cy, c));
  EXPECT_NE(At(soft, 0, 0), At(filled, 0, 0));
}

TEST(GeneralTurns, SameBytesWithOneThreadAndWithSeveral) {
  using TOp = std::function<void(TLinearBitmap&)>;
  // Exact turns, resampled turns with and without a background, mirror, flip and deskew are each
  // checked with one thread and with at least four.
  const TOp ops[] = {
      [](TLinearBitmap& b) { RotateImage(b, 0x112233, 33 * Degree, 2.2f); },
      [](TLinearBitmap& b) { RotateImage(b, -1, -12 * Degree, 2.2f); },
      [](TLinearBitmap& b) { RotateImage(b, -1, 77 * Degree, 1.0f); },
      [](TLinearBitmap& b) { RotateImage(b, 0, 90 * Degree, 1.0f); },
      [](TLinearBitmap& b) { RotateImage(b, 0, 270 * Degree, 1.0f); },
      [](TLinearBitmap& b) { RotateImage(b, 0, 180 * Degree, 1.0f); },
      [](TLinearBitmap& b) { MirrorImage(b); },
      [](TLinearBitmap& b) { FlipImage(b); },
      [](TLinearBitmap& b) { DeskewImage(b, -1, 1.0f); },
  };
  const TLinearBitmap images[] = {RandomImage(97, 61, TPixelFormat::Palette8, 1),
                                  RandomImage(97, 61, TPixelFormat::BGR24, 2), ColourPaletteImage(61, 97, 3)};
  for (const TLinearBitmap& image : images)
    for (std::size_t i = 0; i < std::size(ops); ++i) {
      SCOPED_TRACE(i);
      ExpectThreadCountIndependent(image, ops[i]);
    }
}

TEST(GeneralTurns, BadInputGivesDefinedResultsOrDocumentedErrors) {
  // Extreme angles, 1 × 1 and one-row or one-column images.
  for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {9, 1}, {2, 2}})
    for (double degrees : {5000.0, -5000.0, 45.0, 1e-9, 89.9})
      for (std::int32_t background : {-1, 0xFFFFFF})
        for (float gamma : {1.0f, 2.2f}) {
          SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(degrees));
          TLinearBitmap image = SolidImage(w, h, TPixelFormat::BGR24, 40);
          RotateImage(image, background, degrees * Degree, gamma);
          // Sizes are computed from the angle reduced modulo 360; 5000° becomes 320° and −5000°
          // becomes −320°.
          const TRotatedSize size = RotatedSize(w, h, std::fmod(degrees, 360) * Degree);
          EXPECT_GE(image.Width, 1);
          EXPECT_GE(image.Height, 1);
          // Angles within 0.01° of a multiple of 90, such as 1e-9, skip the size and centre
          // checks, since they may be taken as exact turns.
          if (std::fabs(std::remainder(degrees, 90)) > 0.01) {
            EXPECT_EQ(image.Width, size.Width);
            // The centre pixel comes from the image, not the fill.
            EXPECT_EQ(At(image, image.Width / 2, image.Height / 2), 40);
          }
        }
  // A canvas beyond the bitmap limit: "Out of memory" with the image untouched.
  const TLinearBitmap wide = SolidImage(46341, 1, TPixelFormat::BGR24, 3);
  TLinearBitmap image(wide);
  // The image must be unchanged after the error, so the canvas is allocated before the source is
  // replaced.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { RotateImage(image, 0, 45 * Degree, 2.2f); }, "Out of memory");
  EXPECT_TRUE(SamePixels(image, wide));
  // A non-finite angle changes nothing.
  RotateImage(image, 0, std::nan(""), 2.2f);
  EXPECT_TRUE(SamePixels(image, wide));

  // Formats without a turn are refused before anything changes.
  for (TPixelFormat format : {TPixelFormat::Gray16, TPixelFormat::BGR32}) {
    const TLinearBitmap source = RandomImage(5, 3, format, 4);
    for (double degrees : {90.0, 180.0, 270.0, 30.0}) {
      TLinearBitmap b(source);
      ExpectThrowsWithMessage<ELinearBitmap>([&] { RotateImage(b, 0, degrees * Degree, 1.0f); },
                                             "Unsupported pixel format");
      EXPECT_TRUE(SamePixels(b, source));
    }
    TLinearBitmap b(source);
    ExpectThrowsWithMessage<ELinearBitmap>([&] { MirrorImage(b); }, "Unsupported pixel format");
    ExpectThrowsWithMessage<ELinearBitmap>([&] { DominantColor(b); }, "Unsupported pixel format");
    FlipImage(b);  // any format
    EXPECT_EQ(At(b, 0, 0), At(source, 0, 2));
  }
  // A bitmap without data passes through every call unchanged, and deskew reports 0.
  TLinearBitmap empty;
  RotateImage(empty, 0, 30 * Degree, 2.2f);
  MirrorImage(empty);
  EXPECT_EQ(DeskewImage(empty, -1, 1.0f), 0.0);
  EXPECT_FALSE(empty.HasData);
}

TEST(DominantColor, TakesThePerChannelModeAndTheLowestOfTies) {
  TLinearBitmap bgr(3, 2, TPixelFormat::BGR24);
  const std::uint8_t pixels[2][9] = {{1, 2, 3, 1, 9, 3, 5, 9, 4}, {7, 2, 4, 8, 8, 8, 6, 6, 6}};
  for (int y = 0; y < 2; ++y) std::memcpy(bgr.ScanLine(y), pixels[y], 9);
  // blue: 1 (twice); green: 2 and 9 twice each → 2; red: 3 and 4 twice each → 3
  EXPECT_EQ(DominantColor(bgr), MakeColor(3, 2, 1));

  TLinearBitmap gray = SolidImage(4, 4, TPixelFormat::Palette8, 200);
  // A gray-ramp index of 200 comes back as 200 in all three components.
  EXPECT_EQ(DominantColor(gray), 200u * 0x010101u);
  TLinearBitmap colour = ColourPaletteImage(4, 4, 1);
  // Every pixel becomes index 10, and the result is that entry's colour rather than the index.
  colour.FillBytes(10);
  EXPECT_EQ(DominantColor(colour), MakeColor(7, 245, 10));
}

namespace {

// A white page with dark "text lines" falling by `degrees` to the right
// (rows grow with x), interrupted like words.
TLinearBitmap TextPage(int w, int h, double degrees, TPixelFormat format) {
  // Text lines repeat every 16 rows measured across the slope, with a dark band from 4 to 10 rows
  // into each period. Every fifth 23-pixel block is left blank, shifted by one block per line, so
  // the lines look like words.
  TLinearBitmap page = SolidImage(w, h, format, 255);
  const double slope = std::tan(degrees * Degree);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Subtracting the slope times the distance from the centre column keeps row constant along a
      // line. With a positive slope y grows with x, and the centre column x = w/2 stays fixed.
      const double row = y - slope * (x - w / 2);
      const int line = static_cast<int>(std::floor(row / 16));
      const double within = row - 16 * line;
      const bool word = ((x / 23 + line) % 5) != 0;
      if (within >= 4 && within < 10 && word)
        for (int c = 0; c < page.PixelBytes; ++c) page.ScanLine(y)[x * page.PixelBytes + c] = 20;
    }
  return page;
}

}  // namespace

TEST(DeskewImage, FindsKnownSkewsOfBothSigns) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (double skew : {3.0, -3.0, 1.5, -7.0, 12.5, 0.0}) {
      SCOPED_TRACE(std::to_string(skew) + " format " + std::to_string(static_cast<int>(format)));
      TLinearBitmap page = TextPage(300, 240, skew, format);
      // DeskewImage returns the angle it found in radians; the tolerance is 0.25°.
      const double found = DeskewImage(page, -1, 1.0f) / Degree;
      EXPECT_NEAR(found, skew, 0.25);
      if (skew != 0) {
        // Turned back counter-clockwise by the angle onto a larger canvas,
        // filled with the page's dominant white; a second search finds 0.
        const TRotatedSize size = RotatedSize(300, 240, found * Degree);
        // The canvas matches RotatedSize for the found angle, so the page was turned by that value
        // on a grown canvas.
        EXPECT_EQ(page.Width, size.Width);
        EXPECT_EQ(At(page, 0, 0), 255);
        EXPECT_NEAR(DeskewImage(page, -1, 1.0f) / Degree, 0.0, 0.25);
      }
    }
}

TEST(DeskewImage, FlatAndTinyImagesAreLeftAlone) {
  for (auto [w, h] : {std::pair{50, 40}, {1, 1}, {2, 1}, {1, 3}, {200, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const TLinearBitmap flat = SolidImage(w, h, TPixelFormat::BGR24, 128);
    TLinearBitmap image(flat);
    // A flat image and 1- or 2-pixel sides give 0 and no change, even with a white background and
    // gamma 2.2.
    EXPECT_EQ(DeskewImage(image, 0xFFFFFF, 2.2f), 0.0);
    EXPECT_TRUE(SamePixels(image, flat));
  }
  // Random one-row and one-column images: a defined result, no read outside.
  for (auto [w, h] : {std::pair{1, 50}, {50, 1}, {3, 2}}) {
    TLinearBitmap image = RandomImage(w, h, TPixelFormat::Palette8, 8);
    const double angle = DeskewImage(image, -1, 1.0f);
    // Random content may give any angle, but it must stay within 15° plus a tiny margin for
    // rounding.
    EXPECT_LE(std::fabs(angle), 15 * Degree + 1e-12);
  }
}
