// The BMP writer, round trips, the registered format object, and files made
// by an independent tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "TestKit.h"
#include "BMPLoader.h"
#include "BitmapLoaders.h"
#include "BmpFixtures.h"
#include "Formats.h"

namespace fs = std::filesystem;

namespace {

// Writes the bitmap with WriteBMP into a memory stream and copies every byte back out. The Seek(0)
// is needed because writing leaves the position at the end, where Read would find nothing.
std::vector<std::uint8_t> Save(const TLinearBitmap& bitmap) {
  TMemStream stream;
  WriteBMP(stream, bitmap);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  stream.Read(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Reads four bytes at offset `at` as a little-endian value. The top byte is widened to 32 bits
  // before the shift by 24, so a value of 128 or more does not land in the sign bit of a promoted
  // int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Fills every pixel byte with 37*y + 11*i + 5, taken mod 256. Rows and byte positions therefore
// all differ (row 1, byte 2 gives 37 + 22 + 5 = 64), so a swapped or shifted row shows up.
TLinearBitmap Pattern(int width, int height, TPixelFormat format) {
  TLinearBitmap bitmap(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * bitmap.PixelBytes; ++i)
      bitmap.ScanLine(y)[i] = static_cast<std::uint8_t>(37 * y + 11 * i + 5);
  // Only formats that carry a palette get one. Entry i becomes the triple (i, 255 - i, i / 2), so
  // entry 7 is (7, 248, 3).
  if (bitmap.Palette)
    for (int i = 0; i < 256; ++i)
      (*bitmap.Palette)[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2)};
  return bitmap;
}

TEST(BMPWriter, HeadersAndRowsAsSpecified) {
  const TLinearBitmap rgb = Pattern(3, 2, TPixelFormat::BGR24);
  const std::vector<std::uint8_t> file = Save(rgb);
  // A 3-pixel BGR24 row holds 9 bytes and is padded to 12, so two rows after the 54 header bytes
  // give 78 bytes.
  ASSERT_EQ(file.size(), 54u + 12 * 2);
  // The headers in order: "BM", file size 78, reserved zeros, data offset 54, info size 40, width
  // 3, positive height 2 (rows stored bottom up), one plane, 24 bits, compression 0, image size
  // 24, then zeros for resolution and colour counts.
  const std::uint8_t header[] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                                 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
                                 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), file.begin()));
  // Bottom row first, 9 data bytes and 3 zero bytes per row.
  EXPECT_TRUE(std::equal(rgb.ScanLine(1), rgb.ScanLine(1) + 9, file.begin() + 54));
  // Bytes 63 to 65 are the padding of the first stored row; these checks sample its first and last
  // pad byte.
  EXPECT_EQ(file[54 + 9], 0);
  EXPECT_EQ(file[54 + 11], 0);
  // The top row follows at 54 + 12 = 66.
  EXPECT_TRUE(std::equal(rgb.ScanLine(0), rgb.ScanLine(0) + 9, file.begin() + 66));

  // Five 8-bit pixels pad to 8 bytes a row, and 256 four-byte palette entries push the data offset
  // to 54 + 1024 = 1078.
  const TLinearBitmap indexed = Pattern(5, 3, TPixelFormat::Palette8);
  const std::vector<std::uint8_t> file8 = Save(indexed);
  EXPECT_EQ(Get32(file8, 10), 1078u);
  EXPECT_EQ(file8[28], 8);
  // Both the used and the important colour counts, at offsets 46 and 50, are written as 256.
  EXPECT_EQ(Get32(file8, 46), 256u);
  EXPECT_EQ(Get32(file8, 50), 256u);
  // Palette entry 7 starts at 54 + 28 and holds Pattern's (7, 248, 3) in file order, followed by a
  // zero fourth byte.
  EXPECT_EQ(file8[54 + 4 * 7], 7);        // blue
  EXPECT_EQ(file8[54 + 4 * 7 + 1], 248);  // green
  EXPECT_EQ(file8[54 + 4 * 7 + 3], 0);
  // 1078 bytes of headers and palette plus three rows of 8 give 1102, which the size field at
  // offset 2 must repeat.
  EXPECT_EQ(file8.size(), 1078u + 8 * 3);
  EXPECT_EQ(Get32(file8, 2), file8.size());

  // Three 4-byte pixels make 12 bytes, already a multiple of 4, so the row carries no padding.
  const std::vector<std::uint8_t> file32 = Save(Pattern(3, 1, TPixelFormat::BGR32));
  EXPECT_EQ(file32[28], 32);
  EXPECT_EQ(file32.size(), 54u + 12);
}

