// Kernels, tap tables and line filters against direct evaluations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Interpolation.h"

namespace {

// Each value is a whole number from 0 to 255 drawn from a seeded Mersenne Twister, so the same
// seed gives the same line on every run.
std::vector<float> RandomLine(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<float> line(n);
  for (float& v : line) v = static_cast<float>(byte(random));
  return line;
}

// The resampler written straight from its definition: positions, window,
// weights, normalisation, sum in tap order, clamp to the values read.
std::vector<float> DirectFilter(const TLineFilter& filter, const std::vector<float>& src, int m) {
  const int n = static_cast<int>(src.size());
  std::vector<float> out(m);
  // d is the source distance between destination samples, chosen so the first and last destination
  // samples land on the source ends: n = 10, m = 4 gives d = 3 and samples at 0, 3, 6, 9. The
  // max(m − 1, 1) keeps m = 1 from dividing by zero.
  const float d = static_cast<float>(n - 1) / static_cast<float>(std::max(m - 1, 1));
  // f is the inverse of d (the destination step per source sample); it only matters when
  // shrinking.
  const float f = static_cast<float>(m - 1) / static_cast<float>(std::max(n - 1, 1));
  for (int i = 0; i < m; ++i) {
    const float g = d * static_cast<float>(i);
    // When shrinking, the kernel is widened by d, so the window reaches d · Radius and each weight
    // is f · Kernel(f · x). When enlarging, the kernel is used at its own width.
    const bool shrink = m < n;
    const float reach = shrink ? d * filter.Radius : static_cast<float>(filter.Radius);
    // Floor and ceil make the window include whole taps at both ends: 9 -> 3 with Lanczos 2 gives
    // d = 4, reach 8 at g = 0, so taps −8..8, which is the 17 that TapTableLayout expects.
    const long lo = static_cast<long>(std::floor(g - reach)), hi = static_cast<long>(std::ceil(g + reach));
    std::vector<float> w;
    std::vector<float> v;
    float sum = 0.0f;
    for (long j = lo; j <= hi; ++j) {
      const float x = static_cast<float>(j) - g;
      w.push_back(shrink ? f * filter.Kernel(f * x) : filter.Kernel(x));
      sum += w.back();
      // Taps before the start or past the end read the first or last source sample.
      v.push_back(src[std::clamp<long>(j, 0, n - 1)]);
    }
    // A weight sum that is zero or negative gives scale 0, so value stays 0 and the clamp below
    // returns the smallest sample read.
    const float scale = sum > 0 ? 1.0f / sum : 0.0f;
    float value = 0.0f, low = v[0], high = v[0];
    for (size_t t = 0; t < w.size(); ++t) {
      // Each weight is scaled before it multiplies the sample, in tap order, because the
      // comparison below is exact and a different order can change the last bit.
      value += (w[t] * scale) * v[t];
      low = std::min(low, v[t]);
      high = std::max(high, v[t]);
    }
    // The result never leaves the range of the samples under its taps, which also holds back the
    // ringing of the sinc-type kernels.
    out[i] = std::min(std::max(value, low), high);
  }
  return out;
}

struct NamedFilter {
  const char* Name;
  TLineFilter Filter;
};
// Each kernel's filter with its name, so SCOPED_TRACE shows which kernel failed.
const NamedFilter KernelFilters[] = {{"sinc", SincFilter},
                                     {"blackman", BlackmanFilter},
                                     {"lanczos2", Lanczos2Filter},
                                     {"lanczos3", Lanczos3Filter}};

}  // namespace

TEST(Kernels, DocumentedValues) {
  for (auto kernel : {SincKernel, Lanczos2Kernel, Lanczos3Kernel}) {
    EXPECT_EQ(kernel(0.0f), 1.0f);
    // An argument this close to zero must still give exactly 1.
    EXPECT_EQ(kernel(5e-9f), 1.0f);
  }
  // Blackman is the sinc times its window, 0.42 + 0.5 + 0.08 in single precision.
  EXPECT_EQ(BlackmanKernel(0.0f), 0.42f + 0.5f + 0.08f);
  // Each kernel is exactly zero at its radius and beyond: 2 for Lanczos 2, 3 for Lanczos 3, and
  // just past 2 for Blackman.
  EXPECT_EQ(Lanczos2Kernel(2.0f), 0.0f);
  EXPECT_EQ(Lanczos2Kernel(-2.5f), 0.0f);
  EXPECT_EQ(Lanczos3Kernel(3.0f), 0.0f);
  EXPECT_EQ(BlackmanKernel(2.01f), 0.0f);
  const double pi = 3.14159265358979323846;
  for (double x : {0.25, 0.5, 1.3, -1.7}) {
    SCOPED_TRACE(x);
    const double px = pi * x;
    EXPECT_NEAR(SincKernel(static_cast<float>(x)), std::sin(px) / px, 1e-6);
    // Lanczos a is a · sin(πx) · sin(πx / a) / (πx)², checked here for a = 2 and below for a = 3.
    EXPECT_NEAR(Lanczos2Kernel(static_cast<float>(x)), 2 * std::sin(px) * std::sin(px / 2) / (px * px), 1e-6);
    EXPECT_NEAR(Lanczos3Kernel(static_cast<float>(x)), 3 * std::sin(px) * std::sin(px / 3) / (px * px), 1e-6);
    EXPECT_NEAR(BlackmanKernel(static_cast<float>(x)),
                std::sin(px) / px * (0.42 + 0.5 * std::cos(px / 2) + 0.08 * std::cos(px)), 1e-6);
  }
}

