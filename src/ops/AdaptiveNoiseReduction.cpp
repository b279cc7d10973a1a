// Adaptive noise reduction: the pyramid and Gauss filters over one plane,
// the lazily built Gauss weight table, and the split of colour images into
// luminance and half-size chroma planes.
#include "AdaptiveNoiseReduction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BitmapConversion.h"
#include "BitmapResize.h"
#include "LinarBitmap.h"
#include "MatrixMath.h"
#include "OpKit.h"

namespace {

// round(v), halves to even, for 0 ≤ |v| < 2^51: adding and removing 1.5·2^52
// leaves the integer that the default rounding mode picks (inline, unlike
// the library's rounding calls).
inline double RoundedEven(double v) {
  constexpr double Shift = 6755399441055744.0;  // 1.5 · 2^52
  return (v + Shift) - Shift;
}
inline long RoundEven(double v) { return static_cast<long>(RoundedEven(v)); }

// round(total / weights), halves to even, for a weighted mean of values:
// both are below 2^53, so the double quotient is exact enough that its
// rounding is the exact rational's (a tie is exact, and anything else lies
// at least 1 / (2 · weights) away from one).
template <class Value, class Sum>
Value RoundQuotient(Sum total, std::int64_t weights) {
  return static_cast<Value>(RoundEven(static_cast<double>(total) / static_cast<double>(weights)));
}

// The planes one filter pass works on: the guide bytes that set the
// weights, the unchanged values that are averaged, and the target that
// receives the filtered values (its other pixels are left alone). For an
// 8-bit plane the guide and the values are the same bytes.
template <class Value>
struct TFilterPlanes {
  int Width = 0;
  int Height = 0;
  const std::uint8_t* Guide = nullptr;
  std::ptrdiff_t GuideStride = 0;
  const Value* Source = nullptr;
  std::ptrdiff_t SourceStride = 0;  // in values
  Value* Target = nullptr;
  std::ptrdiff_t TargetStride = 0;  // in values

