// The neighbourhood filters against slow references written here, their
// edge cases, hostile kernel files, BGR32 and Gray16 images,
// and the same bytes with one thread and with several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BitmapConversion.h"
#include "GammaTables.h"
#include "NeighbourhoodFilters.h"
#include "ResizeFixtures.h"
#include "TestKit.h"

using namespace resize_test;

namespace {

// Byte c of pixel (x, y).
std::uint8_t& At(TLinearBitmap& b, int x, int y, int c = 0) { return b.ScanLine(y)[x * b.PixelBytes + c]; }
// The const overload reads a byte; the one above returns a reference so the references can write
// in place.
std::uint8_t At(const TLinearBitmap& b, int x, int y, int c = 0) { return b.ScanLine(y)[x * b.PixelBytes + c]; }

// Values from 255 up give 255, values in between are truncated, and zero, negative values and NaN
// give 0, because both comparisons are false for NaN.
std::uint8_t ClampByte(double v) { return v >= 255 ? 255 : v > 0 ? static_cast<std::uint8_t>(v) : 0; }

// The a × a window spans x − half to x − half + a − 1, so a = 2 covers the pixel and the one above
// and to the left. Windows are cut off at the borders, and the result is the sorted sample at
// index size / 2, which is the upper of the two middle samples for even counts: {10, 20} gives 20.
TLinearBitmap RefMedian(const TLinearBitmap& in, int a) {
  TLinearBitmap out(in);
  const int half = a / 2;
  std::vector<int> window;
  for (int c = 0; c < in.PixelBytes; ++c)
    for (int y = 0; y < in.Height; ++y)
      for (int x = 0; x < in.Width; ++x) {
        window.clear();
        for (int yy = std::max(0, y - half); yy <= std::min(in.Height - 1, y - half + a - 1); ++yy)
          for (int xx = std::max(0, x - half); xx <= std::min(in.Width - 1, x - half + a - 1); ++xx)
            window.push_back(At(in, xx, yy, c));
        std::sort(window.begin(), window.end());
        At(out, x, y, c) = static_cast<std::uint8_t>(window[window.size() / 2]);
      }
  return out;
}

// Each channel is decoded through the gamma table to linear floats, smoothed by ExpSmooth, and
// encoded back. Gamma 1 instead rounds the smoothed value straight to a byte.
TLinearBitmap RefSmooth(const TLinearBitmap& in, float gamma, double s) {
  TLinearBitmap out(in);
  TGammaDecodeTable64 decode;
  GammaDecodeTable(decode, gamma);
  auto encode = std::make_unique<TGammaEncodeTable>();
  GammaEncodeTable(*encode, gamma);
  for (int c = 0; c < in.PixelBytes; ++c) {
    TFloatMap map(in.Width, in.Height);
    for (int y = 0; y < in.Height; ++y)
      for (int x = 0; x < in.Width; ++x) map.Row(y)[x] = decode[At(in, x, y, c)];
    ExpSmooth(map, TSmoothDirection::Both, s);  // checked against its own reference
    for (int y = 0; y < in.Height; ++y)
      for (int x = 0; x < in.Width; ++x) {
        const double v = map.Row(y)[x];
        At(out, x, y, c) = gamma == 1.0f ? RoundToByte(v) : GammaEncode(*encode, v);
      }
  }
  return out;
}

// 3 × 3 on a byte plane with clamped coordinates.
void RefConvolvePlane(TLinearBitmap& plane, const TKernel3x3& k) {
  // Reading from a copy makes every sum use input pixels only, never ones already written.
  const TLinearBitmap in(plane);
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x) {
      long long sum = 0;
      for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q)
          sum += static_cast<long long>(k.Coefficients[3 * r + q]) *
                 At(in, std::clamp(x + q - 1, 0, in.Width - 1), std::clamp(y + r - 1, 0, in.Height - 1));
      // The 64-bit sum is divided by Divisor, rounded to nearest in the current rounding mode,
      // shifted by Offset and clamped to a byte.
      At(plane, x, y) = ClampByte(std::nearbyint(static_cast<double>(sum) / k.Divisor) + k.Offset);
    }
}

