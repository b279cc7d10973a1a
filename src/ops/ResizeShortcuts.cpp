// The integer shortcuts of the bilinear resize (halving, doubling, block
// averaging) and the nearest-neighbour resize. Rows are spread over threads
// in bands; each destination row is written by one band only.
#include "BitmapResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "LinarBitmap.h"
#include "OpKit.h"

namespace {

// The plain mean of four bytes, rounded half up.
std::uint8_t Mean4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return static_cast<std::uint8_t>((a + b + c + d + 2) >> 2);
}

}  // namespace

void HalveImage(TLinearBitmap& source, TLinearBitmap* destination, float gamma) {
  const TPixelFormat format = source.PixelFormat;
  if (format != TPixelFormat::Palette8 && format != TPixelFormat::BGR24)
    throw ELinearBitmap("Unsupported pixel format");
  TResultTarget target(source, destination);
  TLinearBitmap& dst = target.Allocate(source.Width / 2, source.Height / 2);
  const int bytes = (source.Width / 2) * source.PixelBytes;
  const int step = source.PixelBytes;
  const TGammaCoder coder(gamma);
  const bool plain = coder.Plain();
  ForRowBands(0, dst.Height - 1, [&](int first, int last) {
    for (int b = first; b <= last; ++b) {
      const std::uint8_t* s0 = source.ScanLine(2 * b);
      const std::uint8_t* s1 = source.ScanLine(2 * b + 1);
      std::uint8_t* out = dst.ScanLine(b);
      // The plain means with the pixel size fixed, so the loops vectorise.
      if (plain && step == 1) {
        for (int i = 0; i < bytes; ++i) out[i] = Mean4(s0[2 * i], s0[2 * i + 1], s1[2 * i], s1[2 * i + 1]);
        continue;
      }
      if (plain && step == 3) {
        for (int x = 0; x < bytes / 3; ++x)
          for (int c = 0; c < 3; ++c)
            out[3 * x + c] = Mean4(s0[6 * x + c], s0[6 * x + 3 + c], s1[6 * x + c], s1[6 * x + 3 + c]);
        continue;
      }
      for (int i = 0; i < bytes; ++i) {
        // Byte i of the destination row: channel i % step of pixel i / step.
        const int p = (i / step) * 2 * step + i % step;
        out[i] = plain ? Mean4(s0[p], s0[p + step], s1[p], s1[p + step])
                       : coder.Mean4(s0[p], s0[p + step], s1[p], s1[p + step]);
      }
    }
  });
  target.Finish();
}

namespace {

// Doubling of one kind of sample (bytes or 16-bit words) with its two means.
template <class Sample, class Mean2, class Mean4F>
void DoubleRows(const TLinearBitmap& src, TLinearBitmap& dst, int channels, Mean2 mean2, Mean4F mean4) {
  const int w = src.Width, h = src.Height;
  auto at = [&](const TLinearBitmap& b, int y) { return reinterpret_cast<Sample*>(const_cast<std::uint8_t*>(b.ScanLine(y))); };
  // Destination rows 2a+1 and 2a+2 for source rows a and a+1 (the lower
  // one is a itself for a one-row image).
  auto fill = [&](int a) {
    const Sample* s0 = at(src, a);
    const Sample* s1 = at(src, std::min(a + 1, h - 1));
    Sample* d1 = at(dst, 2 * a + 1);
    Sample* d2 = 2 * a + 2 < 2 * h ? at(dst, 2 * a + 2) : nullptr;
    for (int ch = 0; ch < channels; ++ch) {
      auto s = [&](const Sample* row, int i) { return row[i * channels + ch]; };
      auto put = [&](Sample* row, int col, Sample v) { row[col * channels + ch] = v; };
      for (int i = 0; i + 1 < w; ++i) {
        put(d1, 2 * i + 1, s(s0, i));
        put(d1, 2 * i + 2, mean2(s(s0, i), s(s0, i + 1)));
        if (d2) {
          put(d2, 2 * i + 1, mean2(s(s0, i), s(s1, i)));
          put(d2, 2 * i + 2, mean4(s(s0, i), s(s0, i + 1), s(s1, i), s(s1, i + 1)));
        }
      }
      put(d1, 0, s(s0, 0));
      put(d1, 2 * w - 1, s(s0, w - 1));
      if (d2) {
        put(d2, 0, mean2(s(s0, 0), s(s1, 0)));
        put(d2, 2 * w - 1, mean2(s(s0, w - 1), s(s1, w - 1)));
      }
    }
  };
  const std::size_t rowBytes = static_cast<std::size_t>(dst.Width) * dst.PixelBytes;
  if (h == 1) {
    // A single source row: both destination rows are its doubled row.
    fill(0);
    std::memcpy(dst.ScanLine(0), dst.ScanLine(1), rowBytes);
    return;
  }
  ForRowBands(0, h - 2, [&](int first, int last) {
    for (int a = first; a <= last; ++a) fill(a);
  });
  std::memcpy(dst.ScanLine(0), dst.ScanLine(1), rowBytes);
  std::memcpy(dst.ScanLine(2 * h - 1), dst.ScanLine(2 * h - 2), rowBytes);
}

}  // namespace

