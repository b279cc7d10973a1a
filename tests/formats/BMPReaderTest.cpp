// The BMP reader: header kinds, bit depths, RLE, bit fields, top-down files
// and hostile input.
#include <gtest/gtest.h>

#include "BMPLoader.h"
#include "BmpFixtures.h"
#include "Formats.h"

namespace {

// Fills a memory stream with the bytes and reads it with ReadBMP; reader exceptions reach the
// caller.
TLinearBitmap Load(const std::vector<std::uint8_t>& bytes) {
  TMemStream stream;
  Fill(stream, bytes);
  TLinearBitmap bitmap;
  ReadBMP(stream, bitmap);
  return bitmap;
}

// Entry i is (i, 2i, 3i) truncated to bytes, so entry 255 is (255, 254, 253).
std::vector<TPaletteEntry> Ramp(int n) {
  std::vector<TPaletteEntry> palette;
  for (int i = 0; i < n; ++i) palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(3 * i)});
  return palette;
}

// An 8-bit 5 x 3 picture whose index at (x, y) (y from the top) is 10 * y + x.
std::uint32_t Index(int x, int y) { return static_cast<std::uint32_t>(10 * y + x); }

// Expected indexes are masked to the tested depth; pixel (3, 2) is 23, which becomes 7 at 4 bits
// and 1 at 1 bit.
void ExpectIndexPicture(const TLinearBitmap& bitmap, int indexBits = 8) {
  ASSERT_EQ(bitmap.PixelFormat, TPixelFormat::Palette8);
  ASSERT_EQ(bitmap.Width, 5);
  ASSERT_EQ(bitmap.Height, 3);
  const std::uint32_t mask = (1u << indexBits) - 1;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], Index(x, y) & mask) << x << "," << y;
}

TEST(BMPReader, EveryHeaderKind) {
  const struct {
    std::uint32_t headerSize;
    int entrySize;
  } cases[] = {{12, 3}, {16, 4}, {40, 4}, {52, 4}, {56, 4}, {64, 4}, {108, 4}, {124, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headerSize);
    TBmpShape shape;
    shape.headerSize = c.headerSize;
    shape.width = 5, shape.height = 3, shape.bits = 8;
    shape.palette = Ramp(256);
    shape.paletteEntrySize = c.entrySize;
    // PackRows numbers file rows from the bottom, so row r holds picture row 2 - r, as a bottom-up
    // file needs.
    shape.data = PackRows(5, 3, 8, [](int x, int r) { return Index(x, 2 - r); });
    const TLinearBitmap bitmap = Load(BuildBmp(shape));
    ExpectIndexPicture(bitmap);
    EXPECT_EQ((*bitmap.Palette)[7], (TPaletteEntry{7, 14, 21}));
  }
}

TEST(BMPReader, DeviceDependentFile) {
  // Windows 2.x: zero word, width, height, bytes per row, planes, bits, rows.
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    const int bytesPerRow = 6;  // wider than needed: the rest is skipped
    // A 10-byte header: bytes 2-3 hold the width 5, bytes 4-5 the height 3, bytes 6-7 the bytes
    // per row, byte 8 the planes and byte 9 the bits.
    std::vector<std::uint8_t> file(10, 0);
    Put16(file, 2, 5);
    Put16(file, 4, 3);
    Put16(file, 6, bytesPerRow);
    file[8] = 1;
    file[9] = static_cast<std::uint8_t>(bits);
    const std::vector<std::uint8_t> rows = PackRows(5, 3, bits, [](int x, int r) { return Index(x, 2 - r); });
    const std::size_t stride = rows.size() / 3;
    for (int r = 0; r < 3; ++r) {
      std::vector<std::uint8_t> row(rows.begin() + r * stride, rows.begin() + r * stride + std::min<std::size_t>(stride, bytesPerRow));
      // Each packed row is cut or padded to 6 bytes with 0xAA filler, which the reader must skip
      // rather than read as pixels.
      row.resize(bytesPerRow, 0xAA);
      file.insert(file.end(), row.begin(), row.end());
    }
    const TLinearBitmap bitmap = Load(file);
    ExpectIndexPicture(bitmap, bits);
    const TPalette& palette = *bitmap.Palette;
    // The file has no palette, so these entries come from the reader. At 4 and 8 bits only 16
    // entries are filled, and entry 16 stays zero.
    if (bits == 1) {
      EXPECT_EQ(palette[1], (TPaletteEntry{255, 255, 255}));
    } else {
      EXPECT_EQ(palette[6], (TPaletteEntry{0, 85, 170}));  // (red 170, green 85, blue 0)
      EXPECT_EQ(palette[9], (TPaletteEntry{255, 85, 85}));
      EXPECT_EQ(palette[16], (TPaletteEntry{}));
    }
  }
}

