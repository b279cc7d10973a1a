// The operation kit: result target, gamma coding and the gamma
// planes.
#include "OpKit.h"

#include <algorithm>

#include "FloatMap.h"
#include "MultiCoreProcessing.h"

// Shared plumbing for image operations. TResultTarget sends a result either straight into a
// separate destination or into a temporary that the owning image takes over in Finish, so callers
// call Allocate or Result first and Finish last. TGammaCoder always builds a decode table but
// builds an encode table only when the gamma is not exactly 1; the row and plane helpers then use
// either table lookup or plain rounding. The plane conversions run in parallel row bands, and each
// band writes only its own rows.
TResultTarget::TResultTarget(TLinearBitmap& image, TLinearBitmap* destination)
    : source_(image), owner_(image), separate_(IsSeparate(image, destination)),
      result_(separate_ ? *destination : temporary_) {}

// separate_ compares addresses, so passing source as destination builds into temporary_; owner_ is
// the destination in both cases.
TResultTarget::TResultTarget(const TLinearBitmap& source, TLinearBitmap& destination)
    : source_(source), owner_(destination), separate_(&source != &destination),
      result_(separate_ ? destination : temporary_) {}

TLinearBitmap& TResultTarget::Allocate(int width, int height) {
  // The size check comes before Release, so an oversized request throws while the old result is
  // still intact.
  CheckBitmapSize(width, height, source_.PixelBytes);
  result_.Release();
  result_.Allocate(width, height, source_.PixelFormat);
  // Palette8 results reuse the source's palette, because the pixel indices are copied or resampled
  // unchanged.
  if (source_.PixelFormat == TPixelFormat::Palette8) *result_.Palette = *source_.Palette;
  return result_;
}

void TResultTarget::Finish() {
  // A non-separate target built its result in temporary_, which the owner takes over only here.
  if (!separate_) owner_.TakeStorage(temporary_);
}

TGammaCoder::TGammaCoder(float gamma) {
  GammaDecodeTable(decode_, gamma);
  // A gamma of exactly 1 leaves encode_ null, which makes the coder Plain, so EncodeRow rounds
  // instead of using the table.
  if (gamma == 1.0f) return;
  encode_ = std::make_unique<TGammaEncodeTable>();
  GammaEncodeTable(*encode_, gamma);
}

void TGammaCoder::DecodeRow(const std::uint8_t* in, int inStep, int count, float* out, std::ptrdiff_t outStep) const {
  for (int x = 0; x < count; ++x) out[x * outStep] = decode_[in[static_cast<std::ptrdiff_t>(x) * inStep]];
}

namespace {

template <class Value>
void EncodeValues(const TGammaEncodeTable* encode, const Value* values, int count, std::uint8_t* out, int outStep) {
  // The branch stays outside the loops.
  if (encode != nullptr) {
    for (int x = 0; x < count; ++x) out[x * outStep] = GammaEncode(*encode, values[x]);
  } else {
    for (int x = 0; x < count; ++x) out[x * outStep] = RoundToByte(values[x]);
  }
}

template <class Map, class Table>
void ToMap(const TLinearBitmap& plane, Map& map, const Table& table) {
  map.SetSize(plane.Width, plane.Height);
  ForRowBands(0, plane.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* s = plane.ScanLine(y);
      auto* d = map.Row(y);
      for (int x = 0; x < plane.Width; ++x) d[x] = table[s[x]];
    }
  });
}

template <class Map>
void ToPlane(const Map& map, TLinearBitmap& plane, float gamma) {
  // An empty map releases the plane instead of allocating a zero-sized bitmap.
  if (map.Count == 0) {
    plane.Release();
    return;
  }
  plane.Allocate(map.Width, map.Height, TPixelFormat::Palette8);
  *plane.Palette = GrayPalette;
  const TGammaCoder coder(gamma);
  ForRowBands(0, map.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) coder.EncodeRow(map.Row(y), map.Width, plane.ScanLine(y), 1);
  });
}

}  // namespace

void TGammaCoder::EncodeRow(const float* values, int count, std::uint8_t* out, int outStep) const {
  EncodeValues(encode_.get(), values, count, out, outStep);
}

void TGammaCoder::EncodeRow(const double* values, int count, std::uint8_t* out, int outStep) const {
  EncodeValues(encode_.get(), values, count, out, outStep);
}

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

void FloatMapToBytePlane(const TFloatMap32& map, TLinearBitmap& plane, float gamma) { ToPlane(map, plane, gamma); }

void FloatMapToBytePlane(const TFloatMap& map, TLinearBitmap& plane, double gamma) {
  // The double gamma is narrowed because TGammaCoder takes a float, so the encoding uses a
  // single-precision table.
  ToPlane(map, plane, static_cast<float>(gamma));
}

TFloatMap DoubledMap(const TFloatMap& map, double& low, double& high) {
  // Checks the doubled size at 8 bytes per value before allocating; for example, a 20000 × 20000
  // map gives 40000 × 40000 × 8 = 12.8e9 bytes, which is over the 2e9 limit and throws.
  CheckFloatPlaneSize(2LL * map.Width, 2LL * map.Height, 8);
  map.MinMax(low, high);
  return TFloatMap(2 * map.Width, 2 * map.Height);
}