TEST(BMPWriter, Gray16IsWrittenAsEightBitGray) {
  TLinearBitmap gray(2, 1, TPixelFormat::Gray16);
  // Two 16-bit levels, stored low byte first: 0x1234 and 0x80FF.
  const std::uint8_t levels[] = {0x34, 0x12, 0xFF, 0x80};
  std::copy(std::begin(levels), std::end(levels), gray.Pixels.get());
  TMemStream stream;
  WriteBMP(stream, gray);
  stream.Seek(0);
  TLinearBitmap loaded;
  ReadBMP(stream, loaded);
  ASSERT_EQ(loaded.PixelFormat, TPixelFormat::Palette8);
  // Only the high byte of each level survives, read back as an 8-bit index into the gray palette.
  EXPECT_EQ(loaded.ScanLine(0)[0], 0x12);
  EXPECT_EQ(loaded.ScanLine(0)[1], 0x80);
  EXPECT_EQ(*loaded.Palette, GrayPalette);
  // A default-constructed bitmap has nothing to write, and WriteBMP refuses it with ELinearBitmap.
  EXPECT_THROW(WriteBMP(stream, TLinearBitmap()), ELinearBitmap);
}

TEST(BMPWriter, RoundTrips) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24, TPixelFormat::BGR32}) {
    // These widths give rows with no padding and with one to three pad bytes. For example, width 1
    // in BGR24 is 3 bytes plus 1 pad byte, and width 3 in Palette8 is 3 bytes plus 1.
    for (int width : {1, 3, 4, 7, 64}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(format) << " width " << width);
      const TLinearBitmap image = Pattern(width, 5, format);
      TMemStream stream;
      WriteBMP(stream, image);
      stream.Seek(0);
      TLinearBitmap loaded;
      ReadBMP(stream, loaded);
      ASSERT_EQ(loaded.Width, width);
      ASSERT_EQ(loaded.Height, 5);
      // 32-bit files come back as BGR24 with the fourth byte dropped.
      TLinearBitmap expected(image);
      // The expected picture is converted the same way, so the row comparison below covers only
      // the three colour bytes.
      if (format == TPixelFormat::BGR32) expected.ChangePixelFormat(TPixelFormat::BGR24);
      ASSERT_EQ(loaded.PixelFormat, expected.PixelFormat);
      for (int y = 0; y < 5; ++y)
        EXPECT_TRUE(std::equal(expected.ScanLine(y), expected.ScanLine(y) + expected.RowBytes, loaded.ScanLine(y)));
      // Only the indexed format has an expected palette to compare.
      if (expected.Palette) {
        EXPECT_EQ(*loaded.Palette, *expected.Palette);
      }
    }
  }
}

