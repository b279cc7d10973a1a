// layer: pixmill_formats
// Fuzzes the ICO/CUR reader: any input must end in a picture or in an error
// of the system (the reader's own, or the PNG reader's for a PNG image),
// after which the bitmap is empty. The input's size picks the image choice:
// the first image, all images stacked, or the selection dialog answered
// with the last image and a key colour of green. Odd-sized inputs are read
// through a sequential stream. Every decoded byte is touched, and a picture
// that fits an icon is written and read back at the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzReader.h"
#include "ICOLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartFuzzReader(std::int64_t{1} << 20);
  if (size > (1u << 22)) return 0;
  ICOLoader->IconChoice = static_cast<int>(size % 3);
  ICOLoader->KeyColor = 0xFF00FF;
  ICOLoader->SelectIcon = [](const std::vector<TIconChoiceItem>& items, std::uint32_t) {
    if (items.empty()) std::abort();  // the dialog is shown only with images to choose from
    return std::optional<TIconSelection>(TIconSelection{static_cast<int>(items.size()) - 1, 0x00FF00});
  };
  TLinearBitmap bitmap;
  if (!LoadFuzzInput((size & 2) ? "CUR" : "ICO", data, size, bitmap, (size & 1) != 0)) {
    if (bitmap.HasData) std::abort();  // a failed read leaves the bitmap empty
    return 0;
  }
  TouchEveryByte(bitmap);
  if (bitmap.Width >= 256 || bitmap.Height >= 256) return 0;
  ICOLoader->IconChoice = 0;
  TMemStream copy;
  ICOLoader->SaveToStream(copy, "ICO", bitmap);
  copy.Seek(0);
  TLinearBitmap again;
  ICOLoader->LoadFromStream(copy, "ICO", again);
  if (again.Width != bitmap.Width || again.Height != bitmap.Height) std::abort();
  return 0;
}
