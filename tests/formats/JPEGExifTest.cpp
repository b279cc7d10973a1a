// The Exif block: finding it in a JPEG, dropping the thumbnail, setting the
// dimensions, writing it first after SOI, and surviving hostile blocks.
#include "JPEGExif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <libexif/exif-data.h>

#include "Exceptions.h"
#include "JPEGCodec.h"

namespace {

// Encodes an 8 by 8 mid-gray image at quality 90. The callback hands the encoder row y as a
// pointer 8 bytes per row into the captured buffer, so the buffer must outlive the Encode call.
// The result serves both as the thumbnail and as the image body that follows the header segments.
std::vector<uint8_t> SmallJPEG() {
  std::vector<uint8_t> gray(8 * 8, 128);
  TJPEGEncoder encoder;
  return encoder.Encode(8, 8, TJPEGPixels::Gray8, 90, [&](int y) { return gray.data() + y * 8; });
}

// The entry is attached to the IFD before exif_entry_initialize so that initialization can reach
// the owning ExifData and its byte order. The closing unref drops this function's own reference,
// leaving the IFD as the holder.
void AddEntry(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* entry = exif_entry_new();
  exif_content_add_entry(data->ifd[ifd], entry);
  exif_entry_initialize(entry, tag);
  exif_entry_unref(entry);
}

// Builds an ASCII entry by hand because initialize supplies no text. The count includes the
// terminating NUL, so "Pixcam" gives 7 components and 7 bytes, copied with the NUL.
void AddAscii(ExifData* data, ExifIfd ifd, ExifTag tag, const char* text) {
  ExifEntry* entry = exif_entry_new();
  exif_content_add_entry(data->ifd[ifd], entry);
  entry->tag = tag;
  entry->format = EXIF_FORMAT_ASCII;
  entry->components = std::strlen(text) + 1;
  entry->size = static_cast<unsigned int>(entry->components);
  entry->data = static_cast<unsigned char*>(malloc(entry->size));
  std::memcpy(entry->data, text, entry->size);
  exif_entry_unref(entry);
}

// A camera-like block: make and orientation in IFD0, pixel dimensions in the
// Exif directory, and a thumbnail with its IFD1.
std::vector<uint8_t> CameraPayload() {
  ExifData* data = exif_data_new();
  // Big-endian order, so readers must use the block's own byte order, as LongTag does.
  exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_MAKE, "Pixcam");
  AddEntry(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION);
  AddEntry(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION);
  AddEntry(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION);
  AddEntry(data, EXIF_IFD_1, EXIF_TAG_X_RESOLUTION);
  const auto thumbnail = SmallJPEG();
  // The thumbnail is stored as the raw data of the ExifData, allocated with malloc since libexif
  // releases it when the data is unreffed; saving then writes it with IFD1.
  data->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
  std::memcpy(data->data, thumbnail.data(), thumbnail.size());
  data->size = static_cast<unsigned int>(thumbnail.size());
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  // exif_data_save_data allocates the output and prefixes the Exif header, so the payload starts
  // with the signature the readers look for. The buffer is copied out and freed here.
  exif_data_save_data(data, &bytes, &size);
  std::vector<uint8_t> payload(bytes, bytes + size);
  free(bytes);
  exif_data_unref(data);
  return payload;
}

// Lays out FF, the marker, a big-endian length and the payload. The length counts its own two
// bytes but not the marker, so the 5-byte JFIF payload gives 0x00 0x07 and a 9-byte segment.
std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
  // Made at full size and filled in place (GCC 12 misreads a growing insert).
  std::vector<uint8_t> s(4 + payload.size());
  s[0] = 0xFF;
  s[1] = marker;
  s[2] = static_cast<uint8_t>((payload.size() + 2) >> 8);
  s[3] = static_cast<uint8_t>((payload.size() + 2) & 0xFF);
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

// A JPEG whose header segments are `segments`, followed by the image.
std::vector<uint8_t> JPEGWith(const std::vector<std::vector<uint8_t>>& segments) {
  // Skipping the encoder's first two bytes (its SOI) leaves one SOI, then the given segments, then
  // whatever segments the encoder wrote, then the image data.
  const auto image = SmallJPEG();
  std::vector<uint8_t> file = {0xFF, 0xD8};
  for (const auto& s : segments)
    file.insert(file.end(), s.begin(), s.end());
  file.insert(file.end(), image.begin() + 2, image.end());
  return file;
}

// Returns 0 for an absent tag, which no test expects as a dimension, so a missing entry fails the
// comparison. It reads SHORT or LONG because the dimension tags may be stored either way.
uint32_t LongTag(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
  if (entry == nullptr)
    return 0;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  return entry->format == EXIF_FORMAT_SHORT ? exif_get_short(entry->data, order)
                                            : exif_get_long(entry->data, order);
}

