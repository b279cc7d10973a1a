// The platform bitmap stand-in and its copies to and from TLinearBitmap.
#include "PlatformBitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// At every depth rows are padded to a multiple of four bytes yet still hold seven pixels. Values
// are masked to what a pixel holds, 24 bits for the 24- and 32-bit formats and 2^bits − 1
// otherwise (15 at 4 bits), and must read back unchanged.
TEST(PlatformBitmap, StorageAndPixelsAtEveryDepth) {
  for (TPlatformPixelFormat format :
       {TPlatformPixelFormat::Bits1, TPlatformPixelFormat::Bits4, TPlatformPixelFormat::Bits8,
        TPlatformPixelFormat::Bits24, TPlatformPixelFormat::Bits32}) {
    SCOPED_TRACE(static_cast<int>(format));
    TPlatformBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(7, 3);
    EXPECT_EQ(bitmap.RowBytes() % 4, 0);
    EXPECT_GE(bitmap.RowBytes() * 8, 7 * bitmap.BitsPerPixel());
    const std::uint32_t mask = bitmap.BitsPerPixel() >= 24 ? 0xFFFFFF : (1u << bitmap.BitsPerPixel()) - 1;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) bitmap.SetPixel(x, y, (0x123457u * (x + 7 * y + 1)) & mask);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(bitmap.GetPixel(x, y), (0x123457u * (x + 7 * y + 1)) & mask);
    bitmap.SetSize(3, 5);  // the top-left part stays, new rows are zero
    // Pixel (2,2) keeps the value it had in the 7-wide layout, where x + 7·y + 1 = 17.
    EXPECT_EQ(bitmap.GetPixel(2, 2), (0x123457u * (2 + 14 + 1)) & mask);
    EXPECT_EQ(bitmap.GetPixel(1, 4), 0u);
  }
}

TEST(PlatformBitmap, FormatChanges) {
  // Entries and MakeColor list components in opposite orders, so entry {0,0,255} reads back as
  // MakeColor(255,0,0).
  const TPaletteEntry entries[] = {{0, 0, 255}, {255, 255, 0}};
  TPlatformBitmap bitmap;
  bitmap.SetPixelFormat(TPlatformPixelFormat::Bits1);
  bitmap.SetPalette(entries);
  bitmap.SetSize(2, 1);
  bitmap.SetPixel(1, 0, 1);
  bitmap.SetPixelFormat(TPlatformPixelFormat::Bits8);  // indices kept
  EXPECT_EQ(bitmap.GetPixel(0, 0), 0u);
  EXPECT_EQ(bitmap.GetPixel(1, 0), 1u);
  bitmap.SetPixelFormat(TPlatformPixelFormat::Bits24);  // palette looked up
  EXPECT_EQ(bitmap.GetPixel(0, 0), MakeColor(255, 0, 0));
  EXPECT_EQ(bitmap.GetPixel(1, 0), MakeColor(0, 255, 255));
  bitmap.SetPixelFormat(TPlatformPixelFormat::Bits1);  // nearest palette colour
  EXPECT_EQ(bitmap.GetPixel(0, 0), 0u);
  EXPECT_EQ(bitmap.GetPixel(1, 0), 1u);
}

// In Auto mode the colour comes from the bottom-left pixel, (0,1) in this 2×2 bitmap. Setting a
// colour switches to Fixed, and Assign copies both the flag and the colour.
TEST(PlatformBitmap, Transparency) {
  TPlatformBitmap bitmap;
  bitmap.SetSize(2, 2);
  bitmap.SetPixel(0, 1, MakeColor(1, 2, 3));
  EXPECT_EQ(bitmap.TransparentMode, TTransparentMode::Auto);
  EXPECT_EQ(bitmap.TransparentColor(), MakeColor(1, 2, 3));  // bottom-left pixel
  bitmap.Transparent = true;
  bitmap.SetTransparentColor(MakeColor(9, 9, 9));
  EXPECT_EQ(bitmap.TransparentMode, TTransparentMode::Fixed);
  TPlatformBitmap copy;
  copy.Assign(bitmap);
  EXPECT_TRUE(copy.Transparent);
  EXPECT_EQ(copy.TransparentColor(), MakeColor(9, 9, 9));
}

