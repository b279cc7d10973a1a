// Rotation, deskew and mirror. The exact turns and the mirror move bytes
// in tiles or row pairs; the resampling turns compute every destination
// pixel from its own position only, so any banding of the rows gives the
// same bytes; the deskew search sums exact integers.
#include "Rotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#include "BitmapTurns.h"
#include "LinarBitmap.h"
#include "NeighbourhoodFilters.h"
#include "OpKit.h"
#include "PlatformIO.h"

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2 * std::numbers::pi;
// Angles this close to a multiple of a quarter turn take the exact paths.
constexpr double ExactTurnTolerance = 1e-4;

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported pixel format"); }

bool Empty(const TLinearBitmap& image) { return !image.HasData || image.Width <= 0 || image.Height <= 0; }

// A large result not touched yet is hinted for huge pages: page faults cost
// as much as the moving of the bytes otherwise.
TLinearBitmap& AllocateResult(TResultTarget& target, int width, int height) {
  TLinearBitmap& result = target.Allocate(width, height);
  if (result.DataSize >= static_cast<std::int64_t>(4 * Platform::HugePageSize))
    Platform::AdviseHugePages(result.Pixels.get(), static_cast<std::size_t>(result.DataSize));
  return result;
}

// Palette8 and BGR24 only.
void CheckTurnFormat(const TLinearBitmap& image) {
  if (image.PixelFormat != TPixelFormat::Palette8 && image.PixelFormat != TPixelFormat::BGR24) Unsupported();
}

// ---- Exact turns -------------------------------------------------------------

void QuarterTurn(TLinearBitmap& image, bool clockwise) {
  CheckTurnFormat(image);
  TResultTarget target(image, nullptr);
  TurnQuarterInto(image, target.Allocate(image.Height, image.Width), clockwise);
  target.Finish();
}

void HalfTurn(TLinearBitmap& image) {
  CheckTurnFormat(image);
  TurnHalfInPlace(image);
}

// ---- Resampling turns --------------------------------------------------------

// The geometry of one turn: destination (x, y) reads the source at
// sx = W div 2 + cos·dx − sin·dy, sy = H div 2 + sin·dx + cos·dy with
// dx = x − W' div 2, dy = y − H' div 2.
struct TTurn {
  double Cos, Sin;
  int W, H;              // source
  int CenterX, CenterY;  // source centre
  int DstCenterX, DstCenterY;

  void Source(int x, int y, double& sx, double& sy) const {
    const double dx = x - DstCenterX, dy = y - DstCenterY;
    sx = CenterX + Cos * dx - Sin * dy;
    sy = CenterY + Sin * dx + Cos * dy;
  }
};

// One axis of a bilinear sample: j = trunc(s) with the neighbour j + 1;
// at the last index j moves back one and the weight goes to the neighbour.
// Positions in (−1, 0) count as inside with weight 0 on the missing
// neighbour. A side of one pixel has no neighbour: j = 0 with weight 0.
struct TAxis {
  bool Inside;
  int J, J1;     // the sample and its neighbour (both inside when Inside)
  int Clamped;   // the nearest index, for edge extension when the other axis is outside
  int U;         // 8-bit weight of J1
  float F;       // real weight of J1
};

inline TAxis Axis(double s, int size) {
  TAxis a{};
  if (!(s > -1.0) || !(s < size)) {  // also NaN
    a.Inside = false;
    a.Clamped = s < 0 || s != s ? 0 : size - 1;
    return a;
  }
  a.Inside = true;
  int j = static_cast<int>(s);  // toward zero
  a.Clamped = j;
  if (j + 1 == size) {
    if (size == 1) {
      a.J = a.J1 = 0;
      a.U = 0;
      a.F = 0.0f;
    } else {
      a.J = size - 2;
      a.J1 = size - 1;
      a.U = 256;
      a.F = 1.0f;
    }
  } else {
    a.J = j;
    a.J1 = j + 1;
    const double frac = s - j;
    const int u = static_cast<int>(frac * 256 + 0.5);
    a.U = u < 0 ? 0 : u;
    a.F = frac < 0 ? 0.0f : static_cast<float>(frac);
  }
  return a;
}

enum class TSampling { Plain, Gamma };

