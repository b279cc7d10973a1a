// A small BGR24 test image from RGB triples, row by row.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "LinarBitmap.h"

inline TLinearBitmap Pixels(std::initializer_list<std::array<int, 3>> rgb, int width) {
  const int n = static_cast<int>(rgb.size());
  TLinearBitmap b(width, n / width, TPixelFormat::BGR24);
  int i = 0;
  for (const auto& c : rgb) {
    std::uint8_t* p = b.ScanLine(i / width) + 3 * (i % width);
    p[0] = static_cast<std::uint8_t>(c[2]);
    p[1] = static_cast<std::uint8_t>(c[1]);
    p[2] = static_cast<std::uint8_t>(c[0]);
    ++i;
  }
  return b;
}
