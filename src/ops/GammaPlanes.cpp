// Byte planes to float maps and back, with or without gamma.
#include "GammaPlanes.h"

#include <memory>

#include "FloatMap.h"
#include "GammaTables.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

namespace {

template <class Map, class Table>
void ToMap(const TLinearBitmap& plane, Map& map, const Table& table) {
  map.SetSize(plane.Width, plane.Height);
  // Returns before ParallelFor would be given the row range 0 .. −1.
  if (plane.Height == 0) return;
  ParallelFor(0, plane.Height - 1, [&](int y) {
    const std::uint8_t* s = plane.ScanLine(y);
    auto* d = map.Row(y);
    // Each byte indexes the table, so every pixel costs one lookup.
    for (int x = 0; x < plane.Width; ++x) d[x] = table[s[x]];
  });
}

template <class Map, class Value>
void ToPlane(const Map& map, TLinearBitmap& plane, float gamma) {
  // An empty map releases the plane instead of allocating one.
  if (map.Count == 0) {
    plane.Release();
    return;
  }
  plane.Allocate(map.Width, map.Height, TPixelFormat::Palette8);
  *plane.Palette = GrayPalette;
  std::unique_ptr<TGammaEncodeTable> encode;
  // The encode table is built only when gamma differs from 1; otherwise the bytes come from
  // RoundToByte.
  if (gamma != 1.0f) {
    encode = std::make_unique<TGammaEncodeTable>();
    GammaEncodeTable(*encode, gamma);
  }
  ParallelFor(0, map.Height - 1, [&](int y) {
    const Value* s = map.Row(y);
    std::uint8_t* d = plane.ScanLine(y);
    for (int x = 0; x < map.Width; ++x) d[x] = encode ? GammaEncode(*encode, s[x]) : RoundToByte(s[x]);
  });
}

}  // namespace

void BytePlaneToFloatMap(const TLinearBitmap& plane, TFloatMap32& map, float gamma) {
  TGammaDecodeTable table;
  GammaDecodeTable(table, gamma);
  ToMap(plane, map, table);
}

void BytePlaneToFloatMap(const TLinearBitmap& plane, TFloatMap& map, double gamma) {
  TGammaDecodeTable64 table;
  GammaDecodeTable(table, gamma);
  ToMap(plane, map, table);
}

void FloatMapToBytePlane(const TFloatMap32& map, TLinearBitmap& plane, float gamma) {
  ToPlane<TFloatMap32, float>(map, plane, gamma);
}

void FloatMapToBytePlane(const TFloatMap& map, TLinearBitmap& plane, double gamma) {
  // The gamma is narrowed to float before it is compared with 1.
  ToPlane<TFloatMap, double>(map, plane, static_cast<float>(gamma));
}