// Bilinear kinds over destination rows first..last. Outside the source a
// negative background copies the nearest edge pixel; otherwise the fill
// stays.
template <int N, TSampling Kind>
void BilinearRows(const TLinearBitmap& src, TLinearBitmap& dst, const TTurn& turn, bool extend,
                  const TGammaCoder* coder, int first, int last) {
  // The x terms of the source position, summed in the same order as
  // TTurn::Source, so the bits are the same.
  std::vector<double> xTermX(dst.Width), xTermY(dst.Width);
  for (int x = 0; x < dst.Width; ++x) {
    const double dx = x - turn.DstCenterX;
    xTermX[x] = turn.CenterX + turn.Cos * dx;
    xTermY[x] = turn.CenterY + turn.Sin * dx;
  }
  const double lastX = turn.W - 1, lastY = turn.H - 1;
  for (int y = first; y <= last; ++y) {
    std::uint8_t* d = dst.ScanLine(y);
    const double dy = y - turn.DstCenterY, yTermX = turn.Sin * dy, yTermY = turn.Cos * dy;
    for (int x = 0; x < dst.Width; ++x, d += N) {
      const double sx = xTermX[x] - yTermX, sy = xTermY[x] + yTermY;
      if constexpr (Kind == TSampling::Plain) {
        // Inside, away from the last row and column: the general rules
        // below give exactly this.
        if (sx >= 0 && sx < lastX && sy >= 0 && sy < lastY) {
          const int j = static_cast<int>(sx), k = static_cast<int>(sy);
          const int u = static_cast<int>((sx - j) * 256 + 0.5), v = static_cast<int>((sy - k) * 256 + 0.5);
          const std::uint8_t* r0 = src.ScanLine(k) + static_cast<std::ptrdiff_t>(j) * N;
          const std::uint8_t* r1 = src.ScanLine(k + 1) + static_cast<std::ptrdiff_t>(j) * N;
          for (int c = 0; c < N; ++c)
            d[c] = static_cast<std::uint8_t>(
                (v * ((256 - u) * r1[c] + u * r1[c + N]) + (256 - v) * ((256 - u) * r0[c] + u * r0[c + N])) >> 16);
          continue;
        }
      }
      const TAxis ax = Axis(sx, turn.W), ay = Axis(sy, turn.H);
      if (!ax.Inside || !ay.Inside) {
        if (extend) std::memcpy(d, src.ScanLine(ay.Clamped) + static_cast<std::ptrdiff_t>(ax.Clamped) * N, N);
        continue;
      }
      const std::uint8_t* r0 = src.ScanLine(ay.J);
      const std::uint8_t* r1 = src.ScanLine(ay.J1);
      const std::ptrdiff_t o0 = static_cast<std::ptrdiff_t>(ax.J) * N, o1 = static_cast<std::ptrdiff_t>(ax.J1) * N;
      for (int c = 0; c < N; ++c) {
        const int s00 = r0[o0 + c], s01 = r0[o1 + c], s10 = r1[o0 + c], s11 = r1[o1 + c];
        if constexpr (Kind == TSampling::Plain) {
          const int u = ax.U, v = ay.U;
          d[c] = static_cast<std::uint8_t>((v * ((256 - u) * s10 + u * s11) + (256 - v) * ((256 - u) * s00 + u * s01)) >> 16);
        } else {
          const TGammaDecodeTable& D = coder->Decode();
          const float fx = ax.F, fy = ay.F;
          const float value = ((1 - fx) * D[s00] + fx * D[s01]) * (1 - fy) + fy * ((1 - fx) * D[s10] + fx * D[s11]);
          d[c] = GammaEncode(coder->Encode(), value);
        }
      }
    }
  }
}

template <int N>
void BilinearTurn(const TLinearBitmap& src, TLinearBitmap& dst, const TTurn& turn, bool extend,
                  const TGammaCoder* coder) {
  ForRowBands(0, dst.Height - 1, [&](int first, int last) {
    if (coder != nullptr) BilinearRows<N, TSampling::Gamma>(src, dst, turn, extend, coder, first, last);
    else BilinearRows<N, TSampling::Plain>(src, dst, turn, extend, nullptr, first, last);
  });
}

// The source pixel nearest to a destination position, or false outside.
inline bool NearestSource(const TTurn& turn, int x, int y, int& ix, int& iy) {
  const double dx = x - turn.DstCenterX, dy = y - turn.DstCenterY;
  ix = RoundToInt(turn.Cos * dx - turn.Sin * dy) + turn.CenterX;
  iy = RoundToInt(turn.Sin * dx + turn.Cos * dy) + turn.CenterY;
  return ix >= 0 && ix < turn.W && iy >= 0 && iy < turn.H;
}