  const std::uint8_t* GuideRow(int y) const { return Guide + y * GuideStride; }
  const Value* SourceRow(int y) const { return Source + y * SourceStride; }
  Value* TargetRow(int y) const { return Target + y * TargetStride; }
};

// ---- Pyramid ---------------------------------------------------------------

// Rows first..last of the pyramid filter. The gradients gx = Σ dx·v and
// gy = Σ dy·v come from per-column sums of the window's rows; samples whose
// weight T − ay·|dy| − ax·|dx| is not positive add nothing.
template <class Value, class Sum>
void PyramidRows(const TFilterPlanes<Value>& p, int r, int strength, int first, int last) {
  const int w = p.Width;
  const double q = 1.0 / ((r * (r + 1) * (2 * r + 1)) / 2);
  std::vector<int> columnSum(static_cast<std::size_t>(w));
  std::vector<int> columnMoment(static_cast<std::size_t>(w));
  const Value* rows[MaxNoiseFilterSize];
  for (int y = first; y <= last; ++y) {
    std::fill(columnSum.begin(), columnSum.end(), 0);
    std::fill(columnMoment.begin(), columnMoment.end(), 0);
    for (int dy = -r; dy <= r; ++dy) {
      const std::uint8_t* g = p.GuideRow(y + dy);
      for (int x = 0; x < w; ++x) {
        columnSum[x] += g[x];
        columnMoment[x] += dy * g[x];
      }
      rows[dy + r] = p.SourceRow(y + dy);
    }
    Value* out = p.TargetRow(y);
    for (int x = r; x < w - r; ++x) {
      int gx = 0, gy = 0;
      for (int dx = -r; dx <= r; ++dx) {
        gx += dx * columnSum[x + dx];
        gy += columnMoment[x + dx];
      }
      const int ax = static_cast<int>(RoundEven(std::abs(gx) * q));
      const int ay = static_cast<int>(RoundEven(std::abs(gy) * q));
      // The weights fall with |dx| and |dy| and are the same at ±dx and
      // ±dy: each row pair and column pair shares one, and a run stops at
      // the first weight that is not positive.
      Sum total = 0;
      int weightSum = 0;  // at most 1000 · 15²
      const Value* s = rows[r] + x;
      total += static_cast<Sum>(strength) * s[0];
      weightSum += strength;
      for (int dx = 1; dx <= r; ++dx) {
        const int weight = strength - ax * dx;
        if (weight <= 0) break;
        total += static_cast<Sum>(weight) * (s[-dx] + s[dx]);
        weightSum += 2 * weight;
      }
      for (int dy = 1; dy <= r; ++dy) {
        const int rowWeight = strength - ay * dy;
        if (rowWeight <= 0) break;
        const Value* up = rows[r - dy] + x;
        const Value* down = rows[r + dy] + x;
        total += static_cast<Sum>(rowWeight) * (up[0] + down[0]);
        weightSum += 2 * rowWeight;
        for (int dx = 1; dx <= r; ++dx) {
          const int weight = rowWeight - ax * dx;
          if (weight <= 0) break;
          total += static_cast<Sum>(weight) * (up[-dx] + up[dx] + down[-dx] + down[dx]);
          weightSum += 4 * weight;
        }
      }
      if (weightSum > 0) out[x] = RoundQuotient<Value>(total, weightSum);
    }
  }
}

// ---- Gauss: activity planes ------------------------------------------------

// Scratch bytes that are all written before they are read: no zero fill.
class TScratchBytes {
 public:
  explicit TScratchBytes(std::size_t count)
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(count)), size_(count) {}
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// min(255, round(2 × standard deviation)) of n values with sum s1 and sum
// of squares s2; the variance is taken exactly as (n·s2 − s1²) / n².
inline std::uint8_t Activity(std::int32_t s1, std::int32_t s2, int n) {
  const std::int32_t spread = n * s2 - s1 * s1;  // never negative, below 15 · 15 · 65025
  const double level = RoundedEven(2.0 * std::sqrt(static_cast<double>(spread)) / n);
  return static_cast<std::uint8_t>(static_cast<int>(std::min(255.0, level)));
}

// Horizontal and vertical activity of the guide, w × h bytes each. A run of
// n pixels starting at x (y) gives the activity at x + r (y + r); the border
// band of r columns (rows) that no full run centres on takes the nearest
// computed value of its row (column). Needs w ≥ n and h ≥ n.
void ActivityPlanes(const TFilterPlanes<std::uint8_t>& guide, int n, TScratchBytes& horizontal,
                    TScratchBytes& vertical) {
  const int w = guide.Width, h = guide.Height, r = n / 2;
  ForRowBands(0, h - 1, [&](int first, int last) {
    const int width = w;  // a local: the loops then vectorise
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* g = guide.Guide + y * guide.GuideStride;
      std::uint8_t* out = horizontal.data() + static_cast<std::ptrdiff_t>(y) * w;
      std::int32_t s1 = 0, s2 = 0;
      for (int x = 0; x < n; ++x) {
        s1 += g[x];
        s2 += g[x] * g[x];
      }
      for (int x = 0;; ++x) {
        out[x + r] = Activity(s1, s2, n);
        if (x + n >= w) break;
        s1 += g[x + n] - g[x];
        s2 += g[x + n] * g[x + n] - g[x] * g[x];
      }
      std::memset(out, out[r], static_cast<std::size_t>(r));
      std::memset(out + w - r, out[w - r - 1], static_cast<std::size_t>(r));
    }
    // Vertical: column sums over the window rows of the nearest computed
    // row, slid down one row at a time.
    std::vector<std::int32_t> s1(static_cast<std::size_t>(w)), s2(static_cast<std::size_t>(w));
    const int size = n;
    int centre = -1;
    for (int y = first; y <= last; ++y) {
      const int wanted = std::clamp(y, r, h - r - 1);
      if (centre < 0) {
        std::fill(s1.begin(), s1.end(), 0);
        std::fill(s2.begin(), s2.end(), 0);
        for (int k = wanted - r; k <= wanted + r; ++k) {
          const std::uint8_t* g = guide.Guide + k * guide.GuideStride;
          for (int x = 0; x < width; ++x) {
            s1[x] += g[x];
            s2[x] += g[x] * g[x];
          }
        }
      } else if (wanted != centre) {  // one row further down
        const std::uint8_t* leaving = guide.Guide + (centre - r) * guide.GuideStride;
        const std::uint8_t* entering = guide.Guide + (wanted + r) * guide.GuideStride;
        for (int x = 0; x < width; ++x) {
          s1[x] += entering[x] - leaving[x];
          s2[x] += entering[x] * entering[x] - leaving[x] * leaving[x];
        }
      }
      centre = wanted;
      std::uint8_t* out = vertical.data() + static_cast<std::ptrdiff_t>(y) * w;
      for (int x = 0; x < width; ++x) out[x] = Activity(s1[x], s2[x], size);
    }
  });
}

