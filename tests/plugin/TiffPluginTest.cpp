// pixmill-tiff through the registered plug-in loader: the format registry
// finds it, files it writes are read by libtiff's own tools (tiffinfo,
// tiffcp, tiff2rgba), and files libtiff writes in every layout the plug-in
// documents load with the right pixels.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "BitmapConversion.h"
#include "BitmapLoaders.h"
#include "ImageDLLLoader.h"
#include "LinarBitmap.h"
#include "TestKit.h"

namespace {

// What the command printed, with "(failed)" added when it did not succeed.
std::string Output(const std::string& command) {
  // Collects the command's output and its exit status.
  int status = 0;
  std::string text = CommandOutput(command, &status);
  if (status != 0) text += "\n(failed)";
  return text;
}

// A TIFF written by libtiff: rows of bytes as given.
void WriteTiff(const std::string& path, int width, int height, int bits, int samples, int photometric,
               const std::function<std::vector<std::uint8_t>(int y)>& row) {
  // On a failed open, the ASSERT returns from this void helper only.
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Separated files get the CMYK ink set, so readers treat the four samples as CMYK.
  if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> bytes = row(y);
    // TIFFWriteScanline returns -1 on failure.
    ASSERT_GE(TIFFWriteScanline(tiff, bytes.data(), y, 0), 0);
  }
  TIFFClose(tiff);
}

// Builds a BGR24 test image in which every pixel differs: pixel (2,1) is 15, 43, 240. The casts
// wrap values above 255, so at x = 36, y = 22 the first byte is 274 mod 256 = 18.
TLinearBitmap Colours(int width, int height) {
  TLinearBitmap b(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(7 * x + y), p[1] = static_cast<std::uint8_t>(3 * y + 40),
      p[2] = static_cast<std::uint8_t>(250 - 5 * x);
    }
  return b;
}

// Compares only Width × PixelBytes bytes per row, so different row padding does not count as a
// difference.
bool SamePixels(const TLinearBitmap& a, const TLinearBitmap& b) {
  if (a.Width != b.Width || a.Height != b.Height || a.PixelFormat != b.PixelFormat) return false;
  const std::size_t row = static_cast<std::size_t>(a.Width) * a.PixelBytes;
  for (int y = 0; y < a.Height; ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), row) != 0) return false;
  return true;
}

class TiffPluginTest : public ::testing::Test {
 protected:
  // Loads every plug-in in the TIFF plug-in's folder into the shared registered loader, once for
  // the whole suite.
  static void SetUpTestSuite() {
    ASSERT_NE(ImageDLLLoader, nullptr);
    ImageDLLLoader->LoadFormatDLLs(std::filesystem::path(PIXMILL_TIFF_PLUGIN).parent_path().string());
  }
  // The loader is shared across all tests, so each test restores empty option text for the next
  // one.
  void TearDown() override { ImageDLLLoader->OptionString.clear(); }
  TScratchDir scratch;
};

TEST_F(TiffPluginTest, TheRegistryHandsTiffToThePlugIn) {
  // Lookups accept either case and both the three- and four-letter extensions.
  EXPECT_EQ(BitmapLoaders->FindLoader("TIF"), ImageDLLLoader);
  EXPECT_EQ(BitmapLoaders->FindSaver("tiff"), ImageDLLLoader);
  EXPECT_EQ(BitmapLoaders->Item(6), ImageDLLLoader);
  const std::string list = BitmapLoaders->GetSaveFilterList();
  const std::size_t png = list.find("Portable Network Graphics"), tiff = list.find("TIFF image (*.tif)|"),
                    bmp = list.find("Windows bitmap");
  ASSERT_NE(tiff, std::string::npos) << list;
  // The TIFF filter must sit between the PNG and BMP entries of the save list.
  EXPECT_LT(png, tiff);
  EXPECT_LT(tiff, bmp);
  EXPECT_EQ(OutputExtensionOf("TIFF image (*.tif)"), ".tif");
}