void DoubleImage(TLinearBitmap& source, TLinearBitmap* destination, float gamma) {
  const TPixelFormat format = source.PixelFormat;
  if (format == TPixelFormat::NoFormat || (format == TPixelFormat::Gray16 && gamma != 1.0f))
    throw ELinearBitmap("Unsupported pixel format");
  TResultTarget target(source, destination);
  TLinearBitmap& dst = target.Allocate(2 * source.Width, 2 * source.Height);
  if (format == TPixelFormat::Gray16) {
    auto mean2 = [](std::uint16_t u, std::uint16_t v) { return static_cast<std::uint16_t>((u + v + 1) >> 1); };
    auto mean4 = [](std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
      return static_cast<std::uint16_t>((a + b + c + d + 2) >> 2);
    };
    DoubleRows<std::uint16_t>(source, dst, 1, mean2, mean4);
  } else if (gamma != 1.0f) {
    const TGammaCoder coder(gamma);
    auto pair = std::make_unique<TGammaPairTable>();
    GammaPairTable(*pair, coder.Decode(), gamma);
    auto mean2 = [&pair](std::uint8_t u, std::uint8_t v) { return (*pair)[u * 256 + v]; };
    auto mean4 = [&coder](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
      return coder.Mean4(a, b, c, d);
    };
    DoubleRows<std::uint8_t>(source, dst, source.PixelBytes, mean2, mean4);
  } else {
    auto mean2 = [](std::uint8_t u, std::uint8_t v) { return static_cast<std::uint8_t>((u + v + 1) >> 1); };
    DoubleRows<std::uint8_t>(source, dst, source.PixelBytes, mean2, Mean4);
  }
  target.Finish();
}

namespace {

// Block limits of one axis: destination k covers source First[k]..Last[k].
struct TBlocks {
  std::vector<std::int32_t> First, Last;
  TBlocks(int n, int m) : First(m), Last(m) {
    const double d = m == 1 ? 0.0 : static_cast<double>(n - 1) / (m - 1);
    double position = 0.0;
    int previous = -1;
    for (int k = 0; k < m; ++k) {
      const int end = static_cast<int>(std::clamp(std::nearbyint(position), 0.0, static_cast<double>(n - 1)));
      First[k] = std::min(previous + 1, n - 1);
      Last[k] = std::max(end, First[k]);
      previous = end;
      position += d;
    }
  }
};

// round(sum / count), halves to even. The double quotient is exact enough:
// an exact half is representable, and any other quotient is at least
// 1 / (2 count) away from a half, far beyond the division's rounding. The
// processor's conversion rounds like nearbyint in the default mode, without
// a library call.
std::uint8_t RoundedMean(std::uint64_t sum, std::uint64_t count) {
  return static_cast<std::uint8_t>(RoundToInt(static_cast<double>(sum) / static_cast<double>(count)));
}

struct Identity {
  std::uint32_t operator[](std::uint8_t v) const { return v; }
};

// column[i] = value(row first, i) + value(row first + 1, i) + ..., summed
// in row order for every byte i of the rows; a few rows at a time so that
// each column sum is stored once.
template <class Sum, class Table>
void SumRows(const TLinearBitmap& source, int first, int last, std::size_t bytes, Sum* column,
             const Table& value) {
  for (int y = first; y <= last; y += 3) {
    const int rows = std::min(3, last - y + 1);
    const std::uint8_t* s0 = source.ScanLine(y);
    const std::uint8_t* s1 = source.ScanLine(y + (rows > 1 ? 1 : 0));
    const std::uint8_t* s2 = source.ScanLine(y + (rows > 2 ? 2 : 0));
    const bool start = y == first;
    if (rows == 3) {
      for (std::size_t i = 0; i < bytes; ++i) {
        Sum c = start ? Sum{0} : column[i];
        c += value[s0[i]];
        c += value[s1[i]];
        c += value[s2[i]];
        column[i] = c;
      }
    } else if (rows == 2) {
      for (std::size_t i = 0; i < bytes; ++i) {
        Sum c = start ? Sum{0} : column[i];
        c += value[s0[i]];
        c += value[s1[i]];
        column[i] = c;
      }
    } else {
      for (std::size_t i = 0; i < bytes; ++i) {
        Sum c = start ? Sum{0} : column[i];
        c += value[s0[i]];
        column[i] = c;
      }
    }
  }
}

}  // namespace

