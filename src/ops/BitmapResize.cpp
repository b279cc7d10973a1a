// Bilinear resize: the entry points, the sample grid and the interpolating
// row processes.
#include "BitmapResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "LinarBitmap.h"
#include "ResampleSupport.h"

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

TBilinearResizeProcess::TBilinearResizeProcess(const TLinearBitmap& source, TLinearBitmap& destination)
    : Source(source), Destination(destination) {
  const int w = source.Width, h = source.Height;
  const TBilinearGrid gx = BilinearGrid(w, destination.Width);
  Columns.resize(destination.Width);
  double x = gx.Offset;
  for (TAxisSample& c : Columns) {
    const int ix = static_cast<int>(x);  // positions are never negative
    if (ix + 1 <= w - 1) {
      c = {ix, ix + 1, x - ix};
    } else {
      const int last = std::min(ix, w - 1);
      c = {last, last, 0.0};
    }
    x += gx.Step;
  }
  const TBilinearGrid gy = BilinearGrid(h, destination.Height);
  Rows.resize(destination.Height);
  double y = gy.Offset;
  for (TAxisSample& r : Rows) {
    const int iy = static_cast<int>(y);
    if (h == 1) {
      r = {0, 0, 0.0};
    } else if (iy < h - 1) {
      r = {iy, iy + 1, y - iy};
    } else {
      r = {h - 2, h - 1, 1.0};
    }
    y += gy.Step;
  }
}

TBilinearGammaResizeProcess::TBilinearGammaResizeProcess(const TLinearBitmap& source,
                                                         TLinearBitmap& destination, float gamma)
    : TBilinearResizeProcess(source, destination) {
  ::GammaDecodeTable(GammaDecodeTable, gamma);
  ::GammaEncodeTable(GammaEncodeTable, gamma);
}

