// layer: pixmill_formats
// Reads a JPEG file the way the batch run does: the image through the JPEG
// format object (the reader pattern of FuzzReader.h), the Exif block through
// the Exif reader, which is then prepared and written again in front of a
// small encoded image.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzReader.h"
#include "JPEGCodec.h"
#include "JPEGExif.h"

namespace {

void DecodeImage(const uint8_t* data, size_t size) {
  TLinearBitmap bitmap;
  if (LoadFuzzInput("JPG", data, size, bitmap)) TouchEveryByte(bitmap);
}

void RewriteExif(const uint8_t* data, size_t size) {
  auto block = TExifBlock::ReadFromJPEG(std::span(data, size));
  if (block == nullptr)
    return;
  if (block->IsValid())
    block->PrepareForWrite();
  const auto segment = block->MakeSegment(3, 2);
  if (segment.empty())
    return;
  static const std::vector<uint8_t> encoded = [] {
    const uint8_t gray[6] = {0, 50, 100, 150, 200, 250};
    TJPEGEncoder encoder;
    return encoder.Encode(3, 2, TJPEGPixels::Gray8, 90, [&](int y) { return gray + 3 * y; });
  }();
  const auto file = InsertExifSegment(encoded, segment);
  if (TExifBlock::ReadFromJPEG(file) == nullptr)
    __builtin_trap();  // a block we wrote must read back
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartFuzzReader();
  DecodeImage(data, size);
  RewriteExif(data, size);
  return 0;
}