// Nearest-neighbour turn of one-byte pixels (colour palettes: indices are
// never mixed). Uncovered pixels keep the fill, or with extend take the
// nearest edge pixel.
void NearestTurn(const TLinearBitmap& src, TLinearBitmap& dst, const TTurn& turn, bool extend) {
  ForRowBands(0, dst.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      std::uint8_t* d = dst.ScanLine(y);
      for (int x = 0; x < dst.Width; ++x) {
        int ix, iy;
        if (NearestSource(turn, x, y, ix, iy)) d[x] = src.ScanLine(iy)[ix];
        else if (extend) d[x] = src.ScanLine(std::clamp(iy, 0, turn.H - 1))[std::clamp(ix, 0, turn.W - 1)];
      }
    }
  });
}

// The coverage mask of a turn, grown by four steps: 0 where the nearest
// source pixel is inside, then rings 1..4 around it (4-neighbours, pass i
// lowering values above i next to a value below i; the four corner pixels
// never change), 255 beyond.
std::vector<std::uint8_t> GrownMask(const TTurn& turn, int w, int h) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h), next;
  auto at = [w](std::vector<std::uint8_t>& m, int x, int y) -> std::uint8_t& {
    return m[static_cast<std::size_t>(y) * w + x];
  };
  ForRowBands(0, h - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y)
      for (int x = 0; x < w; ++x) {
        int ix, iy;
        at(mask, x, y) = NearestSource(turn, x, y, ix, iy) ? 0 : 255;
      }
  });
  next = mask;
  for (int i = 1; i <= 4; ++i) {
    ForRowBands(0, h - 1, [&](int first, int last) {
      for (int y = first; y <= last; ++y)
        for (int x = 0; x < w; ++x) {
          const int m = at(mask, x, y);
          std::uint8_t out = static_cast<std::uint8_t>(m);
          const bool corner = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
          if (m > i && !corner) {
            const bool lower = (x > 0 && at(mask, x - 1, y) < i) || (x + 1 < w && at(mask, x + 1, y) < i) ||
                               (y > 0 && at(mask, x, y - 1) < i) || (y + 1 < h && at(mask, x, y + 1) < i);
            if (lower) out = static_cast<std::uint8_t>(i);
          }
          at(next, x, y) = out;
        }
    });
    mask.swap(next);
  }
  return mask;
}

// The soft edge of a turn without background: a smoothed copy of the turned
// image replaces the extended edges, blended over the four rings.
void BlendExtendedEdges(TLinearBitmap& result, const TTurn& turn, float gamma) {
  const std::vector<std::uint8_t> mask = GrownMask(turn, result.Width, result.Height);
  TLinearBitmap smoothed(result);
  SmoothImage(smoothed, TSmoothDirection::Both, gamma, 20);
  const int n = result.PixelBytes, w = result.Width;
  ForRowBands(0, result.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      std::uint8_t* d = result.ScanLine(y);
      const std::uint8_t* s = smoothed.ScanLine(y);
      const std::uint8_t* m = mask.data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        if (m[x] == 0) continue;
        for (int c = 0; c < n; ++c) {
          const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x) * n + c;
          if (m[x] >= 5) {
            d[i] = s[i];
            continue;
          }
          const double t = m[x] / 5.0;
          d[i] = RoundToByte((1 - t) * d[i] + t * s[i]);
        }
      }
    }
  });
}

void GeneralTurn(TLinearBitmap& image, std::int32_t background, double theta, float gamma) {
  CheckTurnFormat(image);
  const TRotatedSize size = RotatedSize(image.Width, image.Height, theta);
  CheckBitmapSize(size.Width, size.Height, image.PixelBytes);
  TResultTarget target(image, nullptr);
  TLinearBitmap& result = AllocateResult(target, static_cast<int>(size.Width), static_cast<int>(size.Height));
  if (background >= 0) result.FillColor(static_cast<std::uint32_t>(background));
  const TTurn turn{std::cos(theta),      std::sin(theta),       image.Width,      image.Height,
                   image.Width / 2,      image.Height / 2,      result.Width / 2, result.Height / 2};
  const bool extend = background < 0;
  if (image.PixelFormat == TPixelFormat::Palette8 && !image.IsGrayscale()) {
    NearestTurn(image, result, turn, extend);
  } else if (gamma != 1.0f) {
    const TGammaCoder coder(gamma);
    if (image.PixelBytes == 1) BilinearTurn<1>(image, result, turn, extend, &coder);
    else BilinearTurn<3>(image, result, turn, extend, &coder);
    if (extend) BlendExtendedEdges(result, turn, gamma);
  } else {
    if (image.PixelBytes == 1) BilinearTurn<1>(image, result, turn, extend, nullptr);
    else BilinearTurn<3>(image, result, turn, extend, nullptr);
  }
  target.Finish();
}