// Each compression the option text names, as tiffinfo reports it; the
// pixels come back unchanged, also through tiffcp and tiff2rgba.
TEST_F(TiffPluginTest, RgbRoundTripsInEveryCompression) {
  const TLinearBitmap image = Colours(37, 23);
  const struct {
    const char* Options;
    const char* Scheme;
  } cases[] = {{"", "LZW"},
               {"compression=none", "None"},
               {"compression=lzw", "LZW"},
               {"deflate", "AdobeDeflate"},
               {"Compression=PackBits", "PackBits"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options);
    ImageDLLLoader->OptionString = c.Options;
    // Each case overwrites the same file. Its last version, PackBits, is the input for the tools
    // below.
    const std::string path = scratch.File("rgb.tif");
    image.SaveToFile(path);
    const std::string info = Output("tiffinfo '" + path + "'");
    EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.Scheme), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: RGB"), std::string::npos) << info;
    TLinearBitmap back;
    back.LoadFromFile(path);
    EXPECT_TRUE(SamePixels(back, image));
  }
  const std::string ours = scratch.File("rgb.tif");
  // The tools re-encode the file: zip, tiles with PackBits, uncompressed separate planes, and
  // RGBA.
  for (const std::string& tool : {std::string("tiffcp -c zip"), std::string("tiffcp -t -c packbits"),
                                  std::string("tiffcp -c none -p separate"), std::string("tiff2rgba")}) {
    SCOPED_TRACE(tool);
    const std::string theirs = scratch.File("theirs.tif");
    // Empty output means the tool printed nothing and succeeded.
    ASSERT_EQ(Output(tool + " '" + ours + "' '" + theirs + "'"), "");
    TLinearBitmap back;
    back.LoadFromFile(theirs);
    EXPECT_TRUE(SamePixels(back, image));
  }
}

TEST_F(TiffPluginTest, PaletteAndGrayImagesRoundTrip) {
  TLinearBitmap palette(19, 7, TPixelFormat::Palette8);
  // A ramp palette whose entries all differ, so a wrong index mapping would show.
  for (int i = 0; i < 256; ++i) (*palette.Palette)[i] = {static_cast<std::uint8_t>(i), 17, static_cast<std::uint8_t>(255 - i)};
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 19; ++x) palette.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
  TLinearBitmap gray(19, 7, TPixelFormat::Palette8);
  *gray.Palette = GrayPalette;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 19; ++x) gray.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 11 + 3 * y);
  for (const auto& [image, photometric] :
       {std::pair{&palette, "palette color"}, std::pair{&gray, "min-is-black"}}) {
    SCOPED_TRACE(photometric);
    const std::string path = scratch.File("indexed.tif");
    image->SaveToFile(path);
    const std::string info = Output("tiffinfo '" + path + "'");
    EXPECT_NE(info.find(std::string("Photometric Interpretation: ") + photometric), std::string::npos) << info;
    TLinearBitmap back;
    back.LoadFromFile(path);
    EXPECT_TRUE(SamePixels(back, *image));
    ASSERT_TRUE(back.Palette);
    // Both loads return the same palette that was saved.
    EXPECT_EQ(*back.Palette, *image->Palette);
  }
}