void ShrinkByBlocks(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth, int newHeight,
                    float gamma) {
  const TPixelFormat format = source.PixelFormat;
  if (format != TPixelFormat::Palette8 && format != TPixelFormat::BGR24 && format != TPixelFormat::BGR32)
    throw ELinearBitmap("Unsupported pixel format");
  TResultTarget target(source, destination);
  TLinearBitmap& result = target.Allocate(newWidth, newHeight);
  const int channels = source.PixelBytes;
  const TBlocks columns(source.Width, newWidth);
  const TBlocks rows(source.Height, newHeight);
  const std::size_t sums = static_cast<std::size_t>(source.Width) * channels;
  const TGammaCoder coder(gamma);

  // Each destination row first sums its block of source rows per source
  // column, then adds up the columns of each block.
  ForRowBands(0, newHeight - 1, [&](int first, int last) {
    if (!coder.Plain()) {
      const TGammaEncodeTable& encode = coder.Encode();
      const int outputs = newWidth * channels;
      std::vector<float> column(sums);
      std::vector<std::int32_t> index(outputs);
      for (int j = first; j <= last; ++j) {
        SumRows(source, rows.First[j], rows.Last[j], sums, column.data(), coder.Decode());
        const float blockRows = static_cast<float>(rows.Last[j] - rows.First[j] + 1);
        for (int k = 0; k < newWidth; ++k) {
          const int from = columns.First[k], to = columns.Last[k];
          const float count = blockRows * static_cast<float>(to - from + 1);
          for (int ch = 0; ch < channels; ++ch) {
            float sum = 0.0f;
            for (int x = from; x <= to; ++x) sum += column[x * channels + ch];
            index[k * channels + ch] = std::clamp(RoundToInt(sum * 256.0f / count), 0, GammaEncodeTableTop);
          }
        }
        // The table lookups last, free of the sums' dependencies.
        std::uint8_t* out = result.ScanLine(j);
        for (int i = 0; i < outputs; ++i) out[i] = encode[index[i]];
      }
    } else {
      std::vector<std::uint32_t> column(sums);
      for (int j = first; j <= last; ++j) {
        SumRows(source, rows.First[j], rows.Last[j], sums, column.data(), Identity{});
        const std::uint64_t blockRows = rows.Last[j] - rows.First[j] + 1;
        std::uint8_t* out = result.ScanLine(j);
        for (int k = 0; k < newWidth; ++k) {
          const std::uint64_t count = blockRows * (columns.Last[k] - columns.First[k] + 1);
          for (int ch = 0; ch < channels; ++ch) {
            std::uint64_t sum = 0;
            for (int x = columns.First[k]; x <= columns.Last[k]; ++x) sum += column[x * channels + ch];
            out[k * channels + ch] = RoundedMean(sum, count);
          }
        }
      }
    }
  });
  target.Finish();
}

namespace {

// Source index of each of m destination samples of an n-sample axis: the
// position k · n / m, accumulated by repeated addition and truncated.
std::vector<std::int32_t> NearestIndices(int n, int m) {
  std::vector<std::int32_t> indices(m);
  const double step = static_cast<double>(n) / m;
  double position = 0.0;
  for (std::int32_t& index : indices) {
    index = std::min(static_cast<std::int32_t>(position), n - 1);
    position += step;
  }
  return indices;
}

}  // namespace

void ResizeNearest(TLinearBitmap& image, int newWidth, int newHeight, TLinearBitmap* destination) {
  CheckNewSize(newWidth, newHeight);
  TResultTarget target(image, destination);
  if (!image.HasData) {
    if (target.Separate()) target.Result().Release();
    return;
  }
  TLinearBitmap& dst = target.Allocate(newWidth, newHeight);
  const int bytes = image.PixelBytes;
  const std::vector<std::int32_t> columns = NearestIndices(image.Width, newWidth);
  const std::vector<std::int32_t> rows = NearestIndices(image.Height, newHeight);
  ForRowBands(0, newHeight - 1, [&](int first, int last) {
    for (int j = first; j <= last; ++j) {
      const std::uint8_t* s = image.ScanLine(rows[j]);
      std::uint8_t* out = dst.ScanLine(j);
      for (int k = 0; k < newWidth; ++k) std::memcpy(out + k * bytes, s + columns[k] * bytes, bytes);
    }
  });
  target.Finish();
}