// The Y plane of a BGR24 image through fn, or a Palette8 image's bytes.
void RefLuminance(TLinearBitmap& image, const std::function<void(TLinearBitmap&)>& fn) {
  // Palette8 bytes are filtered directly as gray values. BGR24 is split into Y, Cb and Cr planes,
  // only Y is filtered, and the planes are merged back, so the colour round trip also reaches
  // pixels whose Y is unchanged.
  if (image.PixelFormat == TPixelFormat::Palette8) return fn(image);
  TLinearBitmap y, cb, cr;
  SplitToBytePlanes(image, RGBToYCbCrMatrix, y, cb, cr);
  fn(y);
  MergeBytePlanes(y, cb, cr, YCbCrToRGBMatrix(), image);
}

// High-pass detail (rows plus columns) with plain loops.
std::vector<double> RefHighPass(const TLinearBitmap& plane, double d) {
  const int w = plane.Width, h = plane.Height;
  // c is the step of a one-pole low-pass: d = 1 gives c = 0.8, and larger d gives a smaller c and
  // a smoother low-pass.
  const double c = 1 / (d / 4 + 1);
  std::vector<double> total(static_cast<std::size_t>(w) * h, 0.0);
  for (bool rows : {true, false})
    for (int line = 0; line < (rows ? h : w); ++line) {
      const int n = rows ? w : h;
      auto in = [&](int i) -> double { return rows ? At(plane, i, line) : At(plane, line, i); };
      std::vector<double> r(n);
      // Starting the low-pass at the first sample makes the first residue 0.
      double y = in(0);
      for (int i = 0; i < n; ++i) {
        if (i > 0) y += c * (in(i) - y);
        r[i] = in(i) - y;
      }
      // A second pass runs backwards over the residue and removes its own low-pass from it, so the
      // detail is high-passed in both directions along the line.
      y = r[n - 1];
      for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) y += c * (r[i] - y);
        r[i] -= y;
      }
      // Row and column passes are added into one row-major array.
      for (int i = 0; i < n; ++i) total[rows ? std::size_t(line) * w + i : std::size_t(i) * w + line] += r[i];
    }
  return total;
}

TLinearBitmap RefUnsharp(const TLinearBitmap& in, double s, double e, double t) {
  TLinearBitmap out(in);
  // The edge value is halved, so e = 2 gives d = 1 and g = 2 · s.
  const double d = e / 2;
  // This check also returns the copy for a NaN edge value, since NaN > 0 is false.
  if (!(d > 0)) return out;
  const double g = (d + 1) * s / (d * d);
  RefLuminance(out, [&](TLinearBitmap& plane) {
    const std::vector<double> hp = RefHighPass(plane, d);
    for (int y = 0; y < plane.Height; ++y)
      for (int x = 0; x < plane.Width; ++x) {
        const double h = hp[std::size_t(y) * plane.Width + x], p = At(plane, x, y);
        // Detail within ±t leaves the pixel as it is. Beyond it, the detail is moved toward zero
        // by t, scaled by g and added, with the result clamped at 0 below and 255 above.
        if (h < -t)
          At(plane, x, y) = static_cast<std::uint8_t>(std::max(0.0, std::nearbyint(g * (h + t) + p)));
        else if (h > t)
          At(plane, x, y) = static_cast<std::uint8_t>(std::min(255.0, std::nearbyint(g * (h - t) + p)));
      }
  });
  return out;
}

// On the 8-pixel block grid, the first pixel after each vertical boundary (x = 8, 16, …) and then
// after each horizontal boundary (y = 8, 16, …) becomes the mean of itself and the pixel before
// it. This happens only when the two differ by at most 16. Both passes read the input, so at a
// pixel on both boundaries the second pass wins when its condition holds.
TLinearBitmap RefBlockEdges(const TLinearBitmap& in) {
  TLinearBitmap out(in);
  for (int c = 0; c < in.PixelBytes; ++c) {
    for (int y = 0; y < in.Height; ++y)
      for (int x = 8; x < in.Width; x += 8) {
        const int l = At(in, x - 1, y, c), h = At(in, x, y, c);
        if (std::abs(l - h) <= 16) At(out, x, y, c) = static_cast<std::uint8_t>((l + h) >> 1);
      }
    for (int y = 8; y < in.Height; y += 8)
      for (int x = 0; x < in.Width; ++x) {
        const int a = At(in, x, y - 1, c), h = At(in, x, y, c);
        if (std::abs(a - h) <= 16) At(out, x, y, c) = static_cast<std::uint8_t>((a + h) >> 1);
      }
  }
  return out;
}

// The index is reflected without repeating the edge: −1 gives 1 and n gives n − 2. An index still
// outside after one reflection, as with −1 when n = 1, gives 0.
int RefMirror(int i, int n) {
  if (i < 0) i = -i;
  else if (i > n - 1) i = 2 * n - 1 - i;
  return i < 0 || i > n - 1 ? 0 : i;
}