TEST(BMPReader, EveryBitDepth) {
  // 5 x 3 with odd row lengths, so every depth has padding.
  auto color = [](int x, int y) { return MakeColor(static_cast<std::uint8_t>(40 * x + 1), static_cast<std::uint8_t>(80 * y + 2), static_cast<std::uint8_t>(x * y * 16 + 3)); };
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    TBmpShape shape;
    shape.width = 5, shape.height = 3, shape.bits = static_cast<std::uint16_t>(bits);
    std::function<std::uint32_t(int, int)> value;
    if (bits <= 8) {
      // The palette has exactly 1 << bits entries, so at depths below 8 the entries beyond it are
      // left to the reader to pad.
      shape.palette = Ramp(1 << bits);
      value = [bits](int x, int r) { return Index(x, 2 - r) & ((1u << bits) - 1); };
    } else if (bits == 16) {  // 5-5-5
      value = [&](int x, int r) {
        const std::uint32_t c = color(x, 2 - r);
        // Builds a 5-5-5 pixel from the top five bits of each part: red goes to bits 10-14, green
        // to bits 5-9 and blue to bits 0-4.
        return ((c & 0xF8) << 7) | ((c >> 6) & 0x3E0) | ((c >> 19) & 0x1F);
      };
    } else {
      // The 0xAB in the top byte of 32-bit pixels must be ignored by the reader.
      value = [&](int x, int r) { return ColorToBGR(color(x, 2 - r)) | (bits == 32 ? 0xAB000000u : 0); };
    }
    shape.data = PackRows(5, 3, bits, value);
    const TLinearBitmap bitmap = Load(BuildBmp(shape));
    ASSERT_EQ(bitmap.Width, 5);
    ASSERT_EQ(bitmap.Height, 3);
    if (bits <= 8) {
      ExpectIndexPicture(bitmap, bits);
      EXPECT_EQ((*bitmap.Palette)[1], (TPaletteEntry{1, 2, 3}));
      // Entry 255 exists in the file only at 8 bits; smaller palettes must be padded with zeros.
      EXPECT_EQ((*bitmap.Palette)[255], bits == 8 ? (TPaletteEntry{255, 254, 253}) : TPaletteEntry{});
      continue;
    }
    ASSERT_EQ(bitmap.PixelFormat, TPixelFormat::BGR24);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const std::uint32_t c = color(x, y);
        const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
        if (bits == 16) {  // 5 bits scaled to 8: (v * 255 + 15) / 31
          // Example: red 41 at x = 1 keeps 41 >> 3 = 5, and (5 * 255 + 15) / 31 = 41.
          auto scale = [](std::uint32_t v8) { return ((v8 >> 3) * 255 + 15) / 31; };
          EXPECT_EQ(p[2], scale(c & 0xFF));
          EXPECT_EQ(p[1], scale((c >> 8) & 0xFF));
          EXPECT_EQ(p[0], scale((c >> 16) & 0xFF));
        } else {
          EXPECT_EQ(MakeColor(p[2], p[1], p[0]), c);
        }
      }
  }
}

