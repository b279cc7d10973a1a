// The JPEG format object: registry entry, gray and colour reading, the
// written layouts, size-limited saves, the Exif hand-over and bad files.
#include "JPEGLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

#include <libexif/exif-data.h>

#include "JpegFixtures.h"
#include "TestKit.h"
#include "BitmapLoaders.h"
#include "Formats.h"
#include "JPEGCodec.h"
#include "JPEGExif.h"
#include "LinarBitmap.h"
#include "MemStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole stream from its start. Read is skipped for an empty stream, so no zero-length
// read gets a null data pointer.
Bytes Contents(TMemStream& stream) {
  Bytes bytes(static_cast<size_t>(stream.Size()));
  stream.Seek(0);
  if (!bytes.empty())
    stream.Read(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// Goes through the "JPG" saver, so the shared loader's current Quality, SizeLimit and Exif setting
// all apply.
Bytes Save(const TLinearBitmap& bitmap) {
  TMemStream stream;
  bitmap.SaveToStream(stream, "JPG");
  return Contents(stream);
}

// The stream is rewound after writing so that the load starts at the first byte instead of the end
// of the data.
TLinearBitmap Load(const Bytes& file) {
  TMemStream stream;
  if (!file.empty())
    stream.Write(file.data(), static_cast<int>(file.size()));
  stream.Seek(0);
  TLinearBitmap bitmap;
  bitmap.LoadFromStream(stream, "JPG");
  return bitmap;
}

// A noisy colour picture, so that quality changes the file size a lot.
TLinearBitmap Picture(int width = 96, int height = 64) {
  // A fixed seed and a linear congruential step make the noise, and so the saved files, identical
  // on every run, which the byte-for-byte comparisons rely on. The top 4, 3 and 4 bits of the
  // state are added to blue, green and red, and sums past 255 wrap: x = 95 gives 190 plus up to
  // 15.
  TLinearBitmap bitmap(width, height, TPixelFormat::BGR24);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      uint8_t* p = bitmap.PixelAddress(x, y);
      p[0] = static_cast<uint8_t>(x * 2 + (seed >> 28));
      p[1] = static_cast<uint8_t>(y * 3 + (seed >> 27 & 7));
      p[2] = static_cast<uint8_t>(x + y + (seed >> 26 & 15));
    }
  return bitmap;
}

TLinearBitmap GrayRamp(int width = 40, int height = 30) {
  // The pixel value is x*6 + y, truncated to 8 bits: at x = 39, y = 29 it is 263, stored as 7.
  TLinearBitmap bitmap(width, height, TPixelFormat::Palette8);
  *bitmap.Palette = GrayPalette;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      *bitmap.PixelAddress(x, y) = static_cast<uint8_t>(x * 6 + y);
  return bitmap;
}

// Components of the file's frame (SOF0).
int Components(const Bytes& file) {
  // In SOF0 the component count sits 9 bytes after the FF: 2 marker, 2 length, 1 precision, 2
  // height and 2 width bytes. The function returns -1 when no FF C0 pair is found.
  for (size_t i = 2; i + 9 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xC0)
      return file[i + 9];
  return -1;
}

double MeanDifference(const TLinearBitmap& a, const TLinearBitmap& b) {
  // Gives the mean absolute difference per byte. After a size mismatch is reported, the loop stops
  // at the shorter buffer, and max(1, ...) keeps an empty bitmap from dividing by zero.
  EXPECT_EQ(a.DataSize, b.DataSize);
  double sum = 0;
  for (int i = 0; i < a.DataSize && i < b.DataSize; ++i)
    sum += std::abs(a.Pixels[i] - b.Pixels[i]);
  return sum / std::max(1, a.DataSize);
}

class JPEGLoaderTest : public ::testing::Test {
 protected:
  // JPEGLoader is one shared object whose Quality, SizeLimit and Exif pointer persist between
  // saves. Its options are reset before and after each test so none leaks into the next.
  void SetUp() override {
    ASSERT_NE(JPEGLoader, nullptr);
    JPEGLoader->ResetOptions();
  }
  void TearDown() override { JPEGLoader->ResetOptions(); }
};

TEST_F(JPEGLoaderTest, IsTheFirstRegisteredFormatWithItsExtensions) {
  // JPEG must be the first loader tried. The lowercase "jpe" shows that lookup ignores case, and
  // JPE is accepted for loading but not for saving.
  EXPECT_EQ(BitmapLoaders->Item(0), JPEGLoader);
  for (const char* ext : {"JPG", "JPEG", "JPE", "jpe"})
    EXPECT_EQ(BitmapLoaders->FindLoader(ext), JPEGLoader) << ext;
  EXPECT_EQ(BitmapLoaders->FindSaver("JPEG"), JPEGLoader);
  EXPECT_THROW(BitmapLoaders->FindSaver("JPE"), EUnsupportedFileFormat);
  EXPECT_FALSE(JPEGLoader->CanLoad("WDP"));
  EXPECT_EQ(JPEGLoader->GetSaveFilter(), "Joint Photographic Experts Group (*.jpg)|*.jpg");
}

TEST_F(JPEGLoaderTest, ColourRoundTrip) {
  const TLinearBitmap picture = Picture();
  const Bytes file = Save(picture);
  // Colour input gives a three-component frame and reloads as BGR24 at the same size, with a mean
  // error under 6 per byte at the default quality.
  EXPECT_EQ(Components(file), 3);
  const TLinearBitmap loaded = Load(file);
  EXPECT_EQ(loaded.PixelFormat, TPixelFormat::BGR24);
  EXPECT_EQ(loaded.Width, 96);
  EXPECT_EQ(loaded.Height, 64);
  EXPECT_LT(MeanDifference(picture, loaded), 6.0);
}

// A gray Palette8, the same image as gray BGR24, and a Gray16 built from it must all give one
// byte-identical one-component file, so gray is detected from the pixel values, not from the
// format. Loading that file gives a Palette8 bitmap with GrayPalette.
TEST_F(JPEGLoaderTest, GrayImagesGiveOneComponentFilesThatLoadAsGrayPalette) {
  const TLinearBitmap ramp = GrayRamp();
  TLinearBitmap gray24(ramp);
  gray24.ChangePixelFormat(TPixelFormat::BGR24);
  TLinearBitmap gray16(40, 30, TPixelFormat::Gray16);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = gray16.PixelAddress(x, y);
      p[0] = 0x33;  // the low byte does not count
      // Gray16 is filled low byte first here, and only the high byte carries the ramp value.
      p[1] = ramp.ScanLine(y)[x];
    }
  struct {
    const char* Name;
    const TLinearBitmap& Image;
  } cases[] = {{"gray Palette8", ramp}, {"gray BGR24", gray24}, {"Gray16", gray16}};
  const Bytes expected = Save(ramp);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes file = Save(c.Image);
    EXPECT_EQ(Components(file), 1);
    EXPECT_EQ(file, expected);
    const TLinearBitmap loaded = Load(file);
    ASSERT_EQ(loaded.PixelFormat, TPixelFormat::Palette8);
    EXPECT_TRUE(*loaded.Palette == GrayPalette);
    EXPECT_LT(MeanDifference(ramp, loaded), 2.0);
  }
}