// A read position p of an axis of length size, mirrored: −k reads k,
// (size − 1) + k reads size − k; still outside reads 0.
inline int MirrorIndex(int p, int size) {
  if (p < 0) p = -p;
  else if (p > size - 1) p = 2 * size - 1 - p;
  return p >= 0 && p < size ? p : 0;
}

// The blur kernel of the activity planes: an n × n Gaussian in the distance
// d from the centre, filled from its formula and normalised to sum 1, held
// as round(weight × 65536).
std::vector<std::int32_t> ActivityBlurKernel(int n) {
  // n / 2 in fixed notation with one decimal: n is odd, so it ends in ".5".
  const std::string formula = "exp(-(d/(" + std::to_string(n / 2) + ".5))^2)";
  TMatrix kernel(n, n);
  FillKernelFromExpression(kernel, formula, true);
  std::vector<std::int32_t> weights(static_cast<std::size_t>(n) * n);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double scaled = kernel.Data[i] * 65536.0;
    // A formula redefined by a script may give anything; keep the sums
    // finite and inside 32 bits.
    weights[i] = std::isfinite(scaled) ? static_cast<std::int32_t>(std::lrint(std::clamp(scaled, -65536.0, 65536.0))) : 0;
  }
  return weights;
}

// True when the kernel's weights are non-negative, sum to at most 2^20 and
// mirror in both axes: then each output row adds up pairs of mirrored
// samples in 32 bits (the formula kernel, a function of the distance, is
// such a kernel; a script that redefines its functions may give others).
bool MirroredKernel(const std::vector<std::int32_t>& kernel, int n) {
  std::int64_t sum = 0;
  for (int dy = 0; dy < n; ++dy)
    for (int dx = 0; dx < n; ++dx) {
      const std::int32_t k = kernel[dy * n + dx];
      if (k < 0 || k != kernel[(n - 1 - dy) * n + dx] || k != kernel[dy * n + n - 1 - dx]) return false;
      sum += k;
    }
  return sum <= (1 << 20);
}

// round(sum / 65536) (halves to even), clamped to a byte.
inline std::uint8_t ScaledByte(std::int64_t sum) {
  if (sum <= 0) return 0;
  std::int64_t q = sum >> 16;
  const std::int64_t rest = sum & 0xFFFF;
  if (rest > 0x8000 || (rest == 0x8000 && (q & 1) != 0)) ++q;
  return static_cast<std::uint8_t>(std::min<std::int64_t>(q, 255));
}

