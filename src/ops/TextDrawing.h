// Text and stamp drawing: one line of text, or the picture of an image file,
// drawn onto an image through the platform bitmap and its canvas
// (PlatformCanvas.h), with the per-run cache of the stamp picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "LinarBitmap.h"
#include "PlatformBitmap.h"

// The last stamp picture of a batch run and the file name it was read from.
// Bitmap is null until the first picture is read; FileName is empty then.
struct TStampCache {
  std::unique_ptr<TPlatformBitmap> Bitmap;
  std::string FileName;
  void Release() {
    Bitmap.reset();
    FileName.clear();
  }
};

// Reads an image file into bitmap (a bitmap just released) and returns the
// file's PNG transparent colour as the PNG format object reports it (a gray
// sample, an RGB colour value or a palette index), or -1 when the file has
// none or is not a PNG file. Throws the reader's error.
using TStampLoader = std::function<std::int32_t(const std::string& fileName, TLinearBitmap& bitmap)>;

// Runs draw on a canvas over the image with the result of the round trip
// through a platform bitmap (Palette8 with its palette, Gray16 as 8 bits
// with the gray palette, BGR24 and BGR32 as they are, and back; 8 bits come
// back as Palette8), so a Gray16 image returns as Palette8 with the gray
// palette. The canvas draws on the image's own rows, Gray16 after its one
// conversion; nothing else is copied. An image without pixels stays as it
// is and draw is not called.
class TPlatformCanvas;
void DrawOnImage(TLinearBitmap& image, const std::function<void(TPlatformCanvas&)>& draw);

// Draws one line of text (UTF-8) with the top-left corner of its cell at
// (x, y); x < 0 centres the measured text width in the image, y < 0 the
// text height (both rounding toward zero, so a text larger than the image
// starts at a negative position). What is not given keeps the canvas
// default (DejaVu Sans, 8 points, black). Only glyph pixels change; what
// falls outside the image is clipped.
void DrawTextOnImage(TLinearBitmap& image, int x, int y, std::string_view text,
                     const std::optional<std::string>& fontName, std::optional<int> size,
                     std::optional<std::uint32_t> color);

// Draws the picture of fileName at (x, y), x or y < 0 centring it on that
// axis. The file is read through load only when its name differs from the
// cache's (exactly) or the cache holds no picture yet; a PNG transparent
// colour makes the picture's pixels of that colour transparent (on an 8-bit
// picture the colour of that palette entry; on a picture from a 16-bit gray
// file the gray level of the sample's high byte). A failed read leaves the
// cache and the image as they were.
void DrawStamp(TLinearBitmap& image, int x, int y, const std::string& fileName, TStampCache& cache,
               const TStampLoader& load);
