// The container record to and from TLinearBitmap.
#include "ImageContainer.h"

#include <cstring>

#include "BitmapConversion.h"
#include "LinarBitmap.h"

namespace {

// Raised for a size, row distance or pixel pointer the copy cannot use; each such check runs
// before the bitmap is allocated or Map is read.
[[noreturn]] void BadData() { throw ELinearBitmap("Error in bitmap data"); }

// The row-based codes: a packed row of width pixels at rowBytes each.
void CopyRows(const TImageContainer& c, int pixelBytes, TPixelFormat format, TLinearBitmap& bitmap) {
  // rowBytes is formed in 64 bits, so a wide row cannot overflow; a row distance shorter than one
  // packed row is refused and a longer one just skips its padding, e.g. width 10 at 3 bytes gives
  // 30, so BytesPerLine 32 is taken and 28 refused.
  if (!BitmapSizeFits(c.Width, c.Height, pixelBytes)) BadData();
  const std::int64_t rowBytes = static_cast<std::int64_t>(c.Width) * pixelBytes;
  if (c.BytesPerLine < rowBytes) BadData();
  bitmap.Allocate(c.Width, c.Height, format);
  const auto* map = static_cast<const std::uint8_t*>(c.Map);
  for (int y = 0; y < c.Height; ++y)
    std::memcpy(bitmap.ScanLine(y), map + static_cast<std::ptrdiff_t>(y) * c.BytesPerLine,
                static_cast<std::size_t>(rowBytes));
}

// Planar data: plane k is Width·Height bytes and follows plane k−1; plane k becomes byte k of each
// BGR24 pixel (blue, green, red), and planes past the third are not read.
void CopyPlanes(const TImageContainer& c, int planes, TLinearBitmap& bitmap) {
  if (!BitmapSizeFits(c.Width, c.Height, planes)) BadData();
  const std::size_t planeBytes = static_cast<std::size_t>(c.Width) * static_cast<std::size_t>(c.Height);
  bitmap.Allocate(c.Width, c.Height, TPixelFormat::BGR24);
  const auto* map = static_cast<const std::uint8_t*>(c.Map);
  const int used = planes < 3 ? planes : 3;
  for (int y = 0; y < c.Height; ++y) {
    std::uint8_t* d = bitmap.ScanLine(y);
    const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(c.Width);
    // Only two planes (code 0x12) leave red without a source, so it is zeroed.
    if (used < 3)
      for (int x = 0; x < c.Width; ++x) d[3 * x + 2] = 0;
    for (int k = 0; k < used; ++k) {
      // E.g. width 4, height 2: planeBytes is 8, so row 1 of plane 2 starts at 16 + 4 = 20.
      const std::uint8_t* s = map + k * planeBytes + rowStart;
      for (int x = 0; x < c.Width; ++x) d[3 * x + k] = s[x];
    }
  }
}

}  // namespace

void ContainerToBitmap(const TImageContainer& c, TLinearBitmap& bitmap) {
  const int code = c.PixelType;
  // The low four bits are the channel count: 0x21 gives 1, 0x12 gives 2.
  const int channels = code & 15;
  if (channels == 0) throw ELinearBitmap("Unsupported bitmap format");
  const bool rowCode = code == PIXMILL_PIXEL_GRAY16 || code == PIXMILL_PIXEL_BGR24 ||
                       code == PIXMILL_PIXEL_BGR32 || code == PIXMILL_PIXEL_CMYK;
  const bool planeCode = code >= 0x12 && code <= 0x1F;
  // Gray16 also has one channel, so it is kept out of the palette codes.
  const bool paletteCode = channels == 1 && code != PIXMILL_PIXEL_GRAY16;
  if (!rowCode && !planeCode && !paletteCode) throw ELinearBitmap("Unsupported pixel format");
  if (c.Width <= 0 || c.Height <= 0 || !c.Map) BadData();

  if (paletteCode) {
    CopyRows(c, 1, TPixelFormat::Palette8, bitmap);
    if (c.Palette)
      std::memcpy(bitmap.Palette->data(), c.Palette, sizeof(TPalette));
    else
      *bitmap.Palette = GrayPalette;
  } else if (code == PIXMILL_PIXEL_GRAY16) {
    CopyRows(c, 2, TPixelFormat::Gray16, bitmap);
  } else if (code == PIXMILL_PIXEL_BGR24) {
    CopyRows(c, 3, TPixelFormat::BGR24, bitmap);
  } else if (code == PIXMILL_PIXEL_BGR32) {
    CopyRows(c, 4, TPixelFormat::BGR32, bitmap);
  } else if (code == PIXMILL_PIXEL_CMYK) {
    CopyRows(c, 4, TPixelFormat::BGR32, bitmap);
    CMYKToRGB(bitmap);
  } else {
    CopyPlanes(c, channels, bitmap);
  }
}

// The container gets raw pointers into bitmap's pixels and palette, so it is usable only while
// bitmap keeps them unchanged.
void BitmapToContainer(const TLinearBitmap& bitmap, TImageContainer& c) {
  switch (bitmap.PixelFormat) {
    case TPixelFormat::Palette8: c.PixelType = PIXMILL_PIXEL_PALETTE8; break;
    case TPixelFormat::BGR24: c.PixelType = PIXMILL_PIXEL_BGR24; break;
    case TPixelFormat::BGR32: c.PixelType = PIXMILL_PIXEL_BGR32; break;
    default: throw ELinearBitmap("Unsupported pixel format");
  }
  c.Width = bitmap.Width;
  c.Height = bitmap.Height;
  c.BytesPerLine = bitmap.RowBytes;
  c.Map = bitmap.Pixels.get();
  c.Palette = bitmap.PixelFormat == TPixelFormat::Palette8 && bitmap.Palette ? bitmap.Palette->data() : nullptr;
}