// ---- Deskew ------------------------------------------------------------------

constexpr int DeskewSteps = 30;  // candidates −30..30 half degrees

// One way a candidate's lines cross the byte columns: segment s covers
// columns Bounds[s]..Bounds[s + 1] − 1 at row offset Offsets[s] from the
// line's start row. Parity −1 serves every line; 0 or 1 only lines whose
// start row has that parity (the rows of a line that passes exactly half
// way between two rows round to the even one, which depends on the start).
struct TSegments {
  int Parity = -1;
  std::vector<int> Bounds;
  std::vector<int> Offsets;
};

struct TCandidate {
  double Angle = 0;
  int FirstLine = 0;  // start row of line 0
  int Lines = 0;
  std::size_t SumsAt = 0;  // first of its line sums in the shared array
  std::vector<TSegments> Crossings;
};

// The row offsets round(p + acc) − p of every column, acc growing by
// repeated addition of the slope.
std::vector<int> ColumnOffsets(int columns, double slope, int parity) {
  std::vector<int> offsets(columns);
  double acc = 0;
  for (int i = 0; i < columns; ++i, acc += slope) offsets[i] = static_cast<int>(std::nearbyint(parity + acc)) - parity;
  return offsets;
}

TSegments SegmentsOf(const std::vector<int>& offsets, int parity) {
  TSegments s;
  s.Parity = parity;
  for (int i = 0; i < static_cast<int>(offsets.size()); ++i)
    if (i == 0 || offsets[i] != offsets[i - 1]) {
      s.Bounds.push_back(i);
      s.Offsets.push_back(offsets[i]);
    }
  s.Bounds.push_back(static_cast<int>(offsets.size()));
  return s;
}

TCandidate MakeCandidate(int k, int width, int columns, int height) {
  TCandidate c;
  c.Angle = k * 0.5 * Pi / 180;
  const int e = static_cast<int>(std::nearbyint(std::tan(c.Angle) * width));
  const double slope = static_cast<double>(e) / columns;
  const int f = -e / 2;  // toward zero
  c.FirstLine = std::min(f, 0);
  c.Lines = std::max(f, 0) + height - 1 - c.FirstLine + 1;
  const std::vector<int> even = ColumnOffsets(columns, slope, 0), odd = ColumnOffsets(columns, slope, 1);
  if (even == odd) {
    c.Crossings.push_back(SegmentsOf(even, -1));
  } else {
    c.Crossings.push_back(SegmentsOf(even, 0));
    c.Crossings.push_back(SegmentsOf(odd, 1));
  }
  return c;
}

// Adds the bytes of rows first..last to the line sums of every candidate.
// pre holds the prefix sums of one row (wrapping arithmetic: a segment's
// sum stays below 2³² whenever Prefix is 32 bits wide).
template <class Prefix>
void SumRows(const TLinearBitmap& image, const std::vector<TCandidate>& candidates, int first, int last,
             std::vector<std::int64_t>& sums) {
  const int columns = image.RowBytes;
  std::vector<Prefix> pre(static_cast<std::size_t>(columns) + 1);
  for (int y = first; y <= last; ++y) {
    const std::uint8_t* row = image.ScanLine(y);
    Prefix acc = 0;
    pre[0] = 0;
    for (int i = 0; i < columns; ++i) pre[i + 1] = acc += row[i];
    for (const TCandidate& c : candidates) {
      std::int64_t* lineSums = sums.data() + c.SumsAt;
      for (const TSegments& s : c.Crossings) {
        const int count = static_cast<int>(s.Offsets.size());
        const int* bounds = s.Bounds.data();
        const int* offsets = s.Offsets.data();
        // Rows in the middle of the page: every segment meets a line.
        const int lowOffset = std::min(offsets[0], offsets[count - 1]);
        const int highOffset = std::max(offsets[0], offsets[count - 1]);
        if (s.Parity < 0 && y - highOffset - c.FirstLine >= 0 && y - lowOffset - c.FirstLine < c.Lines) {
          std::int64_t* at = lineSums + (y - c.FirstLine);
          for (int j = 0; j < count; ++j) at[-offsets[j]] += static_cast<Prefix>(pre[bounds[j + 1]] - pre[bounds[j]]);
          continue;
        }
        for (int j = 0; j < count; ++j) {
          const int line = y - offsets[j] - c.FirstLine;
          if (line < 0 || line >= c.Lines) continue;
          if (s.Parity >= 0 && ((y - offsets[j]) & 1) != s.Parity) continue;
          lineSums[line] += static_cast<Prefix>(pre[bounds[j + 1]] - pre[bounds[j]]);
        }
      }
    }
  }
}

