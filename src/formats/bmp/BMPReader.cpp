// The BMP reader: the header kinds, the palette, and the decoders for plain
// rows, bit fields, RLE8 and RLE4, over the reader kit's read window. Every
// size is checked before it is used; every loop is bounded by the image or
// by the bytes the file holds.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "BMPLoader.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "ReaderKit.h"

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic("Bitmap image is not valid"); }

enum Compression : std::uint32_t { None = 0, RLE8 = 1, RLE4 = 2, BitFields = 3 };

struct THeader {
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, always positive
  bool topDown = false;
  int planes = 0;
  int bits = 0;
  std::uint32_t compression = None;
  std::int64_t dataOffset = 0;
  std::int64_t stride = 0;  // bytes per file row
  bool deviceDependent = false;
  std::uint32_t colorsUsed = 0;
  std::int64_t paletteOffset = 0;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue; all 0 = the default layout
};

// The Windows 2.x device-dependent layout: a zero word instead of "BM".
void ReadDeviceDependentHeader(TReadWindow& file, THeader& h) {
  if (!file.Ensure(10)) Invalid();
  const std::uint8_t* p = file.Peek();
  h.deviceDependent = true;
  h.width = GetLE16(p + 2);
  h.height = GetLE16(p + 4);
  h.stride = GetLE16(p + 6);
  h.planes = p[8];
  h.bits = p[9];
  h.dataOffset = 10;
}

void ReadWindowsHeader(TReadWindow& file, THeader& h) {
  if (!file.Ensure(18)) Invalid();
  const std::uint32_t size = GetLE32(file.Peek() + 14);
  h.dataOffset = GetLE32(file.Peek() + 10);
  h.paletteOffset = 14 + static_cast<std::int64_t>(size);
  if (size == 12) {  // OS/2 1.x
    if (!file.Ensure(26)) Invalid();
    const std::uint8_t* p = file.Peek();
    h.width = GetLE16(p + 18);
    h.height = GetLE16(p + 20);
    h.planes = static_cast<int>(GetLE16(p + 22));
    h.bits = static_cast<int>(GetLE16(p + 24));
    return;
  }
  // OS/2 2.x headers may stop after any field from 16 bytes on; the Windows
  // headers are 40 bytes and its extensions 52, 56, 108 and 124.
  const bool windows = size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
  if (!windows && (size < 16 || size > 64)) Invalid();
  if (!file.Ensure(14 + std::min<std::size_t>(size, 40))) Invalid();
  const std::uint8_t* p = file.Peek();
  const auto height = static_cast<std::int32_t>(GetLE32(p + 22));
  h.width = static_cast<std::int32_t>(GetLE32(p + 18));
  h.topDown = height < 0;
  h.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
  h.planes = static_cast<int>(GetLE16(p + 26));
  h.bits = static_cast<int>(GetLE16(p + 28));
  if (size >= 20) h.compression = GetLE32(p + 30);
  if (size >= 36) h.colorsUsed = GetLE32(p + 46);
  // Bit-field masks: inside the V2-V5 headers, or the three values after
  // the 40-byte header; both sit at offset 54. OS/2 headers have none.
  if (windows && h.compression == BitFields && (h.bits == 16 || h.bits == 32) &&
      (size > 40 || h.dataOffset >= 66)) {
    if (!file.Ensure(66)) Invalid();
    for (int i = 0; i < 3; ++i) h.masks[i] = GetLE32(file.Peek() + 54 + 4 * i);
    if (size == 40) h.paletteOffset += 12;
  }
}

void Validate(THeader& h) {
  if (h.planes != 1) Invalid();
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
    Invalid();
  if (h.width < 1 || h.height < 1) Invalid();
  const bool fits = h.compression == None || h.compression == BitFields ||
                    (h.compression == RLE8 && h.bits == 8) || (h.compression == RLE4 && h.bits == 4);
  if (!fits || (h.deviceDependent && h.compression != None)) Invalid();
  if (!h.deviceDependent) h.stride = (h.width * h.bits + 31) / 32 * 4;
  CheckImageSize(h.width, h.height, h.bits <= 8 ? 1 : 3);
}

