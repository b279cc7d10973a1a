// Kernels, tap tables and the one-dimensional line filters.
#include "Interpolation.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float Pi = 3.14159265358979323846f;

// Below 1e-8 the kernels return their limit 1 instead of dividing by a near-zero px.
bool NearZero(float x) { return std::fabs(x) < 1e-8f; }

}  // namespace

float SincKernel(float x) {
  if (NearZero(x)) return 1.0f;
  const float px = Pi * x;
  return std::sin(px) / px;
}

float BlackmanKernel(float x) {
  if (std::fabs(x) > 2.0f) return 0.0f;
  const float px = Pi * x;
  // A Blackman window stretched to |x| ≤ 2: at x = 2 it is 0.42 − 0.5 + 0.08 = 0, and at x = 0 it
  // is 1.
  const float window = 0.42f + 0.5f * std::cos(px / 2.0f) + 0.08f * std::cos(px);
  return SincKernel(x) * window;
}

float Lanczos2Kernel(float x) {
  if (NearZero(x)) return 1.0f;
  if (std::fabs(x) >= 2.0f) return 0.0f;
  const float px = Pi * x;
  // The product sinc(x) · sinc(x / 2), written as one quotient; the Lanczos 3 kernel uses x / 3 in
  // the same way.
  return 2.0f * std::sin(px) * std::sin(px / 2.0f) / (px * px);
}

float Lanczos3Kernel(float x) {
  if (NearZero(x)) return 1.0f;
  if (std::fabs(x) >= 3.0f) return 0.0f;
  const float px = Pi * x;
  return 3.0f * std::sin(px) * std::sin(px / 3.0f) / (px * px);
}

TLineFilterResampleData BuildLineFilterTaps(const TLineFilter& filter, int sourceLength,
                                            int destinationLength) {
  // A source length below 1 counts as 1 and a negative destination length as 0, so a zero-length
  // destination gets no samples.
  const int n = std::max(sourceLength, 1);
  const int m = std::max(destinationLength, 0);
  TLineFilterResampleData data;
  data.SourceLength = n;
  data.DestinationLength = m;
  data.Samples.resize(m);
  auto normalise = [&data](TLineFilterSample& sample) {
    float sum = 0.0f;
    for (int t = 0; t < sample.Count; ++t) sum += data.Weights[sample.Offset + t];
    // Weights are scaled to sum to 1; a sum of 0 or less sets the normalisation and every weight
    // of the sample to 0.
    sample.Normalization = sum > 0.0f ? 1.0f / sum : 0.0f;
    for (int t = 0; t < sample.Count; ++t) data.Weights[sample.Offset + t] *= sample.Normalization;
  };
  if (m == 1 && n > 1) {
    // One destination sample: the mean of the whole line.
    TLineFilterSample& sample = data.Samples[0];
    sample.First = 0;
    sample.Count = n;
    sample.Offset = 0;
    data.Weights.assign(n, 1.0f);
    normalise(sample);
    return data;
  }
  // d maps destination i onto source position d·i, so both end samples align; f = 1 / d.
  const float d = static_cast<float>(n - 1) / static_cast<float>(std::max(m - 1, 1));
  const float f = static_cast<float>(m - 1) / static_cast<float>(std::max(n - 1, 1));
  const float radius = static_cast<float>(filter.Radius);
  const bool shrinking = m < n;
  // When shrinking, the kernel is stretched by d and scaled by f, so it covers d·radius source
  // samples. With n = 9, m = 5 and radius 2, d = 2 and the reach is 4, so sample 2 at g = 4 uses
  // sources 0..8.
  const float reach = shrinking ? d * radius : radius;
  for (int i = 0; i < m; ++i) {
    const float g = d * static_cast<float>(i);
    // first and last may fall outside 0..n − 1; ApplyLineFilterTaps clamps those indices to the
    // edges.
    const auto first = static_cast<std::int64_t>(std::floor(g - reach));
    const auto last = static_cast<std::int64_t>(std::ceil(g + reach));
    TLineFilterSample& sample = data.Samples[i];
    sample.First = static_cast<std::int32_t>(first);
    sample.Count = static_cast<std::int32_t>(last - first + 1);
    sample.Offset = static_cast<std::int32_t>(data.Weights.size());
    for (std::int64_t j = first; j <= last; ++j) {
      const float x = static_cast<float>(j) - g;
      data.Weights.push_back(shrinking ? f * filter.Kernel(f * x) : filter.Kernel(x));
    }
    normalise(sample);
  }
  return data;
}