TEST(BMPReader, OneBitPaletteIsPaddedWithBlack) {
  TBmpShape shape;
  shape.width = 9, shape.height = 1, shape.bits = 1;
  shape.palette = {{255, 0, 0}, {0, 255, 255}};  // (0,0,255) and (255,255,0) as red, green, blue
  // Nine pixels need two bytes per row, so the last pixel, index 0, comes from the second byte.
  shape.data = PackRows(9, 1, 1, [](int x, int) { return static_cast<std::uint32_t>(x & 1); });
  const TLinearBitmap bitmap = Load(BuildBmp(shape));
  EXPECT_EQ((*bitmap.Palette)[0], (TPaletteEntry{255, 0, 0}));
  EXPECT_EQ((*bitmap.Palette)[1], (TPaletteEntry{0, 255, 255}));
  EXPECT_EQ((*bitmap.Palette)[2], (TPaletteEntry{}));
  EXPECT_EQ(bitmap.ScanLine(0)[8], 0);
  EXPECT_EQ(bitmap.ScanLine(0)[7], 1);
}

TEST(BMPReader, TopDownFile) {
  TBmpShape shape;
  // A negative height marks a top-down file, so rows are packed in picture order without flipping.
  shape.width = 5, shape.height = -3, shape.bits = 8;
  shape.palette = Ramp(256);
  shape.data = PackRows(5, 3, 8, [](int x, int r) { return Index(x, r); });
  ExpectIndexPicture(Load(BuildBmp(shape)));
}

TEST(BMPReader, Rle8) {
  TBmpShape shape;
  shape.width = 8, shape.height = 3, shape.bits = 8, shape.compression = 1;
  shape.palette = Ramp(256);
  shape.data = {
      3, 7,               // bottom row: 7 7 7
      0, 3, 1, 2, 3, 0,   // literal 1 2 3 and a pad byte
      0, 2, 1, 1,         // delta: one column right, one row up
      2, 9,               // middle row, from column 7: 9 (the second 9 falls outside)
      0, 0,               // end of line
      0, 4, 4, 5, 6, 7,   // top row: literal 4 5 6 7, no pad
      0, 1,               // end of bitmap
  };
  const TLinearBitmap bitmap = Load(BuildBmp(shape));
  // Rows are listed top first, and the file's first row is the bottom one; pixels no code reaches
  // stay 0.
  const std::uint8_t expected[3][8] = {{4, 5, 6, 7, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 9},
                                       {7, 7, 7, 1, 2, 3, 0, 0}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], expected[y][x]) << x << "," << y;
}

TEST(BMPReader, Rle4) {
  TBmpShape shape;
  shape.width = 12, shape.height = 2, shape.bits = 4, shape.compression = 2;
  shape.palette = Ramp(16);
  shape.data = {
      3, 0x12,                     // 1 2 1
      0, 5, 0x34, 0x56, 0x70, 0,   // literal of 5 pixels: 3 bytes and a pad
      0, 3, 0x89, 0xA0,            // literal of 3 pixels: 2 bytes, no pad
      0, 0,
      4, 0xBC,                     // top row: B C B C
      0, 1,
  };
  const TLinearBitmap bitmap = Load(BuildBmp(shape));
  // In the bottom row, the runs and literals fill columns 0 to 10, and column 11 is never written.
  const std::uint8_t expected[2][12] = {{11, 12, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0},
                                        {1, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], expected[y][x]) << x << "," << y;
}

