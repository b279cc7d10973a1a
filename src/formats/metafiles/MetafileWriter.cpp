// The metafile writer: the image as a device-independent bitmap in one
// stretch-DIB record, inside a placeable WMF or an EMF.
#include <cstdint>
#include <vector>

#include "Exceptions.h"
#include "LinarBitmap.h"
#include "ReaderKit.h"
#include "Streams.h"
#include "WMFLoader.h"

namespace {

constexpr std::uint32_t SourceCopy = 0x00CC0020;
constexpr int WMFMaxSide = 32767;

// The image as a packed DIB of 8 bits with its palette or of 24 bits.
std::vector<std::uint8_t> ImageDIB(const TLinearBitmap& image) {
  if (image.PixelFormat == TPixelFormat::Palette8 || image.PixelFormat == TPixelFormat::BGR24)
    return image.BuildDIB();
  TLinearBitmap copy(image);
  copy.ChangePixelFormat(image.PixelFormat == TPixelFormat::Gray16 ? TPixelFormat::Palette8 : TPixelFormat::BGR24);
  return copy.BuildDIB();
}

class TBytes {
 public:
  void U16(std::uint32_t v) {
    const std::size_t at = Bytes.size();
    Bytes.resize(at + 2);
    PutLE16(Bytes.data() + at, v);
  }
  void U32(std::uint32_t v) {
    const std::size_t at = Bytes.size();
    Bytes.resize(at + 4);
    PutLE32(Bytes.data() + at, v);
  }
  void Append(const std::vector<std::uint8_t>& more) { Bytes.insert(Bytes.end(), more.begin(), more.end()); }
  std::vector<std::uint8_t> Bytes;
};

void WriteAll(TBaseStream& stream, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int piece = static_cast<int>(std::min<std::size_t>(bytes.size() - at, 1 << 24));
    if (stream.Write(bytes.data() + at, piece) != piece) throw EInOutError("Error writing to stream - Wrote less than expected");
    at += static_cast<std::size_t>(piece);
  }
}

std::vector<std::uint8_t> PlaceableWMF(const TLinearBitmap& image, const std::vector<std::uint8_t>& dib) {
  const std::uint32_t w = static_cast<std::uint32_t>(image.Width), h = static_cast<std::uint32_t>(image.Height);
  TBytes out;
  // Placeable header: key, handle, bounding box, units per inch, reserved,
  // checksum (the exclusive or of the ten words before it).
  out.U32(0x9AC6CDD7);
  out.U16(0);
  out.U16(0), out.U16(0), out.U16(w), out.U16(h);
  out.U16(96);
  out.U32(0);
  std::uint16_t checksum = 0;
  for (int i = 0; i < 10; ++i) checksum ^= GetLE16(out.Bytes.data() + 2 * i);
  out.U16(checksum);
  const std::uint32_t stretchWords = static_cast<std::uint32_t>(3 + 2 + 1 + 8 + dib.size() / 2 + dib.size() % 2);
  const std::uint32_t totalWords = 9 + 5 + 5 + stretchWords + 3;
  // Metafile header: in memory, 9 words, version 3.0, size, no objects,
  // the largest record, no parameters.
  out.U16(1), out.U16(9), out.U16(0x0300);
  out.U32(totalWords);
  out.U16(0);
  out.U32(stretchWords);
  out.U16(0);
  // The window covers the bounding box.
  out.U32(5), out.U16(0x020B), out.U16(0), out.U16(0);
  out.U32(5), out.U16(0x020C), out.U16(h), out.U16(w);
  // The picture, source and destination the whole image.
  out.U32(stretchWords), out.U16(0x0F43);
  out.U32(SourceCopy);
  out.U16(0);  // colours are RGB values
  out.U16(h), out.U16(w), out.U16(0), out.U16(0);
  out.U16(h), out.U16(w), out.U16(0), out.U16(0);
  out.Append(dib);
  if (dib.size() % 2) out.Bytes.push_back(0);
  out.U32(3), out.U16(0);
  return out.Bytes;
}

