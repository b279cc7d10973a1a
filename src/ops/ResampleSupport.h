// Small helpers shared by the resampling operations of this layer: result
// size checks made before anything is allocated, and the rule for an
// optional destination bitmap.
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "LinarBitmap.h"

// width × height × pixelBytes must fit the bitmap limit; otherwise
// ELinearBitmap "Out of memory", raised before anything is allocated.
inline void CheckBitmapSize(std::int64_t width, std::int64_t height, int pixelBytes) {
  if (width > 0 && height > 0 && width * height * pixelBytes > MaxBitmapBytes)
    throw ELinearBitmap("Out of memory");
}

// Scratch planes of floats follow the float-map limit ("Out of memory").
inline void CheckFloatPlaneSize(std::int64_t width, std::int64_t height, int elementBytes = 4) {
  constexpr std::int64_t MaxPlaneBytes = 2'000'000'000;
  if (width > 0 && height > 0 && width * height * elementBytes > MaxPlaneBytes)
    throw EOutOfMemory("Out of memory");
}

// True when destination names a bitmap other than source.
inline bool IsSeparate(const TLinearBitmap& source, const TLinearBitmap* destination) {
  return destination != nullptr && destination != &source;
}
