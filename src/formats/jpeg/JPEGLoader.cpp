// The JPEG format object: bitmap rows to and from the libjpeg wrapper, the
// size-limited save and the Exif hand-over.
#include "JPEGLoader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Exceptions.h"
#include "JPEGCodec.h"
#include "JPEGExif.h"
#include "JPEGSizeLimit.h"
#include "LinarBitmap.h"
#include "PlatformIO.h"
#include "ReaderKit.h"
#include "Streams.h"

TJPEGLoader* JPEGLoader = nullptr;

namespace {

constexpr int DefaultQuality = 90;

// Feeds the decoder from a stream. The stream's end-of-data errors are off
// while it is read (libjpeg asks for more than is left at the end) and are
// restored afterwards.
class TStreamSource : public TJPEGSource {
 public:
  explicit TStreamSource(TBaseStream& stream) : Stream(stream), EndOfData(stream) {}

  size_t Read(uint8_t* buffer, size_t count) override {
    const int got = Stream.Read(buffer, static_cast<int>(std::min<size_t>(count, 1 << 30)));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

 private:
  TBaseStream& Stream;
  TEndOfDataScope EndOfData;
};

// Asks the kernel to back a large, not yet touched pixel block with huge
// pages: filling a photograph page by page otherwise spends a quarter of the
// decoding time in page faults. Only a hint; nothing changes when refused.
void AdviseHugePages(uint8_t* block, int64_t size) {
  if (size >= static_cast<int64_t>(4 * Platform::HugePageSize))
    Platform::AdviseHugePages(block, static_cast<size_t>(size));
}

void WriteAll(TBaseStream& stream, const std::vector<uint8_t>& data) {
  constexpr size_t Piece = size_t{1} << 30;
  for (size_t offset = 0; offset < data.size(); offset += Piece) {
    const int count = static_cast<int>(std::min(Piece, data.size() - offset));
    if (stream.Write(data.data() + offset, count) != count)
      throw EInOutError("Error writing to stream - not all bytes were written");
  }
}

// Hands the encoder the rows of a bitmap in the layout it is written in.
class TRowSource {
 public:
  explicit TRowSource(const TLinearBitmap& bitmap) : Bitmap(bitmap) {
    const bool gray = bitmap.IsGrayscale();
    switch (bitmap.PixelFormat) {
      case TPixelFormat::Palette8:
        Layout = gray ? TJPEGPixels::Gray8 : TJPEGPixels::BGR24;
        Convert = !gray;
        break;
      case TPixelFormat::Gray16:
        Layout = TJPEGPixels::Gray8;
        Convert = true;
        break;
      case TPixelFormat::BGR24:
        Layout = gray ? TJPEGPixels::Gray8 : TJPEGPixels::BGR24;
        Convert = gray;
        break;
      case TPixelFormat::BGR32:
        Layout = TJPEGPixels::BGRX32;
        break;
      default:
        throw ELinearBitmap("Unsupported pixel format");
    }
    if (Convert)
      Scratch.resize(static_cast<size_t>(bitmap.Width) * (Layout == TJPEGPixels::Gray8 ? 1 : 3));
  }

  TJPEGPixels Pixels() const { return Layout; }

  // Row y; a converted row stays valid until the next call.
  const uint8_t* Row(int y) {
    const uint8_t* row = Bitmap.ScanLine(y);
    if (!Convert)
      return row;
    const int width = Bitmap.Width;
    uint8_t* out = Scratch.data();
    switch (Bitmap.PixelFormat) {
      case TPixelFormat::Palette8: {
        const TPalette& palette = *Bitmap.Palette;
        for (int x = 0; x < width; ++x, out += 3) {
          const TPaletteEntry& entry = palette[row[x]];
          out[0] = entry.Blue;
          out[1] = entry.Green;
          out[2] = entry.Red;
        }
        break;
      }
      case TPixelFormat::Gray16:
        for (int x = 0; x < width; ++x)
          out[x] = row[2 * x + 1];
        break;
      default:  // a gray BGR24 row: blue = green = red
        for (int x = 0; x < width; ++x)
          out[x] = row[3 * x];
        break;
    }
    return Scratch.data();
  }

 private:
  const TLinearBitmap& Bitmap;
  TJPEGPixels Layout = TJPEGPixels::BGR24;
  bool Convert = false;
  std::vector<uint8_t> Scratch;
};

}  // namespace

bool TJPEGLoader::CanLoad(std::string_view ext) const {
  return ext == "JPG" || ext == "JPEG" || ext == "JPE";
}

bool TJPEGLoader::CanSave(std::string_view ext) const { return ext == "JPG" || ext == "JPEG"; }

std::string TJPEGLoader::GetLoadFilter() const {
  return "Joint Photographic Experts Group (*.jpg,*.jpeg,*.jpe,*.wdp)|*.jpg;*.jpeg;*.jpe";
}

std::string TJPEGLoader::GetSaveFilter() const {
  return "Joint Photographic Experts Group (*.jpg)|*.jpg";
}

void TJPEGLoader::ResetOptions() {
  Quality = DefaultQuality;
  SizeLimit = 0;
}

void TJPEGLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  try {
    TStreamSource source(stream);
    TJPEGDecoder decoder(source);
    const bool gray = decoder.Pixels() == TJPEGPixels::Gray8;
    // The size is checked against the bitmap limit and the pixel cap before
    // any pixel memory is taken, by the bitmap or by libjpeg.
    CheckImageSize(decoder.Width(), decoder.Height(), gray ? 1 : 3);
    bitmap.Allocate(decoder.Width(), decoder.Height(),
                    gray ? TPixelFormat::Palette8 : TPixelFormat::BGR24);
    if (gray)
      *bitmap.Palette = GrayPalette;
    AdviseHugePages(bitmap.Pixels.get(), bitmap.DataSize);
    decoder.Decode([&bitmap](int y) { return bitmap.ScanLine(y); });
  } catch (...) {
    bitmap.Release();
    throw;
  }
  if (!bitmap.HasData)
    throw ELinearBitmap("Error in bitmap data");
}

void TJPEGLoader::SaveToStream(TBaseStream& stream, const std::string&, const TLinearBitmap& bitmap) {
  LastEncodings = 0;
  if (!bitmap.HasData)
    throw ELinearBitmap("Error in bitmap data");
  TRowSource rows(bitmap);
  std::vector<uint8_t> exifSegment;
  if (ExifData != nullptr && ExifData->IsValid())
    exifSegment = ExifData->MakeSegment(bitmap.Width, bitmap.Height);

  TJPEGEncoder encoder;
  auto encode = [&](int quality) {
    std::vector<uint8_t> file = encoder.Encode(bitmap.Width, bitmap.Height, rows.Pixels(), quality,
                                               [&rows](int y) { return rows.Row(y); });
    if (!exifSegment.empty())
      file = InsertExifSegment(file, exifSegment);
    return file;
  };

  if (SizeLimit < 1) {
    const std::vector<uint8_t> file = encode(Quality > 0 ? Quality : DefaultQuality);
    LastEncodings = 1;
    WriteAll(stream, file);
    return;
  }
  if (Quality < 1)
    Quality = DefaultQuality;
  const TJPEGSizeSearchResult result = SearchJPEGQuality(Quality, SizeLimit, encode);
  LastEncodings = result.Encodings;
  WriteAll(stream, result.Data);
}
