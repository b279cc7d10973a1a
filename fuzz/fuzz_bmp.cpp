// layer: pixmill_formats
// Fuzzes the BMP reader: any input must end in a picture or in the reader's
// error (EInvalidGraphic or ELinearBitmap), after which the bitmap is empty. Pictures above 256 Ki
// pixels are refused by the pixel cap. Odd-sized inputs are read through a
// sequential stream, so both the seeking and the forward-only paths run.
// Every decoded byte is touched, and the picture is written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BMPLoader.h"
#include "FuzzReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader(std::int64_t{1} << 18);
  if (size > (1u << 22)) return 0;
  TLinearBitmap bitmap;
  if (!LoadFuzzInput<EInvalidGraphic, ELinearBitmap>("BMP", data, size, bitmap, (size & 1) != 0)) {
    if (bitmap.HasData) std::abort();  // a failed read leaves the bitmap empty
    return 0;
  }
  TouchEveryByte(bitmap);
  TMemStream copy;
  WriteBMP(copy, bitmap);
  copy.Seek(0);
  TLinearBitmap again;
  ReadBMP(copy, again);
  // What was read is written and read back unchanged.
  if (again.DataSize != bitmap.DataSize || again.Width != bitmap.Width ||
      std::memcmp(again.Pixels.get(), bitmap.Pixels.get(), static_cast<std::size_t>(bitmap.DataSize)) != 0)
    std::abort();
  return 0;
}