// BGR32 drops its fourth byte and gives the same file as BGR24. A colour palette image is written
// as its colours, matching the file made from its BGR24 expansion.
TEST_F(JPEGLoaderTest, ColourPaletteAndBGR32AreWrittenAsTheirColours) {
  const TLinearBitmap picture = Picture(40, 24);
  TLinearBitmap bgr32(picture);
  bgr32.ChangePixelFormat(TPixelFormat::BGR32);
  EXPECT_EQ(Save(bgr32), Save(picture));

  TLinearBitmap palette(picture);
  palette.ChangePixelFormat(TPixelFormat::Palette8);  // the fixed 3-3-2 palette
  TLinearBitmap expanded(palette);
  expanded.ChangePixelFormat(TPixelFormat::BGR24);
  const Bytes file = Save(palette);
  EXPECT_EQ(Components(file), 3);
  EXPECT_EQ(file, Save(expanded));
}

TEST_F(JPEGLoaderTest, QualityAndItsDefault) {
  const TLinearBitmap picture = Picture();
  const Bytes q90 = Save(picture);
  // Quality 0 selects the default and gives the same file as the save made after ResetOptions.
  // With no size limit, the 0 is left in place.
  JPEGLoader->Quality = 0;  // the default
  EXPECT_EQ(Save(picture), q90);
  EXPECT_EQ(JPEGLoader->Quality, 0);  // without a limit it stays
  JPEGLoader->Quality = 30;
  // Quality 30 on the noisy picture must give a smaller file than the default.
  EXPECT_LT(Save(picture).size(), q90.size());
}

Bytes SaveAtQuality(const TLinearBitmap& picture, int quality) {
  // SizeLimit 0 turns the search off, so each call is a single encoding at exactly that quality.
  JPEGLoader->Quality = quality;
  JPEGLoader->SizeLimit = 0;
  return Save(picture);
}

