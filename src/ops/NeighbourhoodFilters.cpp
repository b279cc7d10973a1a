// The neighbourhood filters. Every kernel runs over row bands and writes
// only its own rows of the result; channels run one after the other, each
// spreading its rows over every processor.
#include "NeighbourhoodFilters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "BitmapConversion.h"
#include "LinarBitmap.h"
#include "OpKit.h"
#include "PlatformIO.h"
#include "Streams.h"

// Where the processor has them, the counting and tap loops also come in an
// AVX2 form chosen at load time; every form does exact integer arithmetic,
// so the bytes are the same. Not under ThreadSanitizer: the load-time
// choosers run before its runtime is up.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PIXMILL_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PIXMILL_SIMD_CLONES
#endif

namespace {

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported pixel format"); }

// Advises huge pages for a large block that has not been touched yet: on
// big images page faults otherwise cost as much as the filtering.
void AdviseLargeBlock(void* block, std::size_t bytes) {
  if (block != nullptr && bytes >= 4 * Platform::HugePageSize) Platform::AdviseHugePages(block, bytes);
}

// The result of a filter: the image's size and format, not yet touched.
TLinearBitmap& AllocateResult(TResultTarget& target, const TLinearBitmap& image) {
  TLinearBitmap& result = target.Allocate(image.Width, image.Height);
  AdviseLargeBlock(result.Pixels.get(), result.DataSize);
  return result;
}

// BGR32 through the BGR24 form of the filter: the colour bytes come back,
// the fourth byte of every pixel stays.
template <class Filter>
void FilterColourBytes(TLinearBitmap& image, const Filter& filter) {
  TLinearBitmap colour(image);
  colour.ChangePixelFormat(TPixelFormat::BGR24);
  filter(colour);
  TLinearBitmap result(image);
  ForRowBands(0, image.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* s = colour.ScanLine(y);
      std::uint8_t* d = result.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, s += 3, d += 4) std::memcpy(d, s, 3);
    }
  });
  image.TakeStorage(result);
}

// The formats of the byte filters: Palette8 and BGR24 go to filter, BGR32
// through FilterColourBytes; Gray16 is refused. False when there is nothing
// to do.
template <class Filter>
bool ForByteFormats(TLinearBitmap& image, const Filter& filter) {
  if (!image.HasData || image.Width <= 0 || image.Height <= 0) return false;
  switch (image.PixelFormat) {
    case TPixelFormat::Palette8:
    case TPixelFormat::BGR24:
      filter(image);
      return true;
    case TPixelFormat::BGR32:
      FilterColourBytes(image, filter);
      return true;
    default:
      Unsupported();
  }
}

// ---- Median ------------------------------------------------------------------

// Below this window size the window's histogram slides along the row, adding
// and removing one column of samples per step (a cost that grows with the
// size); from it on every column keeps its own histogram that slides down
// the rows, and the window's histogram adds and removes whole column
// histograms, a cost independent of the size. The two cost the same near 13
// on a photograph.
constexpr int ColumnHistogramFrom = 13;
// The largest window: its sample count (and the rank) stays below 2³¹.
constexpr int MaxMedianWindow = 46340;

// The median of a histogram tracked from step to step: m is the current
// value and below the number of samples less than m. Adjust moves m to the
// value of rank `rank`: below ≤ rank < below + hist[m].
struct TRankTracker {
  int m = 0;
  int below = 0;
  template <class Count>
  void Adjust(const Count* hist, int rank) {
    while (below > rank) {
      --m;
      below -= hist[m];
    }
    while (below + static_cast<int>(hist[m]) <= rank) {
      below += hist[m];
      ++m;
    }
  }
};

