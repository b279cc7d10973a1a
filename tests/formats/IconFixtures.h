// Icon and cursor files made in the tests, independently of the icon
// writer: bitmap images (header, palette, bottom-up colour rows, mask) and
// the file around them (header, directory), plus memory-stream helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LinarBitmap.h"
#include "MemStream.h"

namespace iconfix {

using TBytes = std::vector<std::uint8_t>;

inline void Put16(TBytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(TBytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF), Put16(b, at + 2, v >> 16);
}

// A bitmap image of an icon: colours are indices (up to 8 bits) or (blue,
// green, red[, alpha]) per pixel, top row first; mask 1 = transparent.
struct TDib {
  int Width = 0;
  int Height = 0;
  int Bits = 4;
  std::vector<TPaletteEntry> Palette;  // the entries stored
  std::uint32_t ColoursUsed = 0;       // biClrUsed
  TBytes Colors;
  TBytes Mask;
};

inline TBytes DibBytes(const TDib& d) {
  const std::size_t stride = (static_cast<std::size_t>(d.Width) * d.Bits + 31) / 32 * 4;
  const std::size_t maskStride = (static_cast<std::size_t>(d.Width) + 31) / 32 * 4;
  TBytes b(40 + 4 * d.Palette.size() + (stride + maskStride) * d.Height, 0);
  Put32(b, 0, 40);
  Put32(b, 4, static_cast<std::uint32_t>(d.Width));
  Put32(b, 8, static_cast<std::uint32_t>(2 * d.Height));
  Put16(b, 12, 1);
  Put16(b, 14, static_cast<std::uint32_t>(d.Bits));
  Put32(b, 32, d.ColoursUsed);
  std::size_t at = 40;
  for (const TPaletteEntry& e : d.Palette) {
    b[at] = e.Blue, b[at + 1] = e.Green, b[at + 2] = e.Red;
    at += 4;
  }
  const std::size_t bytes = d.Bits <= 8 ? 1 : static_cast<std::size_t>(d.Bits / 8);
  for (int y = 0; y < d.Height; ++y) {
    std::uint8_t* row = b.data() + at + static_cast<std::size_t>(d.Height - 1 - y) * stride;
    for (int x = 0; x < d.Width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * d.Width + x;
      if (d.Bits == 1) row[x / 8] |= static_cast<std::uint8_t>((d.Colors[i] & 1) << (7 - x % 8));
      else if (d.Bits == 4) row[x / 2] |= static_cast<std::uint8_t>((d.Colors[i] & 15) << (x % 2 ? 0 : 4));
      else
        for (std::size_t k = 0; k < bytes; ++k) row[x * bytes + k] = d.Colors[i * bytes + k];
    }
  }
  at += stride * d.Height;
  for (int y = 0; y < d.Height; ++y) {
    std::uint8_t* row = b.data() + at + static_cast<std::size_t>(d.Height - 1 - y) * maskStride;
    for (int x = 0; x < d.Width; ++x)
      if (!d.Mask.empty() && d.Mask[static_cast<std::size_t>(y) * d.Width + x]) row[x / 8] |= 0x80 >> (x % 8);
  }
  return b;
}

struct TEntry {
  int Width = 0;   // directory bytes (256 is written as 0)
  int Height = 0;
  int HotX = 0;
  int HotY = 0;
  TBytes Image;    // bitmap or PNG bytes
};

// Header, directory and the images one after the other.
inline TBytes IconFile(int type, const std::vector<TEntry>& entries) {
  TBytes b(6 + 16 * entries.size(), 0);
  Put16(b, 2, static_cast<std::uint32_t>(type));
  Put16(b, 4, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 6 + 16 * i;
    b[at] = static_cast<std::uint8_t>(entries[i].Width);
    b[at + 1] = static_cast<std::uint8_t>(entries[i].Height);
    Put16(b, at + 4, static_cast<std::uint32_t>(entries[i].HotX));
    Put16(b, at + 6, static_cast<std::uint32_t>(entries[i].HotY));
    Put32(b, at + 8, static_cast<std::uint32_t>(entries[i].Image.size()));
    Put32(b, at + 12, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), entries[i].Image.begin(), entries[i].Image.end());
  }
  return b;
}

inline TEntry EntryOf(const TDib& d, int hotX = 0, int hotY = 0) {
  return {d.Width, d.Height, hotX, hotY, DibBytes(d)};
}

inline TBytes StreamBytes(TMemStream& stream) {
  TBytes bytes(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  if (!bytes.empty()) stream.Read(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

inline void Fill(TMemStream& stream, const TBytes& bytes) {
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int>(bytes.size()));
  stream.Seek(0);
}

}  // namespace iconfix
