// Neighbourhood filters: median, exponential smoothing, 3 × 3 luminance
// convolution (sharpen), unsharp masking, JPEG block-edge smoothing, 7 × 7
// kernels from .fir files and deinterlacing.
//
// They work on the 8-bit samples of a bitmap: a Palette8 image on its bytes
// (palette indices; the palette is kept), a BGR24 image channel by channel
// or on its luminance as each entry says. A BGR32 image is filtered like
// BGR24 on its three colour bytes and keeps its fourth byte (DeinterlaceImage
// works on whole rows of any format; ApplyKernel refuses BGR32). Gray16 is
// refused with ELinearBitmap "Unsupported pixel format" except by
// DeinterlaceImage. An image without pixels is left alone.
//
// Each filter builds its result in new storage that replaces the pixels at
// the end, so a failure leaves the image as it was; rows are spread over the
// processor cores and the bytes never depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "FloatMapSmoothing.h"

class TLinearBitmap;

// A 3 × 3 integer kernel: coefficients row by row (the first row weighs the
// row above the pixel), the divisor, and an offset added after division.
struct TKernel3x3 {
  std::array<std::int32_t, 9> Coefficients;
  std::int32_t Divisor;
  std::int32_t Offset;
};

inline constexpr TKernel3x3 SharpenKernel{{-1, -1, -1, -1, 16, -1, -1, -1, -1}, 8, 0};

// A 7 × 7 kernel as a .fir file holds it: entry k weighs the pixel at
// dx = (k div 7) − 3, dy = (k mod 7) − 3 from the output pixel.
struct TFilterKernel {
  std::array<std::int32_t, 49> Coefficients{};
  double Divisor = 1;
  std::int32_t Offset = 0;
};

// Byte channels of a pixel that ApplyKernel filters (bit k = byte k).
constexpr unsigned AllChannels = 7;

// Median of a windowSize × windowSize window, channel by channel; nothing
// for windowSize < 2. The window of pixel (x, y) covers columns and rows
// from x − windowSize div 2 and y − windowSize div 2 on, clipped to the
// image (it shrinks at the borders). Of k samples the output is the one of
// rank k div 2 (0-based) in ascending order: the upper middle value for an
// even count. A sliding histogram keeps the cost per pixel low for every
// window size. Sizes beyond 2 × the longer side + 1 act as that size; one
// still above 46340 is ELinearBitmap "Invalid window size".
void MedianFilterImage(TLinearBitmap& image, int windowSize);

// Each channel becomes a double-precision plane in linear light (plain
// values when gamma is exactly 1), is smoothed by ExpSmooth with the
// direction and strength, and goes back to bytes.
void SmoothImage(TLinearBitmap& image, TSmoothDirection direction, float gamma, double strength);

// value = round(Σ coefficient × pixel / divisor) + offset, clamped to
// 0..255, neighbours outside read at the nearest edge pixel. Palette8: on the
// bytes; BGR24: on the Y plane only (YCbCr split and merge). A divisor of 0
// is "Floating point division by zero".
void ConvolveLuminance3x3(TLinearBitmap& image, const TKernel3x3& kernel);

// Unsharp masking of the Y plane (BGR24) or the bytes (Palette8) with the
// high-pass detail h of HighPassDetail at strength d = edgeDetection / 2 and
// the gain G = (d + 1) × strength / d²: h < −T gives max(0, round(G(h + T)
// + p)), h > T min(255, round(G(h − T) + p)), otherwise p stays. With d = 0
// (or a gain that is not a number) the image is left exactly as it is.
void UnsharpMask(TLinearBitmap& image, float strength, float edgeDetection, float noiseThreshold);

// Softens the edges of 8 × 8 blocks: the first pixel after each block
// boundary (column x = 8, 16, … and then row y = 8, 16, …) becomes the mean
// (left + here) >> 1 of itself and its neighbour across the boundary when
// they differ by at most 16. All comparisons read the input.
void SmoothBlockEdges(TLinearBitmap& image);

// Reads a .fir file: 49 little-endian 32-bit coefficients, the 32-bit
// divisor and offset, then, when at least 8 more bytes follow, a 64-bit
// float divisor that replaces the integer one; anything after is ignored.
// A missing or short file raises the file stream's EInOutError.
TFilterKernel LoadKernelFile(const std::string& fileName);

// Correlates the image with the kernel over the bounding box of its non-zero
// coefficients (always containing the centre): output = offset +
// round(Σ coefficient × pixel / divisor), clamped to 0..255, the sum an exact
// integer. Positions outside are mirrored per axis (−k reads k, (N − 1) + k
// reads N − k) and read index 0 when still outside. Palette8 and BGR24 only
// ("Unsupported pixel format" otherwise). A divisor of 0 is "Floating point
// division by zero", a NaN divisor "Invalid floating point operation", one
// so small that its reciprocal overflows "Floating point overflow"; an
// infinite divisor leaves only the offset.
void ApplyKernel(TLinearBitmap& image, const TFilterKernel& kernel, unsigned channels = AllChannels);

// Rebuilds the rows of one field (1, 3, 5, … when odd, else 0, 2, 4, …) over
// the whole row of bytes: row 0 copies row 1, the last row the row before it,
// any other byte becomes m = (above + below + 1) >> 1, for level > 0 only
// where |m − byte| ≥ level. A single-row image is left as it is.
void DeinterlaceImage(TLinearBitmap& image, bool odd, int level);
