// TLinearBitmap: allocation, conversion, filling, copying, canvas changes and
// the colour helpers.
#include "LinarBitmap.h"

#include <gtest/gtest.h>

#include "TestKit.h"

#include <cstring>
#include <functional>

namespace {

// A bitmap whose bytes count up from `seed`, so copies are easy to check.
TLinearBitmap Numbered(int width, int height, TPixelFormat format, int seed = 1) {
  TLinearBitmap bitmap(width, height, format);
  // Every byte, padding included, is set to (seed + i) mod 256, so with seed 1 byte i holds i + 1.
  for (int i = 0; i < bitmap.DataSize; ++i) bitmap.Pixels[i] = static_cast<std::uint8_t>(seed + i);
  return bitmap;
}

TEST(LinearBitmap, AllocateSetsFieldsAndPacksRows) {
  TLinearBitmap bitmap;
  EXPECT_EQ(bitmap.PixelFormat, TPixelFormat::NoFormat);
  EXPECT_FALSE(bitmap.HasData);
  const struct {
    TPixelFormat format;
    int pixelBytes;
  } cases[] = {{TPixelFormat::Palette8, 1}, {TPixelFormat::Gray16, 2},
               {TPixelFormat::BGR24, 3}, {TPixelFormat::BGR32, 4}};
  // Without a stride argument rows are packed at 7 × PixelBytes. Only Palette8 gets a palette.
  // Row(y) is Pixels + y × RowBytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    bitmap.Allocate(7, 5, c.format);
    EXPECT_TRUE(bitmap.HasData);
    EXPECT_EQ(bitmap.PixelBytes, c.pixelBytes);
    EXPECT_EQ(bitmap.RowBytes, 7 * c.pixelBytes);
    EXPECT_EQ(bitmap.DataSize, 35 * c.pixelBytes);
    EXPECT_EQ(bitmap.Palette != nullptr, c.format == TPixelFormat::Palette8);
    EXPECT_EQ(bitmap.Row(3), bitmap.Pixels.get() + 3 * bitmap.RowBytes);
    EXPECT_EQ(bitmap.PixelAddress(2, 3), bitmap.Row(3) + 2 * c.pixelBytes);
  }
  // A fourth argument sets the stride: 3 BGR24 pixels need 9 bytes, rows take 16, and DataSize is
  // 16 × 2 = 32.
  bitmap.Allocate(3, 2, TPixelFormat::BGR24, 16);
  EXPECT_EQ(bitmap.RowBytes, 16);
  EXPECT_EQ(bitmap.DataSize, 32);
}

TEST(LinearBitmap, AllocateSameShapeKeepsPixelsAndPalette) {
  TLinearBitmap bitmap = Numbered(4, 3, TPixelFormat::Palette8);
  (*bitmap.Palette)[7] = {1, 2, 3};
  std::uint8_t* pixels = bitmap.Pixels.get();
  // The same width, height and format keep the block, the pixels and the palette, and the
  // requested stride is ignored: RowBytes stays 4 instead of 64.
  bitmap.Allocate(4, 3, TPixelFormat::Palette8, 64);
  EXPECT_EQ(bitmap.Pixels.get(), pixels);
  EXPECT_EQ(bitmap.RowBytes, 4);
  EXPECT_EQ(bitmap.Pixels[5], 6);
  EXPECT_EQ((*bitmap.Palette)[7], (TPaletteEntry{1, 2, 3}));
}

