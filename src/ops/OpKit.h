// The operation kit: what the image operations of this layer share besides
// their arithmetic. Argument and size checks, the result target, gamma
// coding of bytes, rows and whole planes, and the start of a float-map
// doubling. Row bands over threads come from MultiCoreProcessing.h.
//
// Adding an operation (copy src/ops/ResizeFiltered.cpp, the smallest whole
// example; src/ops/ResizeShortcuts.cpp has several short ones):
//  1. Check the arguments in the entry function and throw at once:
//     CheckNewSize for a requested size ("Invalid image size"),
//     "Unsupported pixel format" for a format the operation lacks, and
//     CheckBitmapSize / CheckFloatPlaneSize ("Out of memory") before
//     anything large is allocated.
//  2. Make a TResultTarget for the image and the optional destination and
//     take the result bitmap from it (Allocate, or Result when a helper
//     fills it). The image stays untouched until Finish.
//  3. Dispatch by pixel format with a plain switch in the entry function.
//  4. Kernels live in an anonymous namespace of the .cpp and run over row
//     bands with ForRowBands (MultiCoreProcessing.h). A band writes only its
//     own output rows, reads only shared input, keeps its scratch memory
//     local, and the result never depends on how the rows are banded.
//  5. Call Finish: a separate destination already holds the result,
//     otherwise the image takes over the temporary's storage.
// Test it as tests/ops/BitmapResizeTest.cpp does, with a slow reference
// written in the test, and add a row to the entry table of
// tests/ops/OpKitTest.cpp (the same bytes with one thread and the default).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Exceptions.h"
#include "GammaTables.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

class TFloatMap;
class TFloatMap32;

// ---- Argument checks ------------------------------------------------------

// A requested result size below 1 in either direction: ELinearBitmap
// "Invalid image size".
inline void CheckNewSize(int newWidth, int newHeight) {
  if (newWidth <= 0 || newHeight <= 0) throw ELinearBitmap("Invalid image size");
}

// width × height × pixelBytes must fit the bitmap limit; otherwise
// ELinearBitmap "Out of memory", raised before anything is allocated.
inline void CheckBitmapSize(std::int64_t width, std::int64_t height, int pixelBytes) {
  if (width > 0 && height > 0 && !BitmapSizeFits(width, height, pixelBytes)) throw ELinearBitmap("Out of memory");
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

// ---- Result target --------------------------------------------------------

// Where an operation's result goes. Without a destination (or with the
// source itself) the result is built in a temporary that the source takes
// over in Finish; a separate destination receives it directly and the
// source is never changed. Either way an error before Finish leaves the
// source as it was.
class TResultTarget {
 public:
  // image with its optional destination (the operation entries' rule).
  TResultTarget(TLinearBitmap& image, TLinearBitmap* destination);
  // A destination that takes the result of source; it may be source itself.
  TResultTarget(const TLinearBitmap& source, TLinearBitmap& destination);
  TResultTarget(const TResultTarget&) = delete;
  TResultTarget& operator=(const TResultTarget&) = delete;

  bool Separate() const { return separate_; }
  // The bitmap that receives the result, for helpers that fill it.
  TLinearBitmap& Result() { return result_; }
  // Checks the size (CheckBitmapSize), then gives the result the source's
  // pixel format at width × height and, for Palette8, its palette.
  TLinearBitmap& Allocate(int width, int height);
  // Hands the result over unless the destination was separate.
  void Finish();

 private:
  const TLinearBitmap& source_;  // pixel format and palette of the result
  TLinearBitmap& owner_;         // takes the temporary in Finish
  const bool separate_;
  TLinearBitmap temporary_;
  TLinearBitmap& result_;
};

// ---- Gamma coding ---------------------------------------------------------

// Bytes to linear light and back for one gamma value. A gamma of exactly 1
// is plain: decoding is the identity and encoding rounds (RoundToByte);
// otherwise encoding goes through the encode table (GammaEncode).
class TGammaCoder {
 public:
  explicit TGammaCoder(float gamma);

  bool Plain() const { return !encode_; }
  const TGammaDecodeTable& Decode() const { return decode_; }
  // The encode table; only when not Plain.
  const TGammaEncodeTable& Encode() const { return *encode_; }

  // The gamma-correct mean of four bytes; only when not Plain.
  std::uint8_t Mean4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) const {
    const float sum = decode_[a] + decode_[b] + decode_[c] + decode_[d];
    return (*encode_)[RoundToInt(sum * 64.0f)];
  }
  // out[x · outStep] = decoded in[x · inStep] for x < count.
  void DecodeRow(const std::uint8_t* in, int inStep, int count, float* out, std::ptrdiff_t outStep) const;
  // out[x · outStep] = encoded values[x] for x < count.
  void EncodeRow(const float* values, int count, std::uint8_t* out, int outStep) const;
  void EncodeRow(const double* values, int count, std::uint8_t* out, int outStep) const;

 private:
  TGammaDecodeTable decode_;
  std::unique_ptr<TGammaEncodeTable> encode_;  // null when plain
};

// A sum back to a 16-bit value: 0 for x ≤ 0, 65535 for x ≥ 65535,
// otherwise round(x) (ties to even).
inline std::uint16_t RoundToWord(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(std::lrint(x));
}

// Conversions between an 8-bit plane (a Palette8 bitmap, one byte per
// pixel) and a float map, in linear light through the gamma tables or plain
// when the gamma is exactly 1. The enlargements build on them.

// Stores D[v] (single-precision table) or v for every byte.
void BytePlaneToFloatMap(const TLinearBitmap& plane, TFloatMap32& map, float gamma);
// Stores D[v] (double-precision table) or v for every byte.
void BytePlaneToFloatMap(const TLinearBitmap& plane, TFloatMap& map, double gamma);
// Palette8 with GrayPalette: 0 for x ≤ 0, 255 for x ≥ 255, otherwise
// GammaEncodeTable[round(x × 256)], or round(x) without gamma.
void FloatMapToBytePlane(const TFloatMap32& map, TLinearBitmap& plane, float gamma);
void FloatMapToBytePlane(const TFloatMap& map, TLinearBitmap& plane, double gamma);

// The start of doubling a double-precision map: sets low and high to the
// map's value range and returns a 2W × 2H map of undefined content, checked
// against the float-map limit ("Out of memory") before it is allocated.
TFloatMap DoubledMap(const TFloatMap& map, double& low, double& high);