std::vector<std::uint8_t> EnhancedMetafile(const TLinearBitmap& image, const std::vector<std::uint8_t>& dib) {
  const std::uint32_t w = static_cast<std::uint32_t>(image.Width), h = static_cast<std::uint32_t>(image.Height);
  // The DIB splits into its header with palette and its rows.
  const std::uint32_t infoBytes = 40 + (dib[14] == 8 ? 1024 : 0);
  const std::uint32_t bitsBytes = static_cast<std::uint32_t>(dib.size()) - infoBytes;
  constexpr std::uint32_t HeaderBytes = 108, StretchHeader = 80, EndBytes = 20;
  const std::uint32_t stretchBytes = StretchHeader + static_cast<std::uint32_t>((dib.size() + 3) & ~std::size_t{3});
  const std::uint32_t total = HeaderBytes + stretchBytes + EndBytes;
  // The frame is in hundredths of a millimetre: 2540 per inch at 96 pixels.
  auto hundredths = [](std::uint32_t pixels) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(pixels) * 2540 + 48) / 96);
  };
  TBytes out;
  out.U32(1), out.U32(HeaderBytes);
  out.U32(0), out.U32(0), out.U32(w - 1), out.U32(h - 1);                  // bounds, inclusive
  out.U32(0), out.U32(0), out.U32(hundredths(w)), out.U32(hundredths(h));  // frame
  out.U32(0x464D4520);                                                     // " EMF"
  out.U32(0x10000);
  out.U32(total);
  out.U32(3);              // records
  out.U16(1), out.U16(0);  // handles (index 0 is reserved), reserved
  out.U32(0), out.U32(0), out.U32(0);  // description, palette entries
  // The reference device: 960 pixels to 254 millimetres, 96 dpi.
  out.U32(960), out.U32(960), out.U32(254), out.U32(254);
  out.U32(0), out.U32(0), out.U32(0);  // pixel format, OpenGL
  out.U32(254000), out.U32(254000);    // micrometres
  out.U32(81), out.U32(stretchBytes);
  out.U32(0), out.U32(0), out.U32(w - 1), out.U32(h - 1);
  out.U32(0), out.U32(0), out.U32(0), out.U32(0), out.U32(w), out.U32(h);  // destination and source
  out.U32(StretchHeader), out.U32(infoBytes), out.U32(StretchHeader + infoBytes), out.U32(bitsBytes);
  out.U32(0), out.U32(SourceCopy), out.U32(w), out.U32(h);
  out.Append(dib);
  out.Bytes.resize((out.Bytes.size() + 3) & ~std::size_t{3}, 0);
  out.U32(14), out.U32(EndBytes), out.U32(0), out.U32(16), out.U32(EndBytes);
  return out.Bytes;
}

}  // namespace

void WriteMetafile(TBaseStream& stream, const TLinearBitmap& bitmap, bool enhanced) {
  if (!bitmap.HasData || bitmap.Width < 1 || bitmap.Height < 1) throw Exception("Invalid bitmap size");
  if (!enhanced && (bitmap.Width > WMFMaxSide || bitmap.Height > WMFMaxSide)) throw Exception("Invalid bitmap size");
  const std::vector<std::uint8_t> dib = ImageDIB(bitmap);
  // Records count their size in 32 bits.
  if (dib.size() > 0x7FFF0000) throw Exception("Invalid bitmap size");
  WriteAll(stream, enhanced ? EnhancedMetafile(bitmap, dib) : PlaceableWMF(bitmap, dib));
}

void TWMFLoader::SaveToStream(TBaseStream& stream, const std::string& ext, const TLinearBitmap& bitmap) {
  WriteMetafile(stream, bitmap, !ext.empty() && ext[0] == 'E');
}

void TWMFLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  ReadMetafile(stream, bitmap, BackgroundColor);
}