// With quality 90 the search encodes at 90 first, so a limit at or above that size stops after one
// encoding, and a limit equal to the quality-45 size is met on the second step, 90 to 45. Below
// the quality-1 size, the quality-1 file is still written. The cap of 8 is ceil(log2 90) + 1 = 7 +
// 1 encodings.
TEST_F(JPEGLoaderTest, SizeLimitedSaves) {
  const TLinearBitmap picture = Picture();
  const Bytes q90 = SaveAtQuality(picture, 90);
  const Bytes q45 = SaveAtQuality(picture, 45);
  const Bytes q1 = SaveAtQuality(picture, 1);
  ASSERT_GT(q90.size(), q45.size());
  ASSERT_GT(q45.size(), q1.size());
  struct {
    const char* Name;
    int Limit;
    const Bytes& Expected;
    int Encodings;
  } cases[] = {
      {"limit above the quality-90 size", static_cast<int>(q90.size()) + 1000, q90, 1},
      {"limit equal to the quality-90 size", static_cast<int>(q90.size()), q90, 1},
      {"limit met exactly at quality 45", static_cast<int>(q45.size()), q45, 2},
      {"limit below the quality-1 size", static_cast<int>(q1.size()) - 1, q1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    JPEGLoader->Quality = 90;
    JPEGLoader->SizeLimit = c.Limit;
    EXPECT_EQ(Save(picture), c.Expected);
    if (c.Encodings > 0) {
      EXPECT_EQ(JPEGLoader->LastEncodingCount(), c.Encodings);
    }
    EXPECT_LE(JPEGLoader->LastEncodingCount(), 8);
  }
}

TEST_F(JPEGLoaderTest, SizeLimitFindsAQualityThatFitsAndStoresTheDefault) {
  const TLinearBitmap picture = Picture();
  const Bytes q90 = SaveAtQuality(picture, 90);
  const Bytes q1 = SaveAtQuality(picture, 1);
  // The limit lies halfway between the quality-90 and quality-1 sizes, so the result must fall
  // strictly between them. The 0 in Quality is replaced by the default of 90 that the search
  // started from.
  const int limit = static_cast<int>((q90.size() + q1.size()) / 2);
  JPEGLoader->Quality = 0;
  JPEGLoader->SizeLimit = limit;
  const Bytes file = Save(picture);
  EXPECT_EQ(JPEGLoader->Quality, 90);
  EXPECT_LE(file.size(), static_cast<size_t>(limit));
  EXPECT_GT(file.size(), q1.size());
  EXPECT_EQ(Load(file).Width, 96);
}

TEST_F(JPEGLoaderTest, FailedSaveWritesNothing) {
  // Width 66000 exceeds the 65535 that a JPEG frame can record, so encoding fails with EJPEG both
  // with and without a size limit, and the stream must stay empty either way.
  TLinearBitmap wide(66000, 1, TPixelFormat::Palette8);
  *wide.Palette = GrayPalette;
  wide.FillBytes(7);
  for (int limit : {0, 100}) {
    JPEGLoader->SizeLimit = limit;
    TMemStream stream;
    EXPECT_THROW(wide.SaveToStream(stream, "JPG"), EJPEG);
    EXPECT_EQ(stream.Size(), 0);
  }
  TLinearBitmap empty;
  TMemStream stream;
  // An empty bitmap fails before encoding, with the bitmap's own exception type.
  EXPECT_THROW(JPEGLoader->SaveToStream(stream, "JPG", empty), ELinearBitmap);
}

// The bitmap starts with data so that the test shows a failed load clears it. Frame sizes are
// patched into good files: 46341 squared is 2147488281 bytes, just over 2147483647, while 46340
// squared would fit. The colour case needs three bytes per pixel at 65500 by 65500. Every case is
// expected to leave the stream's end-of-data flag set.
TEST_F(JPEGLoaderTest, BadFilesRaiseAndLeaveTheBitmapEmpty) {
  const Bytes good = Save(Picture());
  const Bytes gray = Save(GrayRamp());
  struct {
    const char* Name;
    Bytes File;
    const char* Message;  // null: libjpeg's, whatever it is
  } cases[] = {
      {"empty file", {}, nullptr},
      {"garbage after SOI", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A}, nullptr},
      {"truncated header", Bytes(good.begin(), good.begin() + 40), nullptr},
      {"colour beyond the bitmap limit", WithFrameSize(good, 65500, 65500), "Out of memory"},
      {"gray beyond the bitmap limit", WithFrameSize(gray, 46341, 46341), "Out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemStream stream;
    if (!c.File.empty())
      stream.Write(c.File.data(), static_cast<int>(c.File.size()));
    stream.Seek(0);
    TLinearBitmap bitmap(4, 4, TPixelFormat::BGR24);
    try {
      bitmap.LoadFromStream(stream, "JPG");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      if (c.Message != nullptr) {
        EXPECT_STREQ(e.what(), c.Message);
      }
    }
    EXPECT_FALSE(bitmap.HasData);
    EXPECT_TRUE(stream.EndOfDataError);
  }
}

TEST_F(JPEGLoaderTest, TruncatedImageDataLoadsWhatIsThere) {
  const Bytes good = Save(Picture());
  // Cutting the file in half still gives a bitmap at the full 96 by 64 instead of an exception.
  const TLinearBitmap loaded = Load(Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
  EXPECT_EQ(loaded.Width, 96);
  EXPECT_EQ(loaded.Height, 64);
}

// ------------------------------------------------------------ Exif hand-over

void WriteFile(const std::string& name, const Bytes& bytes) {
  // Writes in binary mode so that no byte is translated.
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A missing file opens in a failed state and gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A camera-like JPEG: 64 x 48 pixels, an Exif block with a thumbnail.
Bytes CameraFile() {
  // Uses Intel (little-endian) order, unlike the Motorola block of the Exif tests. Each lambda
  // attaches a new entry to the IFD, drops its own reference and returns the pointer, still held
  // by the IFD, for initialization.
  ExifData* data = exif_data_new();
  exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
  for (ExifTag tag : {EXIF_TAG_ORIENTATION, EXIF_TAG_X_RESOLUTION})
    exif_entry_initialize([&] {
      ExifEntry* e = exif_entry_new();
      exif_content_add_entry(data->ifd[EXIF_IFD_0], e);
      exif_entry_unref(e);
      return e;
    }(), tag);
  for (ExifTag tag : {EXIF_TAG_PIXEL_X_DIMENSION, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_TAG_EXIF_VERSION})
    exif_entry_initialize([&] {
      ExifEntry* e = exif_entry_new();
      exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], e);
      exif_entry_unref(e);
      return e;
    }(), tag);
  ExifEntry* e = exif_entry_new();
  exif_content_add_entry(data->ifd[EXIF_IFD_1], e);
  exif_entry_initialize(e, EXIF_TAG_Y_RESOLUTION);
  exif_entry_unref(e);
  // The thumbnail is an 8 by 8 gray JPEG, stored as the block's raw data so that saving writes
  // IFD1.
  const Bytes thumbnail = Save(GrayRamp(8, 8));
  data->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
  std::copy(thumbnail.begin(), thumbnail.end(), data->data);
  data->size = static_cast<unsigned int>(thumbnail.size());
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &bytes, &size);
  exif_data_unref(data);

  const Bytes image = Save(Picture(64, 48));
  // Made at full size and filled in place (GCC 12 misreads a growing insert).
  Bytes file(6 + size + (image.size() - 2));
  // SOI, APP1 and the big-endian length size + 2. The uint8_t casts keep the high and low bytes,
  // so a size of 300 gives 0x01 0x2E.
  const uint8_t head[6] = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>((size + 2) >> 8), static_cast<uint8_t>(size + 2)};
  std::copy(head, head + 6, file.begin());
  std::copy(bytes, bytes + size, file.begin() + 6);
  free(bytes);
  // The image goes in without its own SOI, straight after the Exif payload at offset 6 + size.
  std::copy(image.begin() + 2, image.end(), file.begin() + 6 + size);
  return file;
}

