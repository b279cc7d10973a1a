// Small BMP files made in code for the reader and writer tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "LinarBitmap.h"
#include "MemStream.h"

struct TBmpShape {
  std::uint32_t headerSize = 40;  // 12, 16..64, 108, 124
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bits = 8;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::vector<TPaletteEntry> palette;
  int paletteEntrySize = 4;
  // Bit-field masks (red, green, blue): inside a header of 52 bytes or more,
  // after a 40-byte header.
  std::vector<std::uint32_t> masks;
  std::vector<std::uint8_t> data;  // pixel data exactly as in the file
  std::int64_t dataOffset = -1;    // -1: right after the palette
};

inline void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  Put16(out, at, v & 0xFFFF);
  Put16(out, at + 2, v >> 16);
}

inline std::vector<std::uint8_t> BuildBmp(const TBmpShape& s) {
  std::vector<std::uint8_t> out(14 + s.headerSize, 0);
  out[0] = 'B', out[1] = 'M';
  Put32(out, 14, s.headerSize);
  if (s.headerSize == 12) {
    Put16(out, 18, static_cast<std::uint32_t>(s.width));
    Put16(out, 20, static_cast<std::uint32_t>(s.height));
    Put16(out, 22, s.planes);
    Put16(out, 24, s.bits);
  } else {
    std::vector<std::uint8_t> full(14 + std::max<std::uint32_t>(s.headerSize, 64), 0);
    Put32(full, 18, static_cast<std::uint32_t>(s.width));
    Put32(full, 22, static_cast<std::uint32_t>(s.height));
    Put16(full, 26, s.planes);
    Put16(full, 28, s.bits);
    Put32(full, 30, s.compression);
    Put32(full, 46, s.colorsUsed);
    if (s.headerSize > 40)
      for (std::size_t i = 0; i < s.masks.size(); ++i) Put32(full, 54 + 4 * i, s.masks[i]);
    std::copy(full.begin() + 18, full.begin() + 14 + s.headerSize, out.begin() + 18);
  }
  if (s.headerSize == 40)
    for (std::uint32_t mask : s.masks)
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
  for (const TPaletteEntry& e : s.palette) {
    out.insert(out.end(), {e.Blue, e.Green, e.Red});
    if (s.paletteEntrySize == 4) out.push_back(0);
  }
  const std::size_t offset = s.dataOffset < 0 ? out.size() : static_cast<std::size_t>(s.dataOffset);
  Put32(out, 10, static_cast<std::uint32_t>(offset));
  if (out.size() < offset) out.resize(offset, 0);
  out.insert(out.end(), s.data.begin(), s.data.end());
  Put32(out, 2, static_cast<std::uint32_t>(out.size()));
  return out;
}

// Rows packed as a BMP stores them (MSB first below 8 bits, little-endian
// above), each padded to a multiple of 4 bytes; value(x, row) gives the
// pixel of file row `row` (0 = first stored row).
inline std::vector<std::uint8_t> PackRows(int width, int rows, int bits,
                                          const std::function<std::uint32_t(int, int)>& value) {
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  std::vector<std::uint8_t> data(stride * rows, 0);
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* row = data.data() + stride * r;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = bits < 32 ? value(x, r) & ((1u << bits) - 1) : value(x, r);
      if (bits < 8) {
        const int bit = x * bits;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
      } else {
        for (int i = 0; i < bits / 8; ++i) row[x * bits / 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
      }
    }
  }
  return data;
}

// A memory stream holding the bytes, positioned at the start.
inline void Fill(TMemStream& stream, const std::vector<std::uint8_t>& bytes) {
  stream.Write(bytes.data(), static_cast<int>(bytes.size()));
  stream.Seek(0);
}
