// The GIF and PCX readers and writers against independent tools: files
// ImageMagick writes (interlaced and transparent GIF, 8-bit and 24-bit
// PCX) read to the pixels of their source, and files we write read back by
// giflib's gif2rgb and giftext and by ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Formats.h"
#include "GIFLoader.h"
#include "LinarBitmap.h"
#include "PCXLoader.h"
#include "TestKit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* Convert = "/usr/bin/convert-im6.q16";

// A tool counts as present when its path opens for reading; whether it can run is not checked
// here.
bool Have(const char* tool) { return std::ifstream(tool).good(); }

// Returns std::system's raw status, so callers treat only 0 as success; the tool's error output is
// discarded.
int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// A file that cannot be opened reads as an empty vector, which then fails the comparisons that use
// it.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A binary PPM of the image's colours (red, green, blue).
void WritePPM(const std::string& path, const TLinearBitmap& bitmap) {
  // Writes a header such as "P6\n23 11\n255\n", then one red, green, blue triple per pixel,
  // reversing the bitmap's blue-first byte order; the 3 * x step assumes three bytes per pixel, as
  // in BGR24.
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << bitmap.Width << " " << bitmap.Height << "\n255\n";
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) {
      const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      out.put(static_cast<char>(p[2])).put(static_cast<char>(p[1])).put(static_cast<char>(p[0]));
    }
}

// The RGB triples of any bitmap, row by row.
Bytes RGB(const TLinearBitmap& bitmap) {
  Bytes out;
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) {
      // Palette8 pixels are looked up in the palette and others are taken as blue-first bytes, so
      // 24-bit and indexed readings of one picture compare equal.
      const std::uint8_t* p = bitmap.ScanLine(y) + x * bitmap.PixelBytes;
      if (bitmap.PixelFormat == TPixelFormat::Palette8) {
        const TPaletteEntry& e = (*bitmap.Palette)[*p];
        out.insert(out.end(), {e.Red, e.Green, e.Blue});
      } else {
        out.insert(out.end(), {p[2], p[1], p[0]});
      }
    }
  return out;
}

// 23 x 11 pixels of at most 253 colours (colour steps of 11 and 23).
TLinearBitmap Picture() {
  // Blue takes 23 values (11 * x up to 242) and green 11 (23 * y up to 230), so all 253 pixels
  // differ and fit a 256-entry palette; red stays in range (200 - 110 - 30 = 60 at the far
  // corner).
  TLinearBitmap bitmap(23, 11, TPixelFormat::BGR24);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 23; ++x) {
      std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(11 * x), p[1] = static_cast<std::uint8_t>(23 * y);
      p[2] = static_cast<std::uint8_t>(200 - 5 * x - 3 * y);
    }
  return bitmap;
}

class GIFPCXInterop : public ::testing::Test {
 protected:
  // GTEST_SKIP here skips the test body, so every test in this fixture needs all three tools.
  void SetUp() override {
    if (!Have(Convert) || !Have("/usr/bin/gif2rgb") || !Have("/usr/bin/giftext"))
      GTEST_SKIP() << "ImageMagick or giflib's tools are not installed";
  }
  TScratchDir Dir;
};