// Reads the same way as in the Exif tests: 0 for an absent tag, otherwise SHORT or LONG by the
// entry's format.
uint32_t DimensionTag(ExifData* data, ExifTag tag) {
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
  if (entry == nullptr)
    return 0;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  return entry->format == EXIF_FORMAT_SHORT ? exif_get_short(entry->data, order)
                                            : exif_get_long(entry->data, order);
}

// Follows one file through the batch steps: load, read the source Exif, change the canvas, prepare
// the block, then save inside TJPEGExifScope. The scope hands the block to JPEGLoader and clears
// the loader's pointer when it ends, as checked right after.
TEST_F(JPEGLoaderTest, ExifRoundTripThroughTheBatchCalls) {
  TScratchDir folder;
  const std::string input = folder.File("camera.jpg");
  WriteFile(input, CameraFile());

  // The batch run's calls for one file, in the order JPEGExif.h gives.
  TLinearBitmap work;
  ASSERT_EQ(work.LoadFromFile(input), JPEGLoader);
  std::unique_ptr<TExifBlock> sourceExif = TExifBlock::ReadFromFile(input);
  ASSERT_NE(sourceExif, nullptr);
  EXPECT_TRUE(sourceExif->HasThumbnail());
  work.ResizeCanvas(30, 20, 0, 0, 0);  // the script changed the size
  if (sourceExif && sourceExif->IsValid())
    sourceExif->PrepareForWrite();
  const std::string output = folder.File("out.jpg");
  {
    TJPEGExifScope exif(*JPEGLoader, sourceExif.get());
    work.SaveToFile(output);
  }
  EXPECT_EQ(JPEGLoader->ExifData, nullptr);

  const Bytes written = ReadFile(output);
  ASSERT_GT(written.size(), 12u);
  const Bytes start = {0xFF, 0xD8, 0xFF, 0xE1};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), written.begin()));
  // Bytes 6 to 11 follow SOI, the marker and the two length bytes, so the signature must open the
  // payload.
  EXPECT_EQ(Bytes(written.begin() + 6, written.begin() + 12), (Bytes{'E', 'x', 'i', 'f', 0, 0}));
  const auto exif = TExifBlock::ReadFromJPEG(written);
  ASSERT_NE(exif, nullptr);
  EXPECT_FALSE(exif->HasThumbnail());
  EXPECT_EQ(DimensionTag(exif->Data(), EXIF_TAG_PIXEL_X_DIMENSION), 30u);
  EXPECT_EQ(DimensionTag(exif->Data(), EXIF_TAG_PIXEL_Y_DIMENSION), 20u);
  EXPECT_NE(exif_content_get_entry(exif->Data()->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION), nullptr);
  // No JFIF segment is left behind the Exif one, and the image reads.
  const size_t next = 4 + ((written[4] << 8) | written[5]);
  // next is the 2 SOI bytes plus the 2 marker bytes plus the length, which counts its own 2 bytes.
  // That makes it the index of the FF of the following segment, whose marker byte must not be
  // APP0.
  EXPECT_NE(written[next + 1], 0xE0);
  TLinearBitmap reloaded;
  // Reloading checks that the written file decodes at the new 30 by 20 size.
  reloaded.LoadFromFile(output);
  EXPECT_EQ(reloaded.Width, 30);
  EXPECT_EQ(reloaded.Height, 20);

  // ClearEXIF releases the block: the output has no Exif.
  sourceExif.reset();
  {
    // With the block released, the scope gets null, so the encoder's output is written as it is,
    // beginning with its JFIF APP0 marker at byte 3.
    TJPEGExifScope exif(*JPEGLoader, sourceExif.get());
    work.SaveToFile(output);
  }
  const Bytes plain = ReadFile(output);
  EXPECT_EQ(TExifBlock::ReadFromJPEG(plain), nullptr);
  EXPECT_EQ(plain[3], 0xE0);  // the encoder's JFIF segment
}