TEST(LinearBitmap, AllocateErrors) {
  TLinearBitmap bitmap = Numbered(4, 3, TPixelFormat::BGR24);
  // Zero width, format value 4 and NoFormat are all rejected by validation before anything is
  // freed.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { bitmap.Allocate(0, 5, TPixelFormat::BGR24); }, "Invalid bitmap size");
  ExpectThrowsWithMessage<ELinearBitmap>([&] { bitmap.Allocate(5, 5, static_cast<TPixelFormat>(4)); },
                "Unsupported pixel format");
  ExpectThrowsWithMessage<ELinearBitmap>([&] { bitmap.Allocate(5, 5, TPixelFormat::NoFormat); }, "Unsupported pixel format");
  // Those two leave the bitmap as it was.
  EXPECT_TRUE(bitmap.HasData);
  EXPECT_EQ(bitmap.Width, 4);
  EXPECT_EQ(bitmap.Pixels[11], 12);

  // Unlike the validation errors, an out-of-memory failure frees the old block and resets format
  // and width. 65536² × 3 bytes is far too large.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { bitmap.Allocate(65536, 65536, TPixelFormat::BGR24); }, "Out of memory");
  EXPECT_FALSE(bitmap.HasData);
  EXPECT_EQ(bitmap.PixelFormat, TPixelFormat::NoFormat);
  EXPECT_EQ(bitmap.Width, 0);
  EXPECT_EQ(bitmap.Pixels, nullptr);

  // A stride of 11 is below the 12 bytes that 4 BGR24 pixels need.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { bitmap.Allocate(4, 3, TPixelFormat::BGR24, 11); }, "Invalid bitmap size");
  EXPECT_FALSE(bitmap.HasData);
  // A padded row size that pushes the block past the limit is refused too.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { bitmap.Allocate(10, 1 << 20, TPixelFormat::Palette8, 4096); },
                "Out of memory");
  // 4096 × 2^20 rows is 4 GiB, even though 10 pixels per row would need only 10 MiB, and the
  // bitmap is again left empty.
  EXPECT_FALSE(bitmap.HasData);
}

TEST(LinearBitmap, ReleaseKeepsRowBytes) {
  TLinearBitmap bitmap(5, 2, TPixelFormat::BGR32);
  // Release frees pixels and palette and zeroes DataSize and PixelBytes, but RowBytes keeps its 5
  // × 4 = 20.
  bitmap.Release();
  EXPECT_FALSE(bitmap.HasData);
  EXPECT_EQ(bitmap.RowBytes, 20);
  EXPECT_EQ(bitmap.DataSize, 0);
  EXPECT_EQ(bitmap.PixelBytes, 0);
  EXPECT_EQ(bitmap.Palette, nullptr);
}

TEST(LinearBitmap, ChangePixelFormatFixedMappings) {
  TLinearBitmap bitmap(2, 1, TPixelFormat::BGR24);
  const std::uint8_t pixels[] = {255, 255, 255, 0, 0, 255};
  std::memcpy(bitmap.Pixels.get(), pixels, 6);
  // Truecolour goes to Palette8 through a fixed 3-3-2 palette with red in the top three bits.
  // White maps to 255 and pure red (bytes 0,0,255) to 0xE0.
  bitmap.ChangePixelFormat(TPixelFormat::Palette8);
  ASSERT_EQ(bitmap.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(bitmap.Pixels[0], 255);
  EXPECT_EQ(bitmap.Pixels[1], 0xE0);
  EXPECT_EQ((*bitmap.Palette)[255], (TPaletteEntry{255, 255, 255}));
  EXPECT_EQ((*bitmap.Palette)[0xE0], (TPaletteEntry{0, 0, 255}));
  // The three red bits give levels round(i × 255 / 7), and the two blue bits give steps of 255 /
  // 3, so palette entry 2 has blue 170.
  const std::uint8_t levels[] = {0, 36, 73, 109, 146, 182, 219, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*bitmap.Palette)[i << 5].Red, levels[i]);
  EXPECT_EQ((*bitmap.Palette)[2].Blue, 170);

  // Back to BGR32, the palette is dropped and each pixel gets its entry's three channels plus a
  // zero fourth byte, giving 2 × 4 = 8 bytes per row.
  bitmap.ChangePixelFormat(TPixelFormat::BGR32);
  EXPECT_EQ(bitmap.Palette, nullptr);
  EXPECT_EQ(bitmap.RowBytes, 8);
  const std::uint8_t expected[] = {255, 255, 255, 0, 0, 0, 255, 0};
  EXPECT_EQ(std::memcmp(bitmap.Pixels.get(), expected, 8), 0);
}