// plane (w × h) correlated with the kernel (scale 1/65536, origin at the
// centre, mirrored borders), rounded and clamped to bytes.
TScratchBytes BlurActivity(const TScratchBytes& plane, int w, int h,
                                       const std::vector<std::int32_t>& kernel, int n) {
  const int r = n / 2, paddedWidth = w + 2 * r;
  std::vector<int> columns(static_cast<std::size_t>(paddedWidth));
  for (int x = 0; x < paddedWidth; ++x) columns[x] = MirrorIndex(x - r, w);
  const bool mirrored = MirroredKernel(kernel, n);
  auto row = [&](int y) { return plane.data() + static_cast<std::ptrdiff_t>(MirrorIndex(y, h)) * w; };
  TScratchBytes result(plane.size());
  ForRowBands(0, h - 1, [&](int first, int last) {
    const int width = w;  // a local: the loops then vectorise
    std::vector<std::uint16_t> pair(static_cast<std::size_t>(paddedWidth));
    std::vector<std::int32_t> sum(static_cast<std::size_t>(w));
    std::vector<std::int64_t> wide(mirrored ? 0 : static_cast<std::size_t>(w));
    for (int y = first; y <= last; ++y) {
      std::uint8_t* out = result.data() + static_cast<std::ptrdiff_t>(y) * w;
      if (!mirrored) {
        std::fill(wide.begin(), wide.end(), 0);
        for (int dy = -r; dy <= r; ++dy) {
          const std::uint8_t* s = row(y + dy);
          for (int dx = -r; dx <= r; ++dx) {
            const std::int64_t k = kernel[(dy + r) * n + dx + r];
            if (k == 0) continue;
            for (int x = 0; x < width; ++x) wide[x] += k * s[columns[x + r + dx]];
          }
        }
        for (int x = 0; x < width; ++x) out[x] = ScaledByte(wide[x]);
        continue;
      }
      // Rows y − dy and y + dy share their weights, and so do columns
      // x − dx and x + dx.
      std::fill(sum.begin(), sum.end(), 0);
      for (int dy = 0; dy <= r; ++dy) {
        const std::uint8_t* up = row(y - dy);
        const std::uint8_t* down = row(y + dy);
        std::uint16_t* centre = pair.data() + r;
        if (dy == 0) {
          for (int x = 0; x < width; ++x) centre[x] = up[x];
        } else {
          for (int x = 0; x < width; ++x) centre[x] = static_cast<std::uint16_t>(up[x] + down[x]);
        }
        for (int x = 0; x < r; ++x) {
          pair[x] = centre[columns[x]];
          pair[x + w + r] = centre[columns[x + w + r]];
        }
        for (int dx = 0; dx <= r; ++dx) {
          const std::int32_t k = kernel[(dy + r) * n + dx + r];
          if (k == 0) continue;
          if (dx == 0) {
            for (int x = 0; x < width; ++x) sum[x] += k * centre[x];
          } else {
            const std::uint16_t* left = centre - dx;
            const std::uint16_t* right = centre + dx;
            for (int x = 0; x < width; ++x) sum[x] += k * (left[x] + right[x]);
          }
        }
      }
      // ScaledByte for sums in 0..2^28, without branches.
      for (int x = 0; x < width; ++x)
        out[x] = static_cast<std::uint8_t>(std::min(255, (sum[x] + 0x7FFF + ((sum[x] >> 16) & 1)) >> 16));
    }
  });
  return result;
}

// ---- Gauss: filtering ------------------------------------------------------