// The Exif segment counts in the bytes measured against the limit. A limit equal to the plain
// quality-90 size therefore forces more than one encoding, and the result must still carry the
// block.
TEST_F(JPEGLoaderTest, ExifCountsTowardsTheSizeLimit) {
  const TLinearBitmap picture = Picture(64, 48);
  auto exif = TExifBlock::ReadFromJPEG(CameraFile());
  ASSERT_NE(exif, nullptr);
  exif->PrepareForWrite();
  const Bytes plain = SaveAtQuality(picture, 90);
  Bytes withExif;
  {
    TJPEGExifScope scope(*JPEGLoader, exif.get());
    withExif = Save(picture);
    ASSERT_GT(withExif.size(), plain.size());
    // A limit that the plain quality-90 file meets but the one with Exif
    // does not makes the search go below 90.
    JPEGLoader->SizeLimit = static_cast<int>(plain.size());
    const Bytes limited = Save(picture);
    EXPECT_LE(limited.size(), plain.size());
    EXPECT_GT(JPEGLoader->LastEncodingCount(), 1);
    EXPECT_NE(TExifBlock::ReadFromJPEG(limited), nullptr);
  }
}

TEST_F(JPEGLoaderTest, FilesWithoutExifGiveNoBlock) {
  TScratchDir folder;
  const std::string name = folder.File("plain.jpg");
  WriteFile(name, Save(Picture()));
  // Both a JPEG without an Exif segment and a file that does not exist give null rather than an
  // exception.
  EXPECT_EQ(TExifBlock::ReadFromFile(name), nullptr);
  EXPECT_EQ(TExifBlock::ReadFromFile(folder.File("missing.jpg")), nullptr);
}

}  // namespace