TEST(BMPFormat, RegisteredAndReachedThroughTheBitmap) {
  ASSERT_NE(BitmapLoaders, nullptr);
  // The loader is found under lower-case "bmp" and the saver under "BMP", and both must be the
  // same object, so lookup ignores case.
  TBitmapLoader* loader = BitmapLoaders->FindLoader("bmp");
  EXPECT_NE(dynamic_cast<TBMPLoader*>(loader), nullptr);
  EXPECT_NE(dynamic_cast<TFileMappedBitmapLoader*>(loader), nullptr);
  EXPECT_EQ(BitmapLoaders->FindSaver("BMP"), loader);
  // CanLoad takes the whole extension: neither a prefix nor a longer string is accepted.
  EXPECT_FALSE(loader->CanLoad("BM"));
  EXPECT_FALSE(loader->CanLoad("BMPX"));
  EXPECT_EQ(loader->GetSaveFilter(), "Windows bitmap (*.bmp)|*.bmp");
  // The registry's combined filter list must contain this format's filter.
  EXPECT_NE(BitmapLoaders->GetSaveFilterList().find("Windows bitmap (*.bmp)|*.bmp"), std::string::npos);

  const TScratchDir scratch;
  const fs::path folder = scratch.Root();
  const TLinearBitmap image = Pattern(6, 4, TPixelFormat::BGR24);
  // With a mixed-case extension, SaveToFile and LoadFromFile still pick the BMP loader and return
  // it.
  const std::string name = (folder / "picture.Bmp").string();
  EXPECT_EQ(image.SaveToFile(name), loader);
  // The bitmap starts as a 1 x 1 Gray16 image, so the load must replace both the size and the
  // pixel format.
  TLinearBitmap loaded(1, 1, TPixelFormat::Gray16);
  EXPECT_EQ(loaded.LoadFromFile(name), loader);
  EXPECT_EQ(loaded.PixelFormat, TPixelFormat::BGR24);
  EXPECT_TRUE(std::equal(image.Pixels.get(), image.Pixels.get() + image.DataSize, loaded.Pixels.get()));

  // Files of unpadded rows, larger than the read-ahead window and with more
  // rows than one scattered read takes.
  for (const auto& [width, height, format] : {std::tuple{512, 300, TPixelFormat::BGR24},
                                               std::tuple{8, 3000, TPixelFormat::BGR24},
                                               std::tuple{1024, 100, TPixelFormat::Palette8}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    // Rows of 512 x 3 = 1536, 8 x 3 = 24 and 1024 bytes are all multiples of 4, so these files
    // carry no padding.
    const TLinearBitmap big = Pattern(width, height, format);
    big.SaveToFile(name);
    TLinearBitmap back;
    back.LoadFromFile(name);
    // Equal DataSize plus a byte-wise compare of the whole buffer checks that every row landed in
    // its place.
    ASSERT_EQ(back.DataSize, big.DataSize);
    EXPECT_TRUE(std::equal(big.Pixels.get(), big.Pixels.get() + big.DataSize, back.Pixels.get()));
  }

  // A damaged file leaves the bitmap empty, and nothing else in the folder.
  std::ofstream(name, std::ios::binary | std::ios::trunc) << "BM garbage";
  // "BM garbage" is far shorter than the headers, so the load fails with EInvalidGraphic.
  EXPECT_THROW(loaded.LoadFromFile(name), EInvalidGraphic);
  // The failed load leaves the bitmap with no data, although it held a picture before.
  EXPECT_FALSE(loaded.HasData);
  // Only picture.Bmp remains: the loader left no helper file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// BMP variants written by ImageMagick from one picture made here; skipped
// when the tool is absent.
TEST(BMPFormat, FilesOfAnIndependentTool) {
  const char* tool = "/usr/bin/convert-im6.q16";
  // The test is skipped, not failed, when the tool is not an executable at this path.
  if (access(tool, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const TScratchDir scratch;
  const fs::path folder = scratch.Root();
  const int width = 7, height = 5;
  std::vector<std::uint8_t> rgb(width * height * 3);  // red, green, blue; few colours
  // (i*97 mod 5)*60 yields only the levels 0, 60, 120, 180 and 240, few enough colours for the
  // palette and RLE variant.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 97 % 5) * 60);
  {
    // The stream is closed at the end of this block, so the data is on disk before the tool reads
    // it.
    std::ofstream ppm(folder / "in.ppm", std::ios::binary);
    ppm << "P6\n" << width << " " << height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  const struct {
    const char* name;
    const char* options;
    const char* prefix;  // output format
    int tolerance;       // the tool truncates to 5 bits: up to one step of 8
  } variants[] = {
      {"rle8.bmp", "-type Palette -compress RLE", "BMP3:", 0},
      {"os2.bmp", "", "BMP2:", 0},
      {"v5-24.bmp", "", "BMP:", 0},
      {"v5-32.bmp", "-alpha on", "BMP:", 0},
      {"rgb565.bmp", "-define bmp:subtype=RGB565", "BMP:", 8},
      {"rgb555.bmp", "-define bmp:subtype=RGB555", "BMP:", 8},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // The command gives the input file, the options, then the output path behind its format
    // prefix; the tool's error output is discarded.
    const std::string command = std::string(tool) + " " + (folder / "in.ppm").string() + " " +
                                v.options + " " + v.prefix + (folder / v.name).string() +
                                " 2>/dev/null";
    // A failed conversion is recorded and the next variant still runs.
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "ImageMagick failed: " << command;
      continue;
    }
    TLinearBitmap bitmap;
    bitmap.LoadFromFile((folder / v.name).string());
    ASSERT_EQ(bitmap.Width, width);
    ASSERT_EQ(bitmap.Height, height);
    // Indexed results are expanded to BGR24, so one comparison serves every variant.
    if (bitmap.PixelFormat == TPixelFormat::Palette8) bitmap.ChangePixelFormat(TPixelFormat::BGR24);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          // The bitmap holds blue, green, red while the source holds red, green, blue. Component c
          // therefore sits at byte 3x + 2 - c: red (c = 0) is byte 2 of the pixel.
          const int got = bitmap.ScanLine(y)[3 * x + 2 - c];
          const int want = rgb[(y * width + x) * 3 + c];
          EXPECT_NEAR(got, want, v.tolerance) << x << "," << y << " component " << c;
        }
  }
}

}  // namespace
