// Wiener and fractal enlargement on small images: sizes, the lattice kept,
// transpose symmetry, no overshoot, constant images, and the resize built on
// the Wiener doubling.
#include <gtest/gtest.h>

#include <random>

#include "FloatMap.h"
#include "FloatMapWienerInterpolation.h"
#include "FractalInterpolation.h"
#include "Interpolation.h"
#include "OpKit.h"
#include "ResizeFiltered.h"
#include "ResizeFixtures.h"

using namespace resize_test;

namespace {

// Uniform values in [0, 255) from a seeded mt19937, so each seed always gives the same map.
TFloatMap RandomMap(int w, int h, unsigned seed) {
  TFloatMap map(w, h);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(0.0, 255.0);
  for (double& v : map.Elements()) v = value(random);
  return map;
}

// A smooth field with a diagonal edge, so that the fitted paths run.
TFloatMap EdgeMap(int w, int h) {
  TFloatMap map(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *map.Address(x, y) = (x + 2 * y < w ? 30.0 : 220.0) + 0.7 * x;
  return map;
}

TFloatMap Transposed(const TFloatMap& m) {
  TFloatMap t(m.Height, m.Width);
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x) *t.Address(y, x) = *m.Address(x, y);
  return t;
}

}  // namespace

// Maps wider than 8 get the edge field, smaller ones random values; 1 × 1 and 1 × 5 check that
// degenerate sizes still double.
TEST(WienerDouble, SizeLatticeAndNoOvershoot) {
  for (auto [w, h] : {std::pair{20, 14}, {9, 9}, {3, 2}, {1, 1}, {1, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const TFloatMap source = w > 8 ? EdgeMap(w, h) : RandomMap(w, h, w * 7 + h);
    TFloatMap map(source);
    WienerDouble(map, 4);
    ASSERT_EQ(map.Width, 2 * w);
    ASSERT_EQ(map.Height, 2 * h);
    double low, high;
    source.MinMax(low, high);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(*map.Address(2 * x, 2 * y), *source.Address(x, y));
    // No interpolated value may leave the source's range, beyond a 1e-9 margin.
    for (double v : map.Elements()) {
      EXPECT_GE(v, low - 1e-9);
      EXPECT_LE(v, high + 1e-9);
    }
  }
}

// Doubling the transposed map and transposing back must agree with doubling directly, for both
// window sizes.
TEST(WienerDouble, TransposeSymmetryAndConstantMaps) {
  for (int window : {4, 6}) {
    SCOPED_TRACE(window);
    TFloatMap a = EdgeMap(23, 17);
    TFloatMap b = Transposed(a);
    WienerDouble(a, window);
    WienerDouble(b, window);
    const TFloatMap t = Transposed(b);
    for (int i = 0; i < a.Count; ++i) EXPECT_NEAR(a.Data[i], t.Data[i], 1e-6) << i;
  }
  TFloatMap flat(7, 5);
  flat.Fill(42.5);
  TFloatMap out;
  // With an output map passed, the doubled result lands there and the input keeps its size.
  WienerDouble(flat, 4, &out);
  EXPECT_EQ(out.Width, 14);
  for (double v : out.Elements()) EXPECT_EQ(v, 42.5);
  EXPECT_EQ(flat.Width, 7);  // separate destination: the source stays
}

// Constant maps, transpose symmetry and tiny maps for the fractal doubling, each doubling in
// place.
TEST(FractalDouble, SizeSymmetryAndConstantMaps) {
  TFloatMap flat(6, 4);
  flat.Fill(9.0);
  // A constant map must double to the same constant exactly.
  FractalDouble(flat, 3, 1, nullptr, 8.0, 0.01);
  EXPECT_EQ(flat.Width, 12);
  for (double v : flat.Elements()) EXPECT_EQ(v, 9.0);
  // Without smoothing the method treats rows and columns alike.
  TFloatMap a = EdgeMap(13, 11);
  TFloatMap b = Transposed(a);
  FractalDouble(a, 3, 1, nullptr, 0.0, 0.01);
  FractalDouble(b, 3, 1, nullptr, 0.0, 0.01);
  ASSERT_EQ(a.Width, 26);
  const TFloatMap t = Transposed(b);
  for (int i = 0; i < a.Count; ++i) EXPECT_NEAR(a.Data[i], t.Data[i], 1e-6) << i;
  // Tiny maps have no coarse phases: the fixed coefficients stand.
  TFloatMap tiny = RandomMap(2, 1, 3);
  FractalDouble(tiny, 3, 1, nullptr, 8.0, 0.01);
  EXPECT_EQ(tiny.Width, 4);
  EXPECT_EQ(tiny.Height, 2);
}

// EnlargeFractal with an output bitmap doubles into it and leaves the source at 15 × 12; with
// nullptr it doubles in place.
TEST(EnlargeFractal, DoublesImagesWithinTheByteRange) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24}) {
    TLinearBitmap image = RandomImage(15, 12, format, 21);
    ExpectThreadCountIndependent(image, [](TLinearBitmap& b) { EnlargeFractal(b, nullptr); });
    TLinearBitmap out;
    EnlargeFractal(image, &out);
    EXPECT_EQ(out.Width, 30);
    EXPECT_EQ(out.Height, 24);
    EXPECT_EQ(out.PixelFormat, format);
    EXPECT_EQ(image.Width, 15);
  }
  // A solid Palette8 image doubles to the same solid colour.
  TLinearBitmap flat = SolidImage(8, 8, TPixelFormat::Palette8, 77);
  EnlargeFractal(flat, nullptr);
  EXPECT_TRUE(SamePixels(flat, SolidImage(16, 16, TPixelFormat::Palette8, 77), true));
  TLinearBitmap words(4, 4, TPixelFormat::Gray16);
  EXPECT_THROW(EnlargeFractal(words, nullptr), ELinearBitmap);
}