TEST(LinearBitmap, ChangePixelFormatFromGray16) {
  TLinearBitmap gray(2, 1, TPixelFormat::Gray16);
  const std::uint8_t levels[] = {0x34, 0x12, 0xFF, 0x80};
  std::memcpy(gray.Pixels.get(), levels, 4);
  TLinearBitmap copy;
  copy.Assign(gray);
  gray.ChangePixelFormat(TPixelFormat::BGR32);
  // Only the high byte of each little-endian sample survives: 0x1234 gives 0x12 in all three
  // channels, and 0x80FF gives 0x80.
  const std::uint8_t expected[] = {0x12, 0x12, 0x12, 0, 0x80, 0x80, 0x80, 0};
  EXPECT_EQ(std::memcmp(gray.Pixels.get(), expected, 8), 0);
  // Converting to Palette8 turns the same high bytes into indices into the grey palette.
  copy.ChangePixelFormat(TPixelFormat::Palette8);
  EXPECT_EQ(copy.Pixels[0], 0x12);
  EXPECT_EQ(copy.Pixels[1], 0x80);
  EXPECT_EQ(*copy.Palette, GrayPalette);
}

TEST(LinearBitmap, ChangePixelFormatWalksPaddedRowsAndRefusesOtherTargets) {
  TLinearBitmap bitmap;
  bitmap.Allocate(2, 2, TPixelFormat::Palette8, 8);
  // 0xEE fills the padding, so its absence from the packed 6-byte output rows shows that rows are
  // walked by stride.
  bitmap.FillBytes(0xEE);
  *bitmap.Palette = GrayPalette;
  bitmap.Row(0)[0] = 1, bitmap.Row(0)[1] = 2, bitmap.Row(1)[0] = 3, bitmap.Row(1)[1] = 4;
  bitmap.ChangePixelFormat(TPixelFormat::BGR24);
  EXPECT_EQ(bitmap.RowBytes, 6);
  const std::uint8_t expected[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  EXPECT_EQ(std::memcmp(bitmap.Pixels.get(), expected, 12), 0);
  ExpectThrowsWithMessage<ELinearBitmap>([&] { bitmap.ChangePixelFormat(TPixelFormat::Gray16); }, "Unsupported pixel format");
  TLinearBitmap empty;
  // On an empty bitmap, even an unsupported target raises no error.
  empty.ChangePixelFormat(TPixelFormat::Gray16);  // nothing on an empty bitmap
  EXPECT_FALSE(empty.HasData);
}

TEST(LinearBitmap, FillColor) {
  TLinearBitmap palette = Numbered(3, 2, TPixelFormat::Palette8);
  palette.FillColor(0);
  for (int i = 0; i < palette.DataSize; ++i) EXPECT_EQ(palette.Pixels[i], 0);

  // The non-RGB formats get the grey of the colour written into every byte, so Gray16 holds 18 in
  // both bytes and BGR32 holds 18 in the fourth byte too.
  const std::uint32_t color = MakeColor(10, 20, 30);  // gray (20 + 60 + 30 + 3) div 6 = 18
  TLinearBitmap rgb(3, 2, TPixelFormat::BGR24);
  rgb.Pixels[rgb.DataSize] = 0x5A;  // the spare byte must survive
  rgb.FillColor(color);
  for (int i = 0; i < 6; ++i) {
    // BGR order puts blue (30) first and red (10) third.
    EXPECT_EQ(rgb.Pixels[3 * i], 30);
    EXPECT_EQ(rgb.Pixels[3 * i + 2], 10);
  }
  EXPECT_EQ(rgb.Pixels[rgb.DataSize], 0x5A);
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::Gray16, TPixelFormat::BGR32}) {
    TLinearBitmap other(2, 2, format);
    other.FillColor(color);
    for (int i = 0; i < other.DataSize; ++i) EXPECT_EQ(other.Pixels[i], 18);
  }
}

TEST(LinearBitmap, AssignCopiesPackedRowsAndPalette) {
  TLinearBitmap source;
  // The source stride is 8 bytes, but the copy is packed at 3 bytes per row, so copy Row(1)[2]
  // holds source byte 8 + 2 = 10.
  source.Allocate(3, 2, TPixelFormat::Palette8, 8);
  for (int i = 0; i < source.DataSize; ++i) source.Pixels[i] = static_cast<std::uint8_t>(i);
  (*source.Palette)[4] = {9, 8, 7};
  TLinearBitmap copy(source);
  EXPECT_EQ(copy.RowBytes, 3);
  EXPECT_EQ(copy.Row(1)[2], 10);
  EXPECT_EQ((*copy.Palette)[4], (TPaletteEntry{9, 8, 7}));
  TLinearBitmap empty;
  // Assigning an empty bitmap empties the target rather than keeping its old pixels.
  copy.Assign(empty);
  EXPECT_FALSE(copy.HasData);
}