// Histogram arithmetic of the median: a window histogram (16- or 32-bit
// counts) plus or minus column histograms (16-bit counts). The 16-bit sums
// wrap on the way but end in range.
PIXMILL_SIMD_CLONES void AddHistogram(std::uint16_t* hist, const std::uint16_t* c) {
  for (int v = 0; v < 256; ++v) hist[v] = static_cast<std::uint16_t>(hist[v] + c[v]);
}
PIXMILL_SIMD_CLONES void SubtractHistogram(std::uint16_t* hist, const std::uint16_t* c) {
  for (int v = 0; v < 256; ++v) hist[v] = static_cast<std::uint16_t>(hist[v] - c[v]);
}
PIXMILL_SIMD_CLONES void ReplaceColumn(std::uint16_t* hist, const std::uint16_t* in, const std::uint16_t* out) {
  for (int v = 0; v < 256; ++v) hist[v] = static_cast<std::uint16_t>(hist[v] + in[v] - out[v]);
}
PIXMILL_SIMD_CLONES void AddHistogram(std::int32_t* hist, const std::uint16_t* c) {
  for (int v = 0; v < 256; ++v) hist[v] += c[v];
}
PIXMILL_SIMD_CLONES void SubtractHistogram(std::int32_t* hist, const std::uint16_t* c) {
  for (int v = 0; v < 256; ++v) hist[v] -= c[v];
}
PIXMILL_SIMD_CLONES void ReplaceColumn(std::int32_t* hist, const std::uint16_t* in, const std::uint16_t* out) {
  for (int v = 0; v < 256; ++v) hist[v] += in[v] - out[v];
}
// Samples below m in a column histogram.
PIXMILL_SIMD_CLONES int CountBelow(const std::uint16_t* c, int m) {
  int sum = 0;
  for (int v = 0; v < m; ++v) sum += c[v];
  return sum;
}

struct TMedianJob {
  const TLinearBitmap& Source;
  TLinearBitmap& Result;
  int Channel;
  int Window;
  int Half;  // Window div 2

  const std::uint8_t* At(int x, int y) const {
    return Source.ScanLine(y) + static_cast<std::ptrdiff_t>(x) * Source.PixelBytes + Channel;
  }
  std::uint8_t* Out(int x, int y) const {
    return Result.ScanLine(y) + static_cast<std::ptrdiff_t>(x) * Result.PixelBytes + Channel;
  }
  int First(int i) const { return std::max(0, i - Half); }
  int Last(int i, int n) const { return std::min(n - 1, i - Half + Window - 1); }

  // The window's histogram slides along each row.
  void SlidingRows(int firstRow, int lastRow) const {
    const int w = Source.Width, h = Source.Height, step = Source.PixelBytes;
    int hist[256];
    for (int y = firstRow; y <= lastRow; ++y) {
      const int y0 = First(y), y1 = Last(y, h), rows = y1 - y0 + 1;
      std::fill(std::begin(hist), std::end(hist), 0);
      TRankTracker t;
      const int firstEnd = Last(0, w);
      for (int yy = y0; yy <= y1; ++yy) {
        const std::uint8_t* p = At(0, yy);
        for (int x = 0; x <= firstEnd; ++x) ++hist[p[x * step]];
      }
      int x0 = 0, x1 = firstEnd;
      for (int x = 0; x < w; ++x) {
        const int nx0 = First(x), nx1 = Last(x, w);
        for (; x1 < nx1; ++x1)
          for (int yy = y0; yy <= y1; ++yy) {
            const int v = *At(x1 + 1, yy);
            ++hist[v];
            t.below += v < t.m;
          }
        for (; x0 < nx0; ++x0)
          for (int yy = y0; yy <= y1; ++yy) {
            const int v = *At(x0, yy);
            --hist[v];
            t.below -= v < t.m;
          }
        t.Adjust(hist, (x1 - x0 + 1) * rows / 2);
        *Out(x, y) = static_cast<std::uint8_t>(t.m);
      }
    }
  }

