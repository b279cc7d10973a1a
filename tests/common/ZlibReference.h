// zlib as the reference codec of the deflate tests and benchmarks (never a
// dependency of Pixmill itself).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

// A raw deflate stream of data made by zlib at the given level and strategy.
inline std::vector<std::uint8_t> ZlibRawDeflate(const std::vector<std::uint8_t>& data, int level,
                                                int strategy = Z_DEFAULT_STRATEGY) {
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(data.size())) + 64);
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}