template <class Value, class Sum>
void GaussRows(const TFilterPlanes<Value>& p, int r, const TScratchBytes& horizontal,
               const TScratchBytes& vertical, TGaussWeightTable& table, int first, int last) {
  const int w = p.Width, n = 2 * r + 1;
  TGaussLUTEntry scratch;  // weights computed aside while another thread builds
  for (int y = first; y <= last; ++y) {
    const std::uint8_t* a = horizontal.data() + static_cast<std::ptrdiff_t>(y) * w;
    const std::uint8_t* b = vertical.data() + static_cast<std::ptrdiff_t>(y) * w;
    Value* out = p.TargetRow(y);
    for (int x = r; x < w - r; ++x) {
      const TGaussLUTEntry& entry = table.EntryOrCompute(a[x], b[x], scratch);
      if (entry.Sum <= 0) continue;
      // The weights mirror in both axes: the four samples at (±dx, ±dy)
      // share one.
      const std::uint16_t* centre = entry.Weights.data() + r * n + r;
      const Value* s = p.SourceRow(y) + x;
      Sum total = static_cast<Sum>(centre[0]) * s[0];
      for (int dx = 1; dx <= entry.RadiusX; ++dx) total += static_cast<Sum>(centre[dx]) * (s[-dx] + s[dx]);
      for (int dy = 1; dy <= entry.RadiusY; ++dy) {
        const Value* up = p.SourceRow(y - dy) + x;
        const Value* down = p.SourceRow(y + dy) + x;
        const std::uint16_t* weight = centre + dy * n;
        total += static_cast<Sum>(weight[0]) * (up[0] + down[0]);
        for (int dx = 1; dx <= entry.RadiusX; ++dx)
          total += static_cast<Sum>(weight[dx]) * (up[-dx] + up[dx] + down[-dx] + down[dx]);
      }
      out[x] = RoundQuotient<Value>(total, entry.Sum);
    }
  }
}

// Runs rows first..last in blocks of 8 rows over ForRowBands(threadsPerCore),
// the blocks dealt out in a stride of 16 so that every band takes blocks
// from the whole height: a row's cost follows the picture (flat sky keeps
// every window sample, texture drops most), and contiguous bands would
// leave one thread with the expensive half. Rows are independent, so the
// bytes do not depend on the dealing.
void ForSpreadRowBlocks(int first, int last, const TRowBand& rows, int threadsPerCore) {
  constexpr int BlockRows = 8, Stride = 16;
  if (last < first) return;
  const int blocks = (last - first) / BlockRows + 1;
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(blocks));
  for (int start = 0; start < Stride; ++start)
    for (int b = start; b < blocks; b += Stride) order.push_back(b);
  ForRowBands(0, blocks - 1, [&](int firstBlock, int lastBlock) {
    for (int k = firstBlock; k <= lastBlock; ++k) {
      const int top = first + order[k] * BlockRows;
      rows(top, std::min(last, top + BlockRows - 1));
    }
  }, threadsPerCore);
}

// The filter over one plane: only pixels at least r from every edge change.
template <class Value, class Sum>
void FilterPlanes(const TFilterPlanes<Value>& p, int n, bool gauss, int strength, TGaussTableStats* stats) {
  if (stats != nullptr) *stats = {};
  const int w = p.Width, h = p.Height, r = n / 2;
  if (strength <= 0 || w < n || h < n) return;
  if (!gauss) {
    ForSpreadRowBlocks(r, h - r - 1, [&](int first, int last) { PyramidRows<Value, Sum>(p, r, strength, first, last); }, 1);
    return;
  }
  CheckBitmapSize(w, h, 4);  // the activity planes and their blurred copies
  const std::size_t count = static_cast<std::size_t>(w) * h;
  TScratchBytes horizontal(count), vertical(count);
  TFilterPlanes<std::uint8_t> guide;
  guide.Width = w;
  guide.Height = h;
  guide.Guide = p.Guide;
  guide.GuideStride = p.GuideStride;
  ActivityPlanes(guide, n, horizontal, vertical);
  const std::vector<std::int32_t> kernel = ActivityBlurKernel(n);
  horizontal = BlurActivity(horizontal, w, h, kernel, n);
  vertical = BlurActivity(vertical, w, h, kernel, n);
  TGaussWeightTable table(n, strength);
  ForSpreadRowBlocks(r, h - r - 1, [&](int first, int last) {
    GaussRows<Value, Sum>(p, r, horizontal, vertical, table, first, last);
  }, 2);
  if (stats != nullptr) *stats = table.Stats();
}

