// The float-map smoothing filters against slow references written here (one
// line at a time, plain loops), their edge cases, and the plane
// conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "FloatMapSmoothing.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "ResizeFixtures.h"

using namespace resize_test;

namespace {

// Fills a map of either precision from a seeded mt19937, converted to the map's element type; the
// weight maps use the range 0 to 3.
template <class Map>
Map RandomMap(int w, int h, unsigned seed, double low = 0, double high = 255) {
  Map map(w, h);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(low, high);
  for (auto& v : map.Elements()) v = static_cast<typename Map::ElementType>(value(random));
  return map;
}

// Compares sizes and then every element exactly; written as !(a == b) so a NaN on either side
// counts as a difference.
template <class Map>
bool SameElements(const Map& a, const Map& b) {
  if (a.Width != b.Width || a.Height != b.Height) return false;
  for (int32_t i = 0; i < a.Count; ++i)
    if (!(a.Data[i] == b.Data[i])) return false;
  return true;
}

// Element i of a line: the line starts at `start` and its elements are
// `stride` apart.
template <class T>
struct TLine {
  T* start;
  std::ptrdiff_t stride;
  int n;
  T& operator[](int i) const { return start[i * stride]; }
};

// Visits every row (rows = true) or column of a map as a TLine.
template <class Map, class Fn>
void ForLines(Map& map, bool rows, const Fn& fn) {
  using T = typename Map::ElementType;
  if (rows) {
    for (int y = 0; y < map.Height; ++y) fn(TLine<T>{map.Row(y), 1, map.Width});
  } else {
    // A column starts at element x of row 0 and steps a full row width, with Height elements.
    for (int x = 0; x < map.Width; ++x) fn(TLine<T>{map.Row(0) + x, map.Width, map.Height});
  }
}

// One step of exponential smoothing: y moves a fraction c of the way to v; y = 10, v = 20, c =
// 0.25 gives 12.5.
template <class T>
T Step(T y, T v, T c) {
  return y + c * (v - y);
}

template <class Map, class T>
void ReferenceExpSmooth(Map& map, int direction, T s) {
  // Zero, negative and NaN strengths fail the test s > 0 and leave the map as it is.
  if (!(s > 0)) return;
  // Direction 0 works on both axes and uses s/4 per pass, the single-axis directions s/2; with s =
  // 4 and direction 0, k = 1 and c = 0.5.
  const T k = direction == 0 ? s / 4 : s / 2;
  const T c = 1 / (k + 1);
  auto pass = [&](TLine<T> line) {
    T y = line[0];
    // Forward from the first element, then backward starting from the last forward result; a
    // one-element line is not touched.
    for (int i = 1; i < line.n; ++i) line[i] = y = Step(y, line[i], c);
    for (int i = line.n - 2; i >= 0; --i) line[i] = y = Step(y, line[i], c);
  };
  // Direction 1 smooths rows only, 2 columns only, 0 rows and then columns.
  if (direction != 2) ForLines(map, true, pass);
  if (direction != 1) ForLines(map, false, pass);
}

// The envelopes, plain or weighted (weights non-null), as the rule reads.
void ReferenceEnvelope(TFloatMap32& map, const TFloatMap32* weights, float s, bool upper) {
  if (!(s > 0)) return;
  // The weighted form divides the strength by 20 instead of 4 and runs 8 rounds instead of 2, and
  // each step divides by k·w + 1 for the element's own weight w.
  const float k = weights ? s / 20 : s / 4;
  const float c = 1 / (k + 1);
  const int iterations = weights ? 8 : 2;
  auto step = [&](float y, float v, const float* w) { return weights ? y + (v - y) / (k * *w + 1) : Step(y, v, c); };
  // The running value and the element meet: for the upper envelope a running value above the
  // element raises the element, otherwise the running value drops to it, so elements only ever
  // grow (lower: only shrink).
  auto update = [&](float& y, float& e) {
    if (upper ? y > e : y < e)
      e = y;
    else
      y = e;
  };
  for (int it = 0; it < iterations; ++it)
    for (bool rows : {true, false}) {
      for (int line = 0; line < (rows ? map.Height : map.Width); ++line) {
        const int n = rows ? map.Width : map.Height;
        auto at = [&](int i) -> std::ptrdiff_t { return rows ? std::ptrdiff_t{line} * map.Width + i : std::ptrdiff_t{i} * map.Width + line; };
        // Lines shorter than two elements have nothing to smooth.
        if (n < 2) continue;
        float f = map.Data[at(0)], b = map.Data[at(n - 1)];
        // The forward and backward sweeps are interleaved in one loop over the same line, so each
        // sees elements already raised or lowered by the other.
        for (int j = 1; j < n; ++j) {
          const auto i = at(j);
          f = step(f, map.Data[i], weights ? &weights->Data[i] : nullptr);
          update(f, map.Data[i]);
          const auto o = at(n - 1 - j);
          b = step(b, map.Data[o], weights ? &weights->Data[o] : nullptr);
          update(b, map.Data[o]);
        }
      }
    }
}

// High-pass detail of one direction into out.
void ReferenceDetail(const TFloatMap& in, TFloatMap& out, bool rows, double s) {
  out = in;
  // A strength that is not positive gives zero detail everywhere.
  if (!(s > 0)) {
    for (auto& v : out.Elements()) v = 0;
    return;
  }
  // Both passes use s/4 whichever direction is asked for.
  const double c = 1 / (s / 4 + 1);
  TFloatMap copy(in);
  for (int line = 0; line < (rows ? in.Height : in.Width); ++line) {
    const int n = rows ? in.Width : in.Height;
    auto at = [&](int i) -> std::ptrdiff_t { return rows ? std::ptrdiff_t{line} * in.Width + i : std::ptrdiff_t{i} * in.Width + line; };
    double y = in.Data[at(0)];
    // First pass: input minus its forward-smoothed value, with the smoothing seeded by the first
    // element, so a constant line gives 0.
    for (int i = 0; i < n; ++i) {
      if (i > 0) y = Step(y, in.Data[at(i)], c);
      out.Data[at(i)] = in.Data[at(i)] - y;
    }
    // The second pass smooths that residual backward from its last element and subtracts it again,
    // removing what is left of the slow part.
    y = out.Data[at(n - 1)];
    for (int i = n - 1; i >= 0; --i) {
      if (i < n - 1) y = Step(y, out.Data[at(i)], c);
      out.Data[at(i)] -= y;
    }
  }
}

void ReferenceAsymmetry(const TFloatMap32& in, TFloatMap32& out, bool rows, float s) {
  out = in;
  // Here the factor is 1/(s + 1), with s not divided.
  const float c = 1 / (s + 1);
  for (int line = 0; line < (rows ? in.Height : in.Width); ++line) {
    const int n = rows ? in.Width : in.Height;
    auto at = [&](int i) -> std::ptrdiff_t { return rows ? std::ptrdiff_t{line} * in.Width + i : std::ptrdiff_t{i} * in.Width + line; };
    std::vector<float> back(n);
    float y = in.Data[at(n - 1)];
    // back holds the backward-smoothed line, seeded with the last element.
    for (int i = n - 1; i >= 0; --i) back[i] = y = i == n - 1 ? y : Step(y, in.Data[at(i)], c);
    y = in.Data[at(0)];
    for (int i = 0; i < n; ++i) {
      if (i > 0) y = Step(y, in.Data[at(i)], c);
      // The output is the absolute gap between the forward and backward smoothing at each
      // position, 0 on a constant line.
      out.Data[at(i)] = std::fabs(y - back[i]);
    }
  }
}

// Single pixel, single column, single row, 2 × 2 and two odd sizes; the degenerate ones exercise
// one-element lines.
const int Sizes[][2] = {{1, 1}, {1, 9}, {13, 1}, {2, 2}, {37, 23}, {70, 130}};

// Runs fn with one processor and with several.
void WithThreadCounts(const std::function<void()>& fn) {
  for (int processors : {1, 4}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    SetProcessorCount(processors);
    fn();
  }
  // Called with 0 after both runs so the 4-processor setting does not carry into later tests.
  SetProcessorCount(0);
}

}  // namespace