TEST(BMPReader, BitFieldMasksAreHonoured) {
  // The expected bytes in the cases follow the 5-bit scaling above: red 0x1E gives (30*255+15)/31
  // = 247 = 0xF7, and the 6-bit green 0x21 gives 0x86.
  const std::uint8_t red = 0xF0, green = 0x84, blue = 0x18;
  const struct {
    const char* name;
    std::uint32_t headerSize;
    std::uint16_t bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
    std::uint32_t pixel;
    TPaletteEntry expected;  // blue, green, red
  } cases[] = {
      {"5-6-5 after a 40-byte header", 40, 16, 3, {0xF800, 0x07E0, 0x001F},
       (0x1Eu << 11) | (0x21u << 5) | 0x03, {0x19, 0x86, 0xF7}},
      {"5-6-5 in a V5 header", 124, 16, 3, {0xF800, 0x07E0, 0x001F},
       (0x1Eu << 11) | (0x21u << 5) | 0x03, {0x19, 0x86, 0xF7}},
      {"no masks: 5-5-5", 40, 16, 0, {}, (0x1Eu << 10) | (0x10u << 5) | 0x03, {0x19, 0x84, 0xF7}},
      {"32-bit red in the top byte, V4", 108, 32, 3, {0xFF000000, 0x00FF0000, 0x0000FF00},
       (std::uint32_t{red} << 24) | (green << 16) | (blue << 8) | 0x55, {blue, green, red}},
      {"32-bit masks in a V2 header", 52, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000},
       red | (green << 8) | (blue << 16), {blue, green, red}},
      {"32-bit without masks", 40, 32, 0, {}, (std::uint32_t{red} << 16) | (green << 8) | blue, {blue, green, red}},
      {"all masks zero: the default layout", 40, 32, 3, {0, 0, 0},
       (std::uint32_t{red} << 16) | (green << 8) | blue, {blue, green, red}},
      {"one mask zero: that component is 0", 40, 32, 3, {0xFF0000, 0, 0xFF},
       (std::uint32_t{red} << 16) | (green << 8) | blue, {blue, 0, red}},
      {"12-bit wide field", 40, 32, 3, {0xFFF00000, 0x000FF000, 0x00000FFF},
       (0xF00u << 20) | (0x84u << 12) | 0x180u, {blue, green, red}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBmpShape shape;
    shape.headerSize = c.headerSize;
    shape.width = 3, shape.height = 1, shape.bits = c.bits, shape.compression = c.compression;
    shape.masks = c.masks;
    shape.data = PackRows(3, 1, c.bits, [&](int, int) { return c.pixel; });
    const TLinearBitmap bitmap = Load(BuildBmp(shape));
    ASSERT_EQ(bitmap.PixelFormat, TPixelFormat::BGR24);
    // Offset 6 is the third and last pixel of the row, so the check also covers a pixel after the
    // first.
    const std::uint8_t* p = bitmap.ScanLine(0) + 6;
    EXPECT_EQ((TPaletteEntry{p[0], p[1], p[2]}), c.expected);
  }
}

TEST(BMPReader, RunLengthDataOutsideTheImageIsDropped) {
  TBmpShape shape;
  shape.width = 3, shape.height = 2, shape.bits = 8, shape.compression = 1;
  shape.palette = Ramp(256);
  // Runs and deltas here reach past the 3 x 2 image; the reader keeps what fits and returns
  // without an error. ScanLine(1) is the bottom row.
  shape.data = {255, 4, 0, 5, 1, 2, 3, 4, 5, 0, 0, 2, 200, 200, 9, 0, 0, 1};
  const TLinearBitmap bitmap = Load(BuildBmp(shape));  // a partial image, no error
  EXPECT_EQ(bitmap.ScanLine(1)[2], 4);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0);

  shape.data = {3, 4, 0, 0, 0, 2};  // rows left, data ends in a delta
  // A delta cut off by the end of the data is still an error, even though overflowing runs are
  // not.
  EXPECT_THROW(Load(BuildBmp(shape)), EInvalidGraphic);
}

