// Exif block reading and writing. The segment walk is ours and bounded; the
// TIFF structure inside the segment is parsed and rebuilt by libexif.
#include "JPEGExif.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <libexif/exif-data.h>

#include "Exceptions.h"
#include "ReaderKit.h"

namespace {

constexpr uint8_t ExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t MaxSegmentPayload = 65533;  // segment length field counts itself
constexpr int MaxSegments = 4096;            // before the image data
constexpr int MaxFillBytes = 65536;          // 0xFF padding before a marker

// Sequential bytes for the segment walk.
class TByteReader {
 public:
  virtual ~TByteReader() = default;
  virtual bool Read(uint8_t* buffer, size_t count) = 0;
  virtual bool Skip(size_t count) = 0;
};

class TSpanReader : public TByteReader {
 public:
  explicit TSpanReader(std::span<const uint8_t> bytes) : Bytes(bytes) {}
  bool Read(uint8_t* buffer, size_t count) override {
    if (count > Bytes.size() - Offset)
      return false;
    std::memcpy(buffer, Bytes.data() + Offset, count);
    Offset += count;
    return true;
  }
  bool Skip(size_t count) override {
    if (count > Bytes.size() - Offset)
      return false;
    Offset += count;
    return true;
  }

 private:
  std::span<const uint8_t> Bytes;
  size_t Offset = 0;
};

class TFileReader : public TByteReader {
 public:
  explicit TFileReader(const std::string& fileName) : File(fileName, std::ios::binary) {}
  bool IsOpen() const { return File.is_open(); }
  bool Read(uint8_t* buffer, size_t count) override {
    File.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return File.good() && File.gcount() == static_cast<std::streamsize>(count);
  }
  bool Skip(size_t count) override {
    File.seekg(static_cast<std::streamoff>(count), std::ios::cur);
    return File.good();
  }

 private:
  std::ifstream File;
};

// Walks the segments after SOI up to the image data and returns the payload
// of the first Exif APP1 segment; empty when there is none.
std::vector<uint8_t> FindExifPayload(TByteReader& in) {
  uint8_t b[2];
  if (!in.Read(b, 2) || b[0] != 0xFF || b[1] != 0xD8)
    return {};
  for (int segment = 0; segment < MaxSegments; ++segment) {
    uint8_t byte = 0;
    if (!in.Read(&byte, 1) || byte != 0xFF)
      return {};
    int fill = 0;
    do {
      if (!in.Read(&byte, 1) || ++fill > MaxFillBytes)
        return {};
    } while (byte == 0xFF);
    const uint8_t marker = byte;
    if (marker == 0xDA || marker == 0xD9)  // image data or end: no Exif
      return {};
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))  // no length
      continue;
    if (!in.Read(b, 2))
      return {};
    const size_t length = GetBE16(b);
    if (length < 2)
      return {};
    const size_t payload = length - 2;
    if (marker == 0xE1 && payload >= sizeof ExifSignature) {
      std::vector<uint8_t> data(payload);
      if (!in.Read(data.data(), payload))
        return {};
      if (std::equal(std::begin(ExifSignature), std::end(ExifSignature), data.begin()))
        return data;
      continue;
    }
    if (!in.Skip(payload))
      return {};
  }
  return {};
}

bool AnyTags(const ExifData* data) {
  for (int i = 0; i < EXIF_IFD_COUNT; ++i)
    if (data->ifd[i] != nullptr && data->ifd[i]->count > 0)
      return true;
  return false;
}

bool HasTags(const ExifData* data, ExifIfd ifd) {
  return data->ifd[ifd] != nullptr && data->ifd[ifd]->count > 0;
}

// Sets a tag to one LONG value; creates it only when `create` is set.
void SetLong(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag, uint32_t value, bool create) {
  ExifContent* content = data->ifd[ifd];
  if (content == nullptr)
    return;
  ExifEntry* entry = exif_content_get_entry(content, tag);
  if (entry == nullptr) {
    if (!create)
      return;
    entry = exif_entry_new_mem(mem);
    if (entry == nullptr)
      return;
    entry->tag = tag;
    exif_content_add_entry(content, entry);
    exif_entry_unref(entry);  // the directory holds it now
  }
  if (entry->format != EXIF_FORMAT_LONG || entry->components != 1 || entry->size != 4 ||
      entry->data == nullptr) {
    exif_mem_free(mem, entry->data);
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, 4));
    if (entry->data == nullptr) {
      entry->size = 0;
      exif_content_remove_entry(content, entry);
      return;
    }
    entry->format = EXIF_FORMAT_LONG;
    entry->components = 1;
    entry->size = 4;
  }
  exif_set_long(entry->data, exif_data_get_byte_order(data), value);
}

}  // namespace

