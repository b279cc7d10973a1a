// Adaptive noise reduction: both filters against slow references written
// here, the weight table under concurrent use, noise and edges on synthetic
// patches, the colour split, the formats and the hostile arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AdaptiveNoiseReduction.h"
#include "BitmapConversion.h"
#include "MatrixMath.h"
#include "SymbolTable.h"
#include "ResizeFixtures.h"
#include "TestKit.h"

using namespace resize_test;

namespace {

// round(x) with halves to even, as the filters round.
long RoundHalfEven(double x) { return std::lrint(x); }

int At(const TLinearBitmap& b, int x, int y) { return b.ScanLine(y)[x]; }

// The pyramid filter, pixel by pixel over the whole window.
TLinearBitmap ReferencePyramid(const TLinearBitmap& copy, int n, int t) {
  TLinearBitmap out(copy);
  const int r = n / 2;
  const double q = 1.0 / ((r * (r + 1) * (2 * r + 1)) / 2);
  for (int y = r; y < copy.Height - r; ++y)
    for (int x = r; x < copy.Width - r; ++x) {
      long gx = 0, gy = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          gx += dx * At(copy, x + dx, y + dy);
          gy += dy * At(copy, x + dx, y + dy);
        }
      const long ax = RoundHalfEven(std::abs(gx) * q), ay = RoundHalfEven(std::abs(gy) * q);
      long sum = 0, weighted = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const long w = t - ay * std::abs(dy) - ax * std::abs(dx);
          if (w <= 0) continue;
          sum += w;
          weighted += w * At(copy, x + dx, y + dy);
        }
      if (sum > 0) out.ScanLine(y)[x] = static_cast<std::uint8_t>(RoundHalfEven(static_cast<double>(weighted) / sum));
    }
  return out;
}

// Activity of a run: min(255, round(2 × √(mean of squares − square of mean))).
int ReferenceActivity(const std::vector<int>& run) {
  double mean = 0, squares = 0;
  for (int v : run) {
    mean += v;
    squares += static_cast<double>(v) * v;
  }
  mean /= run.size();
  squares /= run.size();
  return static_cast<int>(std::min(255L, RoundHalfEven(2 * std::sqrt(std::max(0.0, squares - mean * mean)))));
}

int Mirror(int p, int size) {
  if (p < 0) p = -p;
  else if (p > size - 1) p = size - (p - (size - 1));
  return p >= 0 && p < size ? p : 0;
}

// The Gauss filter: activities with the border band copied from the
// nearest computed value, blurred with the formula kernel, then weights
// computed afresh for every pixel.
TLinearBitmap ReferenceGauss(const TLinearBitmap& copy, int n, int s, const char* formula) {
  const int w = copy.Width, h = copy.Height, r = n / 2;
  std::vector<int> horizontal(w * h), vertical(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::vector<int> row, column;
      const int cx = std::clamp(x, r, w - r - 1), cy = std::clamp(y, r, h - r - 1);
      for (int k = -r; k <= r; ++k) {
        row.push_back(At(copy, cx + k, y));
        column.push_back(At(copy, x, cy + k));
      }
      horizontal[y * w + x] = ReferenceActivity(row);
      vertical[y * w + x] = ReferenceActivity(column);
    }
  TMatrix kernel(n, n);
  FillKernelFromExpression(kernel, formula, true);
  auto blur = [&](const std::vector<int>& plane) {
    std::vector<int> out(plane.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        long sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            sum += RoundHalfEven(kernel.Data[(dy + r) * n + dx + r] * 65536) * plane[Mirror(y + dy, h) * w + Mirror(x + dx, w)];
        out[y * w + x] = static_cast<int>(std::clamp(RoundHalfEven(sum / 65536.0), 0L, 255L));
      }
    return out;
  };
  horizontal = blur(horizontal);
  vertical = blur(vertical);
  TLinearBitmap out(copy);
  for (int y = r; y < h - r; ++y)
    for (int x = r; x < w - r; ++x) {
      const int a = horizontal[y * w + x], b = vertical[y * w + x];
      long sum = 0, weighted = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const double ex = dx * (a + 1.0) / s, ey = dy * (b + 1.0) / s;
          const long weight = RoundHalfEven(1024 * std::exp(-(ex * ex + ey * ey)));
          sum += weight;
          weighted += weight * At(copy, x + dx, y + dy);
        }
      if (sum > 0) out.ScanLine(y)[x] = static_cast<std::uint8_t>(RoundHalfEven(static_cast<double>(weighted) / sum));
    }
  return out;
}

