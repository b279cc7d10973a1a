// layer: pixmill_formats
// Fuzzes the PNG reader (one thread, extras kept), touches every output
// byte, and writes small results back through the writer.
#include <cstdint>
#include <cstdlib>

#include "Exceptions.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "MultiCoreProcessing.h"
#include "PNGLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool oneThread = (SetProcessorCount(1), true);
  (void)oneThread;
  if (size > (1 << 20)) return 0;
  TMemStream in;
  if (size > 0) in.Write(data, static_cast<int>(size));
  in.Seek(0);
  TPNGLoader loader;
  loader.KeepExtras = true;
  TLinearBitmap bitmap;
  try {
    loader.LoadFromStream(in, "PNG", bitmap);
  } catch (const Exception&) {
    return 0;
  }
  unsigned sum = 0;
  for (int y = 0; y < bitmap.Height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int i = 0; i < bitmap.Width * bitmap.PixelBytes; ++i) sum += row[i];
  }
  if (loader.AlphaChannel) {
    for (int y = 0; y < loader.AlphaChannel->Height; ++y) sum += loader.AlphaChannel->ScanLine(y)[0];
  }
  if (sum == 0xFFFFFFFF) std::abort();  // keeps the reads observable
  if (static_cast<int64_t>(bitmap.Width) * bitmap.Height <= 4096) {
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