std::unique_ptr<TExifBlock> TExifBlock::ReadFromPayload(std::span<const uint8_t> payload) noexcept {
  try {
    if (payload.size() < sizeof ExifSignature || payload.size() > MaxSegmentPayload ||
        !std::equal(std::begin(ExifSignature), std::end(ExifSignature), payload.begin()))
      return nullptr;
    auto block = std::make_unique<TExifBlock>(TKey{});
    block->Mem = exif_mem_new_default();
    if (block->Mem == nullptr)
      return nullptr;
    block->Block = exif_data_new_mem(block->Mem);
    if (block->Block == nullptr)
      return nullptr;
    // Keep the block as the camera wrote it: no tags added or removed on
    // loading, unknown tags kept, the maker note copied as it is.
    ExifData* data = block->Block;
    exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(data, payload.data(), static_cast<unsigned int>(payload.size()));
    if (!block->HasExif())
      return nullptr;
    return block;
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TExifBlock> TExifBlock::ReadFromJPEG(std::span<const uint8_t> jpeg) noexcept {
  try {
    TSpanReader reader(jpeg);
    return ReadFromPayload(FindExifPayload(reader));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TExifBlock> TExifBlock::ReadFromFile(const std::string& fileName) noexcept {
  try {
    TFileReader reader(fileName);
    if (!reader.IsOpen())
      return nullptr;
    return ReadFromPayload(FindExifPayload(reader));
  } catch (...) {
    return nullptr;
  }
}

TExifBlock::~TExifBlock() {
  if (Block != nullptr)
    exif_data_unref(Block);
  if (Mem != nullptr)
    exif_mem_unref(Mem);
}

bool TExifBlock::HasExif() const { return AnyTags(Block); }

bool TExifBlock::IsValid() const {
  return HasTags(Block, EXIF_IFD_0) || HasTags(Block, EXIF_IFD_EXIF);
}

bool TExifBlock::HasThumbnail() const {
  return HasTags(Block, EXIF_IFD_1) || Block->data != nullptr;
}

void TExifBlock::PrepareForWrite() {
  ExifContent* thumbnailDirectory = Block->ifd[EXIF_IFD_1];
  if (thumbnailDirectory != nullptr) {
    // Bounded by the count: a removal that fails (libexif gives up when it
    // cannot shrink the array) must not make this loop forever.
    for (unsigned int n = thumbnailDirectory->count; n > 0 && thumbnailDirectory->count > 0; --n)
      exif_content_remove_entry(thumbnailDirectory, thumbnailDirectory->entries[0]);
  }
  exif_mem_free(Mem, Block->data);
  Block->data = nullptr;
  Block->size = 0;
}

std::vector<uint8_t> TExifBlock::MakeSegment(int width, int height) {
  const auto w = static_cast<uint32_t>(std::max(width, 0));
  const auto h = static_cast<uint32_t>(std::max(height, 0));
  SetLong(Block, Mem, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, w, true);
  SetLong(Block, Mem, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, h, true);
  SetLong(Block, Mem, EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH, w, false);
  SetLong(Block, Mem, EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH, h, false);

  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(Block, &bytes, &size);
  std::vector<uint8_t> segment;
  if (bytes != nullptr && size >= sizeof ExifSignature && size <= MaxSegmentPayload) {
    segment.resize(size + 4);
    segment[0] = 0xFF;
    segment[1] = 0xE1;
    PutBE16(&segment[2], size + 2);
    std::memcpy(&segment[4], bytes, size);
  }
  exif_mem_free(Mem, bytes);
  return segment;
}

std::vector<uint8_t> InsertExifSegment(std::span<const uint8_t> encoded,
                                       std::span<const uint8_t> segment) {
  if (encoded.size() < 2 || encoded[0] != 0xFF || encoded[1] != 0xD8)
    throw EJPEG("Encoded JPEG data does not start with SOI");
  size_t rest = 2;
  for (const uint8_t marker : {0xE0, 0xE1, 0xED, 0xFE}) {
    if (encoded.size() - rest < 4 || encoded[rest] != 0xFF || encoded[rest + 1] != marker)
      continue;
    const size_t length = GetBE16(encoded, rest + 2);
    if (length < 2 || length + 2 > encoded.size() - rest)
      break;
    rest += 2 + length;
  }
  // The output is made at its full size and filled through spans of it, so
  // every copy is bounded by the piece it fills.
  const std::span<const uint8_t> head = encoded.first(2);
  const std::span<const uint8_t> tail = encoded.subspan(rest);
  std::vector<uint8_t> out(head.size() + segment.size() + tail.size());
  const std::span<uint8_t> place(out);
  std::ranges::copy(head, place.begin());
  std::ranges::copy(segment, place.subspan(head.size()).begin());
  std::ranges::copy(tail, place.subspan(head.size() + segment.size()).begin());
  return out;
}
