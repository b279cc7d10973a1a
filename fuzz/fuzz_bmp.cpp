// layer: pixmill_formats
// Fuzzes the BMP reader: any input must end in a picture or in the reader's
// documented error. Pictures above 256 Ki pixels are skipped (the size checks
// for larger ones are unit-tested). Odd-sized inputs are read through a
// sequential stream, so both the seeking and the forward-only paths run.
// Every decoded byte is touched, and the picture is written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BMPLoader.h"
#include "BufStream.h"
#include "LinarBitmap.h"
#include "MemStream.h"

namespace {

std::int64_t Dimension16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::int64_t Dimension32(const std::uint8_t* p) {
  const auto v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
  return v < 0 ? -static_cast<std::int64_t>(v) : v;
}

bool SmallEnough(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t MaxPixels = std::int64_t{1} << 18;
  if (size >= 6 && data[0] == 0 && data[1] == 0)
    return Dimension16(data + 2) * Dimension16(data + 4) <= MaxPixels;
  if (size < 26) return true;
  const std::uint32_t header = data[14] | (data[15] << 8) | (data[16] << 16) | (static_cast<std::uint32_t>(data[17]) << 24);
  if (header == 12) return Dimension16(data + 18) * Dimension16(data + 20) <= MaxPixels;
  return Dimension32(data + 18) * Dimension32(data + 22) <= MaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (InitializeBitmapCore(), true);
  (void)started;
  if (size > (1u << 22) || !SmallEnough(data, size)) return 0;
  TMemStream memory;
  memory.Write(data, static_cast<int>(size));
  memory.Seek(0);
  TLinearBitmap bitmap;
  try {
    if (size & 1) {
      TBufferedStream sequential(-1, memory, 0);
      ReadBMP(sequential, bitmap);
    } else {
      ReadBMP(memory, bitmap);
    }
  } catch (const EInvalidGraphic&) {
    if (bitmap.HasData) std::abort();  // a failed read leaves the bitmap empty
    return 0;
  } catch (const ELinearBitmap&) {
    return 0;
  }
  TMemStream copy;
  WriteBMP(copy, bitmap);
  copy.Seek(0);
  TLinearBitmap again;
  ReadBMP(copy, again);
  // What was read is written and read back unchanged (this touches every byte).
  if (again.DataSize != bitmap.DataSize || again.Width != bitmap.Width ||
      std::memcmp(again.Pixels.get(), bitmap.Pixels.get(), static_cast<std::size_t>(bitmap.DataSize)) != 0)
    std::abort();
  return 0;
}