// All 49 entries, every channel, sums in 64 bits.
TLinearBitmap RefKernel(const TLinearBitmap& in, const TFilterKernel& k) {
  TLinearBitmap out(in);
  // Offset is added after the scaled sum is rounded. An infinite divisor makes scale 0, so every
  // byte becomes Offset.
  const double scale = 1 / k.Divisor;
  for (int c = 0; c < in.PixelBytes; ++c)
    for (int y = 0; y < in.Height; ++y)
      for (int x = 0; x < in.Width; ++x) {
        long long sum = 0;
        for (int e = 0; e < 49; ++e)
          sum += static_cast<long long>(k.Coefficients[e]) *
                 At(in, RefMirror(x + e / 7 - 3, in.Width), RefMirror(y + e % 7 - 3, in.Height), c);
        At(out, x, y, c) = ClampByte(k.Offset + std::nearbyint(scale * static_cast<double>(sum)));
      }
  return out;
}

// The rows of the chosen field (odd: 1, 3, …; even: 0, 2, …) are rebuilt byte by byte from the
// input, so any pixel format works. Row 0 copies row 1, the last row copies the row above it, and
// other rows take the mean of their neighbours, rounded up.
TLinearBitmap RefDeinterlace(const TLinearBitmap& in, bool odd, int level) {
  TLinearBitmap out(in);
  const int bytes = in.Width * in.PixelBytes;
  if (in.Height < 2) return out;
  for (int y = odd ? 1 : 0; y < in.Height; y += 2)
    for (int j = 0; j < bytes; ++j) {
      std::uint8_t& d = out.ScanLine(y)[j];
      if (y == 0)
        d = in.ScanLine(1)[j];
      else if (y == in.Height - 1)
        d = in.ScanLine(y - 1)[j];
      else {
        const int m = (in.ScanLine(y - 1)[j] + in.ScanLine(y + 1)[j] + 1) >> 1;
        // With a level above 0, a byte is replaced only when the mean is at least level away:
        // neighbours 100 and 100 with level 10 replace 90 but keep 91.
        if (level == 0 || std::abs(m - d) >= level) d = static_cast<std::uint8_t>(m);
      }
    }
  return out;
}

// Each (entry, weight) pair sets one coefficient; entries not listed keep TFilterKernel's
// defaults.
TFilterKernel Kernel(std::initializer_list<std::pair<int, int>> entries, double divisor = 1, int offset = 0) {
  TFilterKernel k;
  for (auto [entry, weight] : entries) k.Coefficients[entry] = weight;
  k.Divisor = divisor;
  k.Offset = offset;
  return k;
}

// The bytes of a .fir file.
std::string FirBytes(const TFilterKernel& k, bool withFloatDivisor, int integerDivisor) {
  std::string bytes;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (std::int32_t c : k.Coefficients) put32(static_cast<std::uint32_t>(c));
  put32(static_cast<std::uint32_t>(integerDivisor));
  put32(static_cast<std::uint32_t>(k.Offset));
  if (withFloatDivisor) {
    std::uint64_t bits;
    // memcpy takes the double's bit pattern, which is then written low byte first.
    std::memcpy(&bits, &k.Divisor, 8);
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// Image sizes for the reference comparisons, down to one pixel and one row.
const int Sizes[][2] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}, {17, 11}, {40, 33}};

}  // namespace

TEST(MedianFilterImage, MatchesTheReferenceForSmallAndLargeWindows) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (const auto& size : Sizes)
      for (int window : {2, 3, 4, 5, 8, 12, 13, 25, 64, 255, 256, 1000}) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " window " + std::to_string(window) +
                     " format " + std::to_string(static_cast<int>(format)));
        // Few levels, so ties and equal runs are common.
        const TLinearBitmap image = RandomImage(size[0], size[1], format, window, 0, window % 2 ? 255 : 7);
        TLinearBitmap b(image);
        MedianFilterImage(b, window);
        EXPECT_TRUE(SamePixels(b, RefMedian(image, window), true));
      }
}