// The APP1 in front of the Exif one holds XMP-like text, so the reader must check the payload's
// signature rather than take the first APP1. The APP0 before both must be stepped over too.
TEST(JPEGExifTest, FindsTheExifSegmentAmongOthers) {
  const std::vector<uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
  const auto file = JPEGWith({Segment(0xE0, {'J', 'F', 'I', 'F', 0}), Segment(0xE1, xmp),
                              Segment(0xE1, CameraPayload())});
  const auto block = TExifBlock::ReadFromJPEG(file);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->HasExif());
  EXPECT_TRUE(block->IsValid());
  EXPECT_TRUE(block->HasThumbnail());
}

// Every case must yield null: an image without segments, an Exif segment placed after the scan
// data, a non-JPEG, an empty buffer, a length of 0xFFFF with only a few bytes left, a signature
// without TIFF data, a TIFF header cut before its IFD offset, and a length of 0, which is below
// the two bytes it must count.
TEST(JPEGExifTest, FilesWithoutExifGiveNothing) {
  struct {
    const char* Name;
    std::vector<uint8_t> File;
  } cases[] = {
      {"no segments", SmallJPEG()},
      {"Exif after the image data", [] {
         auto f = SmallJPEG();
         const auto s = Segment(0xE1, CameraPayload());
         // f.end() - 2 puts the segment just before the final EOI marker, behind the entropy-coded
         // data.
         f.insert(f.end() - 2, s.begin(), s.end());
         return f;
       }()},
      {"not a JPEG", {'B', 'M', 0, 0}},
      {"empty", {}},
      {"segment longer than the file", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0}},
      {"signature only", JPEGWith({Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0})})},
      {"header cut", JPEGWith({Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0})})},
      {"zero length", {0xFF, 0xD8, 0xFF, 0xE1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TExifBlock::ReadFromJPEG(c.File), nullptr);
  }
}

// PrepareForWrite removes the thumbnail, then MakeSegment writes a complete APP1 whose length
// field plus the two marker bytes equals its size. subspan(4) strips the marker and length to hand
// the bare payload to ReadFromPayload.
TEST(JPEGExifTest, PreparedSegmentHasNewSizeAndNoThumbnail) {
  auto block = TExifBlock::ReadFromJPEG(JPEGWith({Segment(0xE1, CameraPayload())}));
  ASSERT_NE(block, nullptr);
  block->PrepareForWrite();
  EXPECT_FALSE(block->HasThumbnail());
  const auto segment = block->MakeSegment(1234, 77777);
  ASSERT_GT(segment.size(), 10u);
  EXPECT_EQ(segment[0], 0xFF);
  EXPECT_EQ(segment[1], 0xE1);
  EXPECT_EQ((segment[2] << 8 | segment[3]) + 2u, segment.size());

  const auto again = TExifBlock::ReadFromPayload(std::span(segment).subspan(4));
  ASSERT_NE(again, nullptr);
  ExifData* data = again->Data();
  // 77777 does not fit in 16 bits, so getting it back shows the height is stored as a LONG. The
  // make and orientation from IFD0 must survive the rewrite.
  EXPECT_EQ(LongTag(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 1234u);
  EXPECT_EQ(LongTag(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 77777u);
  EXPECT_FALSE(again->HasThumbnail());
  ExifEntry* make = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_MAKE);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(make->data)), "Pixcam");
  EXPECT_NE(exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION), nullptr);
}

