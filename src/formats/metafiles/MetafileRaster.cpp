// The metafile rasteriser: scan-line polygon filling at pixel centres,
// stepped one-pixel lines, wide pens as bands and disks, nearest-pixel
// stretching and text through the platform canvas.
#include "MetafileRaster.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "Exceptions.h"
#include "PlatformCanvas.h"

namespace {

// One polygon edge, stored with its upper end first. Direction is +1 when the path ran toward
// growing y and -1 when it ran the other way; the winding rule adds these up across a row.
struct TEdge {
  double X0, Y0, X1, Y1;  // Y0 < Y1
  int Direction;
};

// Hatch lines repeat every 8 pixels. A pixel is on a line when y (horizontal), x (vertical), x - y
// or x + y (the two diagonals) is a multiple of 8. Style 4 joins the first two sets, and any style
// above 4 gives the diagonal cross.
bool HatchCovers(int hatch, std::int64_t x, std::int64_t y) {
  const bool horizontal = (y & 7) == 0, vertical = (x & 7) == 0;
  const bool forward = ((x - y) & 7) == 0, backward = ((x + y) & 7) == 0;
  switch (hatch) {
    case 0: return horizontal;
    case 1: return vertical;
    case 2: return forward;
    case 3: return backward;
    case 4: return horizontal || vertical;
    default: return forward || backward;
  }
}

// The first pixel whose centre is at or right of (or below) v.
std::int64_t FirstCentreFrom(double v) { return static_cast<std::int64_t>(std::ceil(v - 0.5)); }

// Halves round up: 2.5 gives 3 and -2.5 gives -2, so a shape and its shifted copy round the same
// way.
std::int64_t RoundToPixel(double v) { return static_cast<std::int64_t>(std::floor(v + 0.5)); }

}  // namespace

// Buffers kept between primitives so repeated fills do not reallocate. Active holds indices into
// Edges, and each Crossings entry pairs an x with an edge direction. Unit is rebuilt only when
// Disk asks for a corner count other than UnitCorners.
struct TMetafileRaster::TScratch {
  std::vector<TEdge> Edges;
  std::vector<std::size_t> Active;
  std::vector<std::pair<double, int>> Crossings;
  TRasterPath Shape;           // a band or a disk
  int UnitCorners = 0;         // the corners of Unit
  TRasterPath Unit;            // the unit circle's corners
};

TMetafileRaster::TMetafileRaster(TLinearBitmap& picture, int width, int height, std::uint64_t workLimit,
                                 std::uint32_t background)
    : picture_(picture), width_(width), height_(height), workLeft_(workLimit),
      scratch_(std::make_unique<TScratch>()) {
  // The top byte of background is masked off before the fill, so only the 24-bit colour reaches
  // the pixels.
  picture_.Allocate(width, height, TPixelFormat::BGR24);
  picture_.FillColor(background & 0xFFFFFF);
}

TMetafileRaster::~TMetafileRaster() = default;

// A request equal to what is left is allowed and leaves the budget at 0; any later nonzero request
// then throws.
void TMetafileRaster::Spend(std::uint64_t steps) {
  if (steps > workLeft_) throw EInvalidGraphic("Metafile is too complex");
  workLeft_ -= steps;
}

void TMetafileRaster::Put(std::int64_t x, std::int64_t y, std::uint32_t color) {
  // Pixels off the picture are dropped. Colours hold red in the low byte, and it is written last,
  // so the stored order is blue, green, red.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::uint8_t* p = picture_.ScanLine(static_cast<int>(y)) + 3 * x;
  p[0] = static_cast<std::uint8_t>(color >> 16), p[1] = static_cast<std::uint8_t>(color >> 8);
  p[2] = static_cast<std::uint8_t>(color);
}

void TMetafileRaster::FillRectangle(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                    std::uint32_t color) {
  // Corners may come in either order. After sorting and clipping, the area filled is [x0, x1) x
  // [y0, y1), and only pixels inside the picture are charged to the budget.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max<std::int64_t>(x0, 0), y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, width_), y1 = std::min<std::int64_t>(y1, height_);
  if (x0 >= x1 || y0 >= y1) return;
  Spend(static_cast<std::uint64_t>((x1 - x0) * (y1 - y0)));
  for (std::int64_t y = y0; y < y1; ++y)
    for (std::int64_t x = x0; x < x1; ++x) Put(x, y, color);
}