  // Column histograms slide down the rows; the window adds and removes them.
  // Count holds a window's counts: 16 bits up to 255 × 255 samples.
  template <class Count>
  void ColumnHistograms(int firstRow, int lastRow) const {
    const int w = Source.Width, h = Source.Height;
    std::vector<std::uint16_t> columns(static_cast<std::size_t>(w) * 256, 0);
    auto column = [&](int x) { return columns.data() + static_cast<std::size_t>(x) * 256; };
    auto addRow = [&](int yy, int delta) {
      for (int x = 0; x < w; ++x) column(x)[*At(x, yy)] += static_cast<std::uint16_t>(delta);
    };
    int y0 = First(firstRow), y1 = Last(firstRow, h);
    for (int yy = y0; yy <= y1; ++yy) addRow(yy, 1);
    alignas(32) Count hist[256];
    for (int y = firstRow; y <= lastRow; ++y) {
      for (const int ny0 = First(y); y0 < ny0; ++y0) addRow(y0, -1);
      for (const int ny1 = Last(y, h); y1 < ny1; ++y1) addRow(y1 + 1, 1);
      const int rows = y1 - y0 + 1;
      std::fill(std::begin(hist), std::end(hist), Count{0});
      TRankTracker t;
      int x0 = 0, x1 = Last(0, w);
      for (int x = x0; x <= x1; ++x) AddHistogram(hist, column(x));
      for (int x = 0; x < w; ++x) {
        const int nx0 = First(x), nx1 = Last(x, w);
        // At most one column enters and one leaves per step.
        const std::uint16_t* in = x1 < nx1 ? column(++x1) : nullptr;
        const std::uint16_t* out = x0 < nx0 ? column(x0++) : nullptr;
        if (in && out) {
          ReplaceColumn(hist, in, out);
          t.below += CountBelow(in, t.m) - CountBelow(out, t.m);
        } else if (in) {
          AddHistogram(hist, in);
          t.below += CountBelow(in, t.m);
        } else if (out) {
          SubtractHistogram(hist, out);
          t.below -= CountBelow(out, t.m);
        }
        t.Adjust(hist, (x1 - x0 + 1) * rows / 2);
        *Out(x, y) = static_cast<std::uint8_t>(t.m);
      }
    }
  }
};

void MedianBytes(TLinearBitmap& image, int window) {
  TResultTarget target(image, nullptr);
  TLinearBitmap& result = AllocateResult(target, image);
  const int channels = image.PixelBytes;
  for (int channel = 0; channel < channels; ++channel) {
    const TMedianJob job{image, result, channel, window, window / 2};
    ForRowBands(0, image.Height - 1, [&](int first, int last) {
      if (window < ColumnHistogramFrom)
        job.SlidingRows(first, last);
      else if (window <= 255)
        job.ColumnHistograms<std::uint16_t>(first, last);
      else
        job.ColumnHistograms<std::int32_t>(first, last);
    }, 1, 2);
  }
  target.Finish();
}

// ---- Smooth ------------------------------------------------------------------

// TGammaCoder::EncodeRow with the range checks as a clamp: below 0 (or NaN)
// gives entry 0 or 0, 255 and above the top entry or 255, as the checks do.
void EncodeClamped(const double* values, int n, const TGammaCoder& coder, std::uint8_t* out, int step) {
  if (coder.Plain()) {
    for (int j = 0; j < n; ++j) {
      double v = values[j] > 0 ? values[j] : 0.0;
      v = v < 255 ? v : 255.0;
      out[j * step] = static_cast<std::uint8_t>(RoundToInt(v));
    }
    return;
  }
  const TGammaEncodeTable& table = coder.Encode();
  for (int j = 0; j < n; ++j) {
    double v = values[j] > 0 ? values[j] : 0.0;
    v = v < 255 ? v : 255.0;
    out[j * step] = table[RoundToInt(v * 256.0)];
  }
}

// Decoding, the row passes, the column passes and encoding run fused: each
// band decodes and smooths a few rows at a time while they are in the
// cache, and the column passes hand every finished element straight to the
// encoder. The arithmetic is that of ExpSmooth.
void SmoothBytes(TLinearBitmap& image, TSmoothDirection direction, float gamma, double strength) {
  CheckFloatPlaneSize(image.Width, image.Height, 8);
  TResultTarget target(image, nullptr);
  TLinearBitmap& result = AllocateResult(target, image);
  TGammaDecodeTable64 decode;
  GammaDecodeTable(decode, gamma);
  const TGammaCoder coder(gamma);
  const int w = image.Width, h = image.Height, step = image.PixelBytes;
  const double c = ExpSmoothFraction(direction, strength);
  const bool rows = direction != TSmoothDirection::Columns, columns = direction != TSmoothDirection::Rows;
  TFloatMap map(w, h);
  AdviseLargeBlock(map.Data.get(), static_cast<std::size_t>(map.Count) * sizeof(double));
  for (int channel = 0; channel < step; ++channel) {
    ForRowBands(0, h - 1, [&](int first, int last) {
      for (int y0 = first; y0 <= last; y0 += 8) {
        const int y1 = std::min(last, y0 + 7);
        for (int y = y0; y <= y1; ++y) {
          const std::uint8_t* s = image.ScanLine(y) + channel;
          double* d = map.Row(y);
          for (int x = 0; x < w; ++x) d[x] = decode[s[x * step]];
        }
        if (rows) ExpSmoothRows(map, y0, y1, c);
        if (!columns)
          for (int y = y0; y <= y1; ++y) coder.EncodeRow(map.Row(y), w, result.ScanLine(y) + channel, step);
      }
    }, 1, 16);
    if (!columns) continue;
    const TColumnBlockSink encode = [&](int y, int x0, int n, const double* values) {
      EncodeClamped(values, n, coder, result.ScanLine(y) + static_cast<std::ptrdiff_t>(x0) * step + channel, step);
    };
    ForRowBands(0, w - 1, [&](int first, int last) { ExpSmoothColumns(map, first, last, c, &encode); }, 1, 16);
  }
  target.Finish();
}