void CheckArguments(int n, int strength, int colorStrength) {
  if (n < 3 || n > MaxNoiseFilterSize || strength < 0 || strength > 1000 || colorStrength < 0 || colorStrength > 1000)
    throw ELinearBitmap("Invalid argument");
}

TFilterPlanes<std::uint8_t> BytePlanes(const TLinearBitmap& copy, TLinearBitmap& plane) {
  TFilterPlanes<std::uint8_t> p;
  p.Width = plane.Width;
  p.Height = plane.Height;
  p.Guide = copy.ScanLine(0);
  p.GuideStride = copy.RowBytes;
  p.Source = copy.ScanLine(0);
  p.SourceStride = copy.RowBytes;
  p.Target = plane.ScanLine(0);
  p.TargetStride = plane.RowBytes;
  return p;
}

// Palette8 images, and the planes of colour images.
void FilterBytePlane(TLinearBitmap& plane, int n, bool gauss, int strength) {
  if (strength == 0) return;
  const TLinearBitmap copy(plane);
  FilterPlanes<std::uint8_t, std::int32_t>(BytePlanes(copy, plane), n, gauss, strength, nullptr);
}

// Gray16: the weights from the high bytes, the averages of the 16-bit values.
void ReduceGray16(TLinearBitmap& image, int n, bool gauss, int strength) {
  if (strength == 0) return;
  const int w = image.Width, h = image.Height;
  TLinearBitmap guide(w, h, TPixelFormat::Palette8);
  std::vector<std::uint16_t> values(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = image.ScanLine(y);
    std::uint8_t* g = guide.ScanLine(y);
    std::uint16_t* v = values.data() + static_cast<std::ptrdiff_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      g[x] = s[2 * x + 1];
      v[x] = static_cast<std::uint16_t>(s[2 * x] | (s[2 * x + 1] << 8));
    }
  }
  std::vector<std::uint16_t> filtered(values);
  TFilterPlanes<std::uint16_t> p;
  p.Width = w;
  p.Height = h;
  p.Guide = guide.ScanLine(0);
  p.GuideStride = guide.RowBytes;
  p.Source = values.data();
  p.SourceStride = w;
  p.Target = filtered.data();
  p.TargetStride = w;
  FilterPlanes<std::uint16_t, std::int64_t>(p, n, gauss, strength, nullptr);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = image.ScanLine(y);
    const std::uint16_t* v = filtered.data() + static_cast<std::ptrdiff_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      d[2 * x] = static_cast<std::uint8_t>(v[x] & 0xFF);
      d[2 * x + 1] = static_cast<std::uint8_t>(v[x] >> 8);
    }
  }
}

// A colour matrix in byte form, as ApplyMatrixRow computes it: row k gives
// m[k][0]·r + m[k][1]·g + m[k][2]·b + m[k][3], rounded (halves to even)
// and clamped to 0..255. The products come from tables and are added in the
// same order, so the bytes are the same.
class TMatrixBytes {
 public:
  explicit TMatrixBytes(const TColorMatrix& m) {
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) products_[k][c][v] = m.M[k][c] * static_cast<double>(v);
      offsets_[k] = m.M[k][3];
    }
  }
  std::uint8_t Row(int k, int r, int g, int b) const {
    const double v = products_[k][0][r] + products_[k][1][g] + products_[k][2][b] + offsets_[k];
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(RoundEven(v));
  }

 private:
  double products_[3][3][256];
  double offsets_[3];
};