// Hostile and broken files: each ends in the reader's error for it, leaves the
// bitmap empty and takes no more memory than the file can justify.
TEST(BMPReader, BadInput) {
  auto good = [] {
    TBmpShape shape;
    shape.width = 5, shape.height = 3, shape.bits = 8;
    shape.palette = Ramp(256);
    shape.data = PackRows(5, 3, 8, [](int x, int r) { return Index(x, r); });
    return shape;
  };
  const std::vector<std::uint8_t> goodFile = BuildBmp(good());
  struct TCase {
    const char* name;
    std::vector<std::uint8_t> file;
    // Cases marked here must end in the bitmap's "Out of memory" error; all the others must end in
    // the invalid-image error.
    bool outOfMemory = false;
  };
  std::vector<TCase> cases;
  auto add = [&](const char* name, const TBmpShape& shape, bool outOfMemory = false) {
    cases.push_back({name, BuildBmp(shape), outOfMemory});
  };
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {'B'}});
  cases.push_back({"other signature", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  // 30 bytes ends inside the 40-byte info header that follows the 14-byte file header, and 200
  // bytes ends inside the 1024-byte palette.
  cases.push_back({"truncated header", std::vector<std::uint8_t>(goodFile.begin(), goodFile.begin() + 30)});
  cases.push_back({"truncated palette", std::vector<std::uint8_t>(goodFile.begin(), goodFile.begin() + 200)});
  cases.push_back({"truncated pixels", std::vector<std::uint8_t>(goodFile.begin(), goodFile.end() - 5)});
  {
    std::vector<std::uint8_t> file = goodFile;
    // Offset 10 holds the pixel data offset and offset 14 the info header size, following the BMP
    // file layout.
    Put32(file, 10, 0x7FFFFFF0);
    cases.push_back({"pixel offset past the end", file});
    Put32(file, 10, 0xFFFFFFFF);
    cases.push_back({"pixel offset of 4 GiB", file});
    file = goodFile;
    Put32(file, 14, 200);
    cases.push_back({"header size 200", file});
    Put32(file, 14, 0xFFFFFFFF);
    cases.push_back({"header size 4 GiB", file});
    Put32(file, 14, 13);
    cases.push_back({"header size 13", file});
  }
  TBmpShape shape = good();
  // With no pixel data, 100000 x 100000 at 8 bits would need 10^10 bytes.
  shape.width = 100000, shape.height = 100000, shape.data.clear();
  add("100000 x 100000", shape, true);
  shape.bits = 24;
  shape.width = 40000, shape.height = 40000, shape.palette.clear();
  add("40000 x 40000 x 24 bits", shape, true);
  shape.width = 30000, shape.height = 30000;
  // 30000 x 30000 at 24 bits (2.7e9 bytes) is expected to fail on memory, while the same size at 8
  // bits (9e8 bytes) is expected to fail as an invalid image.
  add("30000 x 30000 x 24 bits in a small file", shape, true);
  shape.bits = 8, shape.palette = Ramp(256);
  add("30000 x 30000 x 8 bits in a small file", shape);
  // The most negative 32-bit value, whose magnitude has no positive 32-bit counterpart.
  shape.height = -2147483647 - 1, shape.width = 1;
  add("height -2^31", shape, true);
  shape = good(), shape.width = -5;
  add("negative width", shape);
  shape = good(), shape.width = 0;
  add("zero width", shape);
  shape = good(), shape.height = 0;
  add("zero height", shape);
  shape = good(), shape.planes = 0;
  add("zero planes", shape);
  shape = good(), shape.planes = 3;
  add("three planes", shape);
  // Bit counts 0, 2, 7 and 64 are all outside the depths the reader takes.
  for (std::uint16_t bits : {0, 2, 7, 64}) {
    shape = good(), shape.bits = bits;
    add("odd bit count", shape);
  }
  shape = good(), shape.compression = 4;
  add("JPEG compression", shape);
  shape = good(), shape.compression = 2;
  add("RLE4 with 8 bits", shape);
  // The header claims 256 colours, but only 10 entries are present and there is no pixel data
  // after them.
  shape = good(), shape.colorsUsed = 256, shape.palette.resize(10), shape.data.clear(), shape.dataOffset = 0;
  add("palette longer than the file", shape);
  // The data is only end-of-bitmap, yet the header claims 20000 x 20000 pixels.
  shape = good(), shape.compression = 1, shape.width = 20000, shape.height = 20000, shape.data = {0, 1};
  add("huge RLE image from a tiny file", shape);
  // The literal promises 3 pixels, but the data ends after 2.
  shape = good(), shape.compression = 1, shape.data = {3, 1, 0, 0, 0, 3, 1, 2};
  add("RLE literal cut short", shape);

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemStream stream;
    Fill(stream, c.file);
    // Release leaves the bitmap without data, so the check at the end shows that a failed read
    // does not leave a partly filled image.
    TLinearBitmap bitmap(2, 2, TPixelFormat::BGR24);
    bitmap.Release();
    try {
      ReadBMP(stream, bitmap);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
      EXPECT_FALSE(c.outOfMemory) << e.Message();
      EXPECT_EQ(e.Message(), "Bitmap image is not valid");
    } catch (const ELinearBitmap& e) {
      EXPECT_TRUE(c.outOfMemory);
      EXPECT_EQ(e.Message(), "Out of memory");
    }
    EXPECT_FALSE(bitmap.HasData);
  }
}

}  // namespace
