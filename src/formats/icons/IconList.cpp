// The icon file code: the directory of an icon or cursor file, the decoding
// of its bitmap and PNG images, and the writer of one-image files.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ByteViewStream.h"
#include "Exceptions.h"
#include "ICOLoader.h"
#include "PNGLoader.h"
#include "ReaderKit.h"

namespace {

// The header holds three 16-bit fields (a zero word, the type and the entry count), each directory
// entry is 16 bytes (width and height bytes, a palette count byte, hot spot, size, offset), and 40
// is the only bitmap header size accepted.
constexpr std::size_t HeaderSize = 6;
constexpr std::size_t EntrySize = 16;
constexpr std::size_t InfoSize = 40;
constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

[[noreturn]] void BadData() { throw ELinearBitmap("Error in bitmap data"); }

// Bytes of a row of width pixels at bits per pixel, padded to 4 bytes.
std::uint64_t StrideOf(int width, int bits) {
  // Computed in 64 bits so a huge width times bits cannot overflow; for example width 33 at 24
  // bits needs 99 bytes, (792 + 31) / 32 * 4 gives 100.
  return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
}

// Bytes a bitmap image takes from its header on: header, palette, colour
// rows and mask rows.
std::uint64_t BitmapImageBytes(int width, int height, int bits, int paletteCount) {
  // Example: 16x16 at 4 bits with 16 palette entries gives 40 + 64 + (8 + 4) * 16 = 296 bytes.
  return InfoSize + 4ull * static_cast<std::uint64_t>(paletteCount) +
         (StrideOf(width, bits) + StrideOf(width, 1)) * static_cast<std::uint64_t>(height);
}

bool IsPng(std::span<const std::uint8_t> file, std::uint64_t offset) {
  // The length check comes first, so memcmp never reads past the end of the file.
  return offset + sizeof PngSignature <= file.size() &&
         std::memcmp(file.data() + offset, PngSignature, sizeof PngSignature) == 0;
}

// The entry of a PNG image: its size and whether it carries alpha, from the
// IHDR chunk that must follow the signature.
bool ParsePngEntry(std::span<const std::uint8_t> file, std::uint32_t offset, std::uint32_t size,
                   TIconEntry& entry) {
  // Parse has already checked offset < file.size(), so this cannot underflow; a directory size of
  // 0 takes the rest of the file.
  const std::uint64_t available = file.size() - offset;
  const std::uint64_t length = size == 0 ? available : std::min<std::uint64_t>(size, available);
  // 33 bytes: the 8-byte signature plus the IHDR length, type, 13 data bytes and CRC.
  if (length < 33) BadData();  // signature, IHDR with its CRC
  const std::uint8_t* ihdr = file.data() + offset + 8;
  // PNG fields are big-endian; a malformed IHDR throws and so ends the parse, while bad dimensions
  // below only drop the entry.
  if (GetBE32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) BadData();
  const std::uint32_t width = GetBE32(ihdr + 8), height = GetBE32(ihdr + 12);
  // Dimensions above the int range are dropped so the int casts below stay positive.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  const int colourType = ihdr[17];
  entry.Png = true;
  entry.Width = static_cast<int>(width);
  entry.Height = static_cast<int>(height);
  // Colour types 4 and 6 carry alpha; a palette image with transparency is listed as 24 bits here,
  // though DecodePng still makes it 32 bits.
  entry.Bits = colourType == 4 || colourType == 6 ? 32 : 24;
  // The size is clamped to the bytes present, so Decode's subspan stays inside the file.
  entry.Size = static_cast<std::uint32_t>(length);
  return true;
}

// The entry of a bitmap image; false when it is not usable.
bool ParseBitmapEntry(std::span<const std::uint8_t> file, const std::uint8_t* directory, std::uint32_t offset,
                      TIconEntry& entry) {
  // A header past the end throws rather than dropping the entry, which stops Parse.
  if (static_cast<std::uint64_t>(offset) + InfoSize > file.size()) BadData();
  const std::uint8_t* info = file.data() + offset;
  const std::uint32_t headerSize = GetLE32(info);
  const auto width = static_cast<std::int32_t>(GetLE32(info + 4));
  const auto height = static_cast<std::int32_t>(GetLE32(info + 8));
  const int bits = GetLE16(info + 14);
  const std::uint32_t compression = GetLE32(info + 16);
  const std::uint32_t coloursUsed = GetLE32(info + 32);
  // The size of the directory must be the size of the bitmap (directory
  // bytes of 0 stand for 256 pixels, which such entries never match).
  if (width != directory[0] || height / 2 != directory[1] || width <= 0 || height / 2 <= 0) return false;
  // An unsupported depth throws, so the entries after it are never looked at.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    throw ELinearBitmap("Unsupported pixel format (" + std::to_string(bits) + ")");
  // Only plain 40-byte headers without compression are decoded.
  if (headerSize != InfoSize || compression != 0) return false;
  entry.Width = width;
  entry.Height = height / 2;
  entry.Bits = bits;
  if (bits <= 8) {
    // Mend: a header that gives fewer colours than 2^bits stores only that
    // many; reading 2^bits of them would take pixel rows for palette.
    const int full = 1 << bits;
    // Example: 8 bits with 16 colours used stores 16 entries (64 bytes); 0 or 256 or more gives
    // all 256.
    entry.PaletteCount = coloursUsed > 0 && coloursUsed < static_cast<std::uint32_t>(full)
                             ? static_cast<int>(coloursUsed)
                             : full;
  }
  const std::uint64_t bytes = BitmapImageBytes(entry.Width, entry.Height, bits, entry.PaletteCount);
  // offset is widened to 64 bits by the addition, so a huge image cannot wrap around the check.
  if (offset + bytes > file.size()) BadData();
  entry.Size = static_cast<std::uint32_t>(bytes);
  return true;
}

TIconImage DecodeBitmap(std::span<const std::uint8_t> file, const TIconEntry& entry) {
  TIconImage image;
  image.Width = entry.Width;
  image.Height = entry.Height;
  image.Bits = entry.Bits;
  const std::size_t w = static_cast<std::size_t>(entry.Width), h = static_cast<std::size_t>(entry.Height);
  // Every read below relies on Parse having checked that the whole image lies inside the file.
  const std::uint8_t* p = file.data() + entry.Offset + InfoSize;
  image.Palette.resize(static_cast<std::size_t>(entry.PaletteCount));
  for (TPaletteEntry& e : image.Palette) {
    // The fourth byte of each stored palette entry is skipped.
    e = {p[0], p[1], p[2]};
    p += 4;
  }
  const std::size_t stride = StrideOf(entry.Width, entry.Bits);
  const std::size_t pixelBytes = entry.Bits <= 8 ? 1 : static_cast<std::size_t>(entry.Bits / 8);
  image.Colors.resize(w * h * pixelBytes);
  for (std::size_t y = 0; y < h; ++y) {
    // Example with h = 16: output row 0 reads stored row 15.
    const std::uint8_t* row = p + (h - 1 - y) * stride;  // bottom-up
    std::uint8_t* out = image.Colors.data() + y * w * pixelBytes;
    switch (entry.Bits) {
      case 1:
        // The highest bit is the leftmost pixel: x = 10 reads byte 1, shifted by 5.
        for (std::size_t x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case 4:
        // The high nibble holds the even pixel.
        for (std::size_t x = 0; x < w; ++x) out[x] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        break;
      // 8, 24 and 32 bits are copied unchanged: indices, or blue-green-red(-alpha) bytes.
      default: std::memcpy(out, row, w * pixelBytes); break;
    }
  }
  // The mask follows the colour rows, one bit per pixel with its own 4-byte padding, also stored
  // bottom-up.
  p += stride * h;
  const std::size_t maskStride = StrideOf(entry.Width, 1);
  image.Mask.resize(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = p + (h - 1 - y) * maskStride;
    std::uint8_t* out = image.Mask.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return image;
}

// A PNG image through a PNG format object of its own that keeps the alpha
// channel: with alpha 32 bits (mask set where alpha is 0), else 24 bits with
// an empty mask.
TIconImage DecodePng(std::span<const std::uint8_t> file, const TIconEntry& entry) {
  // A private object so that its AlphaChannel and PaletteAlpha, read below, belong to this image
  // only.
  TPNGLoader png;
  png.KeepExtras = true;
  TLinearBitmap decoded;
  TByteViewStream stream(file.subspan(entry.Offset, entry.Size));
  png.LoadFromStream(stream, "PNG", decoded);
  if (!decoded.HasData) BadData();
  const std::uint8_t* alphaRows = nullptr;
  int alphaStride = 0;
  // An alpha channel whose size differs from the image is ignored.
  if (png.AlphaChannel && png.AlphaChannel->HasData && png.AlphaChannel->Width == decoded.Width &&
      png.AlphaChannel->Height == decoded.Height) {
    alphaRows = png.AlphaChannel->ScanLine(0);
    alphaStride = png.AlphaChannel->RowBytes;
  }
  // Opaque by default, for palettes without transparency data.
  std::array<std::uint8_t, 256> paletteAlpha{};
  paletteAlpha.fill(255);
  const bool palette = decoded.PixelFormat == TPixelFormat::Palette8 && decoded.Palette;
  const bool hasPaletteAlpha = palette && png.PaletteAlpha.has_value();
  if (hasPaletteAlpha) paletteAlpha = *png.PaletteAlpha;
  TPalette colours{};
  if (palette) {
    // The palette is copied once; any other format that is not BGR24 is converted so each row is 3
    // bytes per pixel.
    colours = *decoded.Palette;
  } else if (decoded.PixelFormat != TPixelFormat::BGR24) {
    decoded.ChangePixelFormat(TPixelFormat::BGR24);
  }
  TIconImage image;
  image.Width = decoded.Width;
  image.Height = decoded.Height;
  // Either source of alpha gives a 32-bit image; otherwise 24 bits with a mask of all zeros.
  const bool alpha = alphaRows != nullptr || hasPaletteAlpha;
  image.Bits = alpha ? 32 : 24;
  const std::size_t w = static_cast<std::size_t>(image.Width), h = static_cast<std::size_t>(image.Height);
  const std::size_t bytes = alpha ? 4 : 3;
  image.Colors.resize(w * h * bytes);
  image.Mask.assign(w * h, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = decoded.ScanLine(static_cast<int>(y));
    std::uint8_t* out = image.Colors.data() + y * w * bytes;
    for (std::size_t x = 0; x < w; ++x, out += bytes) {
      std::uint8_t a = 255;
      if (palette) {
        const TPaletteEntry& e = colours[row[x]];
        out[0] = e.Blue, out[1] = e.Green, out[2] = e.Red;
        a = paletteAlpha[row[x]];
      } else {
        std::memcpy(out, row + 3 * x, 3);
      }
      // The alpha channel, when present, takes precedence over palette alpha.
      if (alphaRows) a = alphaRows[y * static_cast<std::size_t>(alphaStride) + x];
      if (alpha) {
        out[3] = a;
        // Only fully transparent pixels are masked; partial alpha lives only in the fourth byte.
        image.Mask[y * w + x] = a == 0;
      }
    }
  }
  return image;
}

}  // namespace

void TIconList::Parse(std::span<const std::uint8_t> file) {
  // Decode reads from this span, so it is set first; entries from an earlier parse are dropped.
  File_ = file;
  Entries.clear();
  // The first word must be zero.
  if (file.size() < HeaderSize || GetLE16(file, 0) != 0) throw ELinearBitmap("Unsupported file format");
  Type = GetLE16(file, 2);
  if (Type != 1 && Type != 2) throw ELinearBitmap("Unsupported file format");
  const int count = GetLE16(file, 4);
  // The try is per entry: if the second of three entries throws, the first is kept and parsing
  // ends; if the first throws, the exception propagates.
  for (int i = 0; i < count; ++i) {
    try {
      const std::size_t at = HeaderSize + EntrySize * static_cast<std::size_t>(i);
      if (at + EntrySize > file.size()) BadData();
      const std::uint8_t* directory = file.data() + at;
      TIconEntry entry;
      entry.HotSpotX = GetLE16(directory + 4);
      entry.HotSpotY = GetLE16(directory + 6);
      const std::uint32_t size = GetLE32(directory + 8);
      entry.Offset = GetLE32(directory + 12);
      // This guarantees offset < file.size(), which ParsePngEntry's subtraction and IsPng depend
      // on.
      if (entry.Offset >= file.size()) BadData();
      const bool usable = IsPng(file, entry.Offset) ? ParsePngEntry(file, entry.Offset, size, entry)
                                                    : ParseBitmapEntry(file, directory, entry.Offset, entry);
      // Unusable entries are skipped and the loop goes on.
      if (usable) Entries.push_back(entry);
    } catch (const Exception&) {
      if (Entries.empty()) throw;
      return;
    }
  }
}

TIconImage TIconList::Decode(const TIconEntry& entry) const {
  // The hot spot always comes from the directory entry, not from the image data.
  TIconImage image = entry.Png ? DecodePng(File_, entry) : DecodeBitmap(File_, entry);
  image.HotSpotX = entry.HotSpotX;
  image.HotSpotY = entry.HotSpotY;
  return image;
}

void WriteIconFile(TBaseStream& stream, int type, const TIconImage& image) {
  const int w = image.Width, h = image.Height;
  // The directory stores width and height in one byte each, hence the limit of 255.
  if (w <= 0 || h <= 0 || w > 255 || h > 255) throw Exception("Image is too large for icon");
  if (type != 1 && type != 2) throw Exception("Unsupported file format");
  const int bits = image.Bits;
  // 1 bit gives 2 entries, 4 bits 16, 8 bits 256; deeper images have no palette.
  const int paletteCount = bits <= 8 ? 1 << bits : 0;
  const std::size_t stride = StrideOf(w, bits), maskStride = StrideOf(w, 1);
  const std::size_t imageBytes = BitmapImageBytes(w, h, bits, paletteCount);
  // Zero-filled, so reserved fields, missing palette entries, padding and unset mask bits stay 0,
  // and the packing loops below can OR bits in.
  std::vector<std::uint8_t> file(HeaderSize + EntrySize + imageBytes, 0);
  std::uint8_t* p = file.data();
  PutLE16(p + 2, static_cast<std::uint32_t>(type));
  PutLE16(p + 4, 1);
  p += HeaderSize;
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(h);
  p[2] = static_cast<std::uint8_t>(paletteCount);  // 2^bits in 8 bits: 0 for 8 bits
  PutLE16(p + 4, static_cast<std::uint32_t>(image.HotSpotX));
  PutLE16(p + 6, static_cast<std::uint32_t>(image.HotSpotY));
  PutLE32(p + 8, static_cast<std::uint32_t>(imageBytes));
  // The image starts right after the single directory entry, at byte 22.
  PutLE32(p + 12, HeaderSize + EntrySize);
  p += EntrySize;
  PutLE32(p, InfoSize);
  PutLE32(p + 4, static_cast<std::uint32_t>(w));
  // The height is doubled to count colour and mask rows, mirroring the halving on read.
  PutLE32(p + 8, static_cast<std::uint32_t>(2 * h));
  PutLE16(p + 12, 1);
  PutLE16(p + 14, static_cast<std::uint32_t>(bits));
  // The image data size: colour plus mask rows, for example 296 - 40 - 64 = 192 for 16x16 at 4
  // bits.
  PutLE32(p + 20, static_cast<std::uint32_t>(imageBytes - InfoSize - 4 * paletteCount));
  p += InfoSize;
  for (int i = 0; i < paletteCount; ++i, p += 4) {
    // Palettes shorter than 2^bits leave the remaining entries black.
    if (static_cast<std::size_t>(i) >= image.Palette.size()) continue;
    const TPaletteEntry& e = image.Palette[static_cast<std::size_t>(i)];
    p[0] = e.Blue, p[1] = e.Green, p[2] = e.Red;
  }
  const std::size_t pixelBytes = bits <= 8 ? 1 : static_cast<std::size_t>(bits / 8);
  for (int y = 0; y < h; ++y) {
    // Rows are written bottom-up, mirroring DecodeBitmap.
    std::uint8_t* row = p + static_cast<std::size_t>(h - 1 - y) * stride;
    const std::uint8_t* in = image.Colors.data() + static_cast<std::size_t>(y) * w * pixelBytes;
    switch (bits) {
      case 1:
        // Indices are masked to the bit width so stray high bits cannot spill into neighbouring
        // pixels.
        for (int x = 0; x < w; ++x) row[x >> 3] |= static_cast<std::uint8_t>((in[x] & 1) << (7 - (x & 7)));
        break;
      case 4:
        for (int x = 0; x < w; ++x) row[x >> 1] |= static_cast<std::uint8_t>((in[x] & 15) << ((x & 1) ? 0 : 4));
        break;
      default: std::memcpy(row, in, static_cast<std::size_t>(w) * pixelBytes); break;
    }
  }
  p += stride * static_cast<std::size_t>(h);
  // Any nonzero mask byte sets its bit, which marks the pixel transparent.
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = p + static_cast<std::size_t>(h - 1 - y) * maskStride;
    const std::uint8_t* in = image.Mask.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x)
      if (in[x]) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  }
  // The whole file is built in memory and written in one call; a short write raises EInOutError.
  if (stream.Write(file.data(), static_cast<int>(file.size())) != static_cast<int>(file.size()))
    throw EInOutError("Error writing to stream - not all bytes were written");
}