namespace {

// Interpolates rows range.First..range.Last of the destination with a
// channel reader: value(p00, p01, p10, p11 weights) per channel.
template <int Channels, class Sample, class Value, class Write>
void InterpolateRows(const WorkRange& range, const TLinearBitmap& src, TLinearBitmap& dst,
                     const auto& columns, const auto& rows, const TMultiCoreProcess& process, Value value,
                     Write write) {
  for (int j = range.First; j <= range.Last && !process.IsStopped(); ++j) {
    const auto& r = rows[j];
    const auto* upper = reinterpret_cast<const Sample*>(src.ScanLine(r.Near));
    const auto* lower = reinterpret_cast<const Sample*>(src.ScanLine(r.Far));
    auto* out = reinterpret_cast<Sample*>(dst.ScanLine(j));
    const double fy = r.Fraction;
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const auto& c = columns[k];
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

std::uint8_t RoundByte(double sum) { return RoundToByte(sum); }
std::uint16_t RoundWord(double sum) {
  if (!(sum > 0.0)) return 0;
  if (sum >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(std::lrint(sum));
}
double Plain(double v) { return v; }

}  // namespace

void TBilinearResizeProcess8bit::Work(TMultiCoreProcessThread*, void* item) {
  InterpolateRows<1, std::uint8_t>(Range(item), Source, Destination, Columns, Rows, *this, Plain, RoundByte);
}
void TBilinearResizeProcess16bit::Work(TMultiCoreProcessThread*, void* item) {
  // Gray16 rows are little-endian words, as are the host's.
  InterpolateRows<1, std::uint16_t>(Range(item), Source, Destination, Columns, Rows, *this, Plain, RoundWord);
}
void TBilinearResizeProcess24bit::Work(TMultiCoreProcessThread*, void* item) {
  InterpolateRows<3, std::uint8_t>(Range(item), Source, Destination, Columns, Rows, *this, Plain, RoundByte);
}
void TBilinearResizeProcess32bit::Work(TMultiCoreProcessThread*, void* item) {
  InterpolateRows<4, std::uint8_t>(Range(item), Source, Destination, Columns, Rows, *this, Plain, RoundByte);
}

void TBilinearGammaResizeProcess8bit::Work(TMultiCoreProcessThread*, void* item) {
  auto value = [this](std::uint8_t v) { return static_cast<double>(GammaDecodeTable[v]); };
  auto write = [this](double sum) { return GammaEncode(GammaEncodeTable, sum); };
  InterpolateRows<1, std::uint8_t>(Range(item), Source, Destination, Columns, Rows, *this, value, write);
}
void TBilinearGammaResizeProcess24bit::Work(TMultiCoreProcessThread*, void* item) {
  auto value = [this](std::uint8_t v) { return static_cast<double>(GammaDecodeTable[v]); };
  auto write = [this](double sum) { return GammaEncode(GammaEncodeTable, sum); };
  InterpolateRows<3, std::uint8_t>(Range(item), Source, Destination, Columns, Rows, *this, value, write);
}

void ResizeBilinear(TLinearBitmap& image, int newWidth, int newHeight, float gamma) {
  if (newWidth == image.Width && newHeight == image.Height) return;
  if (newWidth <= 0 || newHeight <= 0) throw ELinearBitmap("Invalid image size");
  TLinearBitmap temporary;
  ResizeBilinearInto(image, temporary, newWidth, newHeight, gamma);
  image.TakeStorage(temporary);
}

namespace {

void Interpolate(const TLinearBitmap& source, TLinearBitmap& destination, float gamma) {
  std::unique_ptr<TBilinearResizeProcess> process;
  const TPixelFormat format = source.PixelFormat;
  if (gamma != 1.0f) {
    if (format == TPixelFormat::Palette8)
      process = std::make_unique<TBilinearGammaResizeProcess8bit>(source, destination, gamma);
    else if (format == TPixelFormat::BGR24)
      process = std::make_unique<TBilinearGammaResizeProcess24bit>(source, destination, gamma);
  } else {
    switch (format) {
      case TPixelFormat::Palette8:
        process = std::make_unique<TBilinearResizeProcess8bit>(source, destination);
        break;
      case TPixelFormat::Gray16:
        process = std::make_unique<TBilinearResizeProcess16bit>(source, destination);
        break;
      case TPixelFormat::BGR24:
        process = std::make_unique<TBilinearResizeProcess24bit>(source, destination);
        break;
      case TPixelFormat::BGR32:
        process = std::make_unique<TBilinearResizeProcess32bit>(source, destination);
        break;
      default:
        break;
    }
  }
  if (!process) throw ELinearBitmap("Unsupported pixel format");
  if (destination.IsFileMapped())
    RunRange(*process, 0, destination.Height - 1, 1, 64);
  else
    RunRange(*process, 0, destination.Height - 1, 0, 64);
}

}  // namespace

void ResizeBilinearInto(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth, int newHeight,
                        float gamma) {
  if (&source == &destination) {
    TLinearBitmap temporary;
    ResizeBilinearInto(source, temporary, newWidth, newHeight, gamma);
    destination.TakeStorage(temporary);
    return;
  }
  if (source.Width <= 0 || !source.HasData || newWidth <= 0 || newHeight <= 0) {
    destination.Release();
    return;
  }
  const TPixelFormat format = source.PixelFormat;
  const int w = source.Width, h = source.Height;
  CheckBitmapSize(newWidth, newHeight, source.PixelBytes);
  destination.Release();
  destination.Allocate(newWidth, newHeight, format);
  if (format == TPixelFormat::Palette8) *destination.Palette = *source.Palette;

  if (newWidth == w && newHeight == h) {
    const std::size_t row = static_cast<std::size_t>(w) * source.PixelBytes;
    for (int y = 0; y < h; ++y) std::memcpy(destination.ScanLine(y), source.ScanLine(y), row);
    return;
  }
  if (format == TPixelFormat::Palette8 && !source.IsGrayscale()) {
    ResizeNearest(const_cast<TLinearBitmap&>(source), newWidth, newHeight, &destination);
    return;
  }
  const bool mixed = !((newWidth >= w && newHeight >= h) || (newWidth <= w && newHeight <= h));
  if (!mixed && (format == TPixelFormat::Palette8 || format == TPixelFormat::BGR24)) {
    if (newWidth == w / 2 && newHeight == h / 2) {
      HalveImage(const_cast<TLinearBitmap&>(source), &destination, gamma);
      return;
    }
    if (std::int64_t{newWidth} == 2LL * w && std::int64_t{newHeight} == 2LL * h && w >= 2 && h >= 2) {
      DoubleImage(const_cast<TLinearBitmap&>(source), &destination, gamma);
      return;
    }
    if (2LL * newWidth < w || 2LL * newHeight < h) {
      ShrinkByBlocks(source, destination, newWidth, newHeight, gamma);
      return;
    }
  }
  Interpolate(source, destination, gamma);
}
