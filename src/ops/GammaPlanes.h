// Conversions between an 8-bit plane (a Palette8 bitmap, one byte per
// pixel) and a float map, in linear light through the gamma tables or plain
// when the gamma is exactly 1. Resampling, rotation, filters and the
// enlargements share them.
#pragma once

class TLinearBitmap;
class TFloatMap;
class TFloatMap32;

// Stores D[v] (single-precision table) or v for every byte.
void BytePlaneToFloatMap(const TLinearBitmap& plane, TFloatMap32& map, float gamma);
// Stores D[v] (double-precision table) or v for every byte.
void BytePlaneToFloatMap(const TLinearBitmap& plane, TFloatMap& map, double gamma);
// Palette8 with GrayPalette: 0 for x ≤ 0, 255 for x ≥ 255, otherwise
// GammaEncodeTable[round(x × 256)], or round(x) without gamma.
void FloatMapToBytePlane(const TFloatMap32& map, TLinearBitmap& plane, float gamma);
void FloatMapToBytePlane(const TFloatMap& map, TLinearBitmap& plane, double gamma);
