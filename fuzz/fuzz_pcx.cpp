// layer: pixmill_formats
// Fuzzes the PCX reader: any input must end in a picture or in the reader's
// error (ELinearBitmap), after which the bitmap is empty. Pictures above
// 256 Ki pixels are refused by the pixel cap. Odd-sized inputs are read
// through a sequential stream. Every decoded byte is touched, and the
// picture is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzReader.h"
#include "PCXLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader(std::int64_t{1} << 18);
  if (size > (1u << 22)) return 0;
  TLinearBitmap bitmap;
  if (!LoadFuzzInput<ELinearBitmap>("PCX", data, size, bitmap, (size & 1) != 0)) {
    if (bitmap.HasData) std::abort();  // a failed read leaves the bitmap empty
    return 0;
  }
  TouchEveryByte(bitmap);
  if (bitmap.Width > 32767 || bitmap.Height > 32767) return 0;
  TMemStream copy;
  WritePCX(copy, bitmap);
  copy.Seek(0);
  TLinearBitmap again;
  ReadPCX(copy, again);
  if (again.DataSize != bitmap.DataSize || again.Width != bitmap.Width ||
      std::memcmp(again.Pixels.get(), bitmap.Pixels.get(), static_cast<std::size_t>(bitmap.DataSize)) != 0)
    std::abort();
  if (bitmap.Palette && *again.Palette != *bitmap.Palette) std::abort();
  return 0;
}
