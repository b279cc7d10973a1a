// layer: pixmill_formats
// Fuzzes the PNG reader (extras kept), touches every output byte, and writes
// small results back through the writer.
#include <cstddef>
#include <cstdint>

#include "FuzzReader.h"
#include "PNGLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader();
  if (size > (1 << 20)) return 0;
  TPNGLoader& loader = *PNGLoader;
  loader.KeepExtras = true;
  loader.FilterMode = PNGFilterMinSum;
  loader.LossLevel = 0;
  TLinearBitmap bitmap;
  if (!LoadFuzzInput("PNG", data, size, bitmap)) return 0;
  TouchEveryByte(bitmap);
  if (loader.AlphaChannel) TouchEveryByte(*loader.AlphaChannel);
  if (static_cast<std::int64_t>(bitmap.Width) * bitmap.Height <= 4096) {
    TMemStream out;
    loader.FilterMode = static_cast<int>(size % 8) - 3;
    loader.LossLevel = size % 3 == 0 ? static_cast<int>(size % 40) : 0;
    try {
      loader.SaveToStream(out, size % 5 == 0 ? "MNG" : "PNG", bitmap);
    } catch (const Exception&) {
    }
  }
  return 0;
}
