// Lookup tables for gamma-correct arithmetic: bytes decoded into linear
// light, linear sums encoded back into bytes, and the gamma-correct mean of
// two bytes. Resampling, rotation, smoothing, inversion and the gray
// conversion build them per call from the gamma value; a gamma of exactly 1
// means "no gamma" and those callers take their plain path instead.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Entry 0 = 0, entry i = 255 × (i / 255)^γ: a byte in linear light on the
// same 0..255 scale.
using TGammaDecodeTable = std::array<float, 256>;
// The same in double precision, used when filling double-precision planes.
using TGammaDecodeTable64 = std::array<double, 256>;

// Indexed with round(linear × 256); 65280 = 255 × 256 is the top entry.
constexpr int GammaEncodeTableTop = 65280;
// Entry 0 = 0, entry k = round(255 × (k / 65280)^(1/γ)).
using TGammaEncodeTable = std::array<std::uint8_t, GammaEncodeTableTop + 1>;

// Entry [a × 256 + b] = round(255 × ((D[a] + D[b]) / 510)^(1/γ)) with D the
// single-precision decode table: the gamma-correct mean of two bytes.
// Symmetric in a and b.
using TGammaPairTable = std::array<std::uint8_t, 256 * 256>;

void GammaDecodeTable(TGammaDecodeTable& table, double gamma);
void GammaDecodeTable(TGammaDecodeTable64& table, double gamma);
void GammaEncodeTable(TGammaEncodeTable& table, double gamma);
void GammaPairTable(TGammaPairTable& table, const TGammaDecodeTable& decode, double gamma);

// round(x) with ties to even, for values well inside the int range; the
// processor's conversion in the default rounding mode, without a call.
inline int RoundToInt(float x) {
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  return static_cast<int>(std::lrint(x));
#endif
}
inline int RoundToInt(double x) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  return static_cast<int>(std::lrint(x));
#endif
}

// A linear value back to a byte: 0 for x ≤ 0, 255 for x ≥ 255, otherwise
// encode[round(x × 256)] (ties to even).
inline std::uint8_t GammaEncode(const TGammaEncodeTable& encode, float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return encode[RoundToInt(x * 256.0f)];
}
inline std::uint8_t GammaEncode(const TGammaEncodeTable& encode, double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 255.0) return 255;
  return encode[RoundToInt(x * 256.0)];
}

// A value back to a byte without gamma: 0 for x ≤ 0, 255 for x ≥ 255,
// otherwise round(x) (ties to even).
inline std::uint8_t RoundToByte(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<std::uint8_t>(RoundToInt(x));
}
inline std::uint8_t RoundToByte(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 255.0) return 255;
  return static_cast<std::uint8_t>(RoundToInt(x));
}
