// Bilinear resizing and its shortcuts: halving, doubling and block
// averaging, gamma-correct (in linear light through the gamma tables) or
// plain, plus the nearest-neighbour resize. The rotation, filter and
// registration operations reuse these.
//
// Optional destinations follow one rule: none (or the source itself) means
// the result replaces the source's storage; a separate destination receives
// the result and the source is left untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "GammaTables.h"
#include "MultiCoreProcessing.h"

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
// ResizeBilinearInto a temporary that the image takes over.
void ResizeBilinear(TLinearBitmap& image, int newWidth, int newHeight, float gamma);

// The bilinear resize with its shortcuts: non-gray Palette8 sources go
// nearest-neighbour; Palette8 and BGR24 resizes that do not mix growing and
// shrinking halve, double or average blocks where they can; everything else
// interpolates (gamma: Palette8 and BGR24; plain: Palette8, Gray16, BGR24,
// BGR32; other formats "Unsupported pixel format").
void ResizeBilinearInto(const TLinearBitmap& source, TLinearBitmap& destination, int newWidth,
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

// Destination rows of a bilinear resize. The grid positions and weights of
// every destination row and column are computed once, before the rows are
// split over threads.
class TBilinearResizeProcess : public TMultiCoreProcess {
 public:
  TBilinearResizeProcess(const TLinearBitmap& source, TLinearBitmap& destination);

  const TLinearBitmap& Source;
  TLinearBitmap& Destination;

 protected:
  struct TAxisSample {
    std::int32_t Near;  // the left (upper) neighbour
    std::int32_t Far;   // the right (lower) neighbour
    double Fraction;    // weight of the far neighbour
  };
  std::vector<TAxisSample> Columns;
  std::vector<TAxisSample> Rows;
};

class TBilinearResizeProcess8bit : public TBilinearResizeProcess {
 public:
  using TBilinearResizeProcess::TBilinearResizeProcess;
  void Work(TMultiCoreProcessThread* thread, void* item) override;
};
class TBilinearResizeProcess16bit : public TBilinearResizeProcess {
 public:
  using TBilinearResizeProcess::TBilinearResizeProcess;
  void Work(TMultiCoreProcessThread* thread, void* item) override;
};
class TBilinearResizeProcess24bit : public TBilinearResizeProcess {
 public:
  using TBilinearResizeProcess::TBilinearResizeProcess;
  void Work(TMultiCoreProcessThread* thread, void* item) override;
};
class TBilinearResizeProcess32bit : public TBilinearResizeProcess {
 public:
  using TBilinearResizeProcess::TBilinearResizeProcess;
  void Work(TMultiCoreProcessThread* thread, void* item) override;
};

// The gamma pair: the same weights applied to decoded values, the sum
// encoded back.
class TBilinearGammaResizeProcess : public TBilinearResizeProcess {
 public:
  TBilinearGammaResizeProcess(const TLinearBitmap& source, TLinearBitmap& destination, float gamma);

  TGammaDecodeTable GammaDecodeTable;
  TGammaEncodeTable GammaEncodeTable;
};
class TBilinearGammaResizeProcess8bit : public TBilinearGammaResizeProcess {
 public:
  using TBilinearGammaResizeProcess::TBilinearGammaResizeProcess;
  void Work(TMultiCoreProcessThread* thread, void* item) override;
};
class TBilinearGammaResizeProcess24bit : public TBilinearGammaResizeProcess {
 public:
  using TBilinearGammaResizeProcess::TBilinearGammaResizeProcess;
  void Work(TMultiCoreProcessThread* thread, void* item) override;
};
