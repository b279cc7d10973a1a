// The BMP writer: 40-byte header, 8, 24 or 32 bits, rows bottom-up padded
// to 4 bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BMPLoader.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "PlatformIO.h"
#include "ReaderKit.h"
#include "Streams.h"

namespace {

void WriteAll(TBaseStream& stream, const std::uint8_t* data, std::size_t size) {
  if (stream.Write(data, static_cast<int>(size)) != static_cast<int>(size))
    throw EInOutError("Error writing to stream - " + stream.ClassName());
}

// Rows that go out unchanged are handed to a file stream's descriptor in
// gathered writes (no copy); any short write finishes through the stream.
// False when the stream is not a file stream.
bool WriteRowsGathered(TBaseStream& stream, const TLinearBitmap& bitmap, std::size_t packed) {
  auto* file = dynamic_cast<TFileStream*>(&stream);
  if (!file) return false;
  std::vector<Platform::TIOPiece> rows;
  rows.reserve(Platform::MaxIOPieces);
  auto flush = [&] {
    std::ptrdiff_t done = Platform::WriteVector(file->Handle(), rows);
    if (done < 0) done = 0;  // the stream reports the error below
    for (const Platform::TIOPiece& row : rows) {
      const std::size_t skip = std::min(static_cast<std::size_t>(done), row.Size);
      done -= static_cast<std::ptrdiff_t>(skip);
      if (skip < row.Size) WriteAll(stream, static_cast<const std::uint8_t*>(row.Data) + skip, row.Size - skip);
    }
    rows.clear();
  };
  for (int y = bitmap.Height - 1; y >= 0; --y) {
    rows.push_back({const_cast<std::uint8_t*>(bitmap.ScanLine(y)), packed});
    if (rows.size() == Platform::MaxIOPieces) flush();
  }
  if (!rows.empty()) flush();
  return true;
}

}  // namespace

void WriteBMP(TBaseStream& stream, const TLinearBitmap& bitmap) {
  if (!bitmap.HasData) throw ELinearBitmap("Unsupported pixel format");
  const bool gray = bitmap.PixelFormat == TPixelFormat::Gray16;
  const bool indexed = gray || bitmap.PixelFormat == TPixelFormat::Palette8;
  const std::size_t pixelBytes = indexed ? 1 : static_cast<std::size_t>(bitmap.PixelBytes);
  const std::size_t packed = static_cast<std::size_t>(bitmap.Width) * pixelBytes;
  const std::size_t stride = (packed + 3) & ~std::size_t{3};
  const std::uint64_t imageSize = static_cast<std::uint64_t>(stride) * bitmap.Height;
  const std::uint32_t headerSize = 54 + (indexed ? 1024 : 0);
  if (imageSize + headerSize > 0xFFFFFFFFu) throw Exception("Image is too big to be stored as BMP");

  std::vector<std::uint8_t> header(headerSize, 0);
  std::uint8_t* p = header.data();
  p[0] = 'B', p[1] = 'M';
  PutLE32(p + 2, static_cast<std::uint32_t>(headerSize + imageSize));
  PutLE32(p + 10, headerSize);
  PutLE32(p + 14, 40);
  PutLE32(p + 18, static_cast<std::uint32_t>(bitmap.Width));
  PutLE32(p + 22, static_cast<std::uint32_t>(bitmap.Height));
  PutLE16(p + 26, 1);
  PutLE16(p + 28, static_cast<std::uint32_t>(pixelBytes * 8));
  PutLE32(p + 34, static_cast<std::uint32_t>(imageSize));
  if (indexed) {
    PutLE32(p + 46, 256);
    PutLE32(p + 50, 256);
    const TPalette& palette = gray ? GrayPalette : *bitmap.Palette;
    for (int i = 0; i < 256; ++i) {
      std::uint8_t* entry = p + 54 + 4 * i;
      entry[0] = palette[i].Blue, entry[1] = palette[i].Green, entry[2] = palette[i].Red;
    }
  }
  WriteAll(stream, header.data(), header.size());

  if (!gray && packed == stride && WriteRowsGathered(stream, bitmap, packed)) return;
  // Other rows are made up in a buffer of about 1 MiB of whole rows, so a
  // big picture goes out in few writes.
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, (1 << 20) / stride);
  std::vector<std::uint8_t> chunk(rowsPerChunk * stride, 0);
  std::size_t rows = 0;
  for (int y = bitmap.Height - 1; y >= 0; --y) {
    std::uint8_t* out = chunk.data() + rows * stride;
    const std::uint8_t* in = bitmap.ScanLine(y);
    if (gray) {
      for (int x = 0; x < bitmap.Width; ++x) out[x] = in[2 * x + 1];
    } else {
      std::memcpy(out, in, packed);
    }
    if (++rows == rowsPerChunk || y == 0) {
      WriteAll(stream, chunk.data(), rows * stride);
      rows = 0;
    }
  }
}
