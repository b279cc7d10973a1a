// Separable resampling with line filters: a one-dimensional resampler runs
// over every row and then over every column of a single-precision plane.
// Four windowed-sinc style kernels share one tap builder; the cubic method
// fits a natural cubic spline through each line instead. ResizeFiltered
// (ResizeFiltered.h) resizes whole bitmaps with these filters.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Kernels; |x| < 1e-8 counts as 0 and π·x is formed in single precision.
float SincKernel(float x);      // sin(πx) / (πx)
float BlackmanKernel(float x);  // sinc × (0.42 + 0.5 cos(πx/2) + 0.08 cos(πx)), 0 beyond |x| = 2
float Lanczos2Kernel(float x);  // 2 sin(πx) sin(πx/2) / (πx)², 0 for |x| ≥ 2
float Lanczos3Kernel(float x);  // 3 sin(πx) sin(πx/3) / (πx)², 0 for |x| ≥ 3

// Taps of one destination sample. The taps of a sample read consecutive
// source indices First, First + 1, ..., First + Count − 1 (indices below 0
// read sample 0 and indices past the end read the last sample, each as a tap
// of its own), so a sample keeps its first index and its run of weights.
struct TLineFilterSample {
  std::int32_t First = 0;
  std::int32_t Count = 0;
  std::int32_t Offset = 0;        // of its first weight in Weights
  float Normalization = 0.0f;     // 1 / (sum of the raw weights), 0 when that sum is ≤ 0
};

// The tap table of one pass (source length → destination length), built once
// and read by every line of the pass. The stored weights are normalised.
struct TLineFilterResampleData {
  std::int32_t SourceLength = 0;
  std::int32_t DestinationLength = 0;
  std::vector<TLineFilterSample> Samples;
  std::vector<float> Weights;
};

// A line filter: a kernel with the radius it is used with, or (Kernel null)
// the natural cubic spline.
struct TLineFilter {
  float (*Kernel)(float);
  int Radius;
};

inline constexpr TLineFilter SincFilter{SincKernel, 8};
inline constexpr TLineFilter BlackmanFilter{BlackmanKernel, 2};
inline constexpr TLineFilter Lanczos2Filter{Lanczos2Kernel, 2};
inline constexpr TLineFilter Lanczos3Filter{Lanczos3Kernel, 3};
inline constexpr TLineFilter CubicSplineFilter{nullptr, 0};

// The taps of a kernel filter for n source and m destination samples
// (n, m ≥ 1). With d = (n − 1) / max(m − 1, 1), f = (m − 1) / max(n − 1, 1),
// sample i sits at g = d·i; a shrink (m < n) takes j = floor(g − dR) ..
// ceil(g + dR) with weight f·K(f·(j − g)), otherwise j = floor(g − R) ..
// ceil(g + R) with weight K(j − g); the weights are normalised to sum 1.
// A one-sample destination line of a longer source takes the plain mean of
// the line (the positions above would collapse onto the first sample).
TLineFilterResampleData BuildLineFilterTaps(const TLineFilter& filter, int sourceLength,
                                            int destinationLength);

// Writes destination[i] = Σ weight × source[index] over the taps of sample
// i, summed in tap order, then clamped to the smallest and largest source
// value those taps read.
void ApplyLineFilterTaps(const TLineFilterResampleData& taps, std::span<const float> source,
                         std::span<float> destination);

// A line filter routine in both of its uses: with taps it applies them;
// without, it builds temporary taps first (the cubic spline needs none).
void FilterLine(const TLineFilter& filter, std::span<const float> source, std::span<float> destination,
                const TLineFilterResampleData* taps = nullptr);

// One segment of the cubic spline: value at x is y0 + c1·t + c2·t² + c3·t³,
// t = x − x0.
struct T4PolyRec {
  double X0, Y0, C1, C2, C3;
};
using T4PolyRecArray = std::vector<T4PolyRec>;

// Natural cubic spline through the n source samples placed at
// x_i = i (m − 1) / (n − 1), evaluated at x = 0 .. m − 1. Not clamped. A line
// of one sample is constant, two samples are joined by a straight line, and
// a one-sample destination takes the mean of the source line.
void CubicSplineLine(std::span<const float> source, std::span<float> destination);