// Exact equality means the filters must apply the same arithmetic in the same order as the
// reference, in double and float, at 1 and 4 processors.
TEST(ExpSmooth, MatchesTheReferenceInBothPrecisionsAndEveryDirection) {
  WithThreadCounts([] {
    for (const auto& size : Sizes)
      for (int direction : {0, 1, 2})
        for (double s : {0.3, 4.0, 1000.0, 1e8}) {
          SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " direction " +
                       std::to_string(direction) + " s " + std::to_string(s));
          TFloatMap map = RandomMap<TFloatMap>(size[0], size[1], 7);
          TFloatMap expected(map);
          ExpSmooth(map, static_cast<TSmoothDirection>(direction), s);
          ReferenceExpSmooth(expected, direction, s);
          EXPECT_TRUE(SameElements(map, expected));

          TFloatMap32 map32 = RandomMap<TFloatMap32>(size[0], size[1], 8);
          TFloatMap32 expected32(map32);
          ExpSmooth(map32, static_cast<TSmoothDirection>(direction), static_cast<float>(s));
          ReferenceExpSmooth(expected32, direction, static_cast<float>(s));
          EXPECT_TRUE(SameElements(map32, expected32));
        }
  });
}

TEST(ExpSmooth, EdgeCases) {
  const TFloatMap original = RandomMap<TFloatMap>(9, 6, 3);
  for (double s : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    TFloatMap map(original);
    ExpSmooth(map, TSmoothDirection::Both, s);
    EXPECT_TRUE(SameElements(map, original)) << s;
  }
  // A constant map stays constant to the bit for every strength.
  for (double s : {1e-5, 1.0, 1e8, std::numeric_limits<double>::infinity()}) {
    TFloatMap map(40, 30);
    map.Fill(77.7);
    ExpSmooth(map, TSmoothDirection::Both, s);
    for (double v : map.Elements()) ASSERT_EQ(v, 77.7) << s;
  }
  // Columns of a single row have one element each.
  TFloatMap row = RandomMap<TFloatMap>(20, 1, 4);
  const TFloatMap before(row);
  ExpSmooth(row, TSmoothDirection::Columns, 50.0);
  EXPECT_TRUE(SameElements(row, before));
  // An infinite strength flattens each line onto its first element.
  TFloatMap line = RandomMap<TFloatMap>(5, 1, 5);
  const double first = line.Data[0];
  // With s infinite, c is 0 and every Step returns the running value, which starts at element 0.
  ExpSmooth(line, TSmoothDirection::Rows, std::numeric_limits<double>::infinity());
  for (double v : line.Elements()) EXPECT_EQ(v, first);
}

