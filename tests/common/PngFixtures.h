// PNG files made in code for tests, independent of the system's codec: rows
// packed and filtered by reference code, Adam7 passes, stored deflate
// blocks, bitwise CRC-32 and Adler-32; and a chunk lister for written files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace png_fixture {

// Bitwise CRC-32 with the reflected polynomial, starting at index from; AddChunk passes the type
// followed by the data, which is what the chunk CRC covers.
inline std::uint32_t Crc32(const std::vector<std::uint8_t>& data, std::size_t from = 0) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = from; i < data.size(); ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// a sums the bytes and b sums the running values of a, both modulo 65521; empty data gives 1.
inline std::uint32_t Adler32(const std::vector<std::uint8_t>& data) {
  std::uint32_t a = 1, b = 0;
  for (auto x : data) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Big-endian, most significant byte first, as PNG stores integers.
inline void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length field counts only the data; the CRC covers the type and the data.
inline void AddChunk(std::vector<std::uint8_t>& file, const std::string& type, const std::vector<std::uint8_t>& data) {
  PutBE32(file, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  file.insert(file.end(), body.begin(), body.end());
  PutBE32(file, Crc32(body));
}

// Samples per pixel for colour types 0 to 6; the undefined types 1 and 5 give 0.
inline int ChannelsOf(int colorType) {
  static constexpr int c[7] = {1, 0, 3, 1, 2, 0, 4};
  return c[colorType];
}

// Returns whichever of a, b or c is closest to a + b - c, with ties going to a, then b.
inline int PaethRef(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

}  // namespace png_fixture

// What a test PNG holds. Samples are width x height x channels values, each
// below 2^depth, in PNG channel order (R, G, B, A / gray, alpha / index).
struct TPngShape {
  std::uint32_t Width = 1, Height = 1;
  int Depth = 8, ColorType = 0, Interlace = 0, FilterMethod = 0;
  std::vector<std::uint16_t> Samples;
  std::vector<std::array<std::uint8_t, 3>> Palette;  // PLTE entries (R, G, B)
  std::optional<std::vector<std::uint8_t>> Transparency;  // tRNS data
  std::optional<std::uint32_t> Gamma;
  int Filter = 0;             // every row's filter, or -1: row r uses r % 5
  std::size_t IdatPiece = 0;  // split the zlib data into IDAT chunks of this size
  bool Mng = false;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ExtraChunks;  // before IDAT
  bool WithEnd = true;
};

// The filtered rows of the image (filter byte and row per row, pass by pass).
inline std::vector<std::uint8_t> PngRawRows(const TPngShape& s) {
  using namespace png_fixture;
  const int channels = ChannelsOf(s.ColorType);
  const int bits = s.Depth * channels;
  // Whole bytes per pixel, but at least 1 for depths below 8: 16-bit RGBA gives 64 / 8 = 8.
  const int bpp = std::max(1, bits / 8);
  struct P {
    int x0, y0, dx, dy;
  };
  std::vector<P> passes = {{0, 0, 1, 1}};
  // The Adam7 passes, each given as start x, start y, step x and step y.
  if (s.Interlace == 1)
    passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::vector<std::uint8_t> out;
  int rowIndex = 0;
  for (const P& p : passes) {
    // A pass with no pixels in a small image is skipped entirely, without even a filter byte.
    if (static_cast<int>(s.Width) <= p.x0 || static_cast<int>(s.Height) <= p.y0) continue;
    // Pixels in the pass by ceiling division: width 5 in the second pass (x0 4, dx 8) gives 1.
    const int pw = (static_cast<int>(s.Width) - p.x0 + p.dx - 1) / p.dx;
    const int ph = (static_cast<int>(s.Height) - p.y0 + p.dy - 1) / p.dy;
    // Row bytes are rounded up: 3 pixels of 2 bits give 1 byte.
    const std::size_t n = (static_cast<std::size_t>(pw) * bits + 7) / 8;
    // prev restarts at zero for each pass, so the first row of every pass predicts from an
    // all-zero row.
    std::vector<std::uint8_t> prev(n, 0);
    for (int r = 0; r < ph; ++r, ++rowIndex) {
      const int y = p.y0 + r * p.dy;
      std::vector<std::uint8_t> raw(n, 0);
      for (int i = 0; i < pw; ++i) {
        const int x = p.x0 + i * p.dx;
        for (int c = 0; c < channels; ++c) {
          // Samples are indexed in full-image coordinates, whichever pass is running.
          const std::uint16_t v = s.Samples[(static_cast<std::size_t>(y) * s.Width + x) * channels + c];
          const std::size_t k = static_cast<std::size_t>(i) * channels + c;
          if (s.Depth < 8) {
            // Most significant bit first, also for depths PNG does not allow.
            for (int b = 0; b < s.Depth; ++b) {
              const std::size_t bit = k * s.Depth + b;
              if ((v >> (s.Depth - 1 - b)) & 1) raw[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            }
          } else if (s.Depth == 8) {
            raw[k] = static_cast<std::uint8_t>(v);
          } else {
            raw[2 * k] = static_cast<std::uint8_t>(v >> 8);
            raw[2 * k + 1] = static_cast<std::uint8_t>(v);
          }
        }
      }
      // rowIndex runs across all passes, so with Filter -1 the filter types cycle 0 to 4 over
      // every row written.
      const int f = s.Filter < 0 ? rowIndex % 5 : s.Filter;
      out.push_back(static_cast<std::uint8_t>(f));
      for (std::size_t i = 0; i < n; ++i) {
        // a, b and c are the bytes bpp to the left, above, and above-left, taken as 0 outside the
        // row or on the first row of a pass.
        const int a = i >= static_cast<std::size_t>(bpp) ? raw[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
        int pred = 0;
        if (f == 1) pred = a;
        if (f == 2) pred = b;
        // The average is computed in int, so a + b does not wrap before halving.
        if (f == 3) pred = (a + b) / 2;
        if (f == 4) pred = PaethRef(a, b, c);
        // The cast wraps the difference modulo 256.
        out.push_back(static_cast<std::uint8_t>(raw[i] - pred));
      }
      prev = raw;
    }
  }
  return out;
}

// zlib data of the bytes in stored blocks.
inline std::vector<std::uint8_t> PngStoredZlib(const std::vector<std::uint8_t>& data) {
  // These two header bytes pass the zlib check, since 0x7801 = 30721 = 31 × 991.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::size_t pos = 0;
  // The loop is a do-while, so empty data still yields one final stored block of length 0.
  do {
    // Stored blocks hold at most 65535 bytes: 70000 bytes become blocks of 65535 and 4465.
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    // Each block header byte carries only the final bit, with type 0. LEN and NLEN then follow
    // byte-aligned.
    z.push_back(pos + n == data.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < data.size());
  png_fixture::PutBE32(z, png_fixture::Adler32(data));
  return z;
}

// A whole file; zlib data may be given (otherwise stored blocks of the rows).
inline std::vector<std::uint8_t> BuildPng(const TPngShape& s, std::optional<std::vector<std::uint8_t>> zlib = {}) {
  using namespace png_fixture;
  // The two signatures differ only in the first four bytes; Mng selects the MNG one.
  std::vector<std::uint8_t> file = s.Mng ? std::vector<std::uint8_t>{138, 77, 78, 71, 13, 10, 26, 10}
                                         : std::vector<std::uint8_t>{137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<std::uint8_t> ihdr;
  PutBE32(ihdr, s.Width);
  PutBE32(ihdr, s.Height);
  ihdr.push_back(static_cast<std::uint8_t>(s.Depth));
  ihdr.push_back(static_cast<std::uint8_t>(s.ColorType));
  // The compression method is always written as 0, while the filter method and interlace are taken
  // from the shape unchecked.
  ihdr.push_back(0);
  ihdr.push_back(static_cast<std::uint8_t>(s.FilterMethod));
  ihdr.push_back(static_cast<std::uint8_t>(s.Interlace));
  AddChunk(file, "IHDR", ihdr);
  // Chunks always go IHDR, gAMA, PLTE, tRNS, extra chunks, IDAT, IEND, whatever the colour type
  // requires.
  if (s.Gamma) {
    std::vector<std::uint8_t> g;
    PutBE32(g, *s.Gamma);
    AddChunk(file, "gAMA", g);
  }
  if (!s.Palette.empty()) {
    std::vector<std::uint8_t> p;
    for (const auto& e : s.Palette) p.insert(p.end(), e.begin(), e.end());
    AddChunk(file, "PLTE", p);
  }
  if (s.Transparency) AddChunk(file, "tRNS", *s.Transparency);
  for (const auto& [type, data] : s.ExtraChunks) AddChunk(file, type, data);
  // Given zlib data is used as is, so tests can supply any compressor's output or a broken stream.
  const std::vector<std::uint8_t> z = zlib ? *zlib : PngStoredZlib(PngRawRows(s));
  // An IdatPiece of 0 means one IDAT with all the data; empty zlib data writes no IDAT at all.
  const std::size_t piece = s.IdatPiece ? s.IdatPiece : z.size();
  for (std::size_t pos = 0; pos < z.size(); pos += piece) {
    const std::size_t n = std::min(piece, z.size() - pos);
    AddChunk(file, "IDAT", std::vector<std::uint8_t>(z.begin() + static_cast<std::ptrdiff_t>(pos),
                                                     z.begin() + static_cast<std::ptrdiff_t>(pos + n)));
  }
  if (s.WithEnd) AddChunk(file, "IEND", {});
  return file;
}

// Type is the four chunk-type bytes, and Data excludes the length and the CRC.
struct TPngChunk {
  std::string Type;
  std::vector<std::uint8_t> Data;
};

// The chunks of a file (after the 8-byte signature); throws on bad CRCs or a
// truncated chunk.
inline std::vector<TPngChunk> ListPngChunks(const std::vector<std::uint8_t>& file) {
  std::vector<TPngChunk> chunks;
  std::size_t pos = 8;
  // Twelve bytes are the smallest chunk: length, type and CRC. A shorter leftover ends the loop
  // and is reported as trailing bytes.
  while (pos + 12 <= file.size()) {
    const std::uint32_t n = (file[pos] << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3];
    if (pos + 12 + n > file.size()) throw std::runtime_error("chunk past the end");
    std::vector<std::uint8_t> body(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                   file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + n));
    const std::size_t c = pos + 8 + n;
    const std::uint32_t crc = (file[c] << 24) | (file[c + 1] << 16) | (file[c + 2] << 8) | file[c + 3];
    // The CRC covers the type and data, as AddChunk writes it.
    if (crc != png_fixture::Crc32(body)) throw std::runtime_error("bad chunk CRC");
    chunks.push_back({std::string(body.begin(), body.begin() + 4), std::vector<std::uint8_t>(body.begin() + 4, body.end())});
    pos += 12 + n;
  }
  if (pos != file.size()) throw std::runtime_error("trailing bytes");
  return chunks;
}