TEST(LineFilter, MatchesDirectEvaluationOfEachKernel) {
  // The pairs cover equal sizes, shrinking, enlarging, a one-sample source and a two-sample
  // source.
  const std::pair<int, int> sizes[] = {{10, 10}, {10, 4}, {37, 12}, {12, 37}, {2, 9}, {1, 5}, {100, 3}, {5, 2}};
  for (const NamedFilter& nf : KernelFilters) {
    for (auto [n, m] : sizes) {
      SCOPED_TRACE(std::string(nf.Name) + " " + std::to_string(n) + "->" + std::to_string(m));
      const std::vector<float> src = RandomLine(n, static_cast<unsigned>(n * 131 + m));
      std::vector<float> out(m);
      FilterLine(nf.Filter, src, out);
      const std::vector<float> expected = DirectFilter(nf.Filter, src, m);
      // The filtered values must match the direct evaluation bit for bit, not just closely.
      for (int i = 0; i < m; ++i) EXPECT_EQ(out[i], expected[i]) << "sample " << i;
    }
  }
}

TEST(LineFilter, TapTableLayout) {
  // Shrink 9 -> 3 with Lanczos 2: d = 4, samples at 0, 4, 8, window ±8.
  const TLineFilterResampleData taps = BuildLineFilterTaps(Lanczos2Filter, 9, 3);
  ASSERT_EQ(taps.Samples.size(), 3u);
  EXPECT_EQ(taps.Samples[0].First, -8);
  EXPECT_EQ(taps.Samples[0].Count, 17);
  EXPECT_EQ(taps.Samples[1].First, -4);
  EXPECT_EQ(taps.Samples[2].First, 0);
  for (const TLineFilterSample& s : taps.Samples) {
    float sum = 0;
    // Weights is one flat array; sample s owns the Count entries starting at Offset, and after
    // normalisation they add up to 1.
    for (int t = 0; t < s.Count; ++t) sum += taps.Weights[s.Offset + t];
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
  }
  // Enlarging: first and last destination samples sit on the source ends.
  const TLineFilterResampleData up = BuildLineFilterTaps(Lanczos3Filter, 4, 10);
  // 4 -> 10 gives d = 3 / 9, so the first sample sits at g = 0 with reach 3 and reads taps −3..3,
  // seven in all.
  EXPECT_EQ(up.Samples[0].First, -3);
  EXPECT_EQ(up.Samples[0].Count, 7);
}

