// The PCX writer: version 5 header, each row's planes run-length coded on
// their own (runs never cross a line), the palette after the byte 12.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "Exceptions.h"
#include "LinarBitmap.h"
#include "PCXLoader.h"
#include "ReaderKit.h"
#include "Streams.h"

namespace {

constexpr int MaxSide = 32767;
constexpr int LongestRun = 63;

void WriteAll(TBaseStream& stream, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (stream.Write(data, static_cast<int>(size)) != static_cast<int>(size))
    throw EInOutError("Error writing to stream - " + stream.ClassName());
}

// Codes one plane line of n values stride bytes apart into out (room for
// 2 * n bytes); returns the bytes written. A run grows while the next byte
// repeats it, up to 63 bytes; a run of one byte below 192 is the byte alone,
// any other run (192 + length, value).
template <int Stride>
std::size_t EncodeLine(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t v = in[i * Stride];
    if (i + 1 == n || in[(i + 1) * Stride] != v) {
      // Without a branch on the value: a byte of 192 or more becomes (193, v).
      const int high = v >= 192;
      o[0] = high ? 193 : v;
      o[1] = v;
      o += 1 + high;
      ++i;
      continue;
    }
    std::size_t length = 2;
    while (i + length < n && in[(i + length) * Stride] == v && length < LongestRun) ++length;
    *o++ = static_cast<std::uint8_t>(192 + length);
    *o++ = v;
    i += length;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

void WritePCX(TBaseStream& stream, const TLinearBitmap& source) {
  if (!source.HasData) throw ELinearBitmap("Unsupported pixel format");
  if (source.Width > MaxSide || source.Height > MaxSide) throw Exception("Invalid bitmap size");
  // The row coder knows one byte or three bytes per pixel.
  std::optional<TLinearBitmap> converted;
  if (source.PixelFormat != TPixelFormat::Palette8 && source.PixelFormat != TPixelFormat::BGR24) {
    converted.emplace(source);
    converted->ChangePixelFormat(TPixelFormat::BGR24);
  }
  const TLinearBitmap& bitmap = converted ? *converted : source;
  const bool indexed = bitmap.PixelFormat == TPixelFormat::Palette8;
  const int planes = indexed ? 1 : 3;
  const auto width = static_cast<std::size_t>(bitmap.Width);

  std::uint8_t header[128] = {};
  header[0] = 10, header[1] = 5, header[2] = 1, header[3] = 8;
  PutLE16(header + 8, bitmap.Width - 1);
  PutLE16(header + 10, bitmap.Height - 1);
  PutLE16(header + 12, 96);
  PutLE16(header + 14, 96);
  header[65] = static_cast<std::uint8_t>(planes);
  PutLE16(header + 66, bitmap.Width);
  WriteAll(stream, header, sizeof header);

  // Coded rows gather in a buffer of about 1 MiB (less for small images)
  // before they go out.
  const std::size_t rowRoom = 2 * width * planes;
  const std::size_t imageRoom = rowRoom * static_cast<std::size_t>(bitmap.Height);
  std::vector<std::uint8_t> chunk(std::max<std::size_t>(rowRoom, std::min<std::size_t>(imageRoom, 1 << 20)));
  std::size_t used = 0;
  for (int y = 0; y < bitmap.Height; ++y) {
    if (chunk.size() - used < rowRoom) {
      WriteAll(stream, chunk.data(), used);
      used = 0;
    }
    const std::uint8_t* row = bitmap.ScanLine(y);
    if (indexed) {
      used += EncodeLine<1>(row, width, chunk.data() + used);
    } else {
      for (int c = 2; c >= 0; --c) used += EncodeLine<3>(row + c, width, chunk.data() + used);  // red, green, blue
    }
  }
  WriteAll(stream, chunk.data(), used);

  if (indexed) {
    std::uint8_t palette[1 + 768];
    palette[0] = 12;
    for (int i = 0; i < 256; ++i) {
      const TPaletteEntry& entry = (*bitmap.Palette)[i];
      palette[1 + 3 * i] = entry.Red, palette[2 + 3 * i] = entry.Green, palette[3 + 3 * i] = entry.Blue;
    }
    WriteAll(stream, palette, sizeof palette);
  }
}
