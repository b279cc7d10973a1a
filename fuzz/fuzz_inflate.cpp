// layer: pixmill_formats
// Fuzzes the deflate decompressor with arbitrary streams (output capped),
// and checks that the compressor's output for the same bytes inflates back
// to them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Deflate.h"
#include "MemStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  {
    TMemStream in;
    if (size > 0) in.Write(data, static_cast<int>(size));
    in.Seek(0);
    TDeflateStream d(in, 0);
    d.SetEndOfDataError(false);
    std::vector<uint8_t> out(65536);
    unsigned sum = 0;
    try {
      // At most 1 MiB of output: a small stream may expand a lot.
      for (int round = 0; round < 16; ++round) {
        int got = d.Read(out.data(), static_cast<int>(out.size()));
        for (int i = 0; i < got; ++i) sum += out[i];
        if (got < static_cast<int>(out.size())) break;
      }
    } catch (const Exception&) {
    }
    if (sum == 0xFFFFFFFF) std::abort();  // keeps the reads observable
  }
  // The compressor's round trip on a quarter of the inputs (its tables are
  // large to set up).
  if (size <= 65536 && size % 4 == 0) {
    TMemStream packed;
    {
      TDeflateStream c(packed, 1);
      if (size > 0) c.Write(data, static_cast<int>(size));
      c.Finish();
    }
    packed.Seek(0);
    TDeflateStream d(packed, 0);
    std::vector<uint8_t> back(size + 1);
    d.SetEndOfDataError(false);
    int got = d.Read(back.data(), static_cast<int>(back.size()));
    if (got != static_cast<int>(size) || (size > 0 && std::memcmp(back.data(), data, size) != 0)) std::abort();
  }
  return 0;
}
