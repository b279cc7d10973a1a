// The turns of the orientation tag. The target is filled in tiles, so the
// column walk through the source stays in the cache; bands of target rows
// go to the worker threads.
#include <algorithm>
#include <cstring>

#include "CR2Loader.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

namespace {

constexpr int Tile = 32;

// Target pixel (x, y) takes source pixel Source(x, y).
template <int Bytes, class TSource>
void Turn(const TLinearBitmap& source, TLinearBitmap& target, TSource sourceOf) {
  ForRowBands(0, target.Height - 1, [&](int first, int last) {
    for (int y0 = first; y0 <= last; y0 += Tile) {
      const int y1 = std::min(y0 + Tile, last + 1);
      for (int x0 = 0; x0 < target.Width; x0 += Tile) {
        const int x1 = std::min(x0 + Tile, target.Width);
        for (int y = y0; y < y1; ++y) {
          std::uint8_t* out = const_cast<TLinearBitmap&>(target).ScanLine(y) + x0 * Bytes;
          for (int x = x0; x < x1; ++x, out += Bytes) {
            const auto [sx, sy] = sourceOf(x, y);
            std::memcpy(out, source.ScanLine(sy) + static_cast<std::ptrdiff_t>(sx) * Bytes, Bytes);
          }
        }
      }
    }
  });
}

template <class TSource>
void TurnAny(const TLinearBitmap& source, TLinearBitmap& target, TSource sourceOf) {
  switch (source.PixelBytes) {
    case 1: Turn<1>(source, target, sourceOf); break;
    case 2: Turn<2>(source, target, sourceOf); break;
    case 3: Turn<3>(source, target, sourceOf); break;
    default: Turn<4>(source, target, sourceOf); break;
  }
}

}  // namespace

void ApplyRawOrientation(TLinearBitmap& bitmap, int orientation) {
  if (!bitmap.HasData || (orientation != 3 && orientation != 6 && orientation != 8)) return;
  const int w = bitmap.Width, h = bitmap.Height;
  const bool quarter = orientation != 3;
  TLinearBitmap target(quarter ? h : w, quarter ? w : h, bitmap.PixelFormat);
  if (bitmap.Palette && target.Palette) *target.Palette = *bitmap.Palette;
  switch (orientation) {
    case 3:  // half a turn
      TurnAny(bitmap, target, [w, h](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
      break;
    case 6:  // clockwise: the source's bottom-left corner comes to the top left
      TurnAny(bitmap, target, [h](int x, int y) { return std::pair{y, h - 1 - x}; });
      break;
    default:  // 8, counter-clockwise: the source's top-right corner comes to the top left
      TurnAny(bitmap, target, [w](int x, int y) { return std::pair{w - 1 - y, x}; });
      break;
  }
  bitmap.TakeStorage(target);
}