TEST(PlatformBitmap, FromLinearBitmap) {
  const struct {
    TPixelFormat format;
    TPlatformPixelFormat expected;
  } cases[] = {{TPixelFormat::Palette8, TPlatformPixelFormat::Bits8},
               {TPixelFormat::Gray16, TPlatformPixelFormat::Bits8},
               {TPixelFormat::BGR24, TPlatformPixelFormat::Bits24},
               {TPixelFormat::BGR32, TPlatformPixelFormat::Bits32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    TLinearBitmap source(3, 2, c.format);
    // Bytes hold i·7, and entry 7 is customised so the copied palette can be told apart from a
    // default one.
    for (int i = 0; i < source.DataSize; ++i) source.Pixels[i] = static_cast<std::uint8_t>(i * 7);
    if (source.Palette) (*source.Palette)[7] = {1, 2, 3};
    TPlatformBitmap bitmap;
    source.AssignTo(bitmap);
    EXPECT_EQ(bitmap.PixelFormat(), c.expected);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    for (int y = 0; y < 2; ++y) {
      if (c.format == TPixelFormat::Gray16) {
        // Two bytes per Gray16 pixel, so pixel 2 of an 8-bit row takes byte 5 of the linear row.
        EXPECT_EQ(bitmap.ScanLine(y)[2], source.Row(y)[5]);  // high bytes
        EXPECT_EQ(bitmap.Palette()[200], GrayPalette[200]);
      } else {
        EXPECT_EQ(std::memcmp(bitmap.ScanLine(y), source.Row(y), 3 * source.PixelBytes), 0);
      }
    }
    if (c.format == TPixelFormat::Palette8) {
      EXPECT_EQ(bitmap.Palette()[7], (TPaletteEntry{1, 2, 3}));
    }
  }
}

TEST(PlatformBitmap, ToLinearBitmap) {
  TPlatformBitmap bitmap;
  bitmap.SetPixelFormat(TPlatformPixelFormat::Bits8);
  const TPaletteEntry entries[] = {{10, 20, 30}, {40, 50, 60}};
  bitmap.SetPalette(entries);
  bitmap.SetSize(2, 2);
  bitmap.SetPixel(1, 1, 1);
  TLinearBitmap linear;
  linear.Assign(bitmap);
  ASSERT_EQ(linear.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(linear.Row(1)[1], 1);
  EXPECT_EQ((*linear.Palette)[1], (TPaletteEntry{40, 50, 60}));
  EXPECT_EQ((*linear.Palette)[2], (TPaletteEntry{}));  // beyond the palette: black

  bitmap.ClearPalette();  // no palette: the gray ramp
  linear.Assign(bitmap);
  EXPECT_EQ(*linear.Palette, GrayPalette);

  bitmap.SetPixelFormat(TPlatformPixelFormat::Bits4);  // 1 and 4 bits arrive as BGR24
  linear.Assign(bitmap);
  EXPECT_EQ(linear.PixelFormat, TPixelFormat::BGR24);

  bitmap.SetPixelFormat(TPlatformPixelFormat::Bits32);
  linear.Assign(bitmap);
  EXPECT_EQ(linear.PixelFormat, TPixelFormat::BGR32);

  // A bitmap that was never sized yields a linear bitmap without data.
  TPlatformBitmap empty;
  linear.Assign(empty);
  EXPECT_FALSE(linear.HasData);
}

TEST(PlatformBitmap, SizeLimit) {
  TPlatformBitmap bitmap;
  EXPECT_THROW(bitmap.SetSize(65536, 65536), ELinearBitmap);
  EXPECT_THROW(bitmap.SetSize(INT_MAX, 1), ELinearBitmap);
  // Neither failed SetSize leaves storage behind.
  EXPECT_TRUE(bitmap.Empty());
}

}  // namespace
