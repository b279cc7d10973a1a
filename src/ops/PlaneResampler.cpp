// Two-pass plane resampling. The row pass works on groups of eight rows
// interleaved sample by sample, so that one tap updates eight rows with two
// vector operations while every output still sums its taps in tap order;
// the column pass combines whole rows of the intermediate plane, which reads
// and writes contiguous memory without transposing it.
#include "PlaneResampler.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "OpKit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int Lanes = 8;  // rows per group of the row pass

std::unique_ptr<float[]> NewPlane(int width, int height) {
  CheckFloatPlaneSize(width, height);
  return std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(width) * height);
}

// The eight lanes of one tap: sum += w·v, low = min(low, v), high = max(high, v).
struct TLaneSums {
#if defined(__SSE2__)
  __m128 Sum[2], Low[2], High[2];
  void Start(float w, const float* v) {
    const __m128 weight = _mm_set1_ps(w);
    for (int k = 0; k < 2; ++k) {
      const __m128 x = _mm_loadu_ps(v + 4 * k);
      Sum[k] = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(weight, x));
      Low[k] = High[k] = x;
    }
  }
  void Add(float w, const float* v) {
    const __m128 weight = _mm_set1_ps(w);
    for (int k = 0; k < 2; ++k) {
      const __m128 x = _mm_loadu_ps(v + 4 * k);
      Sum[k] = _mm_add_ps(Sum[k], _mm_mul_ps(weight, x));
      Low[k] = _mm_min_ps(Low[k], x);
      High[k] = _mm_max_ps(High[k], x);
    }
  }
  void Finish(float* out) const {
    for (int k = 0; k < 2; ++k) _mm_storeu_ps(out + 4 * k, _mm_min_ps(_mm_max_ps(Sum[k], Low[k]), High[k]));
  }
#else
  float Sum[Lanes], Low[Lanes], High[Lanes];
  void Start(float w, const float* v) {
    for (int k = 0; k < Lanes; ++k) {
      Sum[k] = 0.0f + w * v[k];
      Low[k] = High[k] = v[k];
    }
  }
  void Add(float w, const float* v) {
    for (int k = 0; k < Lanes; ++k) {
      Sum[k] += w * v[k];
      Low[k] = std::min(Low[k], v[k]);
      High[k] = std::max(High[k], v[k]);
    }
  }
  void Finish(float* out) const {
    for (int k = 0; k < Lanes; ++k) out[k] = std::min(std::max(Sum[k], Low[k]), High[k]);
  }
#endif
};

// Row pass of a kernel filter: groups first..last of eight source rows
// into the intermediate plane (newWidth × height).
void RowPass(const TLineFilterResampleData& taps, int height, const TPlaneRowLoader& load, float* plane, int first,
             int last) {
  const int n = taps.SourceLength;
  const int m = taps.DestinationLength;
  auto lines = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(n) * Lanes);
  float out[Lanes];
  for (int group = first; group <= last; ++group) {
    const int top = group * Lanes;
    const int rows = std::min(Lanes, height - top);
    for (int k = 0; k < Lanes; ++k) load(top + std::min(k, rows - 1), lines.get() + k, Lanes);
    for (int i = 0; i < m; ++i) {
      const TLineFilterSample& s = taps.Samples[i];
      const float* w = taps.Weights.data() + s.Offset;
      TLaneSums sums;
      if (s.First >= 0 && s.First + s.Count <= n) {
        const float* v = lines.get() + static_cast<std::ptrdiff_t>(s.First) * Lanes;
        sums.Start(w[0], v);
        for (int t = 1; t < s.Count; ++t) sums.Add(w[t], v + t * Lanes);
      } else {
        auto at = [&](int t) { return lines.get() + static_cast<std::ptrdiff_t>(std::clamp(s.First + t, 0, n - 1)) * Lanes; };
        sums.Start(w[0], at(0));
        for (int t = 1; t < s.Count; ++t) sums.Add(w[t], at(t));
      }
      sums.Finish(out);
      float* column = plane + static_cast<std::ptrdiff_t>(top) * m + i;
      if (rows == Lanes) {
        // A whole group: a fixed count, so that the stores are unrolled.
        for (int k = 0; k < Lanes; ++k) column[static_cast<std::ptrdiff_t>(k) * m] = out[k];
      } else {
        for (int k = 0; k < rows; ++k) column[static_cast<std::ptrdiff_t>(k) * m] = out[k];
      }
    }
  }
}

