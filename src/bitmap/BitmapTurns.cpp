// The exact turns move pixels in tiles (quarter turns, so the column walk
// through the source stays in the cache) or in row pairs (half turns);
// bands of target rows go to the worker threads.
#include "BitmapTurns.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "PlatformIO.h"

namespace {

template <int N>
inline void CopyPixel(std::uint8_t* d, const std::uint8_t* s) {
  if constexpr (N == 1) *d = *s;
  else std::memcpy(d, s, N);
}

template <int N>
inline void SwapPixels(std::uint8_t* a, std::uint8_t* b) {
  std::uint8_t t[N];
  std::memcpy(t, a, N);
  std::memcpy(a, b, N);
  std::memcpy(b, t, N);
}

// result[r][c] = source[c][W − 1 − r] counter-clockwise,
// result[r][c] = source[H − 1 − c][r] clockwise.
template <int N>
void QuarterTurnKernel(const TLinearBitmap& src, TLinearBitmap& dst, bool clockwise) {
  const int w = src.Width, h = src.Height;
  const std::ptrdiff_t stride = src.RowBytes;
  constexpr int Tile = N == 1 ? 64 : 32;
  ForRowBands(0, dst.Height - 1, [&](int first, int last) {
    for (int r0 = first; r0 <= last; r0 += Tile) {
      const int r1 = std::min(last + 1, r0 + Tile);
      for (int c0 = 0; c0 < dst.Width; c0 += Tile) {
        const int c1 = std::min(dst.Width, c0 + Tile);
        for (int r = r0; r < r1; ++r) {
          std::uint8_t* d = dst.ScanLine(r) + static_cast<std::ptrdiff_t>(c0) * N;
          const std::uint8_t* s;
          std::ptrdiff_t step;
          if (clockwise) {
            s = src.ScanLine(h - 1 - c0) + static_cast<std::ptrdiff_t>(r) * N;
            step = -stride;
          } else {
            s = src.ScanLine(c0) + static_cast<std::ptrdiff_t>(w - 1 - r) * N;
            step = stride;
          }
          for (int c = c0; c < c1; ++c, d += N, s += step) CopyPixel<N>(d, s);
        }
      }
    }
  });
}

// Row i reversed into row H − 1 − i and back; the middle row of an odd
// height is reversed where it stands.
template <int N>
void HalfTurnKernel(TLinearBitmap& image) {
  const int w = image.Width, h = image.Height;
  ForRowBands(0, (h + 1) / 2 - 1, [&](int first, int last) {
    for (int i = first; i <= last; ++i) {
      std::uint8_t* a = image.ScanLine(i);
      std::uint8_t* b = image.ScanLine(h - 1 - i);
      if (a == b) {
        for (int x = 0; x < w / 2; ++x)
          SwapPixels<N>(a + static_cast<std::ptrdiff_t>(x) * N, a + static_cast<std::ptrdiff_t>(w - 1 - x) * N);
        continue;
      }
      for (int x = 0; x < w; ++x)
        SwapPixels<N>(a + static_cast<std::ptrdiff_t>(x) * N, b + static_cast<std::ptrdiff_t>(w - 1 - x) * N);
    }
  });
}

// Every row reversed where it stands.
template <int N>
void MirrorKernel(TLinearBitmap& image) {
  const int w = image.Width;
  ForRowBands(0, image.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      std::uint8_t* p = image.ScanLine(y);
      for (int x = 0; x < w / 2; ++x)
        SwapPixels<N>(p + static_cast<std::ptrdiff_t>(x) * N, p + static_cast<std::ptrdiff_t>(w - 1 - x) * N);
    }
  });
}

}  // namespace

void TurnQuarterInto(const TLinearBitmap& Source, TLinearBitmap& Target, bool Clockwise) {
  // The target is not touched yet: a large one is hinted for huge pages, or
  // its page faults cost more than the moving of the bytes.
  if (Target.DataSize >= static_cast<std::int64_t>(4 * Platform::HugePageSize))
    Platform::AdviseHugePages(Target.Pixels.get(), static_cast<std::size_t>(Target.DataSize));
  switch (Source.PixelBytes) {
    case 1: QuarterTurnKernel<1>(Source, Target, Clockwise); break;
    case 2: QuarterTurnKernel<2>(Source, Target, Clockwise); break;
    case 3: QuarterTurnKernel<3>(Source, Target, Clockwise); break;
    default: QuarterTurnKernel<4>(Source, Target, Clockwise); break;
  }
}

void TurnHalfInPlace(TLinearBitmap& Image) {
  switch (Image.PixelBytes) {
    case 1: HalfTurnKernel<1>(Image); break;
    case 2: HalfTurnKernel<2>(Image); break;
    case 3: HalfTurnKernel<3>(Image); break;
    default: HalfTurnKernel<4>(Image); break;
  }
}

void MirrorInPlace(TLinearBitmap& Image) {
  switch (Image.PixelBytes) {
    case 1: MirrorKernel<1>(Image); break;
    case 2: MirrorKernel<2>(Image); break;
    case 3: MirrorKernel<3>(Image); break;
    default: MirrorKernel<4>(Image); break;
  }
}
