// The assign protocol of the float maps: copies between the element types
// and the conversions to and from 8-bit linear bitmaps.
#include <cmath>

#include "Exceptions.h"
#include "FloatMap.h"
#include "LinarBitmap.h"

namespace {

// 255 at or above 255, 0 at or below 0 (and for NaN), else rounded to the
// nearest integer with ties to even.
template <class T>
inline uint8_t ToByte(T v) {
  // The order of the tests matters: NaN fails both comparisons and falls to 0. nearbyint uses the
  // current rounding mode, so in the default mode 2.5 gives 2 and 3.5 gives 4.
  if (v >= 255) return 255;
  if (!(v > 0)) return 0;
  return static_cast<uint8_t>(std::nearbyint(v));
}

}  // namespace

template <class T>
void TTypedFloatMap<T>::StoreToBitmap(TLinearBitmap& bitmap) const {
  // An empty map releases the bitmap instead of allocating one of size 0×0.
  if (Count == 0) return bitmap.Release();
  bitmap.Allocate(Width, Height, TPixelFormat::Palette8);
  for (int y = 0; y < Height; ++y) {
    const T* in = Row(y);
    uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < Width; ++x) out[x] = ToByte(in[x]);
  }
}

// These instantiations are needed because the template member is defined only in this file.
template void TTypedFloatMap<double>::StoreToBitmap(TLinearBitmap&) const;
template void TTypedFloatMap<float>::StoreToBitmap(TLinearBitmap&) const;

void TFloatMap::Assign(const TAssignObject& source) {
  if (auto map = dynamic_cast<const TFloatMap*>(&source)) return CopyConverted(*map);
  if (auto map32 = dynamic_cast<const TFloatMap32*>(&source)) return CopyConverted(*map32);
  if (auto bitmap = dynamic_cast<const TLinearBitmap*>(&source)) return AssignFromBitmap(*bitmap);
  // Sources that are neither float maps nor linear bitmaps go to the base class.
  TBaseFloatMap::Assign(source);
}

void TFloatMap::AssignFromBitmap(const TLinearBitmap& bitmap) {
  const TPixelFormat format = bitmap.PixelFormat;
  // The format is checked before SetSize, so an unsupported bitmap leaves the map untouched.
  if (format != TPixelFormat::Gray16 && format != TPixelFormat::Palette8 && format != TPixelFormat::BGR24)
    throw Exception("Unsupported pixel format");
  SetSize(bitmap.Width, bitmap.Height);
  for (int y = 0; y < Height; ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    double* out = Row(y);
    switch (format) {
      case TPixelFormat::Gray16:
        // The low byte comes first: the bytes 0x34, 0x12 give 0x1234 = 4660.
        for (int x = 0; x < Width; ++x) out[x] = in[2 * x] | (in[2 * x + 1] << 8);
        break;
      case TPixelFormat::Palette8:
        for (int x = 0; x < Width; ++x) out[x] = in[x];
        break;
      default:  // BGR24, blue first
        // in[2] is red and in[0] is blue. Pure red 255 gives 510 / 6 = 85, and gray 100, 100, 100
        // gives 100.
        for (int x = 0; x < Width; ++x, in += 3) out[x] = (2.0 * in[2] + 3.0 * in[1] + in[0]) / 6;
        break;
    }
  }
}

void TFloatMap::AssignTo(TAssignObject& destination) const {
  if (auto bitmap = dynamic_cast<TLinearBitmap*>(&destination)) return StoreToBitmap(*bitmap);
  TBaseFloatMap::AssignTo(destination);
}

void TFloatMap32::Assign(const TAssignObject& source) {
  if (auto map = dynamic_cast<const TFloatMap*>(&source)) return CopyConverted(*map);
  if (auto map32 = dynamic_cast<const TFloatMap32*>(&source)) return CopyConverted(*map32);
  if (auto bitmap = dynamic_cast<const TLinearBitmap*>(&source)) return AssignFromBitmap(*bitmap);
  // Any other source: nothing happens.
}

// There is no format check here: each element takes one byte from the start of its scanline, so a
// BGR24 row gives its first Width bytes.
void TFloatMap32::AssignFromBitmap(const TLinearBitmap& bitmap) {
  SetSize(bitmap.Width, bitmap.Height);
  for (int y = 0; y < Height; ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    float* out = Row(y);
    for (int x = 0; x < Width; ++x) out[x] = in[x];
  }
}

void TFloatMap32::AssignTo(TAssignObject& destination) const {
  if (auto bitmap = dynamic_cast<TLinearBitmap*>(&destination)) return StoreToBitmap(*bitmap);
  TBaseFloatMap::AssignTo(destination);
}

void TFloatMap32::ToBitmapScaled(TLinearBitmap& bitmap, float high, float low) const {
  if (Count == 0) return bitmap.Release();
  bitmap.Allocate(Width, Height, TPixelFormat::Palette8);
  // If high equals low, this factor is infinite, but every element then meets v ≥ high or v ≤ low,
  // so it is never used.
  const float factor = 255.0f / (high - low);
  for (int y = 0; y < Height; ++y) {
    const float* in = Row(y);
    uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < Width; ++x) {
      const float v = in[x];
      // Example: high 1, low 0, v 0.5 gives 127.5, which rounds with ties to even to 128. The min
      // keeps float error just below high from going past 255.
      if (v >= high)
        out[x] = 255;
      else if (v > low)
        out[x] = static_cast<uint8_t>(std::nearbyint(std::min(factor * (v - low), 255.0f)));
      else
        out[x] = 0;
    }
  }
}