// The bytes inside the image of every line of a candidate.
std::vector<std::int64_t> LineCounts(const TCandidate& c, int height) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(c.Lines) + 1, 0);
  for (const TSegments& s : c.Crossings) {
    std::vector<std::int64_t> diff(static_cast<std::size_t>(c.Lines) + 1, 0);
    for (std::size_t j = 0; j < s.Offsets.size(); ++j) {
      // Lines whose start row r0 has 0 ≤ r0 + offset < height.
      const int from = std::max(0, -s.Offsets[j] - c.FirstLine);
      const int to = std::min(c.Lines, height - s.Offsets[j] - c.FirstLine);
      if (from >= to) continue;
      const int length = s.Bounds[j + 1] - s.Bounds[j];
      diff[from] += length;
      diff[to] -= length;
    }
    std::int64_t run = 0;
    for (int line = 0; line < c.Lines; ++line) {
      run += diff[line];
      if (s.Parity < 0 || ((line + c.FirstLine) & 1) == s.Parity) counts[line] += run;
    }
  }
  counts.pop_back();
  return counts;
}

// Variance of the averages of the lines that hold a byte.
double Score(const TCandidate& c, const std::int64_t* sums, const std::vector<std::int64_t>& counts) {
  double total = 0, squares = 0;
  std::int64_t n = 0;
  for (int line = 0; line < c.Lines; ++line) {
    if (counts[line] == 0) continue;
    const double average = static_cast<double>(sums[line]) / static_cast<double>(counts[line]);
    total += average;
    squares += average * average;
    ++n;
  }
  if (n == 0) return 0;
  const double mean = total / n;
  return (squares - n * mean * mean) / n;
}

// The most frequent value of a histogram, the lowest of equal counts.
int Mode(const std::array<std::int64_t, 256>& histogram) {
  int best = 0;
  for (int v = 1; v < 256; ++v)
    if (histogram[v] > histogram[best]) best = v;
  return best;
}

}  // namespace

TRotatedSize RotatedSize(int width, int height, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  double maxX = 0, maxY = 0;
  for (int sx : {-1, 1})
    for (int sy : {-1, 1}) {
      // Twice the turned corner offset from the centre.
      const double dx = sx * static_cast<double>(width), dy = sy * static_cast<double>(height);
      maxX = std::max(maxX, std::fabs(std::nearbyint(c * dx - s * dy)));
      maxY = std::max(maxY, std::fabs(std::nearbyint(s * dx + c * dy)));
    }
  return {static_cast<std::int64_t>(maxX), static_cast<std::int64_t>(maxY)};
}

void RotateImage(TLinearBitmap& image, std::int32_t background, double angle, float gamma) {
  if (Empty(image) || !std::isfinite(angle)) return;
  double theta = angle;
  if (std::fabs(theta) > 1e6) theta = std::fmod(theta, TwoPi);  // keeps the loop below short
  while (theta < 0) theta += TwoPi;
  theta -= TwoPi * std::trunc(theta / TwoPi);
  if (std::fabs(theta - Pi) < ExactTurnTolerance) return HalfTurn(image);
  if (std::fabs(theta - 3 * Pi / 2) < ExactTurnTolerance) return QuarterTurn(image, true);
  if (std::fabs(theta - Pi / 2) < ExactTurnTolerance) return QuarterTurn(image, false);
  if (theta <= ExactTurnTolerance || std::fabs(theta - TwoPi) <= ExactTurnTolerance) return;
  GeneralTurn(image, background, theta, gamma);
}

void MirrorImage(TLinearBitmap& image) {
  if (Empty(image)) return;
  CheckTurnFormat(image);
  MirrorInPlace(image);
}

