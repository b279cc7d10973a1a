// Constant tables of the deflate format (RFC 1951) shared by the compressor,
// the decompressor and the decode-table builder.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace DeflateTables {

// Length symbols 257..285 (index symbol - 257): base length and extra bits.
inline constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                 15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29: base distance and extra bits.
inline constexpr std::uint16_t DistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::uint8_t DistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Length 3..258 -> length symbol - 257.
inline constexpr std::array<std::uint8_t, 259> LengthSymbol = [] {
  std::array<std::uint8_t, 259> t{};
  for (int s = 0; s < 29; ++s) {
    int top = s == 28 ? 258 : (s == 27 ? 257 : LengthBase[s + 1] - 1);
    for (int len = LengthBase[s]; len <= top; ++len) {
      t[len] = static_cast<std::uint8_t>(s);
    }
  }
  t[258] = 28;
  return t;
}();

// Distance - 1 (0..32767) -> distance symbol.
constexpr int DistanceSymbol(std::uint32_t d1) {
  if (d1 < 4) {
    return static_cast<int>(d1);
  }
  const int n = 31 - std::countl_zero(d1);
  return 2 * n + static_cast<int>((d1 >> (n - 1)) & 1);
}

}  // namespace DeflateTables