// Every size, three strengths, both envelopes, plain and weighted, must match the reference
// exactly and never cross the input.
TEST(Envelopes, MatchTheReferenceAndBoundTheInput) {
  for (const auto& size : Sizes)
    for (float s : {0.5f, 8.0f, 300.0f}) {
      SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " s " + std::to_string(s));
      const TFloatMap32 input = RandomMap<TFloatMap32>(size[0], size[1], 11);
      const TFloatMap32 weights = RandomMap<TFloatMap32>(size[0], size[1], 12, 0, 3);
      for (bool upper : {true, false})
        for (bool weighted : {false, true}) {
          TFloatMap32 map(input), expected(input);
          if (weighted)
            (upper ? WeightedUpperEnvelope : WeightedLowerEnvelope)(map, weights, s);
          else
            (upper ? UpperEnvelope : LowerEnvelope)(map, s);
          ReferenceEnvelope(expected, weighted ? &weights : nullptr, s, upper);
          EXPECT_TRUE(SameElements(map, expected)) << upper << weighted;
          for (int32_t i = 0; i < map.Count; ++i)
            ASSERT_TRUE(upper ? map.Data[i] >= input.Data[i] : map.Data[i] <= input.Data[i]);
          // The weight map is only read.
          EXPECT_TRUE(SameElements(weights, RandomMap<TFloatMap32>(size[0], size[1], 12, 0, 3)));
        }
    }
  // A constant map, with itself as weights, cannot be raised or lowered.
  TFloatMap32 constant(12, 7);
  for (auto& v : constant.Elements()) v = 3.25f;
  TFloatMap32 a(constant), b(constant), c(constant), d(constant);
  UpperEnvelope(a, 40);
  LowerEnvelope(b, 40);
  WeightedUpperEnvelope(c, constant, 40);
  WeightedLowerEnvelope(d, constant, 40);
  for (const TFloatMap32* m : {&a, &b, &c, &d}) EXPECT_TRUE(SameElements(*m, constant));
  // Nothing for s ≤ 0.
  const TFloatMap32 input = RandomMap<TFloatMap32>(6, 6, 2);
  TFloatMap32 e(input);
  UpperEnvelope(e, 0);
  WeightedLowerEnvelope(e, input, -1);
  EXPECT_TRUE(SameElements(e, input));
}

