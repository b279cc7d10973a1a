// layer: pixmill_formats
// Fuzzes the GIF reader (our part around giflib): any input must end in a
// picture or in the reader's error (EGIFError, or ELinearBitmap for
// pictures above the pixel cap of 256 Ki pixels), after which the bitmap is
// empty. Odd-sized inputs are read through a sequential stream. Every
// decoded byte is touched, and the picture is written and read back with
// the same colours.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "FuzzReader.h"
#include "GIFLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader(std::int64_t{1} << 18);
  if (size > (1u << 22)) return 0;
  TLinearBitmap bitmap;
  if (!LoadFuzzInput<EGIFError, ELinearBitmap>("GIF", data, size, bitmap, (size & 1) != 0)) {
    if (bitmap.HasData) std::abort();
    return 0;
  }
  TouchEveryByte(bitmap);
  if (bitmap.PixelFormat != TPixelFormat::Palette8) std::abort();
  // A screen of size 0 takes the frame's extent, which may pass the 65535
  // pixels a GIF can store.
  if (bitmap.Width > 65535 || bitmap.Height > 65535) return 0;
  TMemStream copy;
  WriteGIF(copy, bitmap);
  copy.Seek(0);
  TLinearBitmap again;
  ReadGIF(copy, again);
  if (again.Width != bitmap.Width || again.Height != bitmap.Height) std::abort();
  // The writer keeps the entries up to the highest coloured one; pixels of
  // entries beyond it were black and may come back as another black or the
  // nearest stored colour, so only the kept entries are compared.
  int kept = 2;
  for (int i = 255; i >= 1; --i)
    if ((*bitmap.Palette)[i] != TPaletteEntry{}) {
      kept = std::max(kept, i + 1);
      break;
    }
  kept = kept <= 2 ? 2 : kept <= 16 ? 16 : 256;
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) {
      const int index = bitmap.ScanLine(y)[x];
      if (index < kept && (*again.Palette)[again.ScanLine(y)[x]] != (*bitmap.Palette)[index]) std::abort();
    }
  return 0;
}
