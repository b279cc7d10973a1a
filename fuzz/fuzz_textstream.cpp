// layer: pixmill_support
// Text lines and buffered reads over arbitrary bytes: the first byte picks
// the buffer size and whether the line breaks are preset, the rest is the
// text. Every line must come out without a crash and the loop must end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MemStream.h"
#include "TextStrm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const int control = data[0];
  TMemStream memory;
  memory.Write(data + 1, static_cast<int>(size - 1));
  memory.Seek(0);
  TTextStream text(2 + (control & 0x3f), memory, 0);
  if (control & 0x40) text.PrimaryBreak = text.SecondaryBreak = '\n';
  std::size_t total = 0;
  try {
    for (std::size_t guard = 0; guard <= size && !text.AtEnd(); ++guard) {
      if (control & 0x80) {
        char piece[7];
        text.Read(piece, 1 + static_cast<int>(guard % 7));
        total += piece[0] != 0;
      } else {
        total += text.ReadLine().size();
      }
    }
  } catch (const EInOutError&) {
    // The end of the data met in the middle of a request.
  }
  volatile std::size_t sink = total;  // keep the reads
  (void)sink;
  return 0;
}