// Y, Cb and Cr planes of a BGR24 image (RGBToYCbCrMatrix).
void SplitLumaChroma(const TLinearBitmap& image, TLinearBitmap& luma, TLinearBitmap& cb, TLinearBitmap& cr) {
  const auto matrix = std::make_unique<TMatrixBytes>(RGBToYCbCrMatrix);
  for (TLinearBitmap* plane : {&luma, &cb, &cr}) plane->Allocate(image.Width, image.Height, TPixelFormat::Palette8);
  ForRowBands(0, image.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* s = image.ScanLine(y);
      std::uint8_t *l = luma.ScanLine(y), *u = cb.ScanLine(y), *v = cr.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, s += 3) {
        l[x] = matrix->Row(0, s[2], s[1], s[0]);
        u[x] = matrix->Row(1, s[2], s[1], s[0]);
        v[x] = matrix->Row(2, s[2], s[1], s[0]);
      }
    }
  });
}

// The planes back into the BGR24 image of their size (YCbCrToRGBMatrix).
void MergeLumaChroma(const TLinearBitmap& luma, const TLinearBitmap& cb, const TLinearBitmap& cr, TLinearBitmap& image) {
  const auto matrix = std::make_unique<TMatrixBytes>(YCbCrToRGBMatrix());
  ForRowBands(0, image.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t *l = luma.ScanLine(y), *u = cb.ScanLine(y), *v = cr.ScanLine(y);
      std::uint8_t* d = image.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, d += 3) {
        d[2] = matrix->Row(0, l[x], u[x], v[x]);
        d[1] = matrix->Row(1, l[x], u[x], v[x]);
        d[0] = matrix->Row(2, l[x], u[x], v[x]);
      }
    }
  });
}

// BGR24: Y with the strength, Cb and Cr at half size with the colour
// strength, then merged back. image changes only in the final merge.
void ReduceColor(TLinearBitmap& image, int n, bool gauss, int strength, int colorStrength) {
  const int w = image.Width, h = image.Height;
  if (colorStrength > 0 && (w < 2 || h < 2)) throw ELinearBitmap("Invalid image size");  // chroma cannot be halved
  TLinearBitmap luma, cb, cr;
  SplitLumaChroma(image, luma, cb, cr);
  FilterBytePlane(luma, n, gauss, strength);
  if (colorStrength > 0) {
    auto chroma = [&](TLinearBitmap& plane) {
      *plane.Palette = GrayPalette;
      ResizeBilinear(plane, w / 2, h / 2, 1.0f);
      FilterBytePlane(plane, n, gauss, colorStrength);
      ResizeBilinear(plane, w, h, 1.0f);
    };
    ParallelRun({[&] { chroma(cb); }, [&] { chroma(cr); }});
  }
  MergeLumaChroma(luma, cb, cr, image);  // nothing fails from here on
}

}  // namespace

// ---- Weight table ------------------------------------------------------------

TGaussWeightTable::TGaussWeightTable(int n, double strength)
    : n_(n), strength_(strength), entries_(new std::atomic<const TGaussLUTEntry*>[65536]()) {
  if (n < 1 || n > MaxNoiseFilterSize || n % 2 == 0 || !(strength > 0)) throw ELinearBitmap("Invalid argument");
}

const TGaussLUTEntry& TGaussWeightTable::Build(int key) {
  std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) {
    const auto start = std::chrono::steady_clock::now();
    guard.lock();
    const auto waited = std::chrono::steady_clock::now() - start;
    contended_.fetch_add(1, std::memory_order_relaxed);
    waitNanoseconds_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count(),
                               std::memory_order_relaxed);
  }
  return BuildLocked(key);
}

const TGaussLUTEntry& TGaussWeightTable::TryBuild(int key, TGaussLUTEntry& scratch) {
  std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
  if (guard.owns_lock()) return BuildLocked(key);
  computedAside_.fetch_add(1, std::memory_order_relaxed);
  Fill(key, scratch);
  return scratch;
}