// With output maps passed, the row and column details go there and the matrix is left alone;
// without them the detail replaces the matrix, Both writing the exact sum of the two directions.
TEST(HighPassDetail, OutputsAndMatrixAgainstTheReference) {
  WithThreadCounts([] {
    for (const auto& size : Sizes) {
      SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
      TMatrix input;
      // TMatrix is filled through its TFloatMap base.
      static_cast<TFloatMap&>(input) = RandomMap<TFloatMap>(size[0], size[1], 21);
      TFloatMap rows, columns;
      ReferenceDetail(input, rows, true, 6.0);
      ReferenceDetail(input, columns, false, 6.0);

      TMatrix m(input);
      TFloatMap r, c;
      HighPassDetail(m, TSmoothDirection::Both, &r, &c, 6.0);
      EXPECT_TRUE(SameElements(r, rows));
      EXPECT_TRUE(SameElements(c, columns));
      EXPECT_TRUE(SameElements<TFloatMap>(m, input));  // outputs passed: the matrix stays

      TMatrix both(input), onlyRows(input), onlyColumns(input);
      HighPassDetail(both, TSmoothDirection::Both, nullptr, nullptr, 6.0);
      HighPassDetail(onlyRows, TSmoothDirection::Rows, nullptr, nullptr, 6.0);
      HighPassDetail(onlyColumns, TSmoothDirection::Columns, nullptr, nullptr, 6.0);
      EXPECT_TRUE(SameElements<TFloatMap>(onlyRows, rows));
      EXPECT_TRUE(SameElements<TFloatMap>(onlyColumns, columns));
      for (int32_t i = 0; i < both.Count; ++i) ASSERT_EQ(both.Data[i], rows.Data[i] + columns.Data[i]);
    }
  });
  // A constant matrix has no detail; s ≤ 0 zeroes the matrix.
  TMatrix constant(8, 5);
  constant.Fill(42);
  HighPassDetail(constant, TSmoothDirection::Both, nullptr, nullptr, 3.0);
  for (double v : constant.Elements()) EXPECT_EQ(v, 0.0);
  TMatrix m;
  static_cast<TFloatMap&>(m) = RandomMap<TFloatMap>(4, 3, 1);
  HighPassDetail(m, TSmoothDirection::Both, nullptr, nullptr, 0.0);
  for (double v : m.Elements()) EXPECT_EQ(v, 0.0);
}

// The same pattern for the asymmetry map; a negative strength gives all zeros.
TEST(SmoothingAsymmetry, MatchesTheReference) {
  for (const auto& size : Sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    const TFloatMap32 input = RandomMap<TFloatMap32>(size[0], size[1], 31);
    TFloatMap32 rows, columns;
    ReferenceAsymmetry(input, rows, true, 2.5f);
    ReferenceAsymmetry(input, columns, false, 2.5f);
    TFloatMap32 m(input), r, c;
    SmoothingAsymmetry(m, TSmoothDirection::Both, &r, &c, 2.5f);
    EXPECT_TRUE(SameElements(r, rows));
    EXPECT_TRUE(SameElements(c, columns));
    TFloatMap32 sum(input);
    SmoothingAsymmetry(sum, TSmoothDirection::Both, nullptr, nullptr, 2.5f);
    for (int32_t i = 0; i < sum.Count; ++i) ASSERT_EQ(sum.Data[i], rows.Data[i] + columns.Data[i]);
    TFloatMap32 zero(input);
    SmoothingAsymmetry(zero, TSmoothDirection::Rows, nullptr, nullptr, -1.0f);
    for (float v : zero.Elements()) ASSERT_EQ(v, 0.0f);
  }
}