TEST(LinearBitmap, TakeStorageMovesBlocks) {
  TLinearBitmap source = Numbered(4, 4, TPixelFormat::Palette8);
  const std::uint8_t* pixels = source.Pixels.get();
  TLinearBitmap target(2, 2, TPixelFormat::BGR24);
  // TakeStorage replaces the target's BGR24 block with the source's block, format and palette. The
  // source loses its storage.
  target.TakeStorage(source);
  EXPECT_EQ(target.Pixels.get(), pixels);
  EXPECT_EQ(target.Width, 4);
  EXPECT_EQ(target.PixelFormat, TPixelFormat::Palette8);
  ASSERT_NE(target.Palette, nullptr);
  EXPECT_FALSE(source.HasData);
  EXPECT_EQ(source.Pixels, nullptr);
  EXPECT_EQ(source.Palette, nullptr);
  EXPECT_EQ(source.Width, 4);  // width and height stay
}

TEST(LinearBitmap, RemoveRowPadding) {
  TLinearBitmap bitmap;
  // Rows shrink from a 12-byte stride to 9 packed bytes. Old row 1 began at byte 12, so its first
  // byte is 12 and its ninth is 20.
  bitmap.Allocate(3, 2, TPixelFormat::BGR24, 12);
  for (int i = 0; i < bitmap.DataSize; ++i) bitmap.Pixels[i] = static_cast<std::uint8_t>(i);
  bitmap.RemoveRowPadding();
  EXPECT_EQ(bitmap.RowBytes, 9);
  EXPECT_EQ(bitmap.DataSize, 18);
  EXPECT_EQ(bitmap.Row(1)[0], 12);
  EXPECT_EQ(bitmap.Row(1)[8], 20);
}

TEST(LinearBitmap, PasteImageClips) {
  const struct {
    int x, y, maxWidth, maxHeight;
    // The 3 × 2 source reads "abc" / "def". At (2,1) only two columns fit. At (-1,-1) the top-left
    // is cut away. maxWidth and maxHeight limit the copied area. Offsets at the edge or at the int
    // limits copy nothing.
    const char* expected;  // 4 x 3 destination, '.' untouched, else source letter
  } cases[] = {
      {0, 0, INT_MAX, INT_MAX, "abc.def....."},
      {2, 1, INT_MAX, INT_MAX, "......ab..de"},
      {-1, -1, INT_MAX, INT_MAX, "ef.........."},
      {1, 0, 2, 1, ".ab........."},
      {4, 0, INT_MAX, INT_MAX, "............"},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, "............"},
      {INT_MIN, 0, INT_MAX, INT_MAX, "............"},
  };
  TLinearBitmap source(3, 2, TPixelFormat::Palette8);
  std::memcpy(source.Pixels.get(), "abcdef", 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    TLinearBitmap target(4, 3, TPixelFormat::Palette8);
    target.FillBytes('.');
    target.PasteImage(source, c.x, c.y, c.maxWidth, c.maxHeight);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.Pixels.get()), 12), c.expected);
  }
  TLinearBitmap rgb(3, 2, TPixelFormat::BGR24);
  TLinearBitmap target(4, 3, TPixelFormat::Palette8);
  // A BGR24 source cannot be pasted into this Palette8 target.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { target.PasteImage(rgb, 0, 0); }, "Unsupported pixel format");
}

TEST(LinearBitmap, PasteMaskedCopiesWhereMaskIsSet) {
  TLinearBitmap source(2, 2, TPixelFormat::Palette8), mask(2, 2, TPixelFormat::Palette8);
  std::memcpy(source.Pixels.get(), "abcd", 4);
  std::memcpy(mask.Pixels.get(), "\1\0\0\1", 4);
  TLinearBitmap target(3, 3, TPixelFormat::Palette8);
  target.FillBytes('.');
  // Mask bytes 1,0,0,1 select only 'a' and 'd', which land at (1,1) and (2,2), indices 4 and 8 of
  // the 3 × 3 target.
  target.PasteMasked(source, mask, 1, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target.Pixels.get()), 9), "....a...d");
  TLinearBitmap smallMask(1, 1, TPixelFormat::Palette8);
  // A mask smaller than the source is refused.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { target.PasteMasked(source, smallMask, 0, 0); }, "Invalid bitmap size");
}