TEST(LineFilter, ConstantLinesStayExactAndNoOvershoot) {
  for (const NamedFilter& nf : KernelFilters) {
    for (auto [n, m] : {std::pair{20, 7}, {7, 20}, {64, 64}}) {
      SCOPED_TRACE(std::string(nf.Name) + " " + std::to_string(n) + "->" + std::to_string(m));
      std::vector<float> flat(n, 93.0f), out(m);
      FilterLine(nf.Filter, flat, out);
      // Normalised weights on equal samples, clamped to that one value, give exactly 93 with no
      // rounding error.
      for (float v : out) EXPECT_EQ(v, 93.0f);
      // A hard edge: no value leaves the range of the samples under its taps.
      std::vector<float> edge(n);
      for (int i = 0; i < n; ++i) edge[i] = i < n / 2 ? 0.0f : 255.0f;
      const TLineFilterResampleData taps = BuildLineFilterTaps(nf.Filter, n, m);
      // The tap table built above is passed in, so the same taps are used for the filtering and
      // for the range check.
      FilterLine(nf.Filter, edge, out, &taps);
      for (int i = 0; i < m; ++i) {
        const TLineFilterSample& s = taps.Samples[i];
        float lo = 255, hi = 0;
        for (int t = 0; t < s.Count; ++t) {
          // Taps outside the line count as the nearest end sample, the same clamp that
          // DirectFilter applies.
          const float v = edge[std::clamp(s.First + t, 0, n - 1)];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        EXPECT_GE(out[i], lo);
        EXPECT_LE(out[i], hi);
      }
    }
  }
}

TEST(LineFilter, OneSampleDestinationIsTheMean) {
  const std::vector<float> src{10, 20, 30, 60};
  std::vector<float> out(1);
  FilterLine(Lanczos3Filter, src, out);
  // The mean of 10, 20, 30 and 60 is 120 / 4 = 30, and both the windowed filter and the spline
  // must give it.
  EXPECT_FLOAT_EQ(out[0], 30.0f);
  CubicSplineLine(src, out);
  EXPECT_FLOAT_EQ(out[0], 30.0f);
}

namespace {

// Natural cubic spline through (x_i, y_i) by the textbook second-derivative
// system, evaluated at x.
double NaturalSpline(const std::vector<double>& x, const std::vector<double>& y, double at) {
  const int n = static_cast<int>(x.size());
  // This is a tridiagonal system: a is below the diagonal, b is the diagonal, c is above it, and r
  // is the right side. Rows 0 and n − 1 keep b = 1 and r = 0, so the second derivative is zero at
  // both ends (the natural spline).
  std::vector<double> a(n, 0), b(n, 1), c(n, 0), r(n, 0), second(n, 0);
  for (int i = 1; i < n - 1; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    a[i] = h0;
    b[i] = 2 * (h0 + h1);
    c[i] = h1;
    r[i] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
  }
  // Forward elimination removes the lower diagonal, row by row.
  for (int i = 1; i < n; ++i) {
    const double k = a[i] / b[i - 1];
    b[i] -= k * c[i - 1];
    r[i] -= k * r[i - 1];
  }
  // Back substitution gives the second derivative at each knot, from the last knot to the first.
  second[n - 1] = r[n - 1] / b[n - 1];
  for (int i = n - 2; i >= 0; --i) second[i] = (r[i] - c[i] * second[i + 1]) / b[i];
  int s = 0;
  while (s < n - 2 && x[s + 1] < at) ++s;
  const double h = x[s + 1] - x[s], t = (at - x[s]) / h;
  return (1 - t) * y[s] + t * y[s + 1] +
         h * h / 6 * (((1 - t) * (1 - t) * (1 - t) - (1 - t)) * second[s] + (t * t * t - t) * second[s + 1]);
}

}  // namespace

TEST(CubicSpline, MatchesNaturalSpline) {
  for (auto [n, m] : {std::pair{4, 7}, {4, 10}, {9, 25}, {25, 9}, {12, 12}}) {
    SCOPED_TRACE(std::to_string(n) + "->" + std::to_string(m));
    const std::vector<float> src = RandomLine(n, static_cast<unsigned>(n + 7 * m));
    std::vector<float> out(m);
    CubicSplineLine(src, out);
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
      // Source sample i sits at i · (m − 1) / (n − 1), so destination sample j is the spline at
      // position j: with 4 -> 7 the knots are at 0, 2, 4 and 6.
      x[i] = static_cast<double>(i) * (m - 1) / (n - 1);
      y[i] = src[i];
    }
    // The 1e-3 margin absorbs the gap between the single-precision code under test and this
    // double-precision reference.
    for (int j = 0; j < m; ++j) EXPECT_NEAR(out[j], NaturalSpline(x, y, j), 1e-3) << "sample " << j;
  }
}

TEST(CubicSpline, ThreeSamplesUseTheLastRowEquation) {
  // One unknown slope: (1.5 h0 + 2 h1) m1 = 3 h1 s0 + 1.5 h0 s1, h = 2 for 3 -> 5.
  const std::vector<float> src{0, 10, 40};
  std::vector<float> out(5);
  CubicSplineLine(src, out);
  // 3 -> 5 puts the knots at 0, 2 and 4, so h = 2. The chord slopes are s0 = (10 − 0) / 2 = 5 and
  // s1 = (40 − 10) / 2 = 15.
  const double h = 2, s0 = 5, s1 = 15;
  const double m1 = (3 * h * s0 + 1.5 * h * s1) / (1.5 * h + 2 * h);
  // m0 and m2 are the end slopes implied by the inner slope m1.
  const double m0 = (3 * s0 - m1) / 2, m2 = (3 * s1 - m1) / 2;
  // c2 and c3 are the square and cube coefficients of the first segment, so destination sample 1
  // (t = 1 from knot 0) is 0 + m0 + c2 + c3.
  const double c3 = (m1 + m0 - 2 * s0) / (h * h), c2 = (s0 - m0) / h - h * c3;
  EXPECT_FLOAT_EQ(out[0], 0);
  EXPECT_FLOAT_EQ(out[1], static_cast<float>(m0 + c2 + c3));
  EXPECT_FLOAT_EQ(out[2], 10);
  const double d3 = (m2 + m1 - 2 * s1) / (h * h), d2 = (s1 - m1) / h - h * d3;
  EXPECT_FLOAT_EQ(out[3], static_cast<float>(10 + m1 + d2 + d3));
  EXPECT_FLOAT_EQ(out[4], 40);
}

TEST(CubicSpline, ShortLines) {
  std::vector<float> out(5);
  // A single sample gives a constant line.
  CubicSplineLine(std::vector<float>{42}, out);
  for (float v : out) EXPECT_EQ(v, 42.0f);
  // Two samples give a straight line: 0 to 100 over four steps is 25 per step.
  CubicSplineLine(std::vector<float>{0, 100}, out);
  EXPECT_FLOAT_EQ(out[0], 0);
  EXPECT_FLOAT_EQ(out[1], 25);
  EXPECT_FLOAT_EQ(out[4], 100);
}
