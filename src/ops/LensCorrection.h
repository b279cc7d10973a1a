// Lens correction: radial (barrel or pincushion) distortion removed about a
// centre point, with a coefficient per colour channel so that lateral
// chromatic aberration goes at the same time. The geometry of one
// coefficient is captured once in a lookup table of source positions with
// 8-bit weights, which is then applied to channel planes with integer
// arithmetic only.
#pragma once

#include <cstdint>
#include <vector>

class TLinearBitmap;

// A point of the source or destination plane.
struct TTransformPoint {
  double X = 0;
  double Y = 0;
};

// One destination pixel of a lookup table: the source index of the
// upper-left neighbour (x + y × source width) and the weights 0..256 of the
// right and lower neighbours.
struct TLookupEntry {
  std::int32_t Base = 0;
  std::int32_t FX = 0;
  std::int32_t FY = 0;
};

// A geometric transform captured as a lookup table (destination size ×
// records). Subclasses give the inverse mapping (destination point to
// source point) that builds the table.
class TBitmapTransformLookup {
 public:
  TBitmapTransformLookup(int sourceWidth, int sourceHeight, int destWidth, int destHeight)
      : SourceWidth(sourceWidth), SourceHeight(sourceHeight), DestWidth(destWidth), DestHeight(destHeight) {}
  virtual ~TBitmapTransformLookup() = default;

  // Source to destination; the base class has none and returns the point.
  virtual TTransformPoint Forward(TTransformPoint point) const { return point; }
  // Destination to source.
  virtual TTransformPoint Inverse(TTransformPoint point) const = 0;

  int SourceWidth, SourceHeight, DestWidth, DestHeight;
  std::vector<TLookupEntry> Table;
};

// The radial correction: s = 1 / √(W² + H²), and for a destination point
// with dx = x − cx, dy = y − cy, c = (dx·s)² + (dy·s)² the source point
// (cx + dx / (1 − kx·c / (1 − kx·c)²), cy + dy / (1 − ky·c / (1 − ky·c)²)).
class TLensCorrectionTransform : public TBitmapTransformLookup {
 public:
  TLensCorrectionTransform(int width, int height, double k, double cx, double cy);
  TTransformPoint Forward(TTransformPoint point) const override;
  TTransformPoint Inverse(TTransformPoint point) const override;

  double Scale, CenterX, CenterY, KX, KY;
};

// Fills the table (destination rows in parallel): for each destination
// pixel the inverse mapping gives (sx, sy); h = floor(sx) with h < 0
// giving sx = h = 0 and h ≥ W − 1 giving sx = W − 1, h = W − 2 (a source
// one pixel wide keeps h = 0 with weight 0); the same vertically. A
// position that is not a number (0 / 0 on a centre line) is taken as the
// destination pixel's own. The
// record is base = h + l × W, fx = round((sx − h) × 256), fy likewise.
// A table beyond the scratch limit is "Out of memory".
void BuildLookup(TBitmapTransformLookup& transform);

// destination becomes a Palette8 plane of the table's size (gray palette):
// value = ((256 − fy)((256 − fx)·p00 + fx·p01) + fy((256 − fx)·p10 + fx·p11))
// >> 16 from the four source bytes of each record. With nearest set every
// weight is first rounded to 0 or 256 (palette indices are never mixed).
void ApplyLookup(const TBitmapTransformLookup& transform, const TLinearBitmap& source, TLinearBitmap& destination,
                 bool nearest = false);

// Corrects the image in place with the coefficients of the red, green and
// blue channels about (cx, cy) in pixels. Equal coefficients share one
// table for all planes; a grey Palette8 image is one plane. A colour
// Palette8 image is corrected with kR by nearest neighbour and keeps its
// palette. Images one pixel wide or high are left as they are. Gray16 and
// BGR32 are "Unsupported pixel format".
void CorrectLens(TLinearBitmap& image, float kR, float kG, float kB, float cx, float cy);
