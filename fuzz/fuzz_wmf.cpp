// layer: pixmill_formats
// Fuzzes the metafile reader (WMF and EMF, told apart by their headers): any
// input must end in a picture or in one of the reader's errors
// (EInvalidGraphic for bad or too costly files, ELinearBitmap for pictures
// above the size limits), after which the bitmap is empty. Pictures above
// 64 Ki pixels are refused by the pixel cap. Odd-sized inputs are read
// through a sequential stream. Every decoded byte is touched, and the picture
// is written as an EMF and read back with the same colours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzReader.h"
#include "WMFLoader.h"

namespace {

std::uint32_t ColorAt(const TLinearBitmap& b, int x, int y) {
  const std::uint8_t* row = b.ScanLine(y);
  if (b.PixelFormat == TPixelFormat::Palette8) {
    const TPaletteEntry& e = (*b.Palette)[row[x]];
    return MakeColor(e.Red, e.Green, e.Blue);
  }
  return MakeColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader(std::int64_t{1} << 16);
  if (size > (1u << 20)) return 0;
  TLinearBitmap bitmap;
  if (!LoadFuzzInput<EInvalidGraphic, ELinearBitmap>("WMF", data, size, bitmap, (size & 1) != 0)) {
    if (bitmap.HasData) std::abort();  // a failed read leaves the bitmap empty
    return 0;
  }
  TouchEveryByte(bitmap);
  if (bitmap.PixelFormat != TPixelFormat::Palette8 && bitmap.PixelFormat != TPixelFormat::BGR24) std::abort();
  TMemStream copy;
  WriteMetafile(copy, bitmap, true);
  copy.Seek(0);
  TLinearBitmap again;
  ReadMetafile(copy, again);
  if (again.Width != bitmap.Width || again.Height != bitmap.Height || again.PixelFormat != bitmap.PixelFormat)
    std::abort();
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x)
      if (ColorAt(bitmap, x, y) != ColorAt(again, x, y)) std::abort();
  return 0;
}