TEST(MedianFilterImage, BordersEvenCountsAndLines) {
  // 2 × 2 covers the pixel, above, left and above-left; the corner sees
  // itself only, and of two samples the upper one wins.
  TLinearBitmap b = RandomImage(2, 2, TPixelFormat::Palette8, 1);
  At(b, 0, 0) = 10, At(b, 1, 0) = 20, At(b, 0, 1) = 30, At(b, 1, 1) = 0;
  MedianFilterImage(b, 2);
  EXPECT_EQ(At(b, 0, 0), 10);
  EXPECT_EQ(At(b, 1, 0), 20);  // {10, 20}
  EXPECT_EQ(At(b, 0, 1), 30);  // {10, 30}
  EXPECT_EQ(At(b, 1, 1), 20);  // {0, 10, 20, 30}: rank 2
  // A one-pixel line of 255 on black disappears with a 3 × 3 window.
  TLinearBitmap line = SolidImage(9, 9, TPixelFormat::BGR24, 0);
  for (int y = 0; y < 9; ++y)
    for (int c = 0; c < 3; ++c) At(line, 4, y, c) = 255;
  MedianFilterImage(line, 3);
  EXPECT_TRUE(SamePixels(line, SolidImage(9, 9, TPixelFormat::BGR24, 0)));
  // Any window from 2 × the longer side + 1 on takes the whole image.
  const TLinearBitmap small = RandomImage(7, 4, TPixelFormat::BGR24, 3);
  // From 15 = 2 · 7 + 1 on, every window reaches past both ends of a 7 × 4 image, so larger
  // windows, up to the largest int, must give the same whole-image medians as 15.
  for (int window : {15, 16, 1000, 2147483647}) {
    TLinearBitmap b(small);
    MedianFilterImage(b, window);
    EXPECT_TRUE(SamePixels(b, RefMedian(small, 15))) << window;
  }
  // A window whose sample count would leave 32 bits is refused.
  TLinearBitmap longRow = SolidImage(23200, 1, TPixelFormat::Palette8, 5);
  ExpectThrowsWithMessage<ELinearBitmap>([&] { MedianFilterImage(longRow, 50000); }, "Invalid window size");
  MedianFilterImage(longRow, 46340);
  EXPECT_TRUE(SamePixels(longRow, SolidImage(23200, 1, TPixelFormat::Palette8, 5)));
  // Windows below 2 change nothing.
  const TLinearBitmap image = RandomImage(5, 5, TPixelFormat::Palette8, 2);
  TLinearBitmap same(image);
  MedianFilterImage(same, 1);
  EXPECT_TRUE(SamePixels(same, image));
}

TEST(SmoothImage, MatchesTheReference) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (const auto& size : Sizes)
      for (float gamma : {1.0f, 2.2f})
        for (double s : {1e-5, 3.0, 1e8}) {
          SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " gamma " + std::to_string(gamma) +
                       " s " + std::to_string(s));
          const TLinearBitmap image = RandomImage(size[0], size[1], format, 3);
          TLinearBitmap b(image);
          SmoothImage(b, TSmoothDirection::Both, gamma, s);
          EXPECT_TRUE(SamePixels(b, RefSmooth(image, gamma, s), true));
        }
  // A constant image stays as it is with gamma 1 (and with 2.2).
  for (float gamma : {1.0f, 2.2f}) {
    TLinearBitmap constant = SolidImage(30, 20, TPixelFormat::BGR24, 99);
    SmoothImage(constant, TSmoothDirection::Both, gamma, 1e8);
    EXPECT_TRUE(SamePixels(constant, SolidImage(30, 20, TPixelFormat::BGR24, 99)));
  }
}

TEST(ConvolveLuminance3x3, SharpenKernelOnGrayAndColour) {
  // A pixel of 100 surrounded by 50 becomes 150; its neighbours go down.
  TLinearBitmap gray = SolidImage(5, 5, TPixelFormat::Palette8, 50);
  At(gray, 2, 2) = 100;
  ConvolveLuminance3x3(gray, SharpenKernel);
  EXPECT_EQ(At(gray, 2, 2), 150);
  EXPECT_EQ(At(gray, 1, 2), 44);  // (16·50 − 7·50 − 100) / 8 = 43.75
  EXPECT_EQ(At(gray, 0, 0), 50);

  const TKernel3x3 other{{1, 2, 3, 0, -4, 5, 2, 1, -1}, 3, 7};
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (const auto& size : Sizes)
      for (const TKernel3x3* k : {&SharpenKernel, &other}) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const TLinearBitmap image = RandomImage(size[0], size[1], format, 4);
        TLinearBitmap b(image), expected(image);
        ConvolveLuminance3x3(b, *k);
        RefLuminance(expected, [&](TLinearBitmap& plane) { RefConvolvePlane(plane, *k); });
        EXPECT_TRUE(SamePixels(b, expected, true));
      }
  TLinearBitmap b = RandomImage(3, 3, TPixelFormat::Palette8, 1);
  // A zero divisor throws before any pixel is written.
  ExpectThrowsWithMessage([&] { ConvolveLuminance3x3(b, TKernel3x3{{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0}); },
                          "Floating point division by zero");
}