// A gray patch: left half `left`, right half `right` (the step between
// columns w/2 − 1 and w/2), plus normal noise of the given deviation.
TLinearBitmap NoisyStep(int w, int h, int left, int right, double deviation, unsigned seed) {
  TLinearBitmap b(w, h, TPixelFormat::Palette8);
  *b.Palette = GrayPalette;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, deviation);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.ScanLine(y)[x] = static_cast<std::uint8_t>(std::clamp(std::lrint((x < w / 2 ? left : right) + noise(random)), 0L, 255L));
  return b;
}

// Mean and standard deviation of a byte channel over a rectangle.
struct TStats {
  double Mean, Deviation;
};
TStats Statistics(const TLinearBitmap& b, int x0, int y0, int x1, int y1, int channel = 0) {
  double sum = 0, squares = 0;
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double v = b.ScanLine(y)[x * b.PixelBytes + channel];
      sum += v;
      squares += v * v;
      ++count;
    }
  const double mean = sum / count;
  return {mean, std::sqrt(std::max(0.0, squares / count - mean * mean))};
}

TLinearBitmap Filtered(const TLinearBitmap& image, int size, int strength, bool gauss, int colorStrength = 0) {
  TLinearBitmap b(image);
  ReduceNoise(b, size, strength, gauss, colorStrength);
  return b;
}

}  // namespace

TEST(FilterPlaneAdaptive, BothFiltersMatchTheReferences) {
  struct Case {
    int size, strength;
    const char* formula;  // the Gauss blur kernel's formula for this size
  } cases[] = {{3, 40, "exp(-(d/(1.5))^2)"},  {4, 300, "exp(-(d/(2.5))^2)"}, {5, 7, "exp(-(d/(2.5))^2)"},
               {7, 1000, "exp(-(d/(3.5))^2)"}, {15, 120, "exp(-(d/(7.5))^2)"}};
  const TLinearBitmap images[] = {RandomImage(41, 33, TPixelFormat::Palette8, 5),
                                  NoisyStep(40, 34, 60, 190, 12, 6), RandomImage(19, 24, TPixelFormat::Palette8, 7, 100, 120)};
  for (const Case& c : cases)
    for (const TLinearBitmap& image : images) {
      SCOPED_TRACE("size " + std::to_string(c.size) + " strength " + std::to_string(c.strength) + " image " +
                   std::to_string(image.Width));
      const int n = c.size | 1;
      TLinearBitmap pyramid(image), gauss(image);
      FilterPlaneAdaptive(image, pyramid, c.size, false, c.strength);
      EXPECT_TRUE(SamePixels(pyramid, ReferencePyramid(image, n, c.strength)));
      FilterPlaneAdaptive(image, gauss, c.size, true, c.strength);
      EXPECT_TRUE(SamePixels(gauss, ReferenceGauss(image, n, c.strength, c.formula)));
    }
}

TEST(ReduceNoise, ZeroStrengthsGiveTheImageOrItsColourRoundTrip) {
  for (bool gauss : {false, true}) {
    const TLinearBitmap gray = RandomImage(30, 20, TPixelFormat::Palette8, 11);
    EXPECT_TRUE(SamePixels(Filtered(gray, 5, 0, gauss, 0), gray, true));
    const TLinearBitmap gray16 = RandomImage(30, 20, TPixelFormat::Gray16, 12);
    EXPECT_TRUE(SamePixels(Filtered(gray16, 5, 0, gauss, 1000), gray16));
    const TLinearBitmap colour = RandomImage(160, 120, TPixelFormat::BGR24, 13);
    TLinearBitmap y, cb, cr, roundTrip;
    SplitToBytePlanes(colour, RGBToYCbCrMatrix, y, cb, cr);
    MergeBytePlanes(y, cb, cr, YCbCrToRGBMatrix(), roundTrip);
    EXPECT_TRUE(SamePixels(Filtered(colour, 9, 0, gauss, 0), roundTrip));
  }
}