// Column pass of a kernel filter: destination rows first..last, row y
// combining whole rows of the intermediate plane with the taps of sample y.
void ColumnPass(const TLineFilterResampleData& taps, int width, const float* plane, const TPlaneRowStorer& store,
                int first, int last) {
  const int n = taps.SourceLength;
  const std::size_t w = static_cast<std::size_t>(width);
  auto sum = std::make_unique_for_overwrite<float[]>(w);
  auto low = std::make_unique_for_overwrite<float[]>(w);
  auto high = std::make_unique_for_overwrite<float[]>(w);
  for (int y = first; y <= last; ++y) {
    const TLineFilterSample& s = taps.Samples[y];
    const float* weights = taps.Weights.data() + s.Offset;
    for (int t = 0; t < s.Count; ++t) {
      const float* row = plane + static_cast<std::ptrdiff_t>(std::clamp(s.First + t, 0, n - 1)) * width;
      const float weight = weights[t];
      if (t == 0) {
        for (std::size_t x = 0; x < w; ++x) {
          sum[x] = 0.0f + weight * row[x];
          low[x] = high[x] = row[x];
        }
      } else {
        for (std::size_t x = 0; x < w; ++x) {
          sum[x] += weight * row[x];
          low[x] = low[x] < row[x] ? low[x] : row[x];
          high[x] = high[x] > row[x] ? high[x] : row[x];
        }
      }
    }
    for (std::size_t x = 0; x < w; ++x) {
      const float v = sum[x] > low[x] ? sum[x] : low[x];
      sum[x] = v < high[x] ? v : high[x];
    }
    store(y, sum.get());
  }
}

void ResampleCubic(int width, int height, int newWidth, int newHeight, const TPlaneRowLoader& load,
                   const TPlaneRowStorer& store) {
  std::unique_ptr<float[]> rows = NewPlane(newWidth, height);
  std::unique_ptr<float[]> result = NewPlane(newWidth, newHeight);
  ForRowBands(0, height - 1, [&](int first, int last) {
    std::vector<float> line(width);
    for (int y = first; y <= last; ++y) {
      load(y, line.data(), 1);
      CubicSplineLine(line, std::span<float>(rows.get() + static_cast<std::ptrdiff_t>(y) * newWidth, newWidth));
    }
  });
  // Bands of columns.
  ForRowBands(0, newWidth - 1, [&](int first, int last) {
    std::vector<float> column(height), out(newHeight);
    for (int x = first; x <= last; ++x) {
      for (int y = 0; y < height; ++y) column[y] = rows[static_cast<std::ptrdiff_t>(y) * newWidth + x];
      CubicSplineLine(column, out);
      for (int y = 0; y < newHeight; ++y) result[static_cast<std::ptrdiff_t>(y) * newWidth + x] = out[y];
    }
  });
  ForRowBands(0, newHeight - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) store(y, result.get() + static_cast<std::ptrdiff_t>(y) * newWidth);
  });
}

}  // namespace

void ResamplePlane(int width, int height, int newWidth, int newHeight, const TLineFilter& filter,
                   const TPlaneRowLoader& load, const TPlaneRowStorer& store) {
  if (filter.Kernel == nullptr) {
    ResampleCubic(width, height, newWidth, newHeight, load, store);
    return;
  }
  std::unique_ptr<float[]> rows = NewPlane(newWidth, height);
  {
    const TLineFilterResampleData taps = BuildLineFilterTaps(filter, width, newWidth);
    // Bands of row groups.
    ForRowBands(0, (height + Lanes - 1) / Lanes - 1,
                [&](int first, int last) { RowPass(taps, height, load, rows.get(), first, last); });
  }
  const TLineFilterResampleData taps = BuildLineFilterTaps(filter, height, newHeight);
  ForRowBands(0, newHeight - 1, [&](int first, int last) { ColumnPass(taps, newWidth, rows.get(), store, first, last); });
}