TEST(UnsharpMask, MatchesTheReferenceAndItsEdgeCases) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (const auto& size : Sizes)
      for (auto [s, e, t] : {std::tuple{1.0f, 2.0f, 0.0f}, {3.5f, 40.0f, 5.0f}, {1000.0f, 100.0f, 100.0f},
                             {1000.0f, 0.001f, 0.0f}, {0.0f, 100.0f, 0.0f}}) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " S " + std::to_string(s));
        const TLinearBitmap image = RandomImage(size[0], size[1], format, 5);
        TLinearBitmap b(image);
        UnsharpMask(b, s, e, t);
        EXPECT_TRUE(SamePixels(b, RefUnsharp(image, s, e, t), true));
      }
  // No edge detection: nothing at all changes, not even by the colour round trip.
  const TLinearBitmap colour = RandomImage(20, 10, TPixelFormat::BGR24, 6);
  TLinearBitmap same(colour);
  // An edge value of 0 returns before the YCbCr split, so not even the colour round trip alters a
  // byte.
  UnsharpMask(same, 100, 0, 0);
  EXPECT_TRUE(SamePixels(same, colour));
  // Strengths that are not numbers change nothing either.
  UnsharpMask(same, std::numeric_limits<float>::quiet_NaN(), 10, 0);
  UnsharpMask(same, 1, std::numeric_limits<float>::infinity(), 0);
  UnsharpMask(same, 1, std::numeric_limits<float>::quiet_NaN(), 0);
  EXPECT_TRUE(SamePixels(same, colour));
  // A step pushes the pixels beside it apart, clamped at 0 and 255.
  for (int low : {0, 60}) {
    TLinearBitmap step = SolidImage(12, 4, TPixelFormat::Palette8, static_cast<std::uint8_t>(low));
    for (int y = 0; y < 4; ++y)
      for (int x = 6; x < 12; ++x) At(step, x, y) = static_cast<std::uint8_t>(255 - low);
    UnsharpMask(step, 1, 2, 0);
    if (low == 0) {
      EXPECT_EQ(At(step, 5, 1), 0);
      EXPECT_EQ(At(step, 6, 1), 255);
    } else {
      EXPECT_LT(At(step, 5, 1), low);
      EXPECT_GT(At(step, 6, 1), 255 - low);
      EXPECT_LE(At(step, 5, 1), At(step, 4, 1));  // the pixel beside the step moves most
    }
  }
}

TEST(SmoothBlockEdges, OnlyTheFirstPixelAfterABoundaryChanges) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (auto [w, h] : {std::pair{1, 1}, {8, 8}, {9, 1}, {1, 9}, {25, 19}, {64, 17}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      const TLinearBitmap image = RandomImage(w, h, format, 7, 100, 140);  // mostly within 16
      TLinearBitmap b(image);
      SmoothBlockEdges(b);
      EXPECT_TRUE(SamePixels(b, RefBlockEdges(image), true));
      // Only column 8, 16, … or row 8, 16, … can change; every other byte must stay as it was.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if ((x % 8 != 0 || x == 0) && (y % 8 != 0 || y == 0)) {
            for (int c = 0; c < b.PixelBytes; ++c) ASSERT_EQ(At(b, x, y, c), At(image, x, y, c));
          }
    }
  // Narrower than 9 pixels: nothing horizontally.
  TLinearBitmap narrow = RandomImage(8, 3, TPixelFormat::Palette8, 8, 100, 110);
  const TLinearBitmap before(narrow);
  SmoothBlockEdges(narrow);
  EXPECT_TRUE(SamePixels(narrow, before));
  // A difference of exactly 16 blends, 17 does not.
  TLinearBitmap pair = SolidImage(10, 1, TPixelFormat::Palette8, 100);
  At(pair, 8, 0) = 116;
  TLinearBitmap pair17(pair);
  At(pair17, 8, 0) = 117;
  SmoothBlockEdges(pair);
  SmoothBlockEdges(pair17);
  // 100 and 116 differ by 16 and blend to (100 + 116) >> 1 = 108. 117 differs by 17 and stays.
  EXPECT_EQ(At(pair, 8, 0), 108);
  EXPECT_EQ(At(pair17, 8, 0), 117);
}

