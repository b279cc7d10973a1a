// Bilinear resizing and its shortcuts: halving, doubling and block
// averaging, gamma-correct (in linear light through the gamma tables) or
// plain, plus the nearest-neighbour resize.
//
// Optional destinations follow one rule: none (or the source itself) means
// the result replaces the source's storage; a separate destination receives
// the result and the source is left untouched.
#pragma once

class TLinearBitmap;

// Sample grid of one axis: destination index k samples source position
// Offset + k·Step, accumulated by repeated addition of Step.
struct TBilinearGrid {
  double Offset;
  double Step;
};
// n source samples, m destination samples (see the table in the .cpp).
TBilinearGrid BilinearGrid(int n, int m);

// Resizes image to newWidth × newHeight: nothing when the size is
// unchanged, "Invalid image size" for sizes ≤ 0; otherwise
// ResizeBilinearInto the image itself.
void ResizeBilinear(TLinearBitmap& image, int newWidth, int newHeight, float gamma);

// The bilinear resize with its shortcuts: non-gray Palette8 sources go
// nearest-neighbour; Palette8 and BGR24 resizes that do not mix growing and
// shrinking halve, double or average blocks where they can; everything else
// interpolates (gamma: Palette8 and BGR24; plain: Palette8, Gray16, BGR24,
// BGR32; other formats "Unsupported pixel format").
// destination may be source itself. Sizes ≤ 0 (or an empty source) leave
// destination empty.
void ResizeBilinearInto(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth,
                        int newHeight, float gamma);

// The bilinear interpolation alone, without the shortcuts (halving,
// doubling, block means, nearest neighbour for colour palettes): every
// destination pixel mixes the four source pixels around its sample point.
// Formats as ResizeBilinearInto; destination may be source itself.
void InterpolateBilinearInto(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth,
                             int newHeight, float gamma);

// Nearest-neighbour resize (every format, whole pixels copied; the palette
// goes along).
void ResizeNearest(TLinearBitmap& image, int newWidth, int newHeight, TLinearBitmap* destination = nullptr);

// W × H → W div 2 × H div 2 by 2 × 2 means (Palette8, BGR24); an odd last
// row or column is dropped.
void HalveImage(TLinearBitmap& source, TLinearBitmap* destination, float gamma);

// W × H → 2W × 2H by midpoint means (Palette8 and BGR24, also BGR32 per byte
// and Gray16 on its 16-bit values without gamma).
void DoubleImage(TLinearBitmap& source, TLinearBitmap* destination, float gamma);

// Each destination pixel is the mean of the block of source pixels it
// covers (Palette8, BGR24, BGR32); destination gets newWidth × newHeight.
void ShrinkByBlocks(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth, int newHeight,
                    float gamma);
