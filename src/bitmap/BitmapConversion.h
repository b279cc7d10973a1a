// Colour conversions beyond the fixed mappings of ChangePixelFormat: the
// gray conversion, the reduction to 256 colours, colour matrices with the
// split of an image into three byte planes and the merge back, and the
// colour-space conversions that format plug-ins ask for.
#pragma once

#include <array>
#include <cstdint>

#include "LinarBitmap.h"

// 4 × 4 doubles, row-major. Rows 0..2 are used as (c0, c1, c2, offset)
// applied to (R, G, B, 1); row 3 is (0, 0, 0, 1) so a matrix inverts as an
// affine transform.
struct TColorMatrix {
  double M[4][4];
};

inline constexpr TColorMatrix IdentityColorMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
// Y, Cb, Cr; the chroma offset is 127.5, not 128.
inline constexpr TColorMatrix RGBToYCbCrMatrix{{{0.299, 0.587, 0.114, 0},
                                                {-0.16875, -0.33126, 0.5, 127.5},
                                                {0.5, -0.41869, -0.08131, 127.5},
                                                {0, 0, 0, 1}}};
// The inverse of RGBToYCbCrMatrix, computed once on first use.
const TColorMatrix& YCbCrToRGBMatrix();

// Row k of m applied to (r, g, b, 1) in the byte form: rounded (ties to
// even) and clamped to 0..255.
std::uint8_t ApplyMatrixRow(const TColorMatrix& m, int k, double r, double g, double b);

// 8-bit gray with GrayPalette. BGR32 becomes BGR24 first. BGR24: with
// gamma 1 exactly round((2R + 3G + B) / 6), otherwise
// E[round(29.312 D[B] + 150.1696 D[G] + 76.5184 D[R])] (gamma tables).
// Palette8: every palette entry mapped by the table rule, indices replaced.
// Other formats: "Unsupported pixel format".
void MakeGrayscale(TLinearBitmap& image, float gamma);

// BGR24 (or BGR32) → Palette8 of its most frequent colours after
// posterizing to at most colorBudget colours (the command passes 512). Other
// formats are left unchanged.
void Make8bit(TLinearBitmap& image, int colorBudget);

// Three Palette8 planes of a BGR24 image's size: plane k = row k of m
// applied to every pixel (byte form). Palettes are not set.
void SplitToBytePlanes(const TLinearBitmap& image, const TColorMatrix& m, TLinearBitmap& plane0,
                       TLinearBitmap& plane1, TLinearBitmap& plane2);
// Red, green and blue planes copied directly.
void SplitRGB(const TLinearBitmap& image, TLinearBitmap& red, TLinearBitmap& green, TLinearBitmap& blue);
// destination becomes BGR24 of the planes' size: red = row 0 · (p0, p1, p2,
// 1), green = row 1 ·, blue = row 2 · (byte form).
void MergeBytePlanes(const TLinearBitmap& plane0, const TLinearBitmap& plane1, const TLinearBitmap& plane2,
                     const TColorMatrix& m, TLinearBitmap& destination);
void MergeRGB(const TLinearBitmap& red, const TLinearBitmap& green, const TLinearBitmap& blue,
              TLinearBitmap& destination);

// Every BGR24 pixel replaced by m applied to it, in place or into a new
// BGR24 destination; other formats "Unsupported pixel format".
void ApplyColorMatrix(TLinearBitmap& image, const TColorMatrix& m, TLinearBitmap* destination = nullptr);
// Pixels holding Y in the red byte, Cb in green and Cr in blue, to RGB.
void YCbCrToRGB(TLinearBitmap& image);
// Pixels holding L, a, b (red, green, blue bytes) to RGB (BGR24).
void LabToRGB(TLinearBitmap& image);
// BGR32 pixels holding C, M, Y, K bytes → BGR24; other formats
// "Unsupported bitmap format".
void CMYKToRGB(TLinearBitmap& image);

// Reduces one channel (0 blue, 1 green, 2 red, 3 each of the three in
// turn) of a BGR24 image, or every byte of other formats, to n levels,
// carrying the quantisation remainder along the scan. n = 256 changes
// nothing.
void PosterizeChannel(TLinearBitmap& image, int levels, int channel);

// BGR24: distinct 24-bit colours; otherwise distinct byte values.
int CountColors(const TLinearBitmap& image);

// Maps pixels to the nearest entry of palette (squared RGB distance, lower
// index on ties). Gray16 and BGR32 become BGR24 first; BGR24 becomes
// Palette8 (without a palette: its first 256 distinct colours, the rest
// black); Palette8 with a different palette is remapped. Other formats
// "Unsupported pixel format".
void ApplyPalette(TLinearBitmap& image, const TPalette* palette);