TEST(ApplyKernel, IdentityShiftAndMirroredBorders) {
  const TLinearBitmap image = RandomImage(11, 6, TPixelFormat::BGR24, 9);
  TLinearBitmap identity(image);
  // Entry 24 alone, with weight 1 and divisor 1, is the identity.
  ApplyKernel(identity, Kernel({{24, 1}}));
  EXPECT_TRUE(SamePixels(identity, image));
  // dx = 1: the image moves one pixel to the left and the last column repeats.
  TLinearBitmap shifted(image);
  // Entry 31 reads column x + 1. At x = 10 the mirror of 11 is 10, so the last column repeats.
  ApplyKernel(shifted, Kernel({{31, 1}}));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 11; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(At(shifted, x, y, c), At(image, std::min(x + 1, 10), y, c));

  std::mt19937 random(5);
  std::uniform_int_distribution<int> weight(-20, 20);
  TFilterKernel dense;
  for (auto& c : dense.Coefficients) c = weight(random);
  dense.Divisor = 37;
  dense.Offset = 60;
  // Entries 0 and 48 are opposite corners and 6 is a third corner; the negative divisor flips the
  // sign of the sum.
  const TFilterKernel corner = Kernel({{0, 3}, {48, -2}, {6, 1}}, -2.5, 9);  // opposite corners
  // These weights times 255 go far past 32 bits, so the sum must be kept in 64 bits before the
  // 1e10 divisor brings it back down.
  const TFilterKernel huge = Kernel({{24, 2147483647}, {23, -2147483647 - 1}, {10, 2147483647}}, 1e10, -3);
  // A divisor of 1e-300 scales by 1e300, so any nonzero pixel clamps to 255 and a zero pixel gives
  // 0.
  const TFilterKernel tiny = Kernel({{24, 1}}, 1e-300, 0);
  // Sums past 2^24 (beyond exact single precision) but within 32 bits.
  const TFilterKernel wide = Kernel({{24, 100000}, {17, -70000}, {30, 5000}}, 99999, 1);
  // The infinite divisor gives scale 0, so every byte becomes 77.
  const TFilterKernel infinite = Kernel({{24, 5}}, std::numeric_limits<double>::infinity(), 77);
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24})
    for (const auto& size : Sizes)
      for (const TFilterKernel* k : {&std::as_const(dense), &corner, &huge, &tiny, &wide, &infinite}) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " divisor " + std::to_string(k->Divisor));
        const TLinearBitmap in = RandomImage(size[0], size[1], format, 10);
        TLinearBitmap b(in);
        ApplyKernel(b, *k);
        EXPECT_TRUE(SamePixels(b, RefKernel(in, *k), true));
      }
}

