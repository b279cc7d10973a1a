// The reader kit: byte-order fields, the end-of-data scope, the size checks
// and the pixel cap as every reader applies it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BitmapLoaders.h"
#include "Exceptions.h"
#include "Formats.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "ReaderKit.h"

namespace {

TEST(ReaderKit, FieldsInBothByteOrders) {
  std::uint8_t bytes[8] = {};
  PutLE32(bytes, 0x12345678);
  PutBE32(bytes + 4, 0x12345678);
  // Little-endian puts the low byte first, big-endian the high byte first.
  const std::uint8_t expected[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
  EXPECT_TRUE(std::equal(bytes, bytes + 8, expected));
  EXPECT_EQ(GetLE32(bytes), 0x12345678u);
  EXPECT_EQ(GetBE32(bytes + 4), 0x12345678u);
  // Bytes 2 and 3 are 34 12, read little-endian as 0x1234; bytes 4 and 5 are 12 34, read
  // big-endian as 0x1234.
  EXPECT_EQ(GetLE16(std::span<const std::uint8_t>(bytes), 2), 0x1234u);
  EXPECT_EQ(GetBE16(std::span<const std::uint8_t>(bytes), 4), 0x1234u);

  TMemStream stream;
  stream.Write(bytes, 8);
  stream.Seek(0);
  // The stream reads consume the bytes in order: 78 56, then 34 12, then the big-endian four.
  EXPECT_EQ(ReadLE16(stream), 0x5678u);
  EXPECT_EQ(ReadLE16(stream), 0x1234u);
  EXPECT_EQ(ReadBE32(stream), 0x12345678u);
  // All 8 bytes are used, so a further 4-byte read throws.
  EXPECT_THROW(ReadLE32(stream), EInOutError);  // end-of-data errors are on
}

TEST(ReaderKit, EndOfDataScopeRestoresOnEveryExit) {
  TMemStream stream;
  try {
    // The scope turns end-of-data errors off while it lives.
    TEndOfDataScope off(stream);
    EXPECT_FALSE(stream.EndOfDataError);
    throw Exception("leaving");
  } catch (const Exception&) {
  }
  // The earlier setting (on) is back even though the block was left by an exception.
  EXPECT_TRUE(stream.EndOfDataError);
  stream.SetEndOfDataError(false);
  { TEndOfDataScope off(stream); }
  EXPECT_FALSE(stream.EndOfDataError);  // what was off stays off
  std::uint8_t byte;
  // With errors off, reading from the empty stream returns 0 bytes instead of throwing.
  EXPECT_EQ(ReadUpTo(stream, &byte, 1), 0);
}

TEST(ReaderKit, ImageSizeChecks) {
  struct {
    std::int64_t width, height;
    int bytes;
    // allowed is whether width × height × bytes stays within MaxBitmapBytes; zero sizes pass,
    // negative ones do not.
    bool allowed;
  } cases[] = {
      {1, 1, 3, true},
      {0, 5, 3, true},
      {-1, 5, 1, false},
      {MaxBitmapBytes, 1, 1, true},
      {MaxBitmapBytes, 1, 2, false},
      {MaxBitmapBytes / 3, 1, 3, true},
      {MaxBitmapBytes / 3 + 1, 1, 3, false},
      {std::int64_t{1} << 31, std::int64_t{1} << 31, 4, false},  // would overflow 32 bits
      {INT64_MAX, INT64_MAX, 4, false},                          // would overflow 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bytes);
    EXPECT_EQ(ImageSizeAllowed(c.width, c.height, c.bytes), c.allowed);
  }
  // CheckImageSize throws where ImageSizeAllowed would give false: here 2 × MaxBitmapBytes.
  EXPECT_THROW(CheckImageSize(MaxBitmapBytes, 2, 1), ELinearBitmap);
}

TEST(ReaderKit, CompressionRatioRule) {
  struct {
    std::uint64_t declared;
    std::int64_t left;
    std::uint64_t ratio, slack;
    // Refused when declared exceeds (left + slack) × ratio: 11 × 1024 = 11264 passes with slack 1
    // but not with 0; left −1 never refuses.
    bool refused;
  } cases[] = {
      {1000, 1000, 1, 0, false}, {1001, 1000, 1, 0, true},  {10240, 10, 1024, 0, false},
      {11264, 10, 1024, 0, true}, {11264, 10, 1024, 1, false}, {1 << 30, -1, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.declared << " from " << c.left << " at " << c.ratio);
    EXPECT_EQ(BeyondCompressionRatio(c.declared, c.left, c.ratio, c.slack), c.refused);
  }
}

// Every registered reader refuses an image above the pixel cap with the
// error it gives for images above the bitmap limit.
TEST(ReaderKit, PixelCapIsAppliedByEveryReader) {
  // 64 pixels: a cap of 64 loads and 63 refuses.
  TLinearBitmap image(8, 8, TPixelFormat::BGR24);
  image.FillBytes(90);
  for (const char* ext : {"BMP", "PNG", "JPG"}) {
    SCOPED_TRACE(ext);
    TBitmapLoader& format = *BitmapLoaders->FindSaver(ext);
    TMemStream stream;
    format.SaveToStream(stream, ext, image);
    for (const std::int64_t cap : {std::int64_t{64}, std::int64_t{63}}) {
      // The cap is global, so it is set to 0 again after each format.
      SetImagePixelLimit(cap);
      stream.Seek(0);
      TLinearBitmap loaded;
      if (cap >= 64) {
        EXPECT_NO_THROW(format.LoadFromStream(stream, ext, loaded));
        continue;
      }
      try {
        format.LoadFromStream(stream, ext, loaded);
        ADD_FAILURE() << "loaded above the pixel cap";
      } catch (const ELinearBitmap& error) {
        EXPECT_EQ(error.Message(), "Out of memory");
      }
      // A refused load leaves the bitmap without data.
      EXPECT_FALSE(loaded.HasData);
    }
    SetImagePixelLimit(0);
  }
  EXPECT_EQ(ImagePixelLimit(), 0);
}

}  // namespace