void TMetafileRaster::FillPolygons(std::span<const TRasterPath> paths, bool winding, const TRasterFill& fill) {
  std::vector<TEdge>& edges = scratch_->Edges;
  edges.clear();
  double top = INFINITY, bottom = -INFINITY;
  for (const TRasterPath& path : paths) {
    Spend(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
      TRasterPoint a = path[i], b = path[(i + 1) % path.size()];
      // A horizontal edge has no single crossing on a row of pixel centres, so it is left out; its
      // neighbours still close the outline.
      if (a.Y == b.Y) continue;
      int direction = 1;
      if (a.Y > b.Y) std::swap(a, b), direction = -1;
      edges.push_back({a.X, a.Y, b.X, b.Y, direction});
      top = std::min(top, a.Y), bottom = std::max(bottom, b.Y);
    }
  }
  if (edges.empty()) return;
  // Sorting by upper end lets the row loop take edges in with one forward index, next, instead of
  // scanning every edge on every row.
  std::sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) { return a.Y0 < b.Y0; });
  // Rows run from the first centre at or below the top to the last centre above the bottom,
  // clipped to the picture. For top 1.2 and bottom 4.5, rows 1 to 3 are filled (centres 1.5, 2.5
  // and 3.5).
  const std::int64_t firstRow = std::max<std::int64_t>(FirstCentreFrom(top), 0);
  const std::int64_t endRow = std::min<std::int64_t>(FirstCentreFrom(bottom), height_);
  std::vector<std::size_t>& active = scratch_->Active;
  std::vector<std::pair<double, int>>& crossings = scratch_->Crossings;
  active.clear();
  std::size_t next = 0;
  for (std::int64_t row = firstRow; row < endRow; ++row) {
    const double centre = static_cast<double>(row) + 0.5;
    while (next < edges.size() && edges[next].Y0 <= centre) active.push_back(next++);
    // An edge is active while Y0 <= centre < Y1. A vertex shared by two edges is therefore crossed
    // once, and a row through an edge's lower end takes nothing from it.
    std::erase_if(active, [&](std::size_t e) { return edges[e].Y1 <= centre; });
    Spend(active.size() + 1);
    crossings.clear();
    for (std::size_t e : active) {
      const TEdge& edge = edges[e];
      // The edge's x at the row centre, found by linear interpolation between its two ends.
      const double x = edge.X0 + (centre - edge.Y0) * (edge.X1 - edge.X0) / (edge.Y1 - edge.Y0);
      crossings.emplace_back(x, edge.Direction);
    }
    std::sort(crossings.begin(), crossings.end());
    int count = 0;
    // Between each crossing and the next, the count decides whether to paint: even-odd toggles it,
    // winding adds directions. A span is filled for centres in [x_k, x_k+1). With crossings at 1.2
    // and 4.5, pixels 1 to 3 are painted, and pixel 4 (centre 4.5) is left out.
    for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
      count = winding ? count + crossings[k].second : count ^ 1;
      if (count == 0) continue;
      const std::int64_t x0 = std::max<std::int64_t>(FirstCentreFrom(crossings[k].first), 0);
      const std::int64_t x1 = std::min<std::int64_t>(FirstCentreFrom(crossings[k + 1].first), width_);
      if (x0 >= x1) continue;
      Spend(static_cast<std::uint64_t>(x1 - x0));
      std::uint8_t* p = picture_.ScanLine(static_cast<int>(row)) + 3 * x0;
      for (std::int64_t x = x0; x < x1; ++x, p += 3) {
        std::uint32_t color = fill.Color;
        // A hatched fill paints its lines in the fill colour. The gaps take Background only when
        // OpaqueBackground is set; otherwise they keep what was there.
        if (fill.Hatch >= 0 && !HatchCovers(fill.Hatch, x, row)) {
          if (!fill.OpaqueBackground) continue;
          color = fill.Background;
        }
        p[0] = static_cast<std::uint8_t>(color >> 16), p[1] = static_cast<std::uint8_t>(color >> 8);
        p[2] = static_cast<std::uint8_t>(color);
      }
    }
  }
}

// Both ends are rounded to pixels, and the line steps one pixel at a time along its longer axis.
// The minor coordinate is rounded from the exact slope, and the last pixel is never drawn, so
// joined segments do not paint their shared end twice.
void TMetafileRaster::Line(TRasterPoint a, TRasterPoint b, std::uint32_t color) {
  const std::int64_t ax = RoundToPixel(a.X), ay = RoundToPixel(a.Y);
  const std::int64_t bx = RoundToPixel(b.X), by = RoundToPixel(b.Y);
  const std::int64_t dx = bx - ax, dy = by - ay;
  if (dx == 0 && dy == 0) return;
  const bool alongX = std::abs(dx) >= std::abs(dy);
  const std::int64_t major0 = alongX ? ax : ay, major1 = alongX ? bx : by;
  const std::int64_t minor0 = alongX ? ay : ax;
  const double slope = alongX ? static_cast<double>(dy) / static_cast<double>(dx)
                              : static_cast<double>(dx) / static_cast<double>(dy);
  const std::int64_t limit = alongX ? width_ : height_;
  // The steps from the first end up to, not including, the last one, cut to
  // the picture.
  std::int64_t from = major0 < major1 ? major0 : major1 + 1;
  std::int64_t to = major0 < major1 ? major1 - 1 : major0;
  from = std::max<std::int64_t>(from, 0), to = std::min<std::int64_t>(to, limit - 1);
  if (from > to) return;
  Spend(static_cast<std::uint64_t>(to - from + 1));
  for (std::int64_t m = from; m <= to; ++m) {
    // For (0,0) to (4,2): slope 0.5, m runs 0..3, and n = round(0, 0.5, 1, 1.5) = 0, 1, 1, 2. The
    // pixels drawn are (0,0), (1,1), (2,1) and (3,2).
    const std::int64_t n = minor0 + RoundToPixel(static_cast<double>(m - major0) * slope);
    if (alongX) Put(m, n, color);
    else Put(n, m, color);
  }
}

