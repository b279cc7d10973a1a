// The canvas of the platform bitmap: draws one line of text and whole
// platform bitmaps onto 8-, 24- or 32-bit pixel rows, clipped to them.
// Glyphs come from FreeType, font names are looked up with fontconfig, and
// sizes in points are converted at 96 dpi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "LinarBitmap.h"

class TPlatformBitmap;

// The default font of every canvas: DejaVu Sans, 8 points (11 pixels per em
// at 96 dpi), black.
inline constexpr const char* DefaultFontName = "DejaVu Sans";
inline constexpr int DefaultFontSize = 8;

// The pixel rows a canvas draws on.
struct TCanvasSurface {
  std::uint8_t* Pixels = nullptr;
  std::ptrdiff_t RowBytes = 0;
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 24;  // 8, 24 or 32
  // The colours of an 8-bit surface.
  std::span<const TPaletteEntry> Palette;

  // A platform bitmap of 8, 24 or 32 bits.
  static TCanvasSurface Of(TPlatformBitmap& bitmap);
  // A Palette8, BGR24 or BGR32 bitmap with pixels.
  static TCanvasSurface Of(TLinearBitmap& bitmap);
};

// The font of a canvas.
struct TCanvasFont {
  // A family name; a name that fontconfig does not know as a family, an empty
  // name and a name that is not valid UTF-8 give the default face.
  std::string Name = DefaultFontName;
  // Points at 96 dpi: a positive size sets the em to round(Size × 96 / 72)
  // pixels, a negative one the cell height (ascent + descent) to
  // round(−Size × 96 / 72) pixels; 0 is the default size.
  int Size = DefaultFontSize;
  // Red in bits 0-7, green 8-15, blue 16-23.
  std::uint32_t Color = 0;
};

class TPlatformCanvas {
 public:
  explicit TPlatformCanvas(const TCanvasSurface& surface);
  ~TPlatformCanvas();
  TPlatformCanvas(const TPlatformCanvas&) = delete;
  TPlatformCanvas& operator=(const TPlatformCanvas&) = delete;

  // Changes take effect at the next measure or draw.
  TCanvasFont Font;

  // The advance of the text (UTF-8; bytes that are not UTF-8 count as the
  // replacement character U+FFFD) in whole pixels; 0 for an empty text.
  std::int64_t TextWidth(std::string_view text);
  // The height of the text cell: the font's ascent plus descent.
  std::int64_t TextHeight(std::string_view text);
  // The font's ascent: from the top of the cell to the baseline.
  std::int64_t TextAscent();
  // Draws the text as one line with the top-left corner of its cell at
  // (x, y) with a clear brush: only glyph pixels change. Glyph edges are
  // blended with the text colour by coverage on 24 and 32 bits; on 8 bits
  // pixels at least half covered take the palette entry nearest to the text
  // colour.
  void TextOut(std::int64_t x, std::int64_t y, std::string_view text);
  // Draws picture at its own size with its top-left corner at (x, y). Every
  // pixel replaces the one under it, except, when picture.Transparent is set,
  // the pixels of exactly its transparent colour. On 8 bits the colours are
  // mapped to the nearest palette entries.
  void Draw(std::int64_t x, std::int64_t y, const TPlatformBitmap& picture);

  // The file of the face the current font resolves to (for tests).
  std::string FontFile();

 private:
  class TFace;
  TFace& Face();

  TCanvasSurface surface_;
  std::unique_ptr<TFace> face_;
};