void ApplyLineFilterTaps(const TLineFilterResampleData& taps, std::span<const float> source,
                         std::span<float> destination) {
  const int last = static_cast<int>(source.size()) - 1;
  const auto count = std::min<std::size_t>(destination.size(), taps.Samples.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TLineFilterSample& sample = taps.Samples[i];
    const float* weights = taps.Weights.data() + sample.Offset;
    float sum = 0.0f;
    float low = 0.0f;
    float high = 0.0f;
    for (int t = 0; t < sample.Count; ++t) {
      // Indices clamp to the line, repeating the end values.
      const float v = source[std::clamp(sample.First + t, 0, last)];
      sum += weights[t] * v;
      if (t == 0) {
        low = high = v;
      } else {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
    // The result is held between the smallest and largest value read, so negative kernel lobes
    // cannot overshoot.
    destination[i] = std::min(std::max(sum, low), high);
  }
}

void FilterLine(const TLineFilter& filter, std::span<const float> source, std::span<float> destination,
                const TLineFilterResampleData* taps) {
  // An empty source returns here, before ApplyLineFilterTaps would clamp to an empty range.
  if (source.empty()) return;
  // A filter without a kernel means cubic spline interpolation.
  if (filter.Kernel == nullptr) {
    CubicSplineLine(source, destination);
    return;
  }
  // Given taps are used as they are, so they must have been built for these two lengths.
  if (taps != nullptr) {
    ApplyLineFilterTaps(*taps, source, destination);
    return;
  }
  const TLineFilterResampleData temporary =
      BuildLineFilterTaps(filter, static_cast<int>(source.size()), static_cast<int>(destination.size()));
  ApplyLineFilterTaps(temporary, source, destination);
}

namespace {

// Slopes m_1..m_{n-2} of the spline (n ≥ 3), Thomas elimination without
// pivoting over the rows described in CubicSplineLine.
void SolveInteriorSlopes(const std::vector<double>& h, const std::vector<double>& s, std::vector<double>& slope) {
  const int n = static_cast<int>(h.size()) + 1;
  const int unknowns = n - 2;
  if (unknowns == 1) {
    slope[1] = (3.0 * h[1] * s[0] + 1.5 * h[0] * s[1]) / (1.5 * h[0] + 2.0 * h[1]);
    return;
  }
  // Row k (0-based) solves for slope k + 1: a·m_k + b·m_{k+1} + c·m_{k+2} = r.
  std::vector<double> cPrime(unknowns), rPrime(unknowns);
  // Each row is the slope equation of the spline at one interior point. The first and last rows
  // fold in slope₀ = (3s₀ − slope₁)/2 and its mirror at the other end, which set the second
  // derivative at the ends to zero.
  for (int k = 0; k < unknowns; ++k) {
    const int i = k + 1;
    double a, b, c, r;
    if (k == 0) {
      a = 0.0;
      b = 2.0 * h[0] + 1.5 * h[1];
      c = h[0];
      r = 1.5 * h[1] * s[0] + 3.0 * h[0] * s[1];
    } else if (k == unknowns - 1) {
      a = h[n - 2];
      b = 1.5 * h[n - 3] + 2.0 * h[n - 2];
      c = 0.0;
      r = 3.0 * h[n - 2] * s[n - 3] + 1.5 * h[n - 3] * s[n - 2];
    } else {
      a = h[i];
      b = 2.0 * (h[i - 1] + h[i]);
      c = h[i - 1];
      r = 3.0 * (h[i] * s[i - 1] + h[i - 1] * s[i]);
    }
    if (k == 0) {
      cPrime[k] = c / b;
      rPrime[k] = r / b;
    } else {
      // For positive h every row has b larger than a + c, so the elimination without pivoting
      // never divides by zero.
      const double denominator = b - a * cPrime[k - 1];
      cPrime[k] = c / denominator;
      rPrime[k] = (r - a * rPrime[k - 1]) / denominator;
    }
  }
  slope[unknowns] = rPrime[unknowns - 1];
  // Back substitution from the last unknown to the first.
  for (int k = unknowns - 2; k >= 0; --k) slope[k + 1] = rPrime[k] - cPrime[k] * slope[k + 2];
}

}  // namespace

void CubicSplineLine(std::span<const float> source, std::span<float> destination) {
  const int n = static_cast<int>(source.size());
  const int m = static_cast<int>(destination.size());
  if (n == 0 || m == 0) return;
  if (n == 1) {
    std::fill(destination.begin(), destination.end(), source[0]);
    return;
  }
  // A single destination sample is the mean of the whole line.
  if (m == 1) {
    double sum = 0.0;
    for (float v : source) sum += v;
    destination[0] = static_cast<float>(sum / n);
    return;
  }
  std::vector<double> x(n), h(n - 1), s(n - 1), slope(n);
  // Source point i sits at destination position i·(m − 1)/(n − 1), so the first and last points
  // coincide with destinations 0 and m − 1.
  for (int i = 0; i < n; ++i) x[i] = static_cast<double>(i) * (m - 1) / (n - 1);
  for (int i = 0; i + 1 < n; ++i) {
    h[i] = x[i + 1] - x[i];
    s[i] = (static_cast<double>(source[i + 1]) - source[i]) / h[i];
  }
  if (n == 2) {
    // With two points both slopes equal the chord slope, which gives a straight line.
    slope[0] = slope[1] = s[0];
  } else {
    SolveInteriorSlopes(h, s, slope);
    slope[0] = (3.0 * s[0] - slope[1]) / 2.0;
    slope[n - 1] = (3.0 * s[n - 2] - slope[n - 2]) / 2.0;
  }
  T4PolyRecArray segments(n);
  for (int i = 0; i + 1 < n; ++i) {
    T4PolyRec& r = segments[i];
    r.X0 = x[i];
    r.Y0 = source[i];
    r.C1 = slope[i];
    // Hermite data (the value, the slopes at both ends and the chord slope s) converted to y₀ +
    // C1·t + C2·t² + C3·t³ on [x_i, x_{i+1}].
    r.C3 = (slope[i + 1] + slope[i] - 2.0 * s[i]) / (h[i] * h[i]);
    r.C2 = (s[i] - slope[i]) / h[i] - h[i] * r.C3;
  }
  // The record at n − 1 holds only the end point. Evaluation never uses it, because positions at
  // or past it take segment n − 2, which reaches the end value at t = h.
  segments[n - 1] = {x[n - 1], static_cast<double>(source[n - 1]), slope[n - 1], 0.0, 0.0};
  // Positions grow with j, so the segment (largest x0 strictly below x) only
  // moves forward.
  int segment = 0;
  for (int j = 0; j < m; ++j) {
    const double at = j;
    int use;
    if (at <= segments[0].X0) {
      use = 0;
    } else if (at >= segments[n - 1].X0) {
      use = n - 2;
    } else {
      while (segment + 1 < n - 1 && segments[segment + 1].X0 < at) ++segment;
      use = segment;
    }
    const T4PolyRec& r = segments[use];
    const double t = at - r.X0;
    destination[j] = static_cast<float>(r.Y0 + r.C1 * t + r.C2 * t * t + r.C3 * t * t * t);
  }
}
