// The tone operations that work through 256-entry lookup tables: the
// automatic colour correction, the automatic black and white points, the
// inversion of pixels and palettes, and colour-map files.
//
// The automatic corrections measure histograms, clip 0.01 % of the samples at
// both ends, stretch the rest to 0..255 and fit a gamma curve to the
// histogram-equalisation curve. Statistics always cover the whole image.
//
// Formats: BGR24 and Palette8 as the commands document them. BGR32 is handled
// like BGR24 on its three colour bytes (the fourth byte is kept); Gray16 like
// a gray Palette8 image on its 8-bit levels (the high bytes), the table being
// applied to the 16-bit values by linear interpolation between its entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TLinearBitmap;

// Entry i is the new value of byte value i.
using TLut = std::array<std::uint8_t, 256>;

struct THistogram {
  std::array<std::int64_t, 256> Counts{};
  std::int64_t Total = 0;
};

enum class TAutoCorrectMode : std::uint8_t { Saturation = 0, RGB = 1, Luminance = 2 };

// The channel argument of ApplyLUT that selects every byte.
constexpr int AllBytes = -1;

// Replaces every byte of the pixel data (channel AllBytes), or every third
// byte from channel (0 blue, 1 green, 2 red) of a BGR24 image, by its table
// entry. Images whose pixel data exceed 2 MiB are spread over threads by
// rows. A channel on another format: "Unsupported pixel format".
void ApplyLUT(const TLut& lut, TLinearBitmap& image, int channel = AllBytes);

// The 256 bytes at the start of a colour-map file; bytes after them are
// ignored. A file that cannot be opened or holds fewer bytes gives the file
// stream's error.
TLut LoadColorMap(const std::string& fileName);

// The histogram of every byte of the pixel data, or of one BGR24 channel.
THistogram ByteHistogram(const TLinearBitmap& image, int channel = AllBytes);

// (lo, hi): the values past which more than Total div 10000 samples lie.
struct TClipPoints {
  int Low = 0;
  int High = 255;
};
TClipPoints ClipPoints(const THistogram& histogram);
// Below lo 0, from hi up (hi ≤ 254) 255, between them the linear stretch.
TLut StretchLUT(int low, int high);
// Entry i = round(255 · (i / 255)^(1/γ)), entry 0 = 0; γ > 1 brightens.
TLut GammaLUT(double gamma);
// The histogram-equalisation curve (the identity for an empty histogram).
TLut EqualizeLUT(const THistogram& histogram);
// The γ of 0.6 + k · 1.9 / 511 (k = 0..511) whose GammaLUT lies closest to
// EqualizeLUT in squared error (the first on ties).
double FitGamma(const THistogram& histogram);
// Counts moved to the values the table maps them to.
THistogram RemapHistogram(const THistogram& histogram, const TLut& lut);
// Per-channel gamma curves and a saturation change around the lightness
// (2R + 3G + B) / 6 of BGR24 (and BGR32) pixels; a γ of 0 takes γR. Other
// formats: GammaLUT(γR) on every byte when γR is neither 0 nor 1.
void ColorGammaSaturation(TLinearBitmap& image, double gammaBlue, double gammaGreen, double gammaRed,
                          double saturation);

// The stretch between the clip points of the histogram of all samples.
void AutoLevels(TLinearBitmap& image);
// Stretch and fitted gamma: Palette8 (any mode) on its bytes; BGR24 per mode.
void AutoCorrect(TLinearBitmap& image, TAutoCorrectMode mode);

// The table that inverts in linear light for γ (the complement for γ = 1).
TLut InvertLUT(float gamma);
// Every byte of the pixel data inverted (all formats).
void InvertPixels(TLinearBitmap& image, float gamma);
// The 768 palette bytes inverted; the pixels stay.
void InvertPalette(TLinearBitmap& image, float gamma);
// The table applied to the 768 palette bytes.
void ApplyLUTToPalette(const TLut& lut, TLinearBitmap& image);