// ---- 3 × 3 convolution -------------------------------------------------------

// The luminance of a BGR24 image as bytes: row 0 of RGBToYCbCrMatrix in the
// byte form, as SplitToBytePlanes gives it.
TLinearBitmap LumaPlane(const TLinearBitmap& image) {
  const int w = image.Width;
  TLinearBitmap luma;
  luma.Allocate(w, image.Height, TPixelFormat::Palette8);
  AdviseLargeBlock(luma.Pixels.get(), luma.DataSize);
  ForRowBands(0, image.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* s = image.ScanLine(y);
      std::uint8_t* l = luma.ScanLine(y);
      for (int x = 0; x < w; ++x, s += 3) l[x] = ApplyMatrixRow(RGBToYCbCrMatrix, 0, s[2], s[1], s[0]);
    }
  });
  return luma;
}

// Replaces the luminance of a BGR24 image, or the bytes of a Palette8 image,
// row by row. makeRow is called once per band and returns the band's row
// filter, which writes the new luminance bytes of row y. For BGR24 each
// pixel is merged back from its new Y and its own Cb and Cr bytes through
// YCbCrToRGBMatrix, as MergeBytePlanes does after SplitToBytePlanes.
template <class MakeRow>
void ReplaceLuminance(TLinearBitmap& image, const MakeRow& makeRow) {
  const int w = image.Width;
  const bool colour = image.PixelFormat == TPixelFormat::BGR24;
  TResultTarget target(image, nullptr);
  TLinearBitmap& result = AllocateResult(target, image);
  const TColorMatrix& back = YCbCrToRGBMatrix();
  ForRowBands(0, image.Height - 1, [&](int first, int last) {
    auto row = makeRow();
    std::vector<std::uint8_t> luma(colour ? w : 0);
    for (int y = first; y <= last; ++y) {
      std::uint8_t* o = result.ScanLine(y);
      if (!colour) {
        row(y, o);
        continue;
      }
      row(y, luma.data());
      const std::uint8_t* s = image.ScanLine(y);
      for (int x = 0; x < w; ++x, s += 3, o += 3) {
        const double cb = ApplyMatrixRow(RGBToYCbCrMatrix, 1, s[2], s[1], s[0]);
        const double cr = ApplyMatrixRow(RGBToYCbCrMatrix, 2, s[2], s[1], s[0]);
        o[2] = ApplyMatrixRow(back, 0, luma[x], cb, cr);
        o[1] = ApplyMatrixRow(back, 1, luma[x], cb, cr);
        o[0] = ApplyMatrixRow(back, 2, luma[x], cb, cr);
      }
    }
  }, 1, 8);
  target.Finish();
}

