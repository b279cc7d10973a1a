// The pattern every image reader's fuzz target follows: start the formats
// once with one thread and a pixel cap (the readers refuse larger pictures
// with their too-large error; the size checks themselves are unit-tested),
// load the input from memory through the registered format object, and
// touch every output byte so that uninitialised or misplaced output shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "BitmapLoaders.h"
#include "BufStream.h"
#include "Exceptions.h"
#include "Formats.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "MultiCoreProcessing.h"
#include "ReaderKit.h"

// The default pixel cap of the reader targets: keeps each run quick.
constexpr std::int64_t FuzzPixelLimit = std::int64_t{4} << 20;

// Starts the formats, one thread and the pixel cap, once per process.
inline void StartFuzzReader(std::int64_t pixelLimit = FuzzPixelLimit) {
  static const bool started = [pixelLimit] {
    InitializeFormats();
    SetProcessorCount(1);
    SetImagePixelLimit(pixelLimit);
    return true;
  }();
  (void)started;
}

// Loads the input through the format object registered for ext, from a
// memory stream, or through a forward-only buffered stream over it when
// forwardOnly is set. True with a picture; false when the reader refused the
// input with one of the errors named (any Exception when none is named).
// Anything else escapes, and the fuzzer reports it.
template <class... TErrors>
bool LoadFuzzInput(const std::string& ext, const std::uint8_t* data, std::size_t size, TLinearBitmap& bitmap,
                   bool forwardOnly = false) {
  TMemStream memory;
  if (size > 0) memory.Write(data, static_cast<int>(size));
  memory.Seek(0);
  TBitmapLoader& format = *BitmapLoaders->FindLoader(ext);
  try {
    if (forwardOnly) {
      TBufferedStream sequential(-1, memory, 0);
      format.LoadFromStream(sequential, ext, bitmap);
    } else {
      format.LoadFromStream(memory, ext, bitmap);
    }
    return true;
  } catch (const Exception& error) {
    if constexpr (sizeof...(TErrors) > 0) {
      if (!(dynamic_cast<const TErrors*>(&error) || ...)) throw;
    }
    return false;
  }
}

// Reads every pixel byte of every row.
inline void TouchEveryByte(const TLinearBitmap& bitmap) {
  unsigned sum = 0;
  for (int y = 0; y < bitmap.Height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    for (int i = 0; i < bitmap.Width * bitmap.PixelBytes; ++i) sum += row[i];
  }
  volatile unsigned sink = sum;  // keeps the reads observable
  (void)sink;
}
