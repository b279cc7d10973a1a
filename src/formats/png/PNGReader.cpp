// The PNG reader: chunk loop, header and ancillary chunks, and the image
// data, which a helper thread decompresses ahead of the unfiltering and
// unpacking on the calling thread.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "BufStream.h"
#include "Deflate.h"
#include "Exceptions.h"
#include "MultiCoreProcessing.h"
#include "PNGChunks.h"
#include "PNGLoader.h"

namespace {

// Reads one PNG or MNG stream chunk by chunk: Run hands IHDR, PLTE, IDAT, gAMA and tRNS to
// handlers that fill the bitmap and the loader's extras, and skips other ancillary chunks. IDAT
// needs OnHeader to have allocated the bitmap first, and PLTE is only kept once that bitmap
// exists. OnImageData opens a TIDATStream with a deflate stream over it. DecodePass then inflates,
// unfilters and checksums each pass, and UnpackRow writes each row into the bitmap and the alpha
// bitmap. Afterwards the IDAT data is drained, the Adler-32 trailer is checked and the next
// chunk's header goes back to Run.
struct TPass {
  int XStart, YStart, XStep, YStep;
};
constexpr TPass WholeImage = {0, 0, 1, 1};
// Each pass is given as start column, start row, column step and row step; e.g. the second pass
// takes x = 4, 12, 20 and so on, on rows 0, 8, 16 and so on.
constexpr TPass Adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Decompressed bytes handed from the helper thread to the calling thread in
// one piece; whole rows, at least one.
constexpr std::size_t HandOverBytes = 65536;
// Passes smaller than this are decoded on the calling thread alone.
constexpr std::uint64_t HelperThreadBytes = 256 * 1024;
// Deflate cannot expand data by more than this factor.
constexpr std::uint64_t MaxDeflateRatio = 1032;

[[noreturn]] void InvalidData() {
  throw Exception("Invalid PNG data");
}

// Undoes a row filter in place; prev is the unfiltered row above (zeros for
// the first row of a pass), bpp the byte distance of the filters.
void Unfilter(int filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t length, std::size_t bpp) {
  switch (filter) {
    case 0:
      return;
    case 1:
      // Sub adds the byte bpp positions to the left, wrapping modulo 256; e.g. 200 + 100 stores
      // 44.
      for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return;
    case 3:
      // The first bpp bytes have no left neighbour, so Average adds half of the byte above.
      for (std::size_t i = 0; i < bpp && i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
      for (std::size_t i = bpp; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      return;
    case 4:
      // With no left or upper-left byte, Paeth of (0, b, 0) always picks b, so the first bpp bytes
      // simply add the byte above.
      for (std::size_t i = 0; i < bpp && i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = bpp; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - bpp], prev[i], prev[i - bpp]));
      return;
    // Filter types above 4 are rejected as invalid data.
    default:
      InvalidData();
  }
}

// Colour types 1 and 5, and any type above 6, fail here. This keeps the channelsOf lookup in
// OnHeader inside its seven entries.
bool ValidDepth(int colorType, int depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// The reading of one file.
class TPNGReader {
 public:
  TPNGReader(TPNGLoader& loader, TBaseStream& in, TLinearBitmap& bitmap)
      : Loader(loader), In(in), Crc(in), Bitmap(bitmap), Mng(false) {}
  void Run();

 private:
  std::vector<std::uint8_t> ReadData(std::uint32_t length, std::uint32_t keep);
  void CheckCRC();
  void Skip(std::uint32_t bytes) { CopyTo(In, nullptr, static_cast<int>(bytes)); }
  void OnHeader(std::uint32_t length);
  void OnPalette(std::uint32_t length);
  void OnGamma(std::uint32_t length);
  void OnTransparency(std::uint32_t length);
  // Reads the image; true with the header of the chunk after the IDAT
  // sequence in next when there is one.
  bool OnImageData(std::uint32_t length, TChunkHeader& next);
  void DecodePass(TDeflateStream& z, const TPass& pass, TAdler32& adler);
  void UnpackRow(const std::uint8_t* row, int y, const TPass& pass, int count);

  TPNGLoader& Loader;
  TBaseStream& In;
  TCRC32Stream Crc;
  TLinearBitmap& Bitmap;
  bool Mng;
  std::uint32_t Width = 0, Height = 0;
  int Depth = 0, ColorType = -1, FilterMethod = 0, Interlace = 0, Channels = 0;
  bool ImageDone = false;
};

// The whole chunk passes through the CRC, but at most keep bytes are returned; e.g. a 300-byte
// tRNS with keep 256 returns 256 bytes and passes the other 44 through without keeping them.
std::vector<std::uint8_t> TPNGReader::ReadData(std::uint32_t length, std::uint32_t keep) {
  std::vector<std::uint8_t> data(std::min(length, keep));
  if (!data.empty()) Crc.Read(data.data(), static_cast<int>(data.size()));
  if (length > keep) CopyTo(Crc, nullptr, static_cast<int>(length - keep));
  return data;
}

void TPNGReader::CheckCRC() {
  // The stored CRC is read from In, outside the CRC stream, right after the data it covers.
  if (ReadBE32(In) != Crc.CRC()) throw Exception("CRC error");
}

void TPNGReader::Run() {
  std::uint8_t signature[8];
  if (ReadUpTo(In, signature, 8) < 8 ||
      (std::memcmp(signature, PNGSignature, 8) != 0 && std::memcmp(signature, MNGSignature, 8) != 0)) {
    throw Exception("Invalid PNG header");
  }
  Mng = std::memcmp(signature, MNGSignature, 8) == 0;
  TChunkHeader pending;
  bool havePending = false;
  for (;;) {
    TChunkHeader chunk;
    // A header left over from the IDAT sequence is used first, because Finish has already taken it
    // from the file.
    if (havePending) {
      chunk = pending;
      havePending = false;
    } else {
      std::uint8_t field[4];
      // The file ending between chunks ends the loop; whether an image was read at all is decided
      // after the loop.
      if (ReadUpTo(In, field, 4) < 4) break;
      chunk.Length = GetBE32(field);
      Crc.Reset();
      if (ReadUpTo(Crc, field, 4) < 4) break;
      chunk.Type = GetBE32(field);
    }
    if (chunk.Length > MaxChunkLength) InvalidData();
    switch (chunk.Type) {
      case ChunkType("IHDR"):
        OnHeader(chunk.Length);
        continue;
      case ChunkType("PLTE"):
        OnPalette(chunk.Length);
        continue;
      case ChunkType("IDAT"):
        havePending = OnImageData(chunk.Length, pending);
        continue;
      case ChunkType("gAMA"):
        OnGamma(chunk.Length);
        continue;
      case ChunkType("tRNS"):
        OnTransparency(chunk.Length);
        continue;
      default:
        break;
    }
    // Bit 5 of the first type byte is the ancillary flag; when it is clear the chunk is critical,
    // and an unknown critical chunk is refused.
    const bool critical = (chunk.Type & 0x20000000u) == 0;
    if (chunk.Type == ChunkType("IEND")) {
      Skip(chunk.Length);
      // Skip(4) passes over the CRC of IEND without checking it, as it does for every skipped
      // chunk.
      Skip(4);
      break;
    }
    if (critical && chunk.Type != ChunkType("MHDR") && chunk.Type != ChunkType("MEND") &&
        chunk.Type != ChunkType("DEFI")) {
      throw Exception("Unsupported PNG data");
    }
    Skip(chunk.Length);
    Skip(4);
  }
  // A header without image data would leave the pixels undefined.
  if (!Bitmap.HasData || !ImageDone) throw Exception("Unsupported PNG data");
}

void TPNGReader::OnHeader(std::uint32_t length) {
  // IHDR must be exactly 13 bytes: width, height, depth, colour type, compression, filter and
  // interlace.
  if (length != 13) InvalidData();
  std::vector<std::uint8_t> h = ReadData(length, 13);
  CheckCRC();
  if (Bitmap.HasData) InvalidData();  // one image per file
  Width = GetBE32(&h[0]);
  Height = GetBE32(&h[4]);
  Depth = h[8];
  ColorType = h[9];
  FilterMethod = h[11];
  Interlace = h[12];
  // Width and height are capped at 2^31 - 1 so that they fit the int taken by Allocate.
  if (!ValidDepth(ColorType, Depth) || Width > 0x7FFFFFFF || Height > 0x7FFFFFFF) InvalidData();
  // The table gives 1, 3, 1, 2 and 4 channels for colour types 0, 2, 3, 4 and 6; its zeros sit at
  // types that ValidDepth has already refused.
  static constexpr int channelsOf[7] = {1, 0, 3, 1, 2, 0, 4};
  Channels = channelsOf[ColorType];
  TPixelFormat format = TPixelFormat::BGR24;
  // Gray and gray-alpha become Gray16 at depth 16 and Palette8 with a gray palette otherwise. RGB
  // and RGBA stay BGR24, and their alpha goes elsewhere.
  if (ColorType == 0 || ColorType == 4) format = Depth == 16 ? TPixelFormat::Gray16 : TPixelFormat::Palette8;
  if (ColorType == 3) format = TPixelFormat::Palette8;

  // The compressed data of an image cannot be shorter than its rows divided
  // by deflate's largest expansion: refuse before allocating for it.
  const std::uint64_t bits = static_cast<std::uint64_t>(Depth) * Channels;
  // Each row has one filter byte. E.g. 1000 x 1000 RGB at depth 8 gives 1000 x 3001 = 3,001,000
  // bytes, which at ratio 1032 needs about 2,908 compressed bytes.
  const std::uint64_t raw = Height * ((Width * bits + 7) / 8 + 1);
  if (BeyondCompressionRatio(raw, In.Available(), MaxDeflateRatio, 64)) {
    throw EInOutError("Read less than expected");
  }
  CheckImageSize(Width, Height, PixelBytesOf(format));
  Bitmap.Allocate(static_cast<int>(Width), static_cast<int>(Height), format);
  Loader.LoadedBitsPerPixel = static_cast<std::int32_t>(bits);
  if (format == TPixelFormat::Palette8) {
    TPalette& palette = *Bitmap.Palette;
    palette.fill(TPaletteEntry{});
    if (ColorType == 3) {
      // Entries come with PLTE.
    } else if (Depth == 8) {
      palette = GrayPalette;
    } else {
      // Depths 1, 2 and 4 get a gray palette of 2^Depth levels, e.g. 4 at depth 2, to match the
      // raw index values that UnpackRow stores.
      MakeGrayPalette(palette, 1 << Depth);
    }
  }
  // The alpha bitmap exists only for alpha colour types read with KeepExtras; UnpackRow fills it
  // when it is present.
  if (Loader.KeepExtras && (ColorType == 4 || ColorType == 6)) {
    Loader.AlphaChannel = std::make_unique<TLinearBitmap>(static_cast<int>(Width), static_cast<int>(Height),
                                                          TPixelFormat::Palette8);
    *Loader.AlphaChannel->Palette = GrayPalette;
  }
}

void TPNGReader::OnPalette(std::uint32_t length) {
  const bool intoImage = Bitmap.HasData && Bitmap.PixelFormat == TPixelFormat::Palette8;
  const bool suggested = Bitmap.HasData && Bitmap.PixelFormat == TPixelFormat::BGR24 && Loader.KeepExtras;
  // A PLTE met before IHDR, or in an RGB file read without KeepExtras, is skipped without checking
  // its CRC.
  if (!intoImage && !suggested) {
    Skip(length);
    Skip(4);
    return;
  }
  std::vector<std::uint8_t> data = ReadData(length, 768);
  CheckCRC();
  TPalette palette{};
  // Only whole triples count, at most 256 of them since 768 bytes are kept. Each is stored B, G,
  // R, and missing entries stay zero.
  const std::size_t entries = data.size() / 3;
  for (std::size_t i = 0; i < entries; ++i) {
    palette[i] = TPaletteEntry{data[3 * i + 2], data[3 * i + 1], data[3 * i]};
  }
  if (intoImage) {
    *Bitmap.Palette = palette;
  } else {
    Loader.SuggestedPalette = palette;
  }
}

void TPNGReader::OnGamma(std::uint32_t length) {
  if (length < 4) InvalidData();
  std::vector<std::uint8_t> data = ReadData(length, 4);
  CheckCRC();
  // E.g. a stored 45455 gives Gamma 0.45455.
  Loader.Gamma = GetBE32(data.data()) / 100000.0;
}

void TPNGReader::OnTransparency(std::uint32_t length) {
  std::vector<std::uint8_t> data = ReadData(length, 256);
  CheckCRC();
  // The gray sample is kept as the full 16-bit value read, whatever the depth.
  if (ColorType == 0 && data.size() >= 2) {
    Loader.TransparentColor = GetBE16(data.data());
  } else if (ColorType == 2 && Depth == 8 && data.size() >= 6) {
    // For 8-bit RGB the low byte of each 16-bit sample is packed with red at bit 0; 16-bit RGB
    // sets nothing.
    Loader.TransparentColor = data[1] | (data[3] << 8) | (data[5] << 16);
  } else if (ColorType == 3) {
    if (Loader.KeepExtras) {
      std::array<std::uint8_t, 256> alpha;
      alpha.fill(255);
      std::copy(data.begin(), data.end(), alpha.begin());
      Loader.PaletteAlpha = alpha;
    } else {
      // Without KeepExtras, only the first fully transparent palette index is recorded.
      auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
      if (zero != data.end()) Loader.TransparentColor = static_cast<std::int32_t>(zero - data.begin());
    }
  }
}

bool TPNGReader::OnImageData(std::uint32_t length, TChunkHeader& next) {
  // IDAT needs a header first, and only one IDAT sequence is read per file.
  if (!Bitmap.HasData || ImageDone) InvalidData();
  TIDATStream idat(Crc, In, length);
  std::uint8_t zlib[2];
  idat.Read(zlib, 2);
  // The low nibble must name method 8 (deflate), and a clear top bit keeps the stated window at 32
  // KB or less.
  if ((zlib[0] & 0x0F) != 8 || (zlib[0] & 0x80) != 0) InvalidData();
  if (Interlace != 0 && Interlace != 1) InvalidData();
  TAdler32 adler;
  {
    // The braces end the deflate stream before Finish drains what remains of the IDAT data.
    TDeflateStream z(idat, -1);
    if (Interlace == 0) {
      DecodePass(z, WholeImage, adler);
    } else {
      for (const TPass& pass : Adam7) DecodePass(z, pass, adler);
    }
  }
  const std::optional<TChunkHeader> after = idat.Finish();
  // The Adler-32 covers every decompressed line, filter bytes included, and is compared with the
  // four bytes stored at the end of the IDAT data.
  if (GetBE32(idat.Tail.data()) != adler.Finish()) throw Exception("Adler32 error");
  ImageDone = true;

  // Filter method 64 is accepted only in MNG; any other value except 0 fails, after the pixels
  // have already been decoded.
  if (Mng && FilterMethod == 64) {
    // Intrapixel differencing: red and blue were stored minus green.
    if (Bitmap.PixelFormat != TPixelFormat::BGR24) throw Exception("Unsupported pixel format");
    for (int y = 0; y < Bitmap.Height; ++y) {
      std::uint8_t* p = Bitmap.ScanLine(y);
      for (int x = 0; x < Bitmap.Width; ++x, p += 3) {
        // Green is added back modulo 256; e.g. a stored blue of 10 with green 250 gives blue 4.
        p[0] = static_cast<std::uint8_t>(p[0] + p[1]);
        p[2] = static_cast<std::uint8_t>(p[2] + p[1]);
      }
    }
  } else if (FilterMethod != 0) {
    InvalidData();
  }
  if (!after) return false;
  next = *after;
  return true;
}

// Decompresses the rows of one pass (filter byte and row each, into the
// running Adler-32), unfilters them and unpacks them into the bitmap. Large
// passes decompress on a helper thread that stays at most two pieces ahead.
void TPNGReader::DecodePass(TDeflateStream& z, const TPass& pass, TAdler32& adler) {
  // Adam7 passes that start beyond a small image have no pixels; e.g. a 4-pixel-wide image has no
  // second pass, which starts at x = 4.
  if (Width <= static_cast<std::uint32_t>(pass.XStart) || Height <= static_cast<std::uint32_t>(pass.YStart)) return;
  // Gives the pass's columns; e.g. width 10 in the second pass (start 4, step 8) gives (10 - 4 +
  // 7) / 8 = 1 column.
  const int pw = static_cast<int>((Width - pass.XStart + pass.XStep - 1) / pass.XStep);
  const int ph = static_cast<int>((Height - pass.YStart + pass.YStep - 1) / pass.YStep);
  const std::size_t bits = static_cast<std::size_t>(Depth) * Channels;
  // Bits are rounded up to whole bytes, e.g. 5 pixels at depth 1 take one byte; each line also
  // carries a filter byte in front.
  const std::size_t rowBytes = (static_cast<std::size_t>(pw) * bits + 7) / 8;
  const std::size_t line = rowBytes + 1;
  // bpp is at least 1 even for sub-byte depths, so the filters then look one byte back.
  const std::size_t bpp = (bits + 7) / 8;
  // A piece holds as many whole lines as fit in HandOverBytes, at least one and at most the pass's
  // height; e.g. 3001-byte lines give 21 rows per piece.
  const int batch = static_cast<int>(std::clamp<std::size_t>(HandOverBytes / line, 1, static_cast<std::size_t>(ph)));
  const int batches = (ph + batch - 1) / batch;
  std::vector<std::uint8_t> prev(rowBytes, 0);

  // The helper thread only inflates; the checksum goes with the unfiltering
  // so that the two threads carry similar loads.
  auto produce = [&](std::uint8_t* rows, int count) {
    z.Read(rows, static_cast<int>(line * static_cast<std::size_t>(count)));
  };
  auto consume = [&](std::uint8_t* rows, int firstRow, int count) {
    adler.Add({rows, line * static_cast<std::size_t>(count)});
    const std::uint8_t* above = prev.data();
    for (int r = 0; r < count; ++r) {
      std::uint8_t* l = rows + line * static_cast<std::size_t>(r);
      // Each row is unfiltered against the unfiltered row before it, which lies in the same buffer
      // except for a piece's first row.
      Unfilter(l[0], l + 1, above, rowBytes, bpp);
      UnpackRow(l + 1, pass.YStart + (firstRow + r) * pass.YStep, pass, pw);
      above = l + 1;
    }
    // The piece's buffer is refilled next; its last row is kept for the
    // first row of the next piece.
    std::memcpy(prev.data(), above, rowBytes);
  };
  // The last piece may be short; e.g. ph 50 with batch 21 gives pieces of 21, 21 and 8 rows.
  auto countOf = [&](int b) { return std::min(batch, ph - b * batch); };

  std::vector<std::uint8_t> buffers[2];
  buffers[0].resize(line * static_cast<std::size_t>(batch));
  // Small passes, single-piece passes, single-core machines and disabled threading inflate and
  // consume in turn through one buffer.
  if (static_cast<std::uint64_t>(line) * ph < HelperThreadBytes || batches < 2 || ProcessorCount() < 2 ||
      !MultiThreadingEnabled) {
    for (int b = 0; b < batches; ++b) {
      produce(buffers[0].data(), countOf(b));
      consume(buffers[0].data(), b * batch, countOf(b));
    }
    return;
  }
  buffers[1].resize(buffers[0].size());

  // Two buffers: the helper fills piece b while the caller works on b - 1.
  struct {
    std::mutex Lock;
    std::condition_variable Changed;
    int Filled = 0;
    int Consumed = 0;
    bool Stop = false;
    std::exception_ptr Error;
  } pipe;
  TSimpleThread helper([&](TSimpleThread&) {
    try {
      for (int b = 0; b < batches; ++b) {
        {
          std::unique_lock<std::mutex> lock(pipe.Lock);
          // Piece b reuses buffer b & 1, which still holds piece b - 2 until that piece is
          // consumed, so the helper may run at most two pieces ahead.
          pipe.Changed.wait(lock, [&] { return pipe.Stop || b - pipe.Consumed < 2; });
          if (pipe.Stop) return;
        }
        produce(buffers[b & 1].data(), countOf(b));
        {
          std::lock_guard<std::mutex> lock(pipe.Lock);
          pipe.Filled = b + 1;
        }
        pipe.Changed.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(pipe.Lock);
        // A failure in the helper is stored under the lock and wakes the caller; the helper then
        // ends.
        pipe.Error = std::current_exception();
      }
      pipe.Changed.notify_all();
    }
  });
  try {
    for (int b = 0; b < batches; ++b) {
      {
        std::unique_lock<std::mutex> lock(pipe.Lock);
        pipe.Changed.wait(lock, [&] { return pipe.Filled > b || pipe.Error; });
        // If the helper failed before filling piece b, the loop stops here and the stored error is
        // rethrown after the join.
        if (pipe.Filled <= b) break;
      }
      consume(buffers[b & 1].data(), b * batch, countOf(b));
      {
        std::lock_guard<std::mutex> lock(pipe.Lock);
        pipe.Consumed = b + 1;
      }
      pipe.Changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(pipe.Lock);
      // Stop releases a helper that is waiting for buffer space, so the join during unwinding
      // cannot hang.
      pipe.Stop = true;
    }
    pipe.Changed.notify_all();
    throw;  // the helper is joined as it goes out of scope
  }
  // The join comes before the error check, so pipe.Error is read only after the helper has
  // finished.
  helper.WaitFor();
  if (pipe.Error) std::rethrow_exception(pipe.Error);
}

void TPNGReader::UnpackRow(const std::uint8_t* row, int y, const TPass& pass, int count) {
  std::uint8_t* dst = Bitmap.ScanLine(y);
  std::uint8_t* alpha = Loader.AlphaChannel ? Loader.AlphaChannel->ScanLine(y) : nullptr;
  const int x0 = pass.XStart;
  const int dx = pass.XStep;
  if (Depth < 8) {
    // Gray or palette samples, most significant first, one index byte each.
    const int mask = (1 << Depth) - 1;
    for (int i = 0; i < count; ++i) {
      const int bit = i * Depth;
      // Samples are taken high bits first; e.g. at depth 2 the third sample (bit 4) is (byte >> 2)
      // & 3.
      dst[x0 + i * dx] = static_cast<std::uint8_t>((row[bit >> 3] >> (8 - Depth - (bit & 7))) & mask);
    }
    return;
  }
  const int step = Depth / 8;  // bytes per sample
  switch (ColorType) {
    case 0:
    case 3:
      if (step == 1) {
        for (int i = 0; i < count; ++i) dst[x0 + i * dx] = row[i];
      } else {
        for (int i = 0; i < count; ++i) {
          // 16-bit samples are big-endian in the file and are stored here with their two bytes
          // swapped.
          std::uint8_t* p = dst + 2 * (x0 + i * dx);
          p[0] = row[2 * i + 1];
          p[1] = row[2 * i];
        }
      }
      return;
    case 4:
      for (int i = 0; i < count; ++i) {
        // Each gray-alpha pixel is a gray sample followed by an alpha sample, each step bytes
        // long.
        const std::uint8_t* s = row + 2 * step * i;
        const int x = x0 + i * dx;
        if (step == 1) {
          dst[x] = s[0];
        } else {
          dst[2 * x] = s[1];
          dst[2 * x + 1] = s[0];
        }
        if (alpha) alpha[x] = s[step];
      }
      return;
    case 2:
    case 6: {
      const int pixel = step * Channels;
      for (int i = 0; i < count; ++i) {
        const std::uint8_t* s = row + pixel * i;
        std::uint8_t* p = dst + 3 * (x0 + i * dx);
        // RGB is reordered to BGR. With 16-bit samples only the first, high byte of each sample is
        // kept.
        p[0] = s[2 * step];
        p[1] = s[step];
        p[2] = s[0];
        if (alpha && Channels == 4) alpha[x0 + i * dx] = s[3 * step];
      }
      return;
    }
    default:
      InvalidData();
  }
}

}  // namespace

// The last file's extras are cleared and the bitmap released before reading, so a failed read
// leaves nothing from an earlier file. The reader's CRC stream sits over the buffered stream.
void TPNGLoader::LoadFromStream(TBaseStream& stream, const std::string& /*ext*/, TLinearBitmap& bitmap) {
  ClearReadState();
  bitmap.Release();
  TBufferedStream buffered(-1, stream, 0);
  TPNGReader reader(*this, buffered, bitmap);
  reader.Run();
}