// The 3 × 3 convolution of a byte plane into the new luminance.
void Convolve3x3(TLinearBitmap& image, const TKernel3x3& kernel) {
  const TLinearBitmap lumaPlane = image.PixelFormat == TPixelFormat::BGR24 ? LumaPlane(image) : TLinearBitmap();
  const TLinearBitmap& plane = image.PixelFormat == TPixelFormat::BGR24 ? lumaPlane : image;
  const int w = plane.Width, h = plane.Height;
  const double divisor = kernel.Divisor;
  const std::int32_t* k = kernel.Coefficients.data();
  ReplaceLuminance(image, [&] {
    return [&, padded = std::vector<std::uint8_t>(3 * static_cast<std::size_t>(w + 2))](int y,
                                                                                       std::uint8_t* d) mutable {
      // The three rows with the edge pixel repeated at both ends.
      for (int r = 0; r < 3; ++r) {
        const std::uint8_t* s = plane.ScanLine(std::clamp(y + r - 1, 0, h - 1));
        std::uint8_t* p = padded.data() + static_cast<std::size_t>(r) * (w + 2);
        std::memcpy(p + 1, s, w);
        p[0] = s[0];
        p[w + 1] = s[w - 1];
      }
      for (int x = 0; x < w; ++x) {
        std::int64_t sum = 0;
        for (int r = 0; r < 3; ++r) {
          const std::uint8_t* p = padded.data() + static_cast<std::size_t>(r) * (w + 2) + x;
          sum += std::int64_t{k[3 * r]} * p[0] + std::int64_t{k[3 * r + 1]} * p[1] + std::int64_t{k[3 * r + 2]} * p[2];
        }
        const double v = std::nearbyint(static_cast<double>(sum) / divisor) + kernel.Offset;
        d[x] = v >= 255 ? 255 : v > 0 ? static_cast<std::uint8_t>(v) : 0;
      }
    };
  });
}

// ---- Unsharp mask -------------------------------------------------------------

struct TUnsharpGain {
  double Gain;
  double Threshold;
  std::uint8_t operator()(std::uint8_t pixel, double h) const {
    const double p = pixel;
    if (h < -Threshold) return RoundToByte(Gain * (h + Threshold) + p);
    if (h > Threshold) return RoundToByte(Gain * (h - Threshold) + p);
    return pixel;
  }
};

// The column term of HighPassDetail read straight from a byte plane into
// columns (a map of the plane's size), columns first..last in blocks: C =
// Y − forward average, then C := C − backward average of C.
void DetailColumnsFromBytes(const TLinearBitmap& plane, TFloatMap& columns, int first, int last, double c) {
  constexpr int Block = 32;
  const int h = plane.Height;
  double y[Block];
  for (int x0 = first; x0 <= last; x0 += Block) {
    const int n = std::min(Block, last - x0 + 1);
    for (int j = 0; j < n; ++j) {
      y[j] = plane.ScanLine(0)[x0 + j];
      columns.Row(0)[x0 + j] = 0;
    }
    for (int r = 1; r < h; ++r) {
      const std::uint8_t* in = plane.ScanLine(r) + x0;
      double* o = columns.Row(r) + x0;
      for (int j = 0; j < n; ++j) {
        const double v = in[j];
        y[j] += c * (v - y[j]);
        o[j] = v - y[j];
      }
    }
    double* bottom = columns.Row(h - 1) + x0;
    for (int j = 0; j < n; ++j) {
      y[j] = bottom[j];
      bottom[j] = 0;
    }
    for (int r = h - 2; r >= 0; --r) {
      double* o = columns.Row(r) + x0;
      for (int j = 0; j < n; ++j) {
        y[j] += c * (o[j] - y[j]);
        o[j] -= y[j];
      }
    }
  }
}

// The row term of HighPassDetail for one row of bytes, added to the column
// term: out = R + C.
void DetailRowPlusColumns(const std::uint8_t* in, const double* columns, double* out, int n, double c) {
  double y = in[0];
  out[0] = 0;
  for (int i = 1; i < n; ++i) {
    const double v = in[i];
    y += c * (v - y);
    out[i] = v - y;
  }
  y = out[n - 1];
  out[n - 1] = 0;
  for (int i = n - 2; i >= 0; --i) {
    y += c * (out[i] - y);
    out[i] -= y;
  }
  for (int i = 0; i < n; ++i) out[i] += columns[i];
}

