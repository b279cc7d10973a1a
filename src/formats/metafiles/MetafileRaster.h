// The rasteriser behind the metafile reader: filled polygons (alternate or
// winding rule, solid or hatched), one-pixel and wide lines, stretched
// bitmaps and lines of text, drawn without smoothing onto a BGR24 picture
// in whole device pixels, the way the platform's metafile player draws.
// Every primitive is clipped to the picture and its cost is counted against
// a work budget, so no metafile can keep the reader busy without end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "LinarBitmap.h"

class TPlatformCanvas;

// A point in device pixels; a pixel (x, y) is covered by a shape when its
// centre (x + 0.5, y + 0.5) lies inside.
struct TRasterPoint {
  double X = 0;
  double Y = 0;
};
using TRasterPath = std::vector<TRasterPoint>;

// How an area is filled: a colour (red in bits 0-7) and, for a hatched
// brush, the hatch style 0..5 (horizontal, vertical, forward diagonal,
// backward diagonal, cross, diagonal cross) whose gaps take the background
// colour when the background is opaque and are left alone otherwise.
struct TRasterFill {
  std::uint32_t Color = 0;
  int Hatch = -1;  // -1: solid
  bool OpaqueBackground = false;
  std::uint32_t Background = 0xFFFFFF;
};

// The font of a line of text: the cell or em height in pixels (as the
// logical font's height: negative for the em, positive for the cell, 0 for
// the default size) and the colour.
struct TRasterFont {
  double Height = 0;
  std::uint32_t Color = 0;
};

class TMetafileRaster {
 public:
  // Allocates picture as a BGR24 image of width x height (within the
  // reader's size checks) filled with background, and sets the work budget
  // in pixel steps.
  TMetafileRaster(TLinearBitmap& picture, int width, int height, std::uint64_t workLimit,
                  std::uint32_t background = 0xFFFFFF);
  ~TMetafileRaster();
  TMetafileRaster(const TMetafileRaster&) = delete;
  TMetafileRaster& operator=(const TMetafileRaster&) = delete;

  // Fills the union of the closed paths by the alternate (even-odd) or the
  // winding rule.
  void FillPolygons(std::span<const TRasterPath> paths, bool winding, const TRasterFill& fill);
  // Draws the path's segments (and the closing one when closed) with a pen
  // of the given width in pixels: up to 1.5 as one-pixel lines that leave
  // out their last pixel, wider as bands with round joins and ends.
  void StrokePath(const TRasterPath& path, bool closed, double width, std::uint32_t color);
  // Draws picture's part (sx, sy, sw, sh) stretched to the device rectangle
  // (dx, dy, dw, dh) by nearest pixel; negative sizes mirror.
  void StretchPicture(const TLinearBitmap& picture, std::int64_t dx, std::int64_t dy, std::int64_t dw,
                      std::int64_t dh, std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh);
  // Fills the device rectangle [x0, x1) x [y0, y1) with one colour.
  void FillRectangle(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint32_t color);
  // Draws one line of text (UTF-8) in the default face. The reference point
  // (x, y) is placed by align (the text-alignment flags: 2 right, 6 centre,
  // 8 bottom, 24 baseline, otherwise left and top); an opaque background
  // fills the text cell first.
  void Text(double x, double y, std::string_view text, const TRasterFont& font, int align, bool opaque,
            std::uint32_t background);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Counts work against the budget (the primitives count their own; the
  // reader counts the bitmaps it decodes); throws EInvalidGraphic
  // "Metafile is too complex" past it.
  void Spend(std::uint64_t steps);

 private:
  void Put(std::int64_t x, std::int64_t y, std::uint32_t color);
  void Line(TRasterPoint a, TRasterPoint b, std::uint32_t color);
  void Disk(TRasterPoint centre, double radius, std::uint32_t color);

  TLinearBitmap& picture_;
  int width_;
  int height_;
  std::uint64_t workLeft_;
  std::unique_ptr<TPlatformCanvas> canvas_;  // made at the first text
  // Buffers kept from one primitive to the next.
  struct TScratch;
  std::unique_ptr<TScratch> scratch_;
};