// The block has only IFD0 and no Exif IFD, so MakeSegment must create both dimension tags itself,
// here without a PrepareForWrite call first.
TEST(JPEGExifTest, DimensionsAreAddedWhenMissing) {
  ExifData* data = exif_data_new();
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_MAKE, "X");
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &bytes, &size);
  const std::vector<uint8_t> payload(bytes, bytes + size);
  free(bytes);
  exif_data_unref(data);

  auto block = TExifBlock::ReadFromPayload(payload);
  ASSERT_NE(block, nullptr);
  const auto segment = block->MakeSegment(5, 6);
  const auto again = TExifBlock::ReadFromPayload(std::span(segment).subspan(4));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(LongTag(again->Data(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 5u);
  EXPECT_EQ(LongTag(again->Data(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 6u);
}

// The expected file is SOI, the Exif segment, the last Kept input segments, then the tail. Read
// together, the cases expect that only a leading run of APP0, APP1, APP13 and COM is dropped, in
// that order and each at most once, and that APP2 ends the run at once. The Exif bytes are
// arbitrary and the tail is one empty segment plus the end marker, so neither is expected to be
// parsed.
TEST(JPEGExifTest, InsertPutsTheSegmentFirstAndDropsEncoderSegments) {
  const std::vector<uint8_t> exif = {0xFF, 0xE1, 0, 4, 'a', 'b'};
  const std::vector<uint8_t> tail = {0xFF, 0xDB, 0, 2, 0xFF, 0xD9};
  struct {
    const char* Name;
    std::vector<std::vector<uint8_t>> Segments;
    size_t Kept;  // leading segments that stay
  } cases[] = {
      {"APP0", {Segment(0xE0, {1, 2})}, 0},
      {"APP0 APP1 APP13 COM", {Segment(0xE0, {1}), Segment(0xE1, {2}), Segment(0xED, {3}), Segment(0xFE, {4})}, 0},
      {"COM then APP0: only COM goes", {Segment(0xFE, {4}), Segment(0xE0, {1})}, 1},
      {"two APP0: the second stays", {Segment(0xE0, {1}), Segment(0xE0, {2})}, 1},
      {"APP2 stops the dropping", {Segment(0xE2, {9}), Segment(0xE0, {1})}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> encoded = {0xFF, 0xD8};
    for (const auto& s : c.Segments)
      encoded.insert(encoded.end(), s.begin(), s.end());
    encoded.insert(encoded.end(), tail.begin(), tail.end());
    std::vector<uint8_t> expected = {0xFF, 0xD8};
    expected.insert(expected.end(), exif.begin(), exif.end());
    // Starting at size - Kept takes the kept segments from the end of the list, which works
    // because the dropped ones are all in front.
    for (size_t i = c.Segments.size() - c.Kept; i < c.Segments.size(); ++i)
      expected.insert(expected.end(), c.Segments[i].begin(), c.Segments[i].end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(InsertExifSegment(encoded, exif), expected);
  }
  // A buffer that does not start with SOI is rejected with EJPEG rather than returned unchanged.
  EXPECT_THROW(InsertExifSegment(std::vector<uint8_t>{1, 2, 3}, exif), EJPEG);
}

// Hand-made little-endian TIFF structures with hostile offsets and counts.
class TTiff {
 public:
  // The Exif signature is followed by a little-endian TIFF header whose first-IFD offset is 8.
  // TIFF offsets count from the first 'I', so offset 8 is the byte right after these 14.
  TTiff() { Bytes = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}; }
  // An IFD at TIFF offset 8 with the given entries and next-IFD offset.
  struct TEntry {
    // Value holds the data itself when it fits in four bytes, and otherwise its TIFF offset, as in
    // the TIFF entry layout.
    uint16_t Tag, Format;
    uint32_t Count, Value;
  };
  // Appends the entry count, 12 bytes per entry and the next-IFD offset. It then adds 64 zero
  // bytes, so offsets just past the IFD land on zeros instead of the buffer's end.
  std::vector<uint8_t> WithIFD(const std::vector<TEntry>& entries, uint32_t next) const {
    std::vector<uint8_t> b = Bytes;
    Put16(b, static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
      Put16(b, e.Tag);
      Put16(b, e.Format);
      Put32(b, e.Count);
      Put32(b, e.Value);
    }
    Put32(b, next);
    b.resize(b.size() + 64, 0);
    return b;
  }

 private:
  // Both writers emit the least significant byte first, matching the 'II' header.
  static void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> Bytes;
};

// Offsets and counts here point back into the same IFD, loop between directories or run past the
// buffer. The reader may refuse a block, but when it accepts one, preparing and writing must
// finish, and the segment must be empty or fit a JPEG segment: 65535 length bytes plus 2 marker
// bytes give 65537. In "count overflows the size", offset 20 plus count 0xFFFFFFF8 wraps 32 bits
// to 12.
TEST(JPEGExifTest, HostileBlocksAreReadSafelyOrDropped) {
  const TTiff tiff;
  constexpr uint16_t Ascii = 2, Long = 4, Undefined = 7;
  struct {
    const char* Name;
    std::vector<uint8_t> Payload;
  } cases[] = {
      {"next IFD is itself", tiff.WithIFD({{0x010F, Ascii, 3, 0x00616161}}, 8)},
      {"Exif pointer to IFD0", tiff.WithIFD({{0x010F, Ascii, 3, 0x00616161}, {0x8769, Long, 1, 8}}, 0)},
      {"GPS and Exif pointers to each other", tiff.WithIFD({{0x8769, Long, 1, 8}, {0x8825, Long, 1, 8}}, 8)},
      {"offset past the end", tiff.WithIFD({{0x010F, Ascii, 100, 0x7FFFFFF0}}, 0)},
      {"huge count", tiff.WithIFD({{0x010F, Long, 0xFFFFFFFF, 8}}, 0)},
      {"count overflows the size", tiff.WithIFD({{0x927C, Undefined, 0xFFFFFFF8, 20}}, 0)},
      {"IFD past the end", tiff.WithIFD({}, 0x7FFFFFFF)},
      {"maker note pointing everywhere", tiff.WithIFD({{0x010F, Ascii, 6, 0}, {0x927C, Undefined, 40, 8}}, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto block = TExifBlock::ReadFromJPEG(JPEGWith({Segment(0xE1, c.Payload)}));
    if (block == nullptr)
      continue;
    // PrepareForWrite runs only on valid blocks, as in the batch calls, while MakeSegment still
    // runs on invalid ones.
    if (block->IsValid())
      block->PrepareForWrite();
    const auto segment = block->MakeSegment(10, 10);
    EXPECT_TRUE(segment.empty() || segment.size() <= 65537u);
  }
}

}  // namespace
