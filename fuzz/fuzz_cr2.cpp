// layer: pixmill_formats
// Fuzzes the CR2/DNG reader: the TIFF directory walk and the hand-over of
// the embedded JPEG. Any input must end in a picture or in an error of the
// system (the reader's own, the JPEG reader's, or the registry's for a file
// that needs a TIF reader), after which the bitmap is empty. Odd-sized
// inputs are read through a sequential stream. Every decoded byte is
// touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader();
  if (size > (1u << 22)) return 0;
  TLinearBitmap bitmap;
  if (!LoadFuzzInput((size & 2) ? "DNG" : "CR2", data, size, bitmap, (size & 1) != 0)) {
    if (bitmap.HasData) std::abort();
    return 0;
  }
  TouchEveryByte(bitmap);
  return 0;
}
