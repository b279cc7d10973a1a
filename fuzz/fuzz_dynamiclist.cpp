// layer: pixmill_bitmap
// Persisted dynamic lists over arbitrary bytes: the first byte picks the
// element size and the end-of-data rule, the rest is the stream. Loading must
// never allocate beyond what the count limit allows, nor read past the data.
#include <cstddef>
#include <cstdint>

#include "MatrixMath.h"
#include "MemStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const int control = data[0];
  TMemStream memory;
  memory.Write(data + 1, static_cast<int>(size - 1));
  memory.Seek(0);
  memory.SetEndOfDataError((control & 0x80) != 0);
  std::uint8_t* bytes = nullptr;
  TDynamicList list(1 + (control & 0x0f), &bytes);
  try {
    list.LoadFromStream(memory);
  } catch (const Exception&) {
  }
  // Every counted element must be readable.
  unsigned sum = 0;
  for (int i = 0; i < list.Count * list.ElementSize; ++i) sum += bytes[i];
  if (list.Count > list.Capacity) __builtin_trap();
  TMemStream out;
  list.SaveToStream(out);
  out.Write(&sum, sizeof sum);
  return 0;
}