void TMetafileRaster::Disk(TRasterPoint centre, double radius, std::uint32_t color) {
  // About one corner per pixel of diameter, kept between 8 and 256. A radius of 10 gives 20
  // corners.
  const int corners = static_cast<int>(std::clamp(std::ceil(radius * 2), 8.0, 256.0));
  TScratch& scratch = *scratch_;
  // The unit circle is recomputed only when the corner count changes. This matters because
  // StrokePath draws one disk per vertex, usually all at the same size.
  if (scratch.UnitCorners != corners) {
    scratch.Unit.resize(static_cast<std::size_t>(corners));
    for (int i = 0; i < corners; ++i) {
      const double angle = 2 * std::numbers::pi * i / corners;
      scratch.Unit[static_cast<std::size_t>(i)] = {std::cos(angle), std::sin(angle)};
    }
    scratch.UnitCorners = corners;
  }
  TRasterPath& path = scratch.Shape;
  path.resize(scratch.Unit.size());
  for (std::size_t i = 0; i < path.size(); ++i)
    path[i] = {centre.X + radius * scratch.Unit[i].X, centre.Y + radius * scratch.Unit[i].Y};
  // The winding rule fills the polygon whatever its orientation.
  FillPolygons(std::span(&path, 1), true, TRasterFill{color});
}

void TMetafileRaster::StrokePath(const TRasterPath& path, bool closed, double width, std::uint32_t color) {
  if (path.empty()) return;
  // A closed path adds the segment back to its first point. A one-point open path has no segments,
  // though a wide pen still draws its disk.
  const std::size_t segments = closed ? path.size() : path.size() - 1;
  Spend(path.size());
  // Thin pens become one-pixel lines. Each Line leaves out its end pixel, which the next segment's
  // start supplies.
  if (width <= 1.5) {
    for (std::size_t i = 0; i < segments; ++i) Line(path[i], path[(i + 1) % path.size()], color);
    return;
  }
  // A pen wider than the picture covers it wherever it passes.
  const double half = std::min(width, 4.0 * (width_ + height_) + 4) / 2;
  for (std::size_t i = 0; i < segments; ++i) {
    const TRasterPoint a = path[i], b = path[(i + 1) % path.size()];
    const double length = std::hypot(b.X - a.X, b.Y - a.Y);
    if (length == 0) continue;
    // (nx, ny) is the segment's unit normal scaled to half the pen width. The band is the segment
    // pushed out by it on both sides.
    const double nx = -(b.Y - a.Y) / length * half, ny = (b.X - a.X) / length * half;
    TRasterPath& band = scratch_->Shape;
    band.assign({{a.X + nx, a.Y + ny}, {b.X + nx, b.Y + ny}, {b.X - nx, b.Y - ny}, {a.X - nx, a.Y - ny}});
    FillPolygons(std::span(&band, 1), true, TRasterFill{color});
  }
  // A disk at every vertex rounds both the joins and the open ends.
  for (const TRasterPoint& p : path) Disk(p, half, color);
}