// Noise on both sides of a step: both filters lower the deviation of the
// flat parts by a clear factor (about 4.5 for these strengths), and the
// columns beside the step keep their levels within a few steps. The Gauss
// width is S / (activity + 1): noise of deviation 8 has activity about 16,
// the step about 60 after the blur, so S = 30 smooths one and not the other.
TEST(ReduceNoise, LowersNoiseAndKeepsAStepEdge) {
  const TLinearBitmap image = NoisyStep(96, 64, 70, 170, 8, 21);
  const TStats before = Statistics(image, 8, 8, 40, 56);
  struct Case {
    bool gauss;
    int strength;
    double factor;  // at least this much lower deviation
  } cases[] = {{false, 100, 3.0}, {true, 30, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gauss ? "Gauss" : "pyramid");
    const TLinearBitmap out = Filtered(image, 5, c.strength, c.gauss);
    for (int x0 : {8, 56}) {
      const TStats flat = Statistics(out, x0, 8, x0 + 32, 56);
      EXPECT_LT(flat.Deviation * c.factor, before.Deviation) << "columns " << x0;
    }
    // The step stays sharp: the last column on the left and the first on
    // the right keep their means within 4 levels of the two sides.
    EXPECT_NEAR(Statistics(out, 47, 8, 48, 56).Mean, 70, 4);
    EXPECT_NEAR(Statistics(out, 48, 8, 49, 56).Mean, 170, 4);
  }
}

TEST(ReduceNoise, FlatImagesStayAndSmallImagesAreUntouched) {
  struct Case {
    int w, h, size, strength;
    std::uint8_t value;  // flat image of this value; 0 = random content
  } cases[] = {
      {20, 20, 5, 1000, 0},   {20, 20, 15, 1000, 255}, {20, 20, 3, 1, 128}, {1, 1, 15, 1000, 0},
      {1, 40, 5, 1000, 0},   {40, 1, 5, 1000, 0},     {3, 3, 9, 1000, 0},  {8, 40, 9, 1000, 0},
      {40, 8, 9, 1000, 0},   {15, 15, 15, 1000, 0},
  };
  for (const Case& c : cases)
    for (bool gauss : {false, true}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " size " + std::to_string(c.size) +
                   (gauss ? " Gauss" : " pyramid"));
      const TLinearBitmap image = c.value != 0 ? SolidImage(c.w, c.h, TPixelFormat::Palette8, c.value)
                                               : RandomImage(c.w, c.h, TPixelFormat::Palette8, 31);
      const TLinearBitmap out = Filtered(image, c.size, c.strength, gauss);
      const int r = (c.size | 1) / 2;
      if (c.value != 0 || c.w < 2 * r + 1 || c.h < 2 * r + 1) {
        EXPECT_TRUE(SamePixels(out, image, true));
        continue;
      }
      // Only the pixel at the centre of a window that fits may change.
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          if (x < r || y < r || x >= c.w - r || y >= c.h - r) {
            ASSERT_EQ(At(out, x, y), At(image, x, y));
          }
    }
}

TEST(ReduceNoise, FilterSizeFourIsFive) {
  const TLinearBitmap image = NoisyStep(30, 30, 40, 200, 20, 3);
  for (bool gauss : {false, true}) {
    EXPECT_TRUE(SamePixels(Filtered(image, 4, 150, gauss), Filtered(image, 5, 150, gauss)));
  }
}

// The pyramid spreads a lone spike (its gradients cancel); across a step
// it smooths much less than along it.
TEST(ReduceNoise, PyramidSpreadsASpikeAndSparesAStep) {
  TLinearBitmap spike = SolidImage(11, 11, TPixelFormat::Palette8, 50);
  spike.ScanLine(5)[5] = 250;
  const TLinearBitmap spread = Filtered(spike, 5, 1000, false);
  EXPECT_LT(At(spread, 5, 5), 100);
  EXPECT_GT(At(spread, 4, 5), 50);
  EXPECT_GT(At(spread, 5, 4), 50);

  TLinearBitmap step = SolidImage(20, 20, TPixelFormat::Palette8, 40);
  for (int y = 0; y < 20; ++y)
    for (int x = 10; x < 20; ++x) step.ScanLine(y)[x] = 200;
  step.ScanLine(5)[5] = 90;  // a bump in the flat part is smoothed
  const TLinearBitmap out = Filtered(step, 5, 60, false);
  EXPECT_LT(At(out, 5, 5), 70);
  for (int y = 3; y < 17; ++y) {
    EXPECT_LE(std::abs(At(out, 9, y) - 40), 10);
    EXPECT_LE(std::abs(At(out, 10, y) - 200), 10);
  }
}