// Blocks of 2 over a 5 × 5 map keep only whole blocks, so the last row and column are dropped and
// the result is 2 × 2.
TEST(BlockAverage, SizesOffsetsAndMeans) {
  TFloatMap map(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) map.Row(y)[x] = 10 * y + x;
  TFloatMap out;
  BlockAverage(map, 2, &out, 0, 0);
  ASSERT_EQ(out.Width, 2);
  ASSERT_EQ(out.Height, 2);
  EXPECT_EQ(out.Row(0)[0], 5.5);   // (0 + 1 + 10 + 11) / 4
  EXPECT_EQ(out.Row(1)[1], 27.5);  // (22 + 23 + 32 + 33) / 4
  // From column 3 only columns 3 and 4 remain, one block; from row 1 four rows remain, two blocks.
  BlockAverage(map, 2, &out, 1, 3);  // rows from 1, columns from 3
  ASSERT_EQ(out.Width, 1);
  ASSERT_EQ(out.Height, 2);
  EXPECT_EQ(out.Row(1)[0], 38.5);  // (33 + 34 + 43 + 44) / 4
  EXPECT_EQ(map.Width, 5);
  // One 5 × 5 block averages all 25 values 10y + x to 22; blocks of 2 over that single element
  // then leave an empty map, and a block size of 0 throws.
  BlockAverage(map, 5);  // in place
  ASSERT_EQ(map.Count, 1);
  EXPECT_EQ(map.Data[0], 22.0);
  BlockAverage(map, 2);
  EXPECT_EQ(map.Count, 0);
  EXPECT_THROW(BlockAverage(map, 0), Exception);
}

// SplitToPlanes puts red in p1 and blue in p3 although the bytes are stored blue first, and
// MergePlanes reverses it exactly with the identity matrix.
TEST(Planes, SplitMergeAndTransform) {
  const TLinearBitmap image = RandomImage(31, 17, TPixelFormat::BGR24, 5);
  WithThreadCounts([&] {
    TFloatMap32 p1, p2, p3;
    SplitToPlanes(image, p1, p2, p3, IdentityColorMatrix);
    EXPECT_EQ(p1.Row(3)[4], image.ScanLine(3)[4 * 3 + 2] * 1.0f);  // red
    EXPECT_EQ(p3.Row(3)[4], image.ScanLine(3)[4 * 3] * 1.0f);  // blue
    TLinearBitmap back;
    MergePlanes(p1, p2, p3, back, IdentityColorMatrix);
    EXPECT_TRUE(SamePixels(back, image));

    // Y Cb Cr and back through the inverse comes within one level.
    SplitToPlanes(image, p1, p2, p3, RGBToYCbCrMatrix);
    const std::uint8_t* px = image.ScanLine(2) + 7 * 3;
    // The first Y Cb Cr plane is luma with weights 0.299, 0.587 and 0.114.
    EXPECT_FLOAT_EQ(p1.Row(2)[7], 0.299f * px[2] + 0.587f * px[1] + 0.114f * px[0]);
    MergePlanes(p1, p2, p3, back, YCbCrToRGBMatrix());
    for (int y = 0; y < image.Height; ++y)
      for (int i = 0; i < image.Width * 3; ++i) ASSERT_LE(std::abs(back.ScanLine(y)[i] - image.ScanLine(y)[i]), 1);

    // TransformPlanes in place: to Y Cb Cr and back gives the planes again.
    SplitToPlanes(image, p1, p2, p3, IdentityColorMatrix);
    const TFloatMap32 red(p1);
    // Outputs may be the input planes themselves.
    TransformPlanes(p1, p2, p3, p1, p2, p3, RGBToYCbCrMatrix);
    TransformPlanes(p1, p2, p3, p1, p2, p3, YCbCrToRGBMatrix());
    for (int32_t i = 0; i < red.Count; ++i) ASSERT_NEAR(p1.Data[i], red.Data[i], 1e-3);
  });
  // Clamping, rounding ties to even, NaN to 0.
  TFloatMap32 a(4, 1), b(4, 1), c(4, 1);
  const float values[] = {-5.0f, 300.0f, 2.5f, std::numeric_limits<float>::quiet_NaN()};
  for (int i = 0; i < 4; ++i) a.Data[i] = b.Data[i] = c.Data[i] = values[i];
  TLinearBitmap out;
  MergePlanes(a, b, c, out, IdentityColorMatrix);
  // -5 clamps to 0, 300 to 255, 2.5 rounds to the even 2 and NaN becomes 0; the same value sits in
  // all three planes, so byte 2 is enough.
  const std::uint8_t expected[] = {0, 255, 2, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out.PixelAddress(i, 0)[2], expected[i]);
  TLinearBitmap palette = RandomImage(3, 3, TPixelFormat::Palette8, 1);
  // Palette8 images cannot be split into planes.
  EXPECT_THROW(SplitToPlanes(palette, a, b, c, IdentityColorMatrix), ELinearBitmap);
}