// Unsharp masking fused into three passes: the luminance plane (the Y bytes
// of the YCbCr split, or a Palette8 image's bytes), the column term of the
// high-pass detail, and per row the row term, the gain and, for BGR24, the
// merge back with the pixel's own Cb and Cr bytes. The arithmetic is that of
// SplitToBytePlanes, HighPassDetail (rows plus columns) and MergeBytePlanes.
void UnsharpBytes(TLinearBitmap& image, double d, const TUnsharpGain& gain) {
  const int w = image.Width, h = image.Height;
  CheckFloatPlaneSize(w, h, 8);
  const TLinearBitmap lumaPlane = image.PixelFormat == TPixelFormat::BGR24 ? LumaPlane(image) : TLinearBitmap();
  const TLinearBitmap& luma = image.PixelFormat == TPixelFormat::BGR24 ? lumaPlane : image;
  const double c = 1 / (d / 4 + 1);
  TFloatMap columns;
  columns.SetSize(w, h);
  AdviseLargeBlock(columns.Data.get(), static_cast<std::size_t>(columns.Count) * sizeof(double));
  ForRowBands(0, w - 1, [&](int first, int last) { DetailColumnsFromBytes(luma, columns, first, last, c); }, 1, 16);
  ReplaceLuminance(image, [&] {
    return [&, detail = std::vector<double>(w)](int y, std::uint8_t* out) mutable {
      const std::uint8_t* l = luma.ScanLine(y);
      DetailRowPlusColumns(l, columns.Row(y), detail.data(), w, c);
      for (int x = 0; x < w; ++x) out[x] = gain(l[x], detail[x]);
    };
  });
}

// ---- Block edges -------------------------------------------------------------

void BlockEdgeBytes(TLinearBitmap& image) {
  TResultTarget target(image, nullptr);
  TLinearBitmap& result = AllocateResult(target, image);
  const int w = image.Width, step = image.PixelBytes;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * step;
  auto blend = [](int a, int b, std::uint8_t& out) {
    if (std::abs(a - b) <= 16) out = static_cast<std::uint8_t>((a + b) >> 1);
  };
  ForRowBands(0, image.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* s = image.ScanLine(y);
      std::uint8_t* d = result.ScanLine(y);
      std::memcpy(d, s, rowBytes);
      for (int x = 8; x < w; x += 8)
        for (int c = 0; c < step; ++c) blend(s[(x - 1) * step + c], s[x * step + c], d[x * step + c]);
      if (y > 0 && y % 8 == 0) {
        const std::uint8_t* above = image.ScanLine(y - 1);
        for (std::size_t i = 0; i < rowBytes; ++i) blend(above[i], s[i], d[i]);
      }
    }
  });
  target.Finish();
}

// ---- 7 × 7 kernels -----------------------------------------------------------

// Index i mirrored into 0..n − 1 once per axis; still outside reads 0.
int MirrorIndex(int i, int n) {
  if (i < 0) i = -i;
  else if (i > n - 1) i = 2 * n - 1 - i;
  return i >= 0 && i < n ? i : 0;
}

struct TKernelTap {
  int Dx, Dy;
  std::int32_t Weight;
};

// s[x] += weight × p[x] for x < n. The float form is used only while every
// sum stays below 2²⁴ in magnitude, where float arithmetic on integers is
// exact.
PIXMILL_SIMD_CLONES void AddTap(float* s, const float* p, float weight, int n) {
  for (int x = 0; x < n; ++x) s[x] += weight * p[x];
}
PIXMILL_SIMD_CLONES void AddTap(std::int32_t* s, const std::uint8_t* p, std::int32_t weight, int n) {
  for (int x = 0; x < n; ++x) s[x] += weight * p[x];
}
void AddTap(std::int64_t* s, const std::uint8_t* p, std::int64_t weight, int n) {
  for (int x = 0; x < n; ++x) s[x] += weight * p[x];
}

// Output bytes from the exact sums of a row.
template <class Sum>
void StoreKernelRow(const Sum* sums, int w, double scale, std::int32_t offset, std::uint8_t* d, int step) {
  for (int x = 0; x < w; ++x) {
    const double v = scale * static_cast<double>(sums[x]);
    double out;
    if (std::fabs(v) < 1e9)
      out = static_cast<double>(std::int64_t{RoundToInt(v)} + offset);
    else
      out = std::nearbyint(v) + offset;
    d[x * step] = out >= 255 ? 255 : out > 0 ? static_cast<std::uint8_t>(out) : 0;
  }
}

// One row of a channel with mirrored ends: out[left + x] = pixel x.
template <class Sample>
void PaddedRow(const std::uint8_t* s, int step, int w, int left, int right, Sample* out) {
  for (int i = 0; i < left; ++i) out[i] = s[MirrorIndex(i - left, w) * step];
  for (int x = 0; x < w; ++x) out[left + x] = s[x * step];
  for (int i = 0; i < right; ++i) out[left + w + i] = s[MirrorIndex(w + i, w) * step];
}