TEST(ApplyKernel, BadDivisorsAndFormatsLeaveTheImageAsItWas) {
  const TLinearBitmap image = RandomImage(4, 4, TPixelFormat::BGR24, 1);
  struct {
    TFilterKernel kernel;
    TPixelFormat format;
    const char* message;
  } cases[] = {
      {Kernel({{24, 1}}, 0), TPixelFormat::BGR24, "Floating point division by zero"},
      {Kernel({{24, 1}}, -0.0), TPixelFormat::BGR24, "Floating point division by zero"},
      {Kernel({{24, 1}}, std::numeric_limits<double>::quiet_NaN()), TPixelFormat::BGR24,
       "Invalid floating point operation"},
      {Kernel({{24, 1}}, 1e-320), TPixelFormat::BGR24, "Floating point overflow"},
      {Kernel({{24, 1}}), TPixelFormat::BGR32, "Unsupported pixel format"},
      {Kernel({{24, 1}}), TPixelFormat::Gray16, "Unsupported pixel format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TLinearBitmap b = RandomImage(4, 4, c.format, 1);
    const TLinearBitmap before(b);
    ExpectThrowsWithMessage([&] { ApplyKernel(b, c.kernel); }, c.message);
    // After each throw the pixels must be as they were before the call.
    EXPECT_TRUE(SamePixels(b, before));
  }
  (void)image;
}

TEST(LoadKernelFile, LayoutsAndHostileFiles) {
  TScratchDir dir;
  const TFilterKernel k = Kernel({{0, -7}, {24, 3}, {31, 2}, {48, 100000}}, 2.5, -4);
  // 204 bytes: the integer divisor; 212 bytes: the float divisor replaces it;
  // more bytes are ignored.
  const TFilterKernel small = LoadKernelFile(dir.MakeFile("204.fir", FirBytes(k, false, 6)));
  EXPECT_EQ(small.Coefficients, k.Coefficients);
  EXPECT_EQ(small.Divisor, 6.0);
  EXPECT_EQ(small.Offset, -4);
  const TFilterKernel full = LoadKernelFile(dir.MakeFile("212.fir", FirBytes(k, true, 6)));
  EXPECT_EQ(full.Divisor, 2.5);
  EXPECT_EQ(full.Coefficients, k.Coefficients);
  const TFilterKernel longer = LoadKernelFile(dir.MakeFile("long.fir", FirBytes(k, true, 6) + std::string(500, 'x')));
  EXPECT_EQ(longer.Divisor, 2.5);
  // 204 to 211 bytes: too few for the float, so the integer divisor holds.
  const TFilterKernel partial = LoadKernelFile(dir.MakeFile("209.fir", FirBytes(k, false, 6) + "abcde"));
  EXPECT_EQ(partial.Divisor, 6.0);

  EXPECT_THROW(LoadKernelFile(dir.File("missing.fir")), EInOutError);
  // Opening a folder must fail with the same stream error as a missing file.
  EXPECT_THROW(LoadKernelFile(dir.Path()), EInOutError);  // a folder cannot be read
  // Every length below 204 is too short even for the integer divisor.
  for (std::size_t length : {0u, 1u, 196u, 203u}) {
    SCOPED_TRACE(length);
    const std::string path = dir.MakeFile("short.fir", FirBytes(k, false, 6).substr(0, length));
    ExpectThrowsWithMessage<EInOutError>([&] { LoadKernelFile(path); }, "Read less than expected");
  }
  // Garbage of every length: it loads or fails with a stream error, and a
  // loaded kernel filters or fails with a floating-point error; the bytes
  // match the reference whenever it filters.
  std::mt19937 random(12);
  const TLinearBitmap image = RandomImage(9, 5, TPixelFormat::BGR24, 2);
  for (int i = 0; i < 40; ++i) {
    // The lengths run from 200 to 215, covering short files, files with only the integer divisor,
    // and files with the double divisor.
    std::string bytes(200 + i % 16, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string path = dir.MakeFile("garbage.fir", bytes);
    try {
      const TFilterKernel g = LoadKernelFile(path);
      TLinearBitmap b(image);
      ApplyKernel(b, g);
      EXPECT_TRUE(SamePixels(b, RefKernel(image, g)));
    } catch (const EInOutError&) {
      // Only files shorter than 204 bytes may fail to load.
      EXPECT_LT(bytes.size(), 204u);
    } catch (const Exception& e) {
      const std::string m = e.what();
      // Any other failure must be one of the three divisor errors that ApplyKernel raises.
      EXPECT_TRUE(m == "Floating point division by zero" || m == "Invalid floating point operation" ||
                  m == "Floating point overflow")
          << m;
    }
  }
}

TEST(DeinterlaceImage, FieldsLevelsAndSmallImages) {
  // Deinterlacing works on bytes, so Gray16 and BGR32 are accepted here, unlike the other filters.
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::Gray16, TPixelFormat::BGR24, TPixelFormat::BGR32})
    for (const auto& size : Sizes)
      for (bool odd : {false, true})
        for (int level : {0, 1, 30, 255}) {
          SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " odd " + std::to_string(odd) +
                       " level " + std::to_string(level));
          const TLinearBitmap image = RandomImage(size[0], size[1], format, 13);
          TLinearBitmap b(image);
          DeinterlaceImage(b, odd, level);
          EXPECT_TRUE(SamePixels(b, RefDeinterlace(image, odd, level), true));
        }
  // (Odd, 0) on two rows: row 1 copies row 0; (Even) row 0 copies row 1.
  const TLinearBitmap two = RandomImage(6, 2, TPixelFormat::BGR24, 14);
  TLinearBitmap odd(two), even(two);
  DeinterlaceImage(odd, true, 0);
  DeinterlaceImage(even, false, 0);
  // 18 bytes is 6 pixels of 3 bytes.
  EXPECT_EQ(0, std::memcmp(odd.ScanLine(1), two.ScanLine(0), 18));
  EXPECT_EQ(0, std::memcmp(even.ScanLine(0), two.ScanLine(1), 18));
  // The even field rebuilds only row 0, so row 1 stays as it was.
  EXPECT_EQ(0, std::memcmp(even.ScanLine(1), two.ScanLine(1), 18));
  // One row: nothing to rebuild from, left as it is.
  const TLinearBitmap row = RandomImage(6, 1, TPixelFormat::BGR24, 15);
  for (bool field : {false, true}) {
    TLinearBitmap b(row);
    DeinterlaceImage(b, field, 0);
    EXPECT_TRUE(SamePixels(b, row));
  }
  // Level: a byte moves only when the mean is at least Level away.
  TLinearBitmap three = SolidImage(2, 3, TPixelFormat::Palette8, 100);
  At(three, 0, 1) = 90;
  At(three, 1, 1) = 91;
  DeinterlaceImage(three, true, 10);
  EXPECT_EQ(At(three, 0, 1), 100);
  EXPECT_EQ(At(three, 1, 1), 91);
}