void TMetafileRaster::StretchPicture(const TLinearBitmap& picture, std::int64_t dx, std::int64_t dy,
                                     std::int64_t dw, std::int64_t dh, std::int64_t sx, std::int64_t sy,
                                     std::int64_t sw, std::int64_t sh) {
  // A zero size on either side draws nothing.
  if (!picture.HasData || dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  // A negative size on one side mirrors; bring the destination to positive
  // sizes and let the source run backwards.
  if (dw < 0) dx += dw, dw = -dw, sx += sw, sw = -sw;
  if (dh < 0) dy += dh, dh = -dh, sy += sh, sh = -sh;
  // The destination rectangle is clipped to the picture. Source positions are still worked out
  // from the unclipped rectangle, so clipping does not shift the image.
  const std::int64_t x0 = std::max<std::int64_t>(dx, 0), x1 = std::min<std::int64_t>(dx + dw, width_);
  const std::int64_t y0 = std::max<std::int64_t>(dy, 0), y1 = std::min<std::int64_t>(dy + dh, height_);
  if (x0 >= x1 || y0 >= y1) return;
  // The charge covers every destination pixel plus the column table built below.
  Spend(static_cast<std::uint64_t>((x1 - x0) * (y1 - y0)) + static_cast<std::uint64_t>(x1 - x0));
  // A destination pixel samples the source at its centre's place. With dx = 6, dw = 4, sx = 8 and
  // sw = -8 (from a mirrored dw = -4), pixel 6 gives 8 + 0.5 * -2 = 7 and pixel 9 gives 1.
  auto source = [](std::int64_t d, std::int64_t start, std::int64_t size, std::int64_t s, std::int64_t ssize) {
    const double at = static_cast<double>(s) + (static_cast<double>(d - start) + 0.5) * static_cast<double>(ssize) /
                                                   static_cast<double>(size);
    return static_cast<std::int64_t>(std::floor(at));
  };
  std::vector<std::int64_t> columns(static_cast<std::size_t>(x1 - x0));
  for (std::int64_t x = x0; x < x1; ++x) columns[static_cast<std::size_t>(x - x0)] = source(x, dx, dw, sx, sw);
  const bool indexed = picture.PixelFormat == TPixelFormat::Palette8;
  const int bytes = picture.PixelBytes;
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::int64_t py = source(y, dy, dh, sy, sh);
    // Destination pixels whose source falls outside the bitmap keep what is already there.
    if (py < 0 || py >= picture.Height) continue;
    const std::uint8_t* in = picture.ScanLine(static_cast<int>(py));
    std::uint8_t* out = picture_.ScanLine(static_cast<int>(y));
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::int64_t px = columns[static_cast<std::size_t>(x - x0)];
      if (px < 0 || px >= picture.Width) continue;
      std::uint8_t* p = out + 3 * x;
      if (indexed) {
        // A palette index is turned into the picture's blue, green, red order. For other formats,
        // the first three bytes of each source pixel are copied as they are.
        const TPaletteEntry& e = (*picture.Palette)[in[px]];
        p[0] = e.Blue, p[1] = e.Green, p[2] = e.Red;
      } else {
        const std::uint8_t* q = in + bytes * px;
        p[0] = q[0], p[1] = q[1], p[2] = q[2];
      }
    }
  }
}

void TMetafileRaster::Text(double x, double y, std::string_view text, const TRasterFont& font, int align,
                           bool opaque, std::uint32_t background) {
  if (text.empty()) return;
  // The platform canvas is created only at the first text and then kept, font settings included,
  // for the rest of the picture.
  if (!canvas_) canvas_ = std::make_unique<TPlatformCanvas>(TCanvasSurface::Of(picture_));
  // The canvas sizes its font in points at 96 dpi: a positive size sets the
  // em, a negative one the cell, as a logical font's height does the other
  // way round.
  const double points = std::min(std::abs(font.Height) * 0.75, 16384.0);
  // A height of -20 pixels gives 15 points and a size of 15; a height of 20 gives size -15. Sizes
  // below one point round up to 1.
  int size = static_cast<int>(std::max(std::floor(points + 0.5), 1.0));
  if (font.Height == 0) size = DefaultFontSize;
  else if (font.Height > 0) size = -size;
  canvas_->Font.Size = size;
  canvas_->Font.Color = font.Color & 0xFFFFFF;
  const std::int64_t em = std::max<std::int64_t>(canvas_->TextHeight(text), 1);
  // Each byte of text is charged one em square, capped at the picture's area, plus one step.
  const std::uint64_t glyphArea = static_cast<std::uint64_t>(std::min<std::int64_t>(em * em, std::int64_t{width_} * height_));
  Spend(text.size() * (glyphArea + 1));
  const double textWidth = static_cast<double>(canvas_->TextWidth(text));
  const double cell = static_cast<double>(canvas_->TextHeight(text));
  // The reference point moves by the measured text. Centring 40-pixel-wide text moves x back 20.
  // Baseline alignment raises y by the ascent, and bottom alignment raises it by the cell height.
  if ((align & 6) == 6) x -= textWidth / 2;
  else if ((align & 6) == 2) x -= textWidth;
  if ((align & 24) == 24) y -= static_cast<double>(canvas_->TextAscent());
  else if ((align & 24) == 8) y -= cell;
  const std::int64_t left = RoundToPixel(x), topRow = RoundToPixel(y);
  // The opaque background is filled as the cell's rectangle, starting at the placed top-left
  // corner.
  if (opaque)
    FillRectangle(left, topRow, left + static_cast<std::int64_t>(textWidth), topRow + static_cast<std::int64_t>(cell),
                  background);
  canvas_->TextOut(left, topRow, text);
}