// One channel of image into result. Each band keeps the padded rows its
// taps read in a ring, one slot per kernel row, keyed by the row index
// before mirroring; every output row adds each tap times a shifted padded
// row into its sums.
template <class Sample, class Sum>
void KernelChannel(const TLinearBitmap& image, TLinearBitmap& result, int channel, const std::vector<TKernelTap>& taps,
                   int left, int right, int top, int bottom, double scale, std::int32_t offset) {
  const int w = image.Width, h = image.Height, step = image.PixelBytes;
  const std::size_t pw = static_cast<std::size_t>(w) + left + right;
  const int slots = top + bottom + 1;
  ForRowBands(0, h - 1, [&](int first, int last) {
    std::vector<Sample> ring(pw * slots);
    std::vector<Sum> sums(w);
    auto slot = [&](int row) { return ring.data() + pw * static_cast<std::size_t>(((row % slots) + slots) % slots); };
    auto fill = [&](int row) {
      PaddedRow(image.ScanLine(MirrorIndex(row, h)) + channel, step, w, left, right, slot(row));
    };
    for (int row = first - top; row < first + bottom; ++row) fill(row);
    for (int y = first; y <= last; ++y) {
      fill(y + bottom);
      std::fill(sums.begin(), sums.end(), Sum{0});
      for (const TKernelTap& tap : taps)
        AddTap(sums.data(), slot(y + tap.Dy) + (left + tap.Dx), static_cast<Sum>(tap.Weight), w);
      StoreKernelRow(sums.data(), w, scale, offset, result.ScanLine(y) + channel, step);
    }
  }, 1, 4);
}

}  // namespace

void MedianFilterImage(TLinearBitmap& image, int windowSize) {
  if (windowSize < 2) return;
  // Every window of 2 × the longer side + 1 or more covers the whole image
  // once clipped, so larger sizes give what that size gives.
  const std::int64_t whole = 2 * std::int64_t{std::max(image.Width, image.Height)} + 1;
  const int window = static_cast<int>(std::min<std::int64_t>(windowSize, std::max<std::int64_t>(whole, 2)));
  // Beyond this the sample count of a window would leave 32 bits.
  if (window > MaxMedianWindow) throw ELinearBitmap("Invalid window size");
  ForByteFormats(image, [&](TLinearBitmap& b) { MedianBytes(b, window); });
}

void SmoothImage(TLinearBitmap& image, TSmoothDirection direction, float gamma, double strength) {
  if (!(strength > 0)) {
    ForByteFormats(image, [](TLinearBitmap&) {});  // the format check alone
    return;
  }
  ForByteFormats(image, [&](TLinearBitmap& b) { SmoothBytes(b, direction, gamma, strength); });
}

void ConvolveLuminance3x3(TLinearBitmap& image, const TKernel3x3& kernel) {
  if (kernel.Divisor == 0) throw Exception("Floating point division by zero");
  ForByteFormats(image, [&](TLinearBitmap& b) {
    Convolve3x3(b, kernel);
  });
}

void UnsharpMask(TLinearBitmap& image, float strength, float edgeDetection, float noiseThreshold) {
  const double d = static_cast<double>(edgeDetection) / 2;
  if (!(d > 0)) {
    ForByteFormats(image, [](TLinearBitmap&) {});
    return;
  }
  const TUnsharpGain gain{(d + 1) * strength / (d * d), noiseThreshold};
  if (std::isnan(gain.Gain)) {  // a NaN strength, or an infinite edge detection
    ForByteFormats(image, [](TLinearBitmap&) {});
    return;
  }
  ForByteFormats(image, [&](TLinearBitmap& b) { UnsharpBytes(b, d, gain); });
}

void SmoothBlockEdges(TLinearBitmap& image) { ForByteFormats(image, BlockEdgeBytes); }