TEST(LinearBitmap, ResizeCanvas) {
  TLinearBitmap bitmap = Numbered(4, 3, TPixelFormat::BGR24);
  const std::uint32_t color = MakeColor(200, 100, 50);
  // The old 4 × 3 image is placed with its top-left at (10,10) on a 24 × 23 canvas. The rest gets
  // the colour, with blue 50 first and red 200 third.
  bitmap.ResizeCanvas(24, 23, 10, 10, color);
  ASSERT_EQ(bitmap.Width, 24);
  ASSERT_EQ(bitmap.Height, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 24; ++x) {
      const std::uint8_t* p = bitmap.PixelAddress(x, y);
      const bool inside = x >= 10 && x < 14 && y >= 10 && y < 13;
      if (inside) {
        // Numbered counts from 1 over 12-byte rows, so old pixel (x, y) starts with byte 1 + 12y +
        // 3x.
        EXPECT_EQ(p[0], static_cast<std::uint8_t>(1 + (y - 10) * 12 + (x - 10) * 3));
      } else {
        EXPECT_EQ(p[0], 50);
        EXPECT_EQ(p[2], 200);
      }
    }

  TLinearBitmap cut = Numbered(8, 2, TPixelFormat::Palette8);
  (*cut.Palette)[1] = {1, 1, 1};
  // An offset of -5 shifts the image left: new columns 0..2 hold old columns 5..7 (bytes 6..8),
  // columns 3 onward take fill colour 0, and the palette is kept.
  cut.ResizeCanvas(8, 2, -5, 0, 0);
  EXPECT_EQ(cut.Row(0)[0], 6);
  EXPECT_EQ(cut.Row(0)[2], 8);
  EXPECT_EQ(cut.Row(0)[3], 0);
  EXPECT_EQ((*cut.Palette)[1], (TPaletteEntry{1, 1, 1}));

  TLinearBitmap empty;
  // An empty bitmap becomes a grey-palette Palette8 bitmap filled with the colour's grey: (60 + 90
  // + 30 + 3) div 6 = 30.
  empty.ResizeCanvas(3, 2, 0, 0, MakeColor(30, 30, 30));
  EXPECT_EQ(empty.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(*empty.Palette, GrayPalette);
  EXPECT_EQ(empty.Pixels[5], 30);
  // Unlike Allocate, a canvas that is too large leaves the existing bitmap and its data in place.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { empty.ResizeCanvas(65536, 65536, 0, 0, 0); }, "Out of memory");
  EXPECT_TRUE(empty.HasData);
  // A zero width empties the bitmap instead of throwing.
  empty.ResizeCanvas(0, 4, 0, 0, 0);
  EXPECT_FALSE(empty.HasData);
}

TEST(LinearBitmap, IsGrayscale) {
  TLinearBitmap bitmap;
  EXPECT_FALSE(bitmap.IsGrayscale());
  bitmap.Allocate(2, 2, TPixelFormat::Palette8);
  *bitmap.Palette = GrayPalette;
  EXPECT_TRUE(bitmap.IsGrayscale());
  // Each entry is still grey, but entry i no longer holds level i, and the answer becomes false.
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(255 - i);
    (*bitmap.Palette)[i] = {level, level, level};
  }
  EXPECT_FALSE(bitmap.IsGrayscale());
  // Gray16 is reported grey and BGR32 is not, while BGR24 is checked pixel by pixel.
  EXPECT_TRUE(TLinearBitmap(1, 1, TPixelFormat::Gray16).IsGrayscale());
  EXPECT_FALSE(TLinearBitmap(1, 1, TPixelFormat::BGR32).IsGrayscale());
  TLinearBitmap rgb(2, 1, TPixelFormat::BGR24);
  rgb.FillColor(MakeColor(9, 9, 9));
  EXPECT_TRUE(rgb.IsGrayscale());
  // Changing the second pixel's green byte to 8 makes its channels unequal.
  rgb.Pixels[4] = 8;
  EXPECT_FALSE(rgb.IsGrayscale());
}