void FlipImage(TLinearBitmap& image) {
  if (Empty(image)) return;
  const int h = image.Height;
  const std::size_t bytes = static_cast<std::size_t>(image.Width) * image.PixelBytes;
  ForRowBands(0, h / 2 - 1, [&](int first, int last) {
    std::vector<std::uint8_t> row(bytes);
    for (int i = first; i <= last; ++i) {
      std::memcpy(row.data(), image.ScanLine(i), bytes);
      std::memcpy(image.ScanLine(i), image.ScanLine(h - 1 - i), bytes);
      std::memcpy(image.ScanLine(h - 1 - i), row.data(), bytes);
    }
  });
}

std::uint32_t DominantColor(const TLinearBitmap& image) {
  const bool palette = image.PixelFormat == TPixelFormat::Palette8;
  if (!palette && image.PixelFormat != TPixelFormat::BGR24) Unsupported();
  const int channels = image.PixelBytes;
  std::array<std::array<std::int64_t, 256>, 3> histograms{};
  std::mutex lock;
  if (!Empty(image))
    ForRowBands(0, image.Height - 1, [&](int first, int last) {
      std::array<std::array<std::int64_t, 256>, 3> band{};
      for (int y = first; y <= last; ++y) {
        const std::uint8_t* p = image.ScanLine(y);
        for (int x = 0; x < image.Width; ++x, p += channels)
          for (int c = 0; c < channels; ++c) ++band[c][p[c]];
      }
      const std::lock_guard<std::mutex> hold(lock);
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) histograms[c][v] += band[c][v];
    });
  if (!palette)
    return MakeColor(static_cast<std::uint8_t>(Mode(histograms[2])), static_cast<std::uint8_t>(Mode(histograms[1])),
                     static_cast<std::uint8_t>(Mode(histograms[0])));
  const int v = Mode(histograms[0]);
  if (image.IsGrayscale()) return static_cast<std::uint32_t>(v) * 0x010101u;
  const TPaletteEntry& e = (*image.Palette)[v];
  return MakeColor(e.Red, e.Green, e.Blue);
}

double DeskewImage(TLinearBitmap& image, std::int32_t background, float gamma) {
  if (Empty(image)) return 0;
  const int columns = image.RowBytes, height = image.Height;
  if (static_cast<std::int64_t>(columns) * height <= 2) return 0;

  std::vector<TCandidate> candidates;
  std::size_t totalLines = 0;
  for (int k = -DeskewSteps; k <= DeskewSteps; ++k) {
    candidates.push_back(MakeCandidate(k, image.Width, columns, height));
    candidates.back().SumsAt = totalLines;
    totalLines += static_cast<std::size_t>(candidates.back().Lines);
  }
  CheckFloatPlaneSize(static_cast<std::int64_t>(totalLines), 1, 8);

  // Every band sums its rows for all candidates; the exact integer totals
  // do not depend on the banding.
  std::vector<std::int64_t> sums(totalLines, 0);
  std::mutex sumsLock;
  const bool narrow = static_cast<std::int64_t>(columns) * 255 < (std::int64_t{1} << 32);
  ForRowBands(0, height - 1, [&](int first, int last) {
    std::vector<std::int64_t> band(totalLines, 0);
    if (narrow) SumRows<std::uint32_t>(image, candidates, first, last, band);
    else SumRows<std::uint64_t>(image, candidates, first, last, band);
    const std::lock_guard<std::mutex> hold(sumsLock);
    for (std::size_t i = 0; i < totalLines; ++i) sums[i] += band[i];
  });

  // The best record starts at score 0 and angle 0; a candidate replaces it
  // with a strictly greater score, and of equal scores the lower candidate
  // stays, whichever thread comes first.
  struct {
    std::mutex Lock;
    double Score = 0;
    int Index = -1;
  } best;
  ParallelFor(0, static_cast<std::int32_t>(candidates.size()) - 1, [&](std::int32_t i) {
    const TCandidate& c = candidates[i];
    const double score = Score(c, sums.data() + c.SumsAt, LineCounts(c, height));
    const std::lock_guard<std::mutex> hold(best.Lock);
    if (score > best.Score || (score == best.Score && best.Index >= 0 && i < best.Index)) {
      best.Score = score;
      best.Index = i;
    }
  });
  if (best.Index < 0) return 0;
  const double angle = candidates[best.Index].Angle;
  if (angle == 0) return 0;
  if (background < 0) background = static_cast<std::int32_t>(DominantColor(image));
  RotateImage(image, background, angle, gamma);
  return angle;
}
