// Bilinear resize: the entry points, the sample grid and the interpolating
// row kernel.
#include "BitmapResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "LinarBitmap.h"
#include "OpKit.h"

// Grid per axis (n source, m destination samples):
//   m ≤ 1                 offset 0.5,       step 0
//   n ≤ m                 offset 0,         step (n − 1) / (m − 1)
//   n > m, m / n ≥ 0.5    offset 1 − m/n,   step ((n − 1) − 2 (1 − m/n)) / (m − 1)
//   n > m, m / n < 0.5    offset 0.5,       step (n − 2) / (m − 1)
TBilinearGrid BilinearGrid(int n, int m) {
  if (m <= 1) return {0.5, 0.0};
  if (n <= m) return {0.0, static_cast<double>(n - 1) / (m - 1)};
  const double ratio = static_cast<double>(m) / n;
  if (ratio >= 0.5) return {1.0 - ratio, ((n - 1) - 2.0 * (1.0 - ratio)) / (m - 1)};
  return {0.5, static_cast<double>(n - 2) / (m - 1)};
}

namespace {

// One destination row or column: its two source neighbours and the weight
// of the far one.
struct TAxisSample {
  std::int32_t Near;  // the left (upper) neighbour
  std::int32_t Far;   // the right (lower) neighbour
  double Fraction;    // weight of the far neighbour
};

// The samples of the m destination columns of an n-pixel row: the right
// neighbour is clamped to the last pixel.
std::vector<TAxisSample> ColumnSamples(int n, int m) {
  const TBilinearGrid grid = BilinearGrid(n, m);
  std::vector<TAxisSample> columns(m);
  double x = grid.Offset;
  for (TAxisSample& c : columns) {
    const int ix = static_cast<int>(x);  // positions are never negative
    if (ix + 1 <= n - 1) {
      c = {ix, ix + 1, x - ix};
    } else {
      const int last = std::min(ix, n - 1);
      c = {last, last, 0.0};
    }
    x += grid.Step;
  }
  return columns;
}

// The samples of the m destination rows of an n-row image: positions past
// the last pair interpolate fully to the last row.
std::vector<TAxisSample> RowSamples(int n, int m) {
  const TBilinearGrid grid = BilinearGrid(n, m);
  std::vector<TAxisSample> rows(m);
  double y = grid.Offset;
  for (TAxisSample& r : rows) {
    const int iy = static_cast<int>(y);
    if (n == 1) {
      r = {0, 0, 0.0};
    } else if (iy < n - 1) {
      r = {iy, iy + 1, y - iy};
    } else {
      r = {n - 2, n - 1, 1.0};
    }
    y += grid.Step;
  }
  return rows;
}

// Everything the row kernel reads: the bitmaps and the samples of every
// destination column and row, computed once before the rows are banded.
struct TBilinearPlan {
  const TLinearBitmap& Source;
  TLinearBitmap& Destination;
  std::vector<TAxisSample> Columns;
  std::vector<TAxisSample> Rows;
};

// Interpolates destination rows first..last with a channel reader:
// write(w00·value(p00) + w01·value(p01) + w10·value(p10) + w11·value(p11))
// per channel.
template <int Channels, class Sample, class Value, class Write>
void InterpolateRows(const TBilinearPlan& plan, int first, int last, Value value, Write write) {
  for (int j = first; j <= last; ++j) {
    const TAxisSample& r = plan.Rows[j];
    const auto* upper = reinterpret_cast<const Sample*>(plan.Source.ScanLine(r.Near));
    const auto* lower = reinterpret_cast<const Sample*>(plan.Source.ScanLine(r.Far));
    auto* out = reinterpret_cast<Sample*>(plan.Destination.ScanLine(j));
    const double fy = r.Fraction;
    for (std::size_t k = 0; k < plan.Columns.size(); ++k) {
      const TAxisSample& c = plan.Columns[k];
      const double fx = c.Fraction;
      const double w00 = (1.0 - fx) * (1.0 - fy), w01 = fx * (1.0 - fy);
      const double w10 = (1.0 - fx) * fy, w11 = fx * fy;
      const std::ptrdiff_t a = static_cast<std::ptrdiff_t>(c.Near) * Channels;
      const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(c.Far) * Channels;
      for (int ch = 0; ch < Channels; ++ch) {
        const double sum = w00 * value(upper[a + ch]) + w01 * value(upper[b + ch]) +
                           w10 * value(lower[a + ch]) + w11 * value(lower[b + ch]);
        out[k * Channels + ch] = write(sum);
      }
    }
  }
}

// The row band of one sample layout and value coding. Value and Write are
// function objects, so that the band calls them inline.
template <int Channels, class Sample, class Value, class Write>
TRowBand RowsBand(const TBilinearPlan& plan, Value value, Write write) {
  return [&plan, value, write](int first, int last) {
    InterpolateRows<Channels, Sample>(plan, first, last, value, write);
  };
}

struct TPlainValue {
  double operator()(double v) const { return v; }
};
struct TRoundByte {
  std::uint8_t operator()(double sum) const { return RoundToByte(sum); }
};
struct TRoundWord {
  std::uint16_t operator()(double sum) const { return RoundToWord(sum); }
};

// The interpolating resize into destination, already allocated. Gamma:
// the same weights applied to decoded values, the sum encoded back.
void Interpolate(const TLinearBitmap& source, TLinearBitmap& destination, float gamma) {
  const TBilinearPlan plan{source, destination, ColumnSamples(source.Width, destination.Width),
                           RowSamples(source.Height, destination.Height)};
  const TGammaCoder coder(gamma);
  const bool linear = !coder.Plain();
  // The tables by address, so that the kernel keeps them in registers.
  const TGammaDecodeTable* decodeTable = &coder.Decode();
  const TGammaEncodeTable* encodeTable = linear ? &coder.Encode() : nullptr;
  auto decode = [decodeTable](std::uint8_t v) { return static_cast<double>((*decodeTable)[v]); };
  auto encode = [encodeTable](double sum) { return GammaEncode(*encodeTable, sum); };
  TRowBand band;
  switch (source.PixelFormat) {
    case TPixelFormat::Palette8:
      band = linear ? RowsBand<1, std::uint8_t>(plan, decode, encode)
                    : RowsBand<1, std::uint8_t>(plan, TPlainValue{}, TRoundByte{});
      break;
    case TPixelFormat::BGR24:
      band = linear ? RowsBand<3, std::uint8_t>(plan, decode, encode)
                    : RowsBand<3, std::uint8_t>(plan, TPlainValue{}, TRoundByte{});
      break;
    case TPixelFormat::Gray16:
      // Little-endian words, as are the host's.
      if (!linear) band = RowsBand<1, std::uint16_t>(plan, TPlainValue{}, TRoundWord{});
      break;
    case TPixelFormat::BGR32:
      if (!linear) band = RowsBand<4, std::uint8_t>(plan, TPlainValue{}, TRoundByte{});
      break;
    default:
      break;
  }
  if (!band) throw ELinearBitmap("Unsupported pixel format");
  // A file-mapped destination is written by one thread.
  ForRowBands(0, destination.Height - 1, band, destination.IsFileMapped() ? 0 : 1, 64);
}

}  // namespace