TEST_F(GIFPCXInterop, FilesImageMagickWritesReadAsTheirSource) {
  const TLinearBitmap source = Picture();
  const std::string ppm = Dir.File("source.ppm");
  WritePPM(ppm, source);
  // The file name's extension chooses ImageMagick's output format, and Format is the pixel format
  // our reader must give; "-type Palette" makes an indexed PCX where the plain case gives 24-bit.
  const struct {
    const char* Name;
    const char* Options;
    TPixelFormat Format;
  } cases[] = {
      {"plain.gif", "", TPixelFormat::Palette8},
      {"interlaced.gif", "-interlace GIF", TPixelFormat::Palette8},
      {"rgb.pcx", "", TPixelFormat::BGR24},
      {"palette.pcx", "-type Palette", TPixelFormat::Palette8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Dir.File(c.Name);
    // For example "/usr/bin/convert-im6.q16 <dir>/source.ppm -interlace GIF <dir>/interlaced.gif";
    // an empty Options leaves only an extra space.
    ASSERT_EQ(Shell(std::string(Convert) + " " + ppm + " " + c.Options + " " + file), 0);
    TLinearBitmap bitmap;
    bitmap.LoadFromFile(file);
    EXPECT_EQ(bitmap.PixelFormat, c.Format);
    ASSERT_EQ(bitmap.Width, 23);
    ASSERT_EQ(bitmap.Height, 11);
    EXPECT_EQ(RGB(bitmap), RGB(source));
  }
}

TEST_F(GIFPCXInterop, TransparentGIFFromImageMagick) {
  // A red square on a transparent 8 x 6 canvas; the transparent pixels read
  // as the colour ImageMagick gives their entry (black).
  const std::string file = Dir.File("transparent.gif");
  // xc:none is a fully transparent canvas; the rectangle covers columns 2 to 5 and rows 2 to 4, so
  // (3,3) is red and (0,0) and (7,5) are outside it.
  ASSERT_EQ(Shell(std::string(Convert) + " -size 8x6 xc:none -fill red -draw 'rectangle 2,2 5,4' " + file), 0);
  TLinearBitmap bitmap;
  bitmap.LoadFromFile(file);
  ASSERT_EQ(bitmap.Width, 8);
  const Bytes rgb = RGB(bitmap);
  // Pixel (x,y) starts at byte 3 * (8 * y + x); for (7,5) that is 141, the last triple of the 144
  // bytes.
  auto at = [&](int x, int y) { return Bytes(rgb.begin() + 3 * (8 * y + x), rgb.begin() + 3 * (8 * y + x) + 3); };
  EXPECT_EQ(at(3, 3), (Bytes{255, 0, 0}));
  EXPECT_EQ(at(0, 0), (Bytes{0, 0, 0}));
  EXPECT_EQ(at(7, 5), (Bytes{0, 0, 0}));
}

TEST_F(GIFPCXInterop, GIFsWeWriteReadByGiflibsTools) {
  const TLinearBitmap colour = Picture();
  TLinearBitmap palette4(10, 4, TPixelFormat::Palette8);
  // All 256 entries are zeroed first, so only entries 0 to 3 hold colours, each (60 * i, 10, 250).
  palette4.Palette->fill(TPaletteEntry{});
  for (int i = 0; i < 4; ++i) (*palette4.Palette)[i] = {static_cast<std::uint8_t>(60 * i), 10, 250};
  // Indices cycle 0, 3, 2, 1 over the 40 pixels of the 10 x 4 image.
  for (int i = 0; i < 40; ++i) palette4.Pixels[i] = static_cast<std::uint8_t>((i * 3) % 4);
  const struct {
    const char* Name;
    const TLinearBitmap* Image;
    const char* BitsLine;
  } cases[] = {{"colour.gif", &colour, "BitsPerPixel = 8"}, {"palette4.gif", &palette4, "BitsPerPixel = 4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Dir.File(c.Name);
    c.Image->SaveToFile(file);
    // With -1, gif2rgb writes one file of red, green, blue triples, which matches RGB's layout
    // byte for byte.
    ASSERT_EQ(Shell("gif2rgb -1 -o " + Dir.File("out.rgb") + " " + file), 0);
    EXPECT_EQ(ReadAll(Dir.File("out.rgb")), RGB(*c.Image));
    ASSERT_EQ(Shell("giftext " + file + " > " + Dir.File("text.txt")), 0);
    const Bytes text = ReadAll(Dir.File("text.txt"));
    EXPECT_NE(std::string(text.begin(), text.end()).find(c.BitsLine), std::string::npos);
  }
}

TEST_F(GIFPCXInterop, PCXWeWriteReadByImageMagick) {
  const TLinearBitmap colour = Picture();
  // Entry i is (i, 0, 255 - i); the first 10 pixels use entry 200 and the rest 12 * i, at most 240
  // for i = 20.
  TLinearBitmap indexed(7, 3, TPixelFormat::Palette8);  // odd width
  for (int i = 0; i < 256; ++i) (*indexed.Palette)[i] = {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)};
  for (int i = 0; i < 21; ++i) indexed.Pixels[i] = static_cast<std::uint8_t>(i < 10 ? 200 : 12 * i);
  for (const TLinearBitmap* image : {&colour, static_cast<const TLinearBitmap*>(&indexed)}) {
    const std::string file = Dir.File("ours.pcx"), ppm = Dir.File("back.ppm");
    // Both images are written to the same two paths, so each pass overwrites the previous pass's
    // files.
    image->SaveToFile(file);
    ASSERT_EQ(Shell(std::string(Convert) + " " + file + " " + ppm), 0);
    // The PPM's header is "P6\n<w> <h>\n255\n"; the rest are the triples.
    const Bytes bytes = ReadAll(ppm);
    const std::string header = "P6\n" + std::to_string(image->Width) + " " + std::to_string(image->Height) + "\n255\n";
    // Guarantees pixel bytes follow the header before the slices below; the colour picture needs
    // 23 * 11 * 3 = 759 of them.
    ASSERT_GT(bytes.size(), header.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(header.size()), bytes.end()), RGB(*image));
  }
}

}  // namespace