TEST(ReduceNoise, ModesDiffer) {
  const TLinearBitmap image = NoisyStep(40, 30, 60, 160, 15, 8);
  EXPECT_FALSE(SamePixels(Filtered(image, 5, 300, true), Filtered(image, 5, 300, false)));
}

// Colour noise only: the chroma is smoothed, the luminance stays within the
// rounding of the colour round trip.
TEST(ReduceNoise, ChromaOnly) {
  TLinearBitmap image(64, 48, TPixelFormat::BGR24);
  std::mt19937 random(4);
  std::normal_distribution<double> noise(0, 10);
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x) {
      std::uint8_t* p = image.PixelAddress(x, y);
      const double shift = noise(random);  // red against blue: chroma, little luma
      p[2] = static_cast<std::uint8_t>(std::clamp(std::lrint(128 + shift), 0L, 255L));
      p[1] = 120;
      p[0] = static_cast<std::uint8_t>(std::clamp(std::lrint(128 - shift), 0L, 255L));
    }
  TLinearBitmap y0, cb0, cr0;
  SplitToBytePlanes(image, RGBToYCbCrMatrix, y0, cb0, cr0);
  for (bool gauss : {false, true}) {
    SCOPED_TRACE(gauss ? "Gauss" : "pyramid");
    const TLinearBitmap out = Filtered(image, 5, 0, gauss, 400);
    TLinearBitmap y1, cb1, cr1;
    SplitToBytePlanes(out, RGBToYCbCrMatrix, y1, cb1, cr1);
    int worst = 0;
    for (int y = 0; y < image.Height; ++y)
      for (int x = 0; x < image.Width; ++x) worst = std::max(worst, std::abs(At(y1, x, y) - At(y0, x, y)));
    EXPECT_LE(worst, 2);
    EXPECT_LT(Statistics(cr1, 8, 8, 56, 40).Deviation * 2, Statistics(cr0, 8, 8, 56, 40).Deviation);
    EXPECT_LT(Statistics(cb1, 8, 8, 56, 40).Deviation * 2, Statistics(cb0, 8, 8, 56, 40).Deviation);
  }
}

// Gray16 takes its weights from the high bytes and averages the 16-bit
// values; BGR32 is filtered as BGR24 and keeps its fourth byte.
TEST(ReduceNoise, Gray16AndBGR32) {
  const TLinearBitmap gray = NoisyStep(30, 26, 50, 180, 10, 9);
  TLinearBitmap gray16(30, 26, TPixelFormat::Gray16);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 30; ++x) {
      gray16.ScanLine(y)[2 * x] = 0;
      gray16.ScanLine(y)[2 * x + 1] = gray.ScanLine(y)[x];
    }
  for (bool gauss : {false, true}) {
    const TLinearBitmap eight = Filtered(gray, 5, 200, gauss);
    const TLinearBitmap sixteen = Filtered(gray16, 5, 200, gauss);
    for (int y = 0; y < 26; ++y)
      for (int x = 0; x < 30; ++x) {
        const int value = sixteen.ScanLine(y)[2 * x] | (sixteen.ScanLine(y)[2 * x + 1] << 8);
        ASSERT_LE(std::abs(value - 256 * At(eight, x, y)), 128) << x << "," << y;
      }
  }

  const TLinearBitmap bgr32 = RandomImage(25, 21, TPixelFormat::BGR32, 14);
  TLinearBitmap bgr24(bgr32);
  bgr24.ChangePixelFormat(TPixelFormat::BGR24);
  const TLinearBitmap out32 = Filtered(bgr32, 5, 300, true, 300);
  const TLinearBitmap out24 = Filtered(bgr24, 5, 300, true, 300);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 25; ++x) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(out32.ScanLine(y)[4 * x + k], out24.ScanLine(y)[3 * x + k]);
      ASSERT_EQ(out32.ScanLine(y)[4 * x + 3], bgr32.ScanLine(y)[4 * x + 3]);
    }
}

TEST(ReduceNoise, SameBytesWithOneThreadAndWithSeveral) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::Gray16, TPixelFormat::BGR24, TPixelFormat::BGR32})
    for (bool gauss : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + (gauss ? " Gauss" : " pyramid"));
      const TLinearBitmap image = RandomImage(83, 97, format, 41);
      ExpectThreadCountIndependent(image, [&](TLinearBitmap& b) { ReduceNoise(b, 7, 250, gauss, 500); });
    }
}