// The built-in colours of device-dependent files, as (red, green, blue).
constexpr std::uint8_t DeviceColors[16][3] = {
    {0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},   {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

void ReadPalette(TReadWindow& file, const THeader& h, TPalette& palette) {
  palette.fill(TPaletteEntry{});
  if (h.deviceDependent) {
    if (h.bits == 1) {
      palette[1] = {255, 255, 255};
    } else {
      for (int i = 0; i < 16; ++i)
        palette[i] = {DeviceColors[i][2], DeviceColors[i][1], DeviceColors[i][0]};
    }
    return;
  }
  const std::uint32_t count = std::min<std::uint32_t>(h.colorsUsed ? h.colorsUsed : 1u << h.bits, 256);
  // Entries are 4 bytes unless the pixel data starts too early for that
  // (OS/2 1.x files have 3-byte entries).
  const std::size_t entry = h.dataOffset < h.paletteOffset + 4 * static_cast<std::int64_t>(count) ? 3 : 4;
  file.SeekTo(h.paletteOffset);
  if (!file.Ensure(entry * count)) Invalid();
  const std::uint8_t* p = file.Peek();
  for (std::uint32_t i = 0; i < count; ++i, p += entry) palette[i] = {p[0], p[1], p[2]};
}

// One colour component of a bit-field pixel: the mask's span from its
// lowest to its highest set bit, scaled to 8 bits.
struct TField {
  explicit TField(std::uint32_t mask) : mask(mask) {
    if (mask == 0) return;
    while (!((mask >> shift) & 1)) ++shift;
    bits = 32 - std::countl_zero(mask >> shift);
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    const std::uint32_t top = (1u << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
  }
  std::uint32_t mask;
  int shift = 0;
  int bits = 0;
};

void DecodeRow(const THeader& h, const std::uint8_t* in, std::uint8_t* out,
               const std::array<TField, 3>& fields) {
  const auto w = static_cast<std::size_t>(h.width);
  switch (h.bits) {
    case 1:
      for (std::size_t x = 0; x < w; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
      return;
    case 4:
      for (std::size_t x = 0; x < w; ++x) out[x] = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
      return;
    case 8: std::memcpy(out, in, w); return;
    case 24: std::memcpy(out, in, 3 * w); return;
    default: break;
  }
  const std::size_t step = h.bits / 8;
  for (std::size_t x = 0; x < w; ++x, in += step, out += 3) {
    const std::uint32_t pixel = step == 2 ? GetLE16(in) : GetLE32(in);
    out[0] = fields[2](pixel), out[1] = fields[1](pixel), out[2] = fields[0](pixel);
  }
}

// Checked before the bitmap is allocated: the file must hold every row (the
// last one may lack its padding), and a tiny run-length file must not make a
// huge image (beyond 64 Mi pixels the data has to hold at least one byte per
// 1024 pixels).
void CheckDataSize(TReadWindow& file, const THeader& h) {
  if (h.compression == RLE8 || h.compression == RLE4) {
    const std::int64_t pixels = h.width * h.height;
    if (pixels > (std::int64_t{1} << 26) && BeyondCompressionRatio(pixels, file.Remaining(), 1024)) Invalid();
    return;
  }
  const std::int64_t rowData = std::min(h.stride, (h.width * h.bits + 7) / 8);
  if (BeyondCompressionRatio((h.height - 1) * h.stride + rowData, file.Remaining(), 1)) Invalid();
}

void ReadRows(TReadWindow& file, const THeader& h, TLinearBitmap& bitmap) {
  const std::int64_t needed = (h.width * h.bits + 7) / 8;
  const std::int64_t rowData = std::min(h.stride, needed);  // device-dependent rows may be short

  std::uint32_t masks[3] = {h.masks[0], h.masks[1], h.masks[2]};
  if (!masks[0] && !masks[1] && !masks[2]) {  // no masks: 5-5-5, or blue, green, red
    masks[0] = h.bits == 16 ? 0x7C00 : 0xFF0000;
    masks[1] = h.bits == 16 ? 0x03E0 : 0xFF00;
    masks[2] = h.bits == 16 ? 0x001F : 0xFF;
  }
  const std::array<TField, 3> fields = {TField(masks[0]), TField(masks[1]), TField(masks[2])};
  auto target = [&](std::int64_t y) {
    return bitmap.ScanLine(static_cast<int>(h.topDown ? y : h.height - 1 - y));
  };
  if (rowData < needed) {
    // Short device-dependent rows: one at a time through a row buffer whose
    // unread tail stays zero.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(needed), 0);
    for (std::int64_t y = 0; y < h.height; ++y) {
      file.Read(row.data(), static_cast<std::size_t>(rowData));
      DecodeRow(h, row.data(), target(y), fields);
      if (y + 1 < h.height) file.Pass(static_cast<std::size_t>(h.stride - rowData));
    }
    return;
  }
  const std::int64_t rowsPerChunk = std::max<std::int64_t>(1, (1 << 20) / h.stride);
  if ((h.bits == 8 || h.bits == 24) && h.stride == needed) {
    // Unpadded rows in the bitmap's own layout are read straight into place,
    // up to 1024 rows in one scattered read.
    std::vector<Platform::TIOPiece> rows;
    for (std::int64_t y = 0; y < h.height; ++y) {
      rows.push_back({target(y), static_cast<std::size_t>(needed)});
      if (rows.size() == Platform::MaxIOPieces || y + 1 == h.height) {
        file.ReadScattered(rows);
        rows.clear();
      }
    }
    return;
  }
  if (h.bits == 8 || h.bits == 24) {
    // Padded rows in the bitmap's own layout are read straight into place,
    // one read each (cheaper than a copy through a buffer).
    for (std::int64_t y = 0; y < h.height; ++y) {
      file.Read(target(y), static_cast<std::size_t>(needed));
      if (y + 1 < h.height) file.Pass(static_cast<std::size_t>(h.stride - needed));
    }
    return;
  }
  // Other rows are read in pieces of about 1 MiB of whole rows and decoded
  // into place; the last row of the file may lack its padding.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(rowsPerChunk * h.stride));
  for (std::int64_t first = 0; first < h.height; first += rowsPerChunk) {
    const std::int64_t rows = std::min(rowsPerChunk, h.height - first);
    const bool last = first + rows == h.height;
    file.Read(chunk.data(), static_cast<std::size_t>((rows - 1) * h.stride + (last ? rowData : h.stride)));
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::uint8_t* in = chunk.data() + i * h.stride;
      DecodeRow(h, in, target(first + i), fields);
    }
  }
}

void ReadRunLength(TReadWindow& file, const THeader& h, TLinearBitmap& bitmap) {
  bitmap.FillBytes(0);
  const bool nibbles = h.compression == RLE4;
  std::int64_t x = 0, y = 0;
  auto put = [&](std::int64_t at, std::uint8_t value) {
    if (at < h.width) bitmap.ScanLine(static_cast<int>(h.topDown ? y : h.height - 1 - y))[at] = value;
  };
  std::uint8_t literal[256];
  while (y < h.height) {
    const std::uint8_t count = file.ReadByte();
    const std::uint8_t code = file.ReadByte();
    if (count > 0) {
      const std::int64_t end = std::min<std::int64_t>(x + count, h.width);
      for (std::int64_t i = x; i < end; ++i)
        put(i, nibbles ? ((i - x) & 1 ? code & 15 : code >> 4) : code);
      x += count;
    } else if (code == 0) {
      x = 0, ++y;
    } else if (code == 1) {
      break;
    } else if (code == 2) {
      x += file.ReadByte();
      y += file.ReadByte();
    } else {
      const std::size_t bytes = nibbles ? (code + 1u) / 2 : code;
      file.Read(literal, bytes);
      for (std::int64_t i = 0; i < code && x + i < h.width; ++i)
        put(x + i, nibbles ? (i & 1 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i]);
      if (bytes & 1) file.ReadByte();
      x += code;
    }
  }
}

}  // namespace

void ReadBMP(TBaseStream& stream, TLinearBitmap& bitmap) {
  try {
    TReadWindow file(stream, Invalid);
    if (!file.Ensure(2)) Invalid();
    THeader h;
    const std::uint32_t signature = GetLE16(file.Peek());
    if (signature == 0x4D42) ReadWindowsHeader(file, h);
    else if (signature == 0) ReadDeviceDependentHeader(file, h);
    else Invalid();
    Validate(h);

    TPalette palette;
    if (h.bits <= 8) ReadPalette(file, h, palette);
    file.SeekTo(h.dataOffset);
    CheckDataSize(file, h);
    bitmap.Allocate(static_cast<int>(h.width), static_cast<int>(h.height),
                    h.bits <= 8 ? TPixelFormat::Palette8 : TPixelFormat::BGR24);
    if (h.bits <= 8) *bitmap.Palette = palette;
    if (h.compression == RLE8 || h.compression == RLE4) ReadRunLength(file, h, bitmap);
    else ReadRows(file, h, bitmap);
  } catch (const EInOutError&) {
    bitmap.Release();
    Invalid();  // a stream that cannot deliver the data reads as a bad file
  } catch (...) {
    bitmap.Release();
    throw;
  }
}