TEST(ResizeWiener, DoublesCropsAndFinishesWithLanczos) {
  // 50 × 50 → 150 × 150: 100, then 200, crop the 3 replicated rows and
  // columns to 197, Lanczos 2 to 150.
  const TLinearBitmap source = RandomImage(50, 50, TPixelFormat::Palette8, 31);
  TLinearBitmap image(source);
  ResizeWiener(image, 150, 150, 2.2f, nullptr, 4);
  ASSERT_EQ(image.Width, 150);
  ASSERT_EQ(image.Height, 150);
  // The reference repeats the steps by hand: two doublings in linear light at gamma 2.2, back to
  // bytes, the crop to 197, then Lanczos 2.
  TFloatMap map;
  BytePlaneToFloatMap(source, map, 2.2);
  WienerDouble(map, 4);
  WienerDouble(map, 4);
  TLinearBitmap expected;
  FloatMapToBytePlane(map, expected, 2.2);
  expected.ResizeCanvas(197, 197, 0, 0, 0);
  ResizeFiltered(expected, 150, 150, 2.2f, nullptr, Lanczos2Filter);
  EXPECT_TRUE(SamePixels(image, expected, true));
}

TEST(ResizeWiener, ShrinksWithLanczosAndWorksPerPlane) {
  const TLinearBitmap colour = RandomImage(40, 30, TPixelFormat::BGR24, 41);
  for (int window : {4, 6}) {
    TLinearBitmap a(colour), b(colour);
    ResizeWiener(a, 20, 30, 2.2f, nullptr, window);
    // Shrinking uses no doubling: window 4 must equal a Lanczos 2 resize and window 6 a Lanczos 3
    // resize.
    ResizeFiltered(b, 20, 30, 2.2f, nullptr, window > 4 ? Lanczos3Filter : Lanczos2Filter);
    EXPECT_TRUE(SamePixels(a, b, true));
  }
  TLinearBitmap whole(colour);
  ResizeWiener(whole, 70, 50, 2.2f, nullptr, 4);
  ASSERT_EQ(whole.PixelFormat, TPixelFormat::BGR24);
  // The green byte of each colour pixel, as a grey Palette8 image, must resize to exactly the
  // green channel of the colour result, so the planes are handled one at a time.
  TLinearBitmap green(40, 30, TPixelFormat::Palette8);
  *green.Palette = GrayPalette;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) green.ScanLine(y)[x] = colour.ScanLine(y)[3 * x + 1];
  ResizeWiener(green, 70, 50, 2.2f, nullptr, 4);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x) ASSERT_EQ(whole.ScanLine(y)[3 * x + 1], green.ScanLine(y)[x]);
  ExpectThreadCountIndependent(colour, [](TLinearBitmap& b) { ResizeWiener(b, 90, 61, 2.2f, nullptr, 6); });
  TLinearBitmap words(4, 4, TPixelFormat::Gray16);
  try {
    ResizeWiener(words, 9, 9, 2.2f, nullptr, 4);
    ADD_FAILURE() << "no error";
  } catch (const ELinearBitmap& e) {
    EXPECT_STREQ(e.what(), "Unsupported pixel format");
  }
  // Too large: refused before anything is released.
  TLinearBitmap big(colour);
  EXPECT_THROW(ResizeWiener(big, 65536, 65536, 2.2f, nullptr, 4), Exception);
  EXPECT_TRUE(SamePixels(big, colour, true));
}