TEST(ReduceNoise, BadArguments) {
  const TLinearBitmap image = RandomImage(10, 10, TPixelFormat::BGR24, 2);
  struct Case {
    int w, h, size, strength, colorStrength;
    const char* message;
  } cases[] = {
      {10, 10, 1, 10, 10, "Invalid argument"},   {10, 10, 16, 10, 10, "Invalid argument"},
      {10, 10, 5, -1, 10, "Invalid argument"},   {10, 10, 5, 1001, 10, "Invalid argument"},
      {10, 10, 5, 10, -1, "Invalid argument"},   {10, 10, 5, 10, 1001, "Invalid argument"},
      {1, 10, 5, 10, 1, "Invalid image size"},   {10, 1, 5, 10, 1, "Invalid image size"},
      {1, 1, 5, 10, 1000, "Invalid image size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " size " + std::to_string(c.size));
    TLinearBitmap b = RandomImage(c.w, c.h, TPixelFormat::BGR24, 3);
    const TLinearBitmap before(b);
    ExpectThrowsWithMessage([&] { ReduceNoise(b, c.size, c.strength, true, c.colorStrength); }, c.message);
    EXPECT_TRUE(SamePixels(b, before));
  }
  // Without colour noise a one-pixel-wide colour image is fine; size 2 is 3.
  TLinearBitmap thin = RandomImage(1, 10, TPixelFormat::BGR24, 3);
  EXPECT_NO_THROW(ReduceNoise(thin, 5, 1000, false, 0));
  EXPECT_NO_THROW(ReduceNoise(thin, 2, 1000, true, 0));
  TLinearBitmap two = RandomImage(2, 2, TPixelFormat::BGR24, 3);
  EXPECT_NO_THROW(ReduceNoise(two, 15, 1000, true, 1000));

  TLinearBitmap plane = RandomImage(10, 10, TPixelFormat::Palette8, 3);
  const TLinearBitmap other = RandomImage(9, 10, TPixelFormat::Palette8, 3);
  ExpectThrowsWithMessage([&] { FilterPlaneAdaptive(other, plane, 5, true, 10); }, "Invalid image size");
  ExpectThrowsWithMessage([&] { FilterPlaneAdaptive(image, plane, 5, true, 10); }, "Unsupported pixel format");
}

// Many threads ask for overlapping entries in different orders: each entry
// is built once, every thread sees the same record, and its weights are the
// formula's. Run under ThreadSanitizer it also checks that no entry is read
// half written.
TEST(TGaussWeightTable, ConcurrentBuildsGiveOneCompleteEntryEach) {
  constexpr int Threads = 8;
  const int n = 7, r = n / 2;
  const double strength = 37;
  TGaussWeightTable table(n, strength);
  std::vector<int> keys;
  for (int a = 0; a < 256; a += 5)
    for (int b = 0; b < 256; b += 7) keys.push_back(a * 256 + b);
  std::vector<std::vector<const TGaussLUTEntry*>> seen(Threads, std::vector<const TGaussLUTEntry*>(65536));
  {
    std::vector<std::unique_ptr<TSimpleThread>> threads;
    for (int t = 0; t < Threads; ++t)
      threads.push_back(std::make_unique<TSimpleThread>([&, t](TSimpleThread&) {
        std::vector<int> order(keys);
        std::shuffle(order.begin(), order.end(), std::mt19937(t));
        for (int key : order) {
          const TGaussLUTEntry& entry = table.Entry(key >> 8, key & 0xFF);
          int sum = 0;  // read every weight: a half-written entry shows here
          for (int i = 0; i < n * n; ++i) sum += entry.Weights[i];
          if (sum != entry.Sum) throw Exception("entry read before it was complete");
          seen[t][key] = &entry;
        }
      }));
    for (auto& thread : threads) thread->WaitFor();
  }
  EXPECT_EQ(table.Stats().EntriesBuilt, static_cast<int>(keys.size()));
  EXPECT_EQ(table.Stats().ComputedAside, 0);
  for (int key : keys) {
    for (int t = 1; t < Threads; ++t) ASSERT_EQ(seen[t][key], seen[0][key]);
    const TGaussLUTEntry& entry = *seen[0][key];
    const int a = key >> 8, b = key & 0xFF;
    long sum = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const double ex = dx * (a + 1) / strength, ey = dy * (b + 1) / strength;
        const long weight = RoundHalfEven(1024 * std::exp(-(ex * ex + ey * ey)));
        ASSERT_EQ(entry.Weights[(dy + r) * n + dx + r], weight);
        sum += weight;
        if (weight != 0) {
          ASSERT_TRUE(std::abs(dx) <= entry.RadiusX && std::abs(dy) <= entry.RadiusY);
        }
      }
    ASSERT_EQ(entry.Sum, sum);
  }
  EXPECT_EQ(&table.Entry(0, 0), seen[0][0]);
}