// BGR32 goes through the BGR24 filter on its colour bytes and keeps the
// fourth byte; Gray16 is refused.
TEST(NeighbourhoodFilters, BGR32AndGray16) {
  using TOp = std::function<void(TLinearBitmap&)>;
  const TOp ops[] = {
      [](TLinearBitmap& b) { MedianFilterImage(b, 3); },
      [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 4); },
      [](TLinearBitmap& b) { ConvolveLuminance3x3(b, SharpenKernel); },
      [](TLinearBitmap& b) { UnsharpMask(b, 2, 10, 1); },
      [](TLinearBitmap& b) { SmoothBlockEdges(b); },
  };
  const TLinearBitmap wide = RandomImage(19, 13, TPixelFormat::BGR32, 16);
  for (std::size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    TLinearBitmap b(wide), colour(wide);
    // The BGR24 copy gives the expected colour bytes for each BGR32 pixel.
    colour.ChangePixelFormat(TPixelFormat::BGR24);
    ops[i](b);
    ops[i](colour);
    ASSERT_EQ(b.PixelFormat, TPixelFormat::BGR32);
    for (int y = 0; y < b.Height; ++y)
      for (int x = 0; x < b.Width; ++x) {
        ASSERT_EQ(0, std::memcmp(b.ScanLine(y) + 4 * x, colour.ScanLine(y) + 3 * x, 3));
        // The fourth byte of each BGR32 pixel must come through untouched.
        ASSERT_EQ(b.ScanLine(y)[4 * x + 3], wide.ScanLine(y)[4 * x + 3]);
      }
    TLinearBitmap gray = RandomImage(5, 5, TPixelFormat::Gray16, 17);
    const TLinearBitmap before(gray);
    ExpectThrowsWithMessage<ELinearBitmap>([&] { ops[i](gray); }, "Unsupported pixel format");
    EXPECT_TRUE(SamePixels(gray, before));
    TLinearBitmap empty;
    // An empty bitmap returns without throwing and stays without data.
    ops[i](empty);  // nothing to do
    EXPECT_FALSE(empty.HasData);
  }
}

TEST(NeighbourhoodFilters, SameBytesWithOneThreadAndWithTheDefault) {
  using TOp = std::function<void(TLinearBitmap&)>;
  const TFilterKernel kernel = Kernel({{0, 3}, {10, -1}, {24, 9}, {40, 2}, {48, -1}}, 11, 3);
  struct {
    const char* name;
    TOp op;
  } ops[] = {
      {"median 5", [](TLinearBitmap& b) { MedianFilterImage(b, 5); }},
      {"median 45", [](TLinearBitmap& b) { MedianFilterImage(b, 45); }},
      {"median 300", [](TLinearBitmap& b) { MedianFilterImage(b, 300); }},
      {"smooth", [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 30); }},
      {"sharpen", [](TLinearBitmap& b) { ConvolveLuminance3x3(b, SharpenKernel); }},
      {"unsharp", [](TLinearBitmap& b) { UnsharpMask(b, 3, 20, 2); }},
      {"block edges", [](TLinearBitmap& b) { SmoothBlockEdges(b); }},
      {"kernel", [&](TLinearBitmap& b) { ApplyKernel(b, kernel); }},
      {"deinterlace", [](TLinearBitmap& b) { DeinterlaceImage(b, true, 12); }},
  };
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    const TLinearBitmap image = RandomImage(97, 101, format, 31);
    for (const auto& c : ops) {
      SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(static_cast<int>(format)));
      ExpectThreadCountIndependent(image, c.op);
    }
  }
}
