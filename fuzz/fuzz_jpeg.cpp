// layer: pixmill_formats
// Reads a JPEG file the way the batch run does: the image through the JPEG
// format object, the Exif block through the Exif reader, which is then
// prepared and written again in front of a small encoded image.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Exceptions.h"
#include "Formats.h"
#include "JPEGCodec.h"
#include "JPEGExif.h"
#include "JPEGLoader.h"
#include "LinarBitmap.h"
#include "MemStream.h"

namespace {

constexpr int64_t MaxPixels = 4 << 20;  // keeps each run quick

void DecodeImage(const uint8_t* data, size_t size) {
  try {
    {
      // Skip pictures too large to decode quickly; the size limits
      // themselves are tested elsewhere.
      TJPEGMemorySource source(data, size);
      TJPEGDecoder header(source);
      if (static_cast<int64_t>(header.Width()) * header.Height() > MaxPixels)
        return;
    }
    TMemStream stream;
    if (size > 0)
      stream.Write(data, static_cast<int>(size));
    stream.Seek(0);
    TLinearBitmap bitmap;
    JPEGLoader->LoadFromStream(stream, "JPG", bitmap);
    // Touch every byte so that uninitialised output would show.
    volatile uint8_t sum = 0;
    for (int i = 0; i < bitmap.DataSize; ++i)
      sum = sum + bitmap.Pixels[i];
  } catch (const Exception&) {
  }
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
  static const bool started = [] {
    InitializeFormats();
    return true;
  }();
  (void)started;
  DecodeImage(data, size);
  RewriteExif(data, size);
  return 0;
}