void ResizeBilinear(TLinearBitmap& image, int newWidth, int newHeight, float gamma) {
  if (newWidth == image.Width && newHeight == image.Height) return;
  CheckNewSize(newWidth, newHeight);
  ResizeBilinearInto(image, image, newWidth, newHeight, gamma);
}

void InterpolateBilinearInto(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth,
                             int newHeight, float gamma) {
  TResultTarget target(source, destination);
  if (source.Width <= 0 || !source.HasData || newWidth <= 0 || newHeight <= 0) {
    target.Result().Release();
    target.Finish();
    return;
  }
  Interpolate(source, target.Allocate(newWidth, newHeight), gamma);
  target.Finish();
}

void ResizeBilinearInto(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth, int newHeight,
                        float gamma) {
  TResultTarget target(source, destination);
  TLinearBitmap& result = target.Result();
  if (source.Width <= 0 || !source.HasData || newWidth <= 0 || newHeight <= 0) {
    result.Release();
    target.Finish();
    return;
  }
  const TPixelFormat format = source.PixelFormat;
  const int w = source.Width, h = source.Height;
  CheckBitmapSize(newWidth, newHeight, source.PixelBytes);
  // The shortcuts write into the result bitmap (separate from the source)
  // themselves.
  TLinearBitmap& image = const_cast<TLinearBitmap&>(source);  // read only: result is separate
  const bool mixed = !((newWidth >= w && newHeight >= h) || (newWidth <= w && newHeight <= h));
  if (newWidth == w && newHeight == h) {
    target.Allocate(newWidth, newHeight);
    const std::size_t row = static_cast<std::size_t>(w) * source.PixelBytes;
    for (int y = 0; y < h; ++y) std::memcpy(result.ScanLine(y), source.ScanLine(y), row);
  } else if (format == TPixelFormat::Palette8 && !source.IsGrayscale()) {
    ResizeNearest(image, newWidth, newHeight, &result);
  } else if (!mixed && (format == TPixelFormat::Palette8 || format == TPixelFormat::BGR24) &&
             newWidth == w / 2 && newHeight == h / 2) {
    HalveImage(image, &result, gamma);
  } else if (!mixed && (format == TPixelFormat::Palette8 || format == TPixelFormat::BGR24) &&
             std::int64_t{newWidth} == 2LL * w && std::int64_t{newHeight} == 2LL * h && w >= 2 && h >= 2) {
    DoubleImage(image, &result, gamma);
  } else if (!mixed && (format == TPixelFormat::Palette8 || format == TPixelFormat::BGR24) &&
             (2LL * newWidth < w || 2LL * newHeight < h)) {
    ShrinkByBlocks(source, result, newWidth, newHeight, gamma);
  } else {
    Interpolate(source, target.Allocate(newWidth, newHeight), gamma);
  }
  target.Finish();
}
