// The CR2/DNG reader: the TIFF directory walk and the hand-over of the
// embedded image. The walk reads only the directories; the image bytes are
// read once, by the reader they go to.
#include "CR2Loader.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "ByteViewStream.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "ReaderKit.h"

namespace {

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported file format"); }

// Chains longer than this are not a camera's; loops end at the first
// directory seen twice.
constexpr int MaxDirectories = 1024;
constexpr int JPEGCompression = 6;

struct TRawDirectory {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::int64_t Compression = -1;
  std::uint32_t StripOffset = 0;
  std::uint32_t StripBytes = 0;
  std::uint32_t Orientation = 1;
};

// Reads count bytes at offset (from the TIFF start) of a stream of size
// bytes; false when they do not all lie inside it.
bool ReadAt(TSeekableStream& stream, std::int64_t base, std::int64_t size, std::int64_t offset, void* out,
            int count) {
  if (offset < 0 || offset + count > size) return false;
  stream.Seek(static_cast<std::int32_t>(base + offset));
  return ReadUpTo(stream, out, count) == count;
}

// The first usable directory of the chain: width, height, a strip and a
// compression given.
bool FindImageDirectory(TSeekableStream& stream, std::int64_t base, TRawDirectory& found) {
  const std::int64_t size = stream.Size() - base;
  std::uint8_t header[8];
  if (!ReadAt(stream, base, size, 0, header, 8)) Unsupported();
  if (header[0] != 'I' || header[1] != 'I' || GetLE16(header + 2) != 42) Unsupported();
  std::uint32_t offset = GetLE32(header + 4);
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint8_t> entries;
  for (int n = 0; offset != 0 && n < MaxDirectories && seen.insert(offset).second; ++n) {
    std::uint8_t countBytes[2];
    if (!ReadAt(stream, base, size, offset, countBytes, 2)) return false;
    const int count = GetLE16(countBytes);
    // A directory is read whole, with the offset of the next one.
    entries.resize(12 * static_cast<std::size_t>(count) + 4);
    if (!ReadAt(stream, base, size, std::int64_t{offset} + 2, entries.data(), static_cast<int>(entries.size())))
      return false;
    TRawDirectory directory;
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* entry = entries.data() + 12 * i;
      const std::uint32_t value = GetLE32(entry + 8);
      switch (GetLE16(entry)) {
        case 256: directory.Width = value; break;
        case 257: directory.Height = value; break;
        case 259: directory.Compression = value; break;
        case 273: directory.StripOffset = value; break;
        case 274: directory.Orientation = value; break;
        case 279: directory.StripBytes = value; break;
        default: break;
      }
    }
    // A strip that starts past the end of the file cannot be the image.
    if (directory.StripBytes != 0 && directory.StripOffset != 0 && directory.Width != 0 &&
        directory.Height != 0 && directory.Compression != -1 && directory.StripOffset < size) {
      found = directory;
      return true;
    }
    offset = GetLE32(entries.data() + 12 * static_cast<std::size_t>(count));
  }
  return false;
}

}  // namespace

void TCR2Loader::LoadFromFile(const std::string& fileName, const std::string&, TLinearBitmap& bitmap) {
  TFileStream file(fileName, fsRead | fsShareRead);
  Load(file, fileName, bitmap);
}

void TCR2Loader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  if (auto* seekable = dynamic_cast<TSeekableStream*>(&stream)) {
    Load(*seekable, {}, bitmap);
    return;
  }
  // A stream that only reads forward is taken into memory first.
  TMemStream memory;
  const std::vector<std::uint8_t> bytes = ReadRemainingBytes(stream);
  if (!bytes.empty()) memory.Write(bytes.data(), static_cast<int>(bytes.size()));
  memory.Seek(0);
  Load(memory, {}, bitmap);
}

void TCR2Loader::Load(TSeekableStream& stream, const std::string& fileName, TLinearBitmap& bitmap) {
  const std::int64_t base = stream.Position();
  TRawDirectory directory;
  if (!FindImageDirectory(stream, base, directory)) Unsupported();
  if (directory.Compression == JPEGCompression) {
    // The embedded JPEG; a byte count reaching past the file ends with it.
    const std::int64_t available = stream.Size() - base - directory.StripOffset;
    const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(directory.StripBytes, available));
    std::vector<std::uint8_t> strip(length);
    stream.Seek(static_cast<std::int32_t>(base + directory.StripOffset));
    const int got = ReadUpTo(stream, strip.data(), static_cast<int>(length));
    strip.resize(static_cast<std::size_t>(std::max(got, 0)));
    TByteViewStream jpeg(strip);
    bitmap.LoadFromStream(jpeg, "JPG");
  } else {
    // Whatever reads TIF (a format plug-in) reads the whole file.
    TBitmapLoader* tif = BitmapLoaders->FindLoader("TIF");
    if (!fileName.empty()) {
      tif->LoadFromFile(fileName, "TIF", bitmap);
    } else {
      stream.Seek(static_cast<std::int32_t>(base));
      tif->LoadFromStream(stream, "TIF", bitmap);
    }
  }
  ApplyRawOrientation(bitmap, static_cast<int>(directory.Orientation));
}
