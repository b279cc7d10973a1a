// Float maps: sizing and its limit, element-wise operations, conversions to
// and from 8-bit bitmaps, transposition and the mirrored-border correlation
// against a naive reference.
#include "FloatMap.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Exceptions.h"
#include "LinarBitmap.h"
#include "MatrixMath.h"

namespace {

TFloatMap32 Map32(int w, int h, std::initializer_list<float> values) {
  TFloatMap32 map(w, h);
  std::copy(values.begin(), values.end(), map.Data.get());
  return map;
}

// Rows hold no padding, so RowBytes is width times element size: 3 doubles × 8 = 24 bytes, and
// Size is RowBytes × Height = 48.
TEST(FloatMap, SizingKeepsContentsOnlyForTheSameSize) {
  TFloatMap map(3, 2);
  EXPECT_EQ(map.Width, 3);
  EXPECT_EQ(map.Height, 2);
  EXPECT_EQ(map.Count, 6);
  EXPECT_EQ(map.RowBytes, 24);
  EXPECT_EQ(map.Size, 48);
  map.Fill(7);
  const double* before = map.Data.get();
  // Asking for the size the map already has keeps both the block and its contents: the pointer is
  // unchanged and the filled 7 is still there.
  map.SetSize(3, 2);
  EXPECT_EQ(map.Data.get(), before);
  EXPECT_EQ(map.Data[5], 7);
  // A new shape with the same element count still recomputes the stride: 2 doubles give RowBytes
  // 16, while Count stays 6.
  map.SetSize(2, 3);
  EXPECT_EQ(map.Count, 6);
  EXPECT_EQ(map.RowBytes, 16);

  // Floats take 4 bytes, so a 5-wide row is 20 bytes and 4 rows are 80.
  TFloatMap32 map32(5, 4);
  EXPECT_EQ(map32.RowBytes, 20);
  EXPECT_EQ(map32.Size, 80);
}

// 22361 × 22361 = 500,002,321 elements, just past the 500,000,000 named below. The 65536² and
// 2147483647 × 2 products exceed the int range. The negative sides must be refused with the same
// error.
TEST(FloatMap, SizesBeyondTheLimitThrowWithoutAllocating) {
  struct Case {
    int w, h;
  } cases[] = {{22361, 22361}, {65536, 65536}, {2147483647, 2}, {-1, 5}, {5, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    TFloatMap map(4, 4);
    try {
      map.SetSize(c.w, c.h);
      FAIL() << "no error";
    } catch (const EOutOfMemory& e) {
      EXPECT_STREQ(e.what(), "Out of memory");
    }
    // A refused resize leaves the map empty rather than keeping its earlier 4 × 4 block.
    EXPECT_EQ(map.Count, 0);
    EXPECT_EQ(map.Width, 0);
    EXPECT_EQ(map.Data, nullptr);
  }
  // 500,000,000 floats are exactly at the limit, doubles twice beyond it.
  TFloatMap tooBig;
  // 25000 × 20000 = 500,000,000 elements, which at 8 bytes each is refused for the double map.
  EXPECT_THROW(tooBig.SetSize(25000, 20000), EOutOfMemory);
}

TEST(FloatMap, TakeDataMovesStorage) {
  TFloatMap a(2, 2), b(5, 1);
  b.Fill(3);
  const double* storage = b.Data.get();
  // The block moves from b to a without copying, along with b's 5 × 1 shape (5 × 8 = 40 bytes),
  // and b is left empty.
  a.TakeData(b);
  EXPECT_EQ(a.Data.get(), storage);
  EXPECT_EQ(a.Width, 5);
  EXPECT_EQ(a.Size, 40);
  EXPECT_EQ(b.Count, 0);
  EXPECT_EQ(b.Data, nullptr);
}

TEST(FloatMap, ReadClampedAndMinMax) {
  TFloatMap map(4, 3);
  // Each element holds its own index y × 4 + x, so every clamped read can be checked against a
  // known number.
  for (int i = 0; i < map.Count; ++i) map.Data[i] = i;
  const int w = 4, h = 3;
  struct Case {
    int x, y;
    double expected;
  } cases[] = {{-5, -5, 0}, {w + 3, h + 3, 11}, {2, h + 7, 10}, {1, 1, 5}, {-1, 2, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(map.ReadClamped(c.x, c.y), c.expected);
  }
  double lo, hi;
  map.MinMax(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 11);
  // With no elements, MinMax returns its starting values, 1.7e308 and -1.7e308, so the low value
  // ends up above the high one.
  TFloatMap empty;
  empty.MinMax(lo, hi);
  EXPECT_EQ(lo, 1.7e308);
  EXPECT_EQ(hi, -1.7e308);
}

TEST(FloatMap, ElementWiseOperations) {
  TFloatMap32 map = Map32(2, 2, {1, -2, 3.5f, 0});
  // SubtractFrom(0) computes 0 − v for each element, turning {1,-2,3.5,0} into {-1,2,-3.5,0}.
  map.SubtractFrom(0);
  EXPECT_EQ(std::vector<float>(map.Data.get(), map.Data.get() + 4), (std::vector<float>{-1, 2, -3.5f, 0}));
  map.AddScalar(1);
  // Adding 1 gives {0,3,-2.5,1}, and clamping to [-1,2] then cuts 3 to 2 and -2.5 to -1.
  map.Clamp(-1, 2);
  EXPECT_EQ(std::vector<float>(map.Data.get(), map.Data.get() + 4), (std::vector<float>{0, 2, -1, 1}));
  const TFloatMap32 other = Map32(2, 2, {1, 1, 1, 1});
  TFloatMap32 lower(map), upper(map);
  // Takes the element-wise minimum (and MaxWith the maximum) against a same-shaped map of ones.
  lower.MinWith(other);
  upper.MaxWith(other);
  EXPECT_EQ(std::vector<float>(lower.Data.get(), lower.Data.get() + 4), (std::vector<float>{0, 1, -1, 1}));
  EXPECT_EQ(std::vector<float>(upper.Data.get(), upper.Data.get() + 4), (std::vector<float>{1, 2, 1, 1}));
  // {0,2,-1,1} plus ones gives {1,3,0,2}, whose mean is 6 / 4 = 1.5. Doubling makes element 1
  // equal to 6.
  map.AddMap(other);
  EXPECT_FLOAT_EQ(map.Mean(), 1.5f);
  map.Multiply(2);
  EXPECT_EQ(map.Data[1], 6);
  map.Multiply(0);
  for (float v : map.Elements()) EXPECT_EQ(v, 0);
  // An empty map has a mean of 0.
  EXPECT_EQ(TFloatMap32().Mean(), 0);
  // A 3 × 1 map has the same count as a 2 × 2 one but not the same shape, and is refused.
  EXPECT_THROW(map.AddMap(TFloatMap32(3, 1)), Exception);
}

TEST(FloatMap, ToBitmapClampsAndRoundsHalfToEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Converting to Palette8 clamps to 0..255 and rounds halves to even: -3→0, 0.5→0, 1.5→2,
  // 254.5→254, 300→255. NaN ends as 0.
  TFloatMap32 map = Map32(6, 1, {-3, 0.5f, 1.5f, 254.5f, 300, nan});
  TLinearBitmap bitmap;
  bitmap.Assign(map);
  ASSERT_EQ(bitmap.PixelFormat, TPixelFormat::Palette8);
  ASSERT_EQ(bitmap.Width, 6);
  const std::vector<uint8_t> expected{0, 0, 2, 254, 255, 0};
  EXPECT_EQ(std::vector<uint8_t>(bitmap.ScanLine(0), bitmap.ScanLine(0) + 6), expected);

  // Widening float to double is exact, so the double conversion path must round the same halves
  // the same way.
  TFloatMap wide(map);  // widened
  EXPECT_EQ(wide.Data[3], 254.5);
  TLinearBitmap fromWide;
  wide.AssignTo(fromWide);
  EXPECT_EQ(std::vector<uint8_t>(fromWide.ScanLine(0), fromWide.ScanLine(0) + 6), expected);
}

TEST(FloatMap, FromBitmapsOfEachFormat) {
  TLinearBitmap gray(2, 1, TPixelFormat::Gray16);
  const uint8_t grayBytes[] = {0x34, 0x12, 0xFF, 0xFF};
  std::copy(grayBytes, grayBytes + 4, gray.ScanLine(0));
  TFloatMap fromGray(gray);
  // Gray16 samples are read little-endian with no scaling: bytes 0x34,0x12 give 0x1234, and
  // 0xFF,0xFF give 65535.
  EXPECT_EQ(fromGray.Data[0], 0x1234);
  EXPECT_EQ(fromGray.Data[1], 65535);

  TLinearBitmap color(2, 1, TPixelFormat::BGR24);
  const uint8_t bgr[] = {60, 120, 240, 1, 0, 0};  // blue first
  std::copy(bgr, bgr + 6, color.ScanLine(0));
  TFloatMap fromColor(color);
  // BGR24 becomes the weighted grey (2R + 3G + B) / 6 kept as a double: (480 + 360 + 60) / 6 =
  // 150. The blue-only second pixel gives 1/6.
  EXPECT_DOUBLE_EQ(fromColor.Data[0], (2 * 240 + 3 * 120 + 60) / 6.0);
  EXPECT_DOUBLE_EQ(fromColor.Data[1], 1 / 6.0);

  // Palette8 gives the index itself; padded rows are read row by row.
  TLinearBitmap indexed;
  // Rows are 8 bytes apart but only 3 are used, so the reader must step by RowBytes while the map
  // it builds is packed.
  indexed.Allocate(3, 2, TPixelFormat::Palette8, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) indexed.ScanLine(y)[x] = static_cast<uint8_t>(10 * y + x);
  (*indexed.Palette)[1] = TPaletteEntry{9, 9, 9};
  TFloatMap fromIndexed(indexed);
  EXPECT_EQ(std::vector<double>(fromIndexed.Data.get(), fromIndexed.Data.get() + 6),
            (std::vector<double>{0, 1, 2, 10, 11, 12}));
  TFloatMap32 bytes(indexed);
  EXPECT_EQ(bytes.Data[4], 11);

  TLinearBitmap other(1, 1, TPixelFormat::BGR32);
  try {
    TFloatMap bad(other);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported pixel format");
  }
}

TEST(FloatMap, EightBitRoundTrip) {
  TLinearBitmap bitmap(16, 16, TPixelFormat::Palette8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) bitmap.ScanLine(y)[x] = static_cast<uint8_t>(y * 16 + x);
  TFloatMap32 map(bitmap);
  TLinearBitmap back;
  map.AssignTo(back);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(back.ScanLine(y)[x], y * 16 + x);
}

TEST(FloatMap, ToBitmapScaled) {
  TFloatMap32 map = Map32(5, 1, {-1, 10, 15, 20, 25});
  TLinearBitmap bitmap;
  // The results fit a mapping of 10 to 0 and 20 to 255. 15 lands on 127.5, and values outside the
  // range are clamped.
  map.ToBitmapScaled(bitmap, 20, 10);
  EXPECT_EQ(std::vector<uint8_t>(bitmap.ScanLine(0), bitmap.ScanLine(0) + 5),
            (std::vector<uint8_t>{0, 0, 128, 255, 255}));  // 127.5 rounds to even
}

TEST(FloatMap, TransposeSmallAndInPlace) {
  struct Case {
    int w, h;
  } cases[] = {{3, 2}, {4, 4}, {1, 5}, {5, 1}, {67, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    TFloatMap32 map(c.w, c.h);
    // Source element (i mod w, i div w) holds i, so after the transpose, position (x, y) must hold
    // x × w + y.
    for (int i = 0; i < map.Count; ++i) map.Data[i] = static_cast<float>(i);
    map.Transpose();
    ASSERT_EQ(map.Width, c.h);
    ASSERT_EQ(map.Height, c.w);
    EXPECT_EQ(map.RowBytes, c.h * 4);
    // The steps skip elements only on maps taller than 97 or wider than 89, so every case here is
    // checked in full.
    for (int y = 0; y < map.Height; y += std::max(1, map.Height / 97))
      for (int x = 0; x < map.Width; x += std::max(1, map.Width / 89))
        ASSERT_EQ(*map.Address(x, y), static_cast<float>(x * c.w + y)) << x << "," << y;
    // Maps above 64 MiB take the in-place path; it must give the same.
    std::vector<float> inPlace(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < inPlace.size(); ++i) inPlace[i] = static_cast<float>(i);
    // The plain-vector routine must give the same packed h-wide layout as the map's own Transpose.
    TransposeInPlace(inPlace, c.w, c.h);
    ASSERT_TRUE(std::equal(inPlace.begin(), inPlace.end(), map.Data.get()));
  }
}

// The mirror rule and sum order, written out plainly.
int MirrorIndex(int i, int n) {
  // On the low side the edge sample is not repeated: -1 reads 1 and -2 reads 2.
  if (i < 0) return -i;
  // On the high side the edge is repeated: with n = 5, index 5 reads 4 and index 6 reads 3.
  if (i > n - 1) return 2 * n - 1 - i;
  return i;
}

// This computes correlation: the kernel is not flipped. Tap (c, r) reads the input at offset (c −
// kw/2, r − kh/2), so a width-4 kernel spans −2..1. Rows are summed outer and columns inner.
TFloatMap NaiveCorrelation(const TFloatMap& in, const TMatrix& k) {
  TFloatMap out(in.Width, in.Height);
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x) {
      double sum = 0;
      for (int r = 0; r < k.Height; ++r)
        for (int c = 0; c < k.Width; ++c)
          sum += *k.Address(c, r) *
                 *in.Address(MirrorIndex(x + c - k.Width / 2, in.Width), MirrorIndex(y + r - k.Height / 2, in.Height));
      *out.Address(x, y) = sum;
    }
  return out;
}

TEST(FloatMap, ConvolveMatchesNaiveReferenceAtEveryBorder) {
  struct Case {
    int w, h, kw, kh;
  } cases[] = {{9, 7, 3, 3}, {9, 7, 5, 5}, {3, 3, 5, 5}, {6, 11, 3, 7}, {8, 5, 4, 2},
               {1, 1, 1, 1}, {40, 33, 5, 5}, {5, 40, 1, 5}, {2, 2, 3, 3}};
  // A fixed seed makes the inputs and kernels the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-10, 10);
  for (const Case& c : cases) {
    TFloatMap input(c.w, c.h);
    for (double& v : input.Elements()) v = value(random);
    // TMatrix takes rows first, so the kernel is kh high and kw wide.
    TMatrix kernel(c.kh, c.kw);
    for (double& v : kernel.Elements()) v = value(random);
    const TFloatMap expected = NaiveCorrelation(input, kernel);
    // The same case runs with 1, 2 and 4 processors, so any split of the rows between threads must
    // give the same numbers.
    for (int processors : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " with " << c.kw << " x " << c.kh << " kernel, "
                                      << processors << " processors");
      SetProcessorCount(processors);
      TFloatMap output(c.w, c.h);
      // NaN in every element makes any output that Convolve never writes fail the comparison.
      output.Fill(std::nan(""));
      Convolve(output, kernel, input.Elements());
      for (int i = 0; i < output.Count; ++i) ASSERT_DOUBLE_EQ(output.Data[i], expected.Data[i]) << "element " << i;
    }
  }
  // Resets the processor count so that later tests do not inherit the last value of 4.
  SetProcessorCount(0);
}

TEST(FloatMap, ConvolveOnAMapSmallerThanTheKernelStaysInside) {
  TFloatMap input(2, 1);
  input.Fill(1);
  TMatrix kernel(9, 9);
  kernel.Fill(1);
  TFloatMap output(2, 1);
  // Mirroring keeps every tap of the 9 × 9 kernel inside the 2-element map, so each output sums
  // all 81 weights of 1.
  Convolve(output, kernel, input.Elements());
  for (double v : output.Elements()) EXPECT_EQ(v, 81);
  // An input span of 1 element cannot feed a 2-element output and is refused.
  EXPECT_THROW(Convolve(output, kernel, std::span<const double>(input.Data.get(), 1)), Exception);
}

TEST(FloatMap, ConvolveBlend) {
  TFloatMap map(6, 5);
  for (int i = 0; i < map.Count; ++i) map.Data[i] = (i * 7) % 11;
  TMatrix kernel(3, 3);
  for (int i = 0; i < 9; ++i) kernel.Data[i] = i + 1;
  const TFloatMap original(map);
  const TFloatMap filtered = NaiveCorrelation(original, kernel);
  TFloatMap weights(6, 5);
  // Weights cycle 0, 0.5, 1 by index, covering the original, an even mix and the fully filtered
  // value.
  for (int i = 0; i < weights.Count; ++i) weights.Data[i] = (i % 3) / 2.0;
  // Each element becomes (1 − w) × original + w × correlation of the original, all taken from the
  // unmodified input.
  ConvolveBlend(map, kernel, &weights);
  for (int i = 0; i < map.Count; ++i)
    ASSERT_DOUBLE_EQ(map.Data[i], (1 - weights.Data[i]) * original.Data[i] + weights.Data[i] * filtered.Data[i]);
  TFloatMap plain(original);
  // With no weight map, the result is the plain correlation.
  ConvolveBlend(plain, kernel, nullptr);
  for (int i = 0; i < plain.Count; ++i) ASSERT_DOUBLE_EQ(plain.Data[i], filtered.Data[i]);
}

TEST(FloatMap, PersistenceWritesAndReadsNothing) {
  TFloatMap map(2, 2);
  map.Fill(1);
  class CountingStream : public TBaseStream {
   public:
    // The comma expression adds count to Written and then returns count, as though every byte had
    // been accepted.
    int Write(const void*, int count) override { return Written += count, count; }
    int Read(void*, int) override { return 0; }
    int Available() override { return 0; }
    int Written = 0;
  } stream;
  // Saving writes nothing, and loading from a stream that has nothing to read leaves the 4
  // elements as they were.
  map.SaveToStream(stream);
  map.LoadFromStream(stream);
  EXPECT_EQ(stream.Written, 0);
  EXPECT_EQ(map.Count, 4);
}

}  // namespace