// 16-bit gray both ways (the plug-in's own save export takes code 0x21,
// which Pixmill never hands over), 16-bit RGB, CMYK and 1-bit files.
TEST_F(TiffPluginTest, DeepGrayRgbCmykAndBilevelFilesLoad) {
  const std::string gray16 = scratch.File("gray16.tif");
  std::vector<std::uint16_t> levels(5 * 3);
  // The largest level is 14 × 4000 + 7 = 56007, which still fits in 16 bits.
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint16_t>(i * 4000 + 7);
  const TImageDLLInfo* tiff = nullptr;
  for (const TImageDLLInfo& dll : ImageDLLLoader->DLLs())
    if (dll.FileName.find("pixmill-tiff") != std::string::npos) tiff = &dll;
  ASSERT_NE(tiff, nullptr);
  // A stride of 10 is 5 pixels × 2 bytes.
  TImageContainer container{5, 3, 10, PIXMILL_PIXEL_GRAY16, levels.data(), nullptr, nullptr};
  std::string name = gray16, format = "TIF";
  ASSERT_EQ(tiff->LibSaveImage(name.data(), format.data(), &container), 0);
  EXPECT_NE(Output("tiffinfo '" + gray16 + "'").find("Bits/Sample: 16"), std::string::npos);
  TLinearBitmap back;
  back.LoadFromFile(gray16);
  ASSERT_EQ(back.PixelFormat, TPixelFormat::Gray16);
  // Row 2 begins at sample 10. Its first 10 bytes are samples 10 to 14.
  EXPECT_EQ(std::memcmp(back.ScanLine(2), levels.data() + 10, 10), 0);

  const std::string rgb16 = scratch.File("rgb16.tif");
  WriteTiff(rgb16, 2, 1, 16, 3, PHOTOMETRIC_RGB, [](int) {
    const std::uint16_t v[] = {0x1234, 0x5678, 0x9ABC, 0xFF00, 0x00FF, 0x8080};
    return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v), reinterpret_cast<const std::uint8_t*>(v) + 12);
  });
  back.LoadFromFile(rgb16);
  ASSERT_EQ(back.PixelFormat, TPixelFormat::BGR24);
  // Each 16-bit sample keeps its high byte, and RGB is turned into BGR. Pixel 0 (0x1234, 0x5678,
  // 0x9ABC) becomes 9A 56 12, and pixel 1 becomes 80 00 FF.
  EXPECT_EQ(std::vector<std::uint8_t>(back.ScanLine(0), back.ScanLine(0) + 6),
            (std::vector<std::uint8_t>{0x9A, 0x56, 0x12, 0x80, 0x00, 0xFF}));

  const std::string cmyk = scratch.File("cmyk.tif");
  const std::vector<std::uint8_t> inks = {0, 64, 128, 0, 10, 200, 30, 90};
  WriteTiff(cmyk, 2, 1, 8, 4, PHOTOMETRIC_SEPARATED, [&](int) { return inks; });
  back.LoadFromFile(cmyk);
  TLinearBitmap expected(2, 1, TPixelFormat::BGR32);
  std::memcpy(expected.ScanLine(0), inks.data(), 8);
  // The expected pixels come from the library's own CMYK conversion of the same ink bytes.
  CMYKToRGB(expected);
  EXPECT_TRUE(SamePixels(back, expected));

  const std::string bilevel = scratch.File("bilevel.tif");
  WriteTiff(bilevel, 10, 1, 1, 1, PHOTOMETRIC_MINISWHITE, [](int) { return std::vector<std::uint8_t>{0xA0, 0x40}; });
  back.LoadFromFile(bilevel);
  ASSERT_EQ(back.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(std::vector<std::uint8_t>(back.ScanLine(0), back.ScanLine(0) + 10),
            (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ((*back.Palette)[1], (TPaletteEntry{0, 0, 0}));
}

// Broken files raise the documented messages instead of crashing.
TEST_F(TiffPluginTest, DamagedFilesRaiseErrors) {
  const std::string good = scratch.File("good.tif");
  ImageDLLLoader->OptionString = "none";
  // Copies cut from this file's bytes serve as the damaged cases.
  Colours(64, 64).SaveToFile(good);
  const std::string bytes = TScratchDir::ReadFile(good);
  const struct {
    std::string Name, Bytes;
  } cases[] = {{"garbage.tif", "II*\0garbage and more garbage"},
               {"empty.tif", ""},
               {"cut.tif", bytes.substr(0, bytes.size() / 2)},
               {"header-only.tif", bytes.substr(0, 8)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLinearBitmap back;
    // Each damaged file must raise an Exception.
    EXPECT_THROW(back.LoadFromFile(scratch.MakeFile(c.Name, c.Bytes)), Exception);
  }
}

}  // namespace