TEST(LinearBitmap, BuildDIB) {
  TLinearBitmap rgb = Numbered(3, 2, TPixelFormat::BGR24);
  const std::vector<std::uint8_t> dib = rgb.BuildDIB();
  // The DIB is a 40-byte header followed by rows padded to 4 bytes: 3 × 3 = 9 bytes round up to
  // 12, so 2 rows take 24 bytes.
  ASSERT_EQ(dib.size(), 40u + 12 * 2);
  // Header bytes 4 and 8 hold width and height, 14 the bit count and 20 the image size.
  EXPECT_EQ(dib[0], 40);
  EXPECT_EQ(dib[4], 3);
  EXPECT_EQ(dib[8], 2);
  EXPECT_EQ(dib[14], 24);
  EXPECT_EQ(dib[20], 24);
  // Rows are stored bottom-up, so byte 40 starts source row 1, and bytes 49..51 are the zero
  // padding.
  EXPECT_EQ(dib[40], rgb.Row(1)[0]);  // bottom row first
  EXPECT_EQ(dib[40 + 9], 0);          // padding
  EXPECT_EQ(dib[52], rgb.Row(0)[0]);

  TLinearBitmap indexed = Numbered(1, 1, TPixelFormat::Palette8);
  (*indexed.Palette)[1] = {3, 4, 5};
  const std::vector<std::uint8_t> dib8 = indexed.BuildDIB();
  // Palette8 adds 256 entries × 4 bytes after the header, and the single pixel is padded to a
  // 4-byte row.
  ASSERT_EQ(dib8.size(), 40u + 1024 + 4);
  EXPECT_EQ(dib8[14], 8);
  EXPECT_EQ(dib8[32], 0);  // 256 colours used: low byte 0, next byte 1
  EXPECT_EQ(dib8[33], 1);
  // Palette entry 1 starts at 40 + 4 = 44, its three stored bytes in field order.
  EXPECT_EQ(dib8[44], 3);
  EXPECT_EQ(dib8[46], 5);
  // Gray16 has no DIB form and gives an empty result.
  EXPECT_TRUE(TLinearBitmap(1, 1, TPixelFormat::Gray16).BuildDIB().empty());
}

TEST(LinearBitmap, ColourHelpers) {
  // Red sits in the low byte of a colour, and ColorToBGR swaps the red and blue bytes.
  EXPECT_EQ(MakeColor(1, 2, 3), 0x030201u);
  EXPECT_EQ(ColorToBGR(0x030201u), 0x010203u);
  // With these arguments each channel is the mean of the two colours, with halves rounded to even:
  // (255 + 0) / 2 = 127.5 gives 128, and (10 + 20) / 2 gives 15.
  EXPECT_EQ(MixColors(MakeColor(255, 0, 10), MakeColor(0, 255, 20), 1, 2), MakeColor(128, 128, 15));
  EXPECT_EQ(MixColors(MakeColor(1, 0, 0), MakeColor(0, 0, 0), 1, 2), MakeColor(0, 0, 0));  // 0.5 to even
  EXPECT_EQ(MixColors(MakeColor(3, 0, 0), MakeColor(0, 0, 0), 1, 2), MakeColor(2, 0, 0));  // 1.5 to even
  TPalette palette{};
  // Four levels spread as i × 255 / 3, giving 85 at 1 and 255 at 3. Entries from 4 on keep the
  // zeros of the value-initialised palette.
  MakeGrayPalette(palette, 4);
  EXPECT_EQ(palette[1], (TPaletteEntry{85, 85, 85}));
  EXPECT_EQ(palette[3], (TPaletteEntry{255, 255, 255}));
  EXPECT_EQ(palette[4], (TPaletteEntry{0, 0, 0}));
}

TEST(LinearBitmap, ExtractUpperExt) {
  const struct {
    const char* name;
    const char* ext;
  } cases[] = {{"picture.xyz", "XYZ"}, {"/a/b.c/photo.Jpg", "JPG"}, {"/a/b.c/photo", ""},
               {"noext", ""},          {"archive.tar.gz", "GZ"},    {"dot.", ""},
               {"c:name", ""},         {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractUpperExt(c.name), c.ext);
  }
}

}  // namespace