const TGaussLUTEntry& TGaussWeightTable::BuildLocked(int key) {
  // Another thread may have built it since this one's first look.
  if (const TGaussLUTEntry* entry = entries_[key].load(std::memory_order_acquire)) return *entry;
  auto entry = std::make_unique<TGaussLUTEntry>();
  Fill(key, *entry);
  const TGaussLUTEntry* published = entry.get();
  built_.push_back(std::move(entry));
  entries_[key].store(published, std::memory_order_release);
  return *published;
}

void TGaussWeightTable::Fill(int key, TGaussLUTEntry& entry) const {
  const int r = n_ / 2;
  const int a1 = (key >> 8) + 1, b1 = (key & 0xFF) + 1;
  entry.Sum = 0;
  entry.RadiusX = entry.RadiusY = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const double ex = dx * a1 / strength_, ey = dy * b1 / strength_;
      const auto weight = static_cast<std::uint16_t>(std::lrint(1024.0 * std::exp(-(ex * ex + ey * ey))));
      entry.Weights[(dy + r) * n_ + dx + r] = weight;
      entry.Sum += weight;
      if (weight != 0) {
        entry.RadiusX = std::max(entry.RadiusX, std::abs(dx));
        entry.RadiusY = std::max(entry.RadiusY, std::abs(dy));
      }
    }
  }
}

TGaussTableStats TGaussWeightTable::Stats() const {
  TGaussTableStats stats;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stats.EntriesBuilt = static_cast<int>(built_.size());
  }
  stats.ContendedLocks = contended_.load(std::memory_order_relaxed);
  stats.LockWaitNanoseconds = waitNanoseconds_.load(std::memory_order_relaxed);
  stats.ComputedAside = computedAside_.load(std::memory_order_relaxed);
  return stats;
}

// ---- Entries -------------------------------------------------------------------

void FilterPlaneAdaptive(const TLinearBitmap& copy, TLinearBitmap& plane, int filterSize, bool gauss,
                         int strength, TGaussTableStats* stats) {
  const int n = filterSize | 1;
  CheckArguments(n, strength, 0);
  if (copy.PixelFormat != TPixelFormat::Palette8 || plane.PixelFormat != TPixelFormat::Palette8)
    throw ELinearBitmap("Unsupported pixel format");
  if (copy.Width != plane.Width || copy.Height != plane.Height) throw ELinearBitmap("Invalid image size");
  if (stats != nullptr) *stats = {};
  if (!plane.HasData || !copy.HasData) return;
  FilterPlanes<std::uint8_t, std::int32_t>(BytePlanes(copy, plane), n, gauss, strength, stats);
}

void ReduceNoise(TLinearBitmap& image, int filterSize, int strength, bool gauss, int colorStrength) {
  const int n = filterSize | 1;
  CheckArguments(n, strength, colorStrength);
  if (!image.HasData) return;
  switch (image.PixelFormat) {
    case TPixelFormat::Palette8: {
      TLinearBitmap result(image);
      FilterBytePlane(result, n, gauss, strength);
      image.TakeStorage(result);
      break;
    }
    case TPixelFormat::Gray16: {
      TLinearBitmap result(image);
      ReduceGray16(result, n, gauss, strength);
      image.TakeStorage(result);
      break;
    }
    case TPixelFormat::BGR24:
      ReduceColor(image, n, gauss, strength, colorStrength);
      break;
    case TPixelFormat::BGR32: {
      // The colour bytes as BGR24; the fourth byte stays.
      TLinearBitmap colour(image);
      colour.ChangePixelFormat(TPixelFormat::BGR24);
      ReduceColor(colour, n, gauss, strength, colorStrength);
      for (int y = 0; y < image.Height; ++y) {
        const std::uint8_t* s = colour.ScanLine(y);
        std::uint8_t* d = image.ScanLine(y);
        for (int x = 0; x < image.Width; ++x, s += 3, d += 4) std::memcpy(d, s, 3);
      }
      break;
    }
    default:
      throw ELinearBitmap("Unsupported pixel format");
  }
}