TFilterKernel LoadKernelFile(const std::string& fileName) {
  TFileStream file(fileName, fsRead);
  std::uint8_t bytes[204];
  file.Read(bytes, sizeof bytes);
  auto int32At = [&](int offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + i];
    return static_cast<std::int32_t>(v);
  };
  TFilterKernel kernel;
  for (int k = 0; k < 49; ++k) kernel.Coefficients[k] = int32At(4 * k);
  kernel.Divisor = int32At(196);
  kernel.Offset = int32At(200);
  if (file.Available() >= 8) {
    std::uint8_t raw[8];
    file.Read(raw, 8);
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | raw[i];
    kernel.Divisor = std::bit_cast<double>(bits);
  }
  return kernel;
}

void ApplyKernel(TLinearBitmap& image, const TFilterKernel& kernel, unsigned channels) {
  if (image.PixelFormat != TPixelFormat::Palette8 && image.PixelFormat != TPixelFormat::BGR24) Unsupported();
  if (std::isnan(kernel.Divisor)) throw Exception("Invalid floating point operation");
  if (kernel.Divisor == 0) throw Exception("Floating point division by zero");
  const double scale = 1.0 / kernel.Divisor;
  if (!std::isfinite(scale)) throw Exception("Floating point overflow");
  if (!image.HasData || image.Width <= 0 || image.Height <= 0) return;

  std::vector<TKernelTap> taps;
  int left = 0, right = 0, top = 0, bottom = 0;
  std::int64_t largest = 0;
  for (int k = 0; k < 49; ++k) {
    const std::int32_t c = kernel.Coefficients[k];
    if (c == 0) continue;
    const int dx = k / 7 - 3, dy = k % 7 - 3;
    taps.push_back({dx, dy, c});
    left = std::max(left, -dx);
    right = std::max(right, dx);
    top = std::max(top, -dy);
    bottom = std::max(bottom, dy);
    largest += std::abs(std::int64_t{c}) * 255;
  }
  TResultTarget target(image, nullptr);
  TLinearBitmap& result = AllocateResult(target, image);
  const int count = image.PixelBytes;
  for (int channel = 0; channel < count; ++channel) {
    if (count > 1 && !(channels & (1u << channel))) {
      for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) result.PixelAddress(x, y)[channel] = image.ScanLine(y)[x * count + channel];
      continue;
    }
    // The narrowest arithmetic that holds every partial sum exactly.
    if (largest < (1 << 24))
      KernelChannel<float, float>(image, result, channel, taps, left, right, top, bottom, scale, kernel.Offset);
    else if (largest <= std::numeric_limits<std::int32_t>::max())
      KernelChannel<std::uint8_t, std::int32_t>(image, result, channel, taps, left, right, top, bottom, scale, kernel.Offset);
    else
      KernelChannel<std::uint8_t, std::int64_t>(image, result, channel, taps, left, right, top, bottom, scale, kernel.Offset);
  }
  target.Finish();
}

void DeinterlaceImage(TLinearBitmap& image, bool odd, int level) {
  if (!image.HasData || image.Height < 2 || image.Width <= 0) return;
  const int h = image.Height;
  const std::size_t rowBytes = static_cast<std::size_t>(image.Width) * image.PixelBytes;
  // The rows of the other field are only read, so the rows can be rebuilt
  // in place in any order.
  const int firstRow = odd ? 1 : 0;
  const int fieldRows = (h - firstRow + 1) / 2;
  ForRowBands(0, fieldRows - 1, [&](int first, int last) {
    for (int i = first; i <= last; ++i) {
      const int y = firstRow + 2 * i;
      std::uint8_t* d = image.ScanLine(y);
      if (y == 0) {
        std::memcpy(d, image.ScanLine(1), rowBytes);
      } else if (y == h - 1) {
        std::memcpy(d, image.ScanLine(h - 2), rowBytes);
      } else {
        const std::uint8_t* a = image.ScanLine(y - 1);
        const std::uint8_t* b = image.ScanLine(y + 1);
        if (level <= 0) {
          for (std::size_t j = 0; j < rowBytes; ++j) d[j] = static_cast<std::uint8_t>((a[j] + b[j] + 1) >> 1);
        } else {
          for (std::size_t j = 0; j < rowBytes; ++j) {
            const int m = (a[j] + b[j] + 1) >> 1;
            if (std::abs(m - d[j]) >= level) d[j] = static_cast<std::uint8_t>(m);
          }
        }
      }
    }
  }, 1, 8);
}
