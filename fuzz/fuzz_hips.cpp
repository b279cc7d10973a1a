// layer: pixmill_formats
// Fuzzes the HIPS reader: any input must end in a picture or in an error of
// the system (Exception: the reader's own, or the text stream's at the end of
// the header), after which the bitmap is empty. Pictures above 256 Ki pixels
// are refused by the pixel cap. Odd-sized inputs are read through a
// sequential stream. Every decoded byte is touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzReader.h"
#include "HIPSLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader(std::int64_t{1} << 18);
  if (size > (1u << 22)) return 0;
  TLinearBitmap bitmap;
  if (!LoadFuzzInput("HIPS", data, size, bitmap, (size & 1) != 0)) {
    if (bitmap.HasData) std::abort();
    return 0;
  }
  TouchEveryByte(bitmap);
  return 0;
}