// The filter's lookup never waits: a miss that finds the lock taken computes
// the same weights aside. Every answer is complete and right, and no entry
// is built twice.
TEST(TGaussWeightTable, LookupsThatDoNotWaitGiveTheSameWeights) {
  constexpr int Threads = 6;
  const int n = 5;
  TGaussWeightTable reference(n, 80), table(n, 80);
  std::vector<int> keys;
  for (int a = 0; a < 256; a += 3)
    for (int b = 0; b < 256; b += 11) keys.push_back(a * 256 + b);
  {
    std::vector<std::unique_ptr<TSimpleThread>> threads;
    for (int t = 0; t < Threads; ++t)
      threads.push_back(std::make_unique<TSimpleThread>([&, t](TSimpleThread&) {
        std::vector<int> order(keys);
        std::shuffle(order.begin(), order.end(), std::mt19937(100 + t));
        TGaussLUTEntry scratch;
        for (int key : order) {
          const TGaussLUTEntry& entry = table.EntryOrCompute(key >> 8, key & 0xFF, scratch);
          int sum = 0;
          for (int i = 0; i < n * n; ++i) sum += entry.Weights[i];
          if (sum != entry.Sum) throw Exception("entry read before it was complete");
        }
      }));
    for (auto& thread : threads) thread->WaitFor();
  }
  const TGaussTableStats stats = table.Stats();
  EXPECT_LE(stats.EntriesBuilt, static_cast<int>(keys.size()));
  EXPECT_GE(stats.EntriesBuilt + stats.ComputedAside, static_cast<int>(keys.size()));  // every key's first miss
  TGaussLUTEntry scratch;
  for (int key : keys) {
    const TGaussLUTEntry& expected = reference.Entry(key >> 8, key & 0xFF);
    const TGaussLUTEntry& got = table.EntryOrCompute(key >> 8, key & 0xFF, scratch);  // alone: built now
    ASSERT_EQ(got.Sum, expected.Sum);
    ASSERT_EQ(got.RadiusX, expected.RadiusX);
    ASSERT_EQ(got.RadiusY, expected.RadiusY);
    for (int i = 0; i < n * n; ++i) ASSERT_EQ(got.Weights[i], expected.Weights[i]);
  }
  EXPECT_EQ(table.Stats().EntriesBuilt, static_cast<int>(keys.size()));
}

// A script may redefine the functions of the blur formula (on the main
// thread the formula reads the global table): an uneven kernel takes the
// general blur and still matches the reference, which fills its kernel the
// same way.
TEST(FilterPlaneAdaptive, RedefinedKernelFunctionsTakeTheGeneralBlur) {
  const bool ownTable = GlobalSymbols == nullptr;
  if (ownTable) InitializeGlobalSymbols();
  struct Restore {
    bool own;
    ~Restore() {
      if (own) {
        FinalizeGlobalSymbols();
      } else {
        InitializeGlobalSymbols();  // a fresh table with the built-in exp
      }
    }
  } restore{ownTable};
  const TLinearBitmap image = NoisyStep(30, 24, 40, 200, 25, 17);
  TLinearBitmap usual(image);
  FilterPlaneAdaptive(image, usual, 5, true, 60);
  for (const char* body : {"c+3", "r*c-1"}) {  // uneven; negative weights
    SCOPED_TRACE(body);
    GlobalSymbols->SetSymbol("exp", std::make_unique<TExpressionFunction>("x", 1, body));
    TLinearBitmap out(image);
    FilterPlaneAdaptive(image, out, 5, true, 60);
    EXPECT_TRUE(SamePixels(out, ReferenceGauss(image, 5, 60, "exp(-(d/(2.5))^2)")));
    EXPECT_FALSE(SamePixels(out, usual));
  }
}
