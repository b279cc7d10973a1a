// The ICO/CUR format object: the documented conversions of each bit depth
// with the key colour, PNG images, the choice of image (first, stacked, the
// selection dialog), the writer's choice of bit depth, the magenta round
// trip, the cursor hot spot handed from one file to the next, and hostile
// files.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "BitmapLoaders.h"
#include "BitmapTestKit.h"
#include "BufStream.h"
#include "ICOLoader.h"
#include "IconFixtures.h"
#include "PNGLoader.h"
#include "TestKit.h"

using namespace iconfix;

namespace {

constexpr std::uint32_t Magenta = 0xFF00FF;
const TPaletteEntry MagentaEntry{255, 0, 255};

// Restores the format object's settings after each test.
class ICOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ICOLoader, nullptr);
    ASSERT_EQ(BitmapLoaders->FindLoader("CUR"), ICOLoader);
  }
  void TearDown() override {
    ICOLoader->KeyColor = Magenta;
    ICOLoader->IconChoice = 0;
    ICOLoader->HotSpotX = ICOLoader->HotSpotY = 0;
    ICOLoader->SelectIcon = nullptr;
  }

  static void Load(const TBytes& file, TLinearBitmap& bitmap, const std::string& ext = "ICO") {
    TMemStream stream;
    Fill(stream, file);
    ICOLoader->LoadFromStream(stream, ext, bitmap);
  }
  static TBytes Save(const TLinearBitmap& bitmap, const std::string& ext = "ICO") {
    TMemStream stream;
    ICOLoader->SaveToStream(stream, ext, bitmap);
    return StreamBytes(stream);
  }
};

// 16 colours: entry i = (red 16 i, green 255 - 16 i, blue 7 i).
std::vector<TPaletteEntry> SixteenColours() {
  std::vector<TPaletteEntry> palette;
  for (int i = 0; i < 16; ++i)
    palette.push_back({static_cast<std::uint8_t>(7 * i), static_cast<std::uint8_t>(255 - 16 * i),
                       static_cast<std::uint8_t>(16 * i)});
  return palette;
}

// A 32 x 32 4-bit icon, index (x + y) % 16, with a transparent 4 x 4 corner
// at the top left.
TDib CornerIcon() {
  TDib d{32, 32, 4, SixteenColours(), 0, TBytes(32 * 32), TBytes(32 * 32, 0)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      d.Colors[y * 32 + x] = static_cast<std::uint8_t>((x + y) % 16);
      if (x < 4 && y < 4) d.Mask[y * 32 + x] = 1;
    }
  return d;
}

TEST_F(ICOTest, FourBitIconWithTransparentCornerLoadsAsPaletteWithMagentaAdded) {
  TLinearBitmap b;
  Load(IconFile(1, {EntryOf(CornerIcon())}), b);
  ASSERT_EQ(b.PixelFormat, TPixelFormat::Palette8);
  ASSERT_EQ(b.Width, 32);
  ASSERT_EQ(b.Height, 32);
  const TPalette& palette = *b.Palette;
  EXPECT_EQ(palette[255], MagentaEntry);
  const std::vector<TPaletteEntry> colours = SixteenColours();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(palette[i], colours[i]) << i;
  EXPECT_EQ(palette[16], TPaletteEntry{}) << "entries after the icon's are black";
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int expected = x < 4 && y < 4 ? 255 : (x + y) % 16;
      ASSERT_EQ(b.ScanLine(y)[x], expected) << x << "," << y;
    }
}

TEST_F(ICOTest, ShortPaletteOfTheHeaderIsReadWithThatManyEntries) {
  // Mend: biClrUsed 3 for a 4-bit image stores three entries; reading
  // sixteen would take pixel rows for palette.
  TDib d{8, 2, 4, {{0, 0, 200}, {0, 200, 0}, {200, 0, 0}}, 3, TBytes(16), TBytes(16, 0)};
  for (int i = 0; i < 16; ++i) d.Colors[i] = static_cast<std::uint8_t>(i % 3);
  TLinearBitmap b;
  Load(IconFile(1, {EntryOf(d)}), b);
  ASSERT_EQ(b.PixelFormat, TPixelFormat::Palette8);
  for (int i = 0; i < 16; ++i) {
    const TPaletteEntry e = (*b.Palette)[b.ScanLine(i / 8)[i % 8]];
    EXPECT_EQ(e, d.Palette[i % 3]) << i;
  }
  EXPECT_EQ((*b.Palette)[255], MagentaEntry);
}

TEST_F(ICOTest, OneBitAndEightBitIconsFollowTheKeyColourRule) {
  {
    // 1 bit, magenta not among the entries: entry 255 becomes the key.
    TDib d{8, 1, 1, {{0, 0, 0}, {255, 255, 255}}, 0, {0, 1, 0, 1, 1, 1, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 1}};
    TLinearBitmap b;
    Load(IconFile(1, {EntryOf(d)}), b);
    ASSERT_EQ(b.PixelFormat, TPixelFormat::Palette8);
    const std::uint8_t expected[8] = {0, 1, 255, 1, 1, 1, 0, 255};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(b.ScanLine(0)[x], expected[x]) << x;
  }
  std::vector<TPaletteEntry> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(i), 10, 20};
  TDib d{4, 1, 8, palette, 0, {5, 6, 7, 8}, {0, 1, 0, 0}};
  {
    // 8 bits without the key colour among the entries: BGR24.
    TLinearBitmap b;
    Load(IconFile(1, {EntryOf(d)}), b);
    ASSERT_EQ(b.PixelFormat, TPixelFormat::BGR24);
    const std::uint8_t expected[12] = {5, 10, 20, 255, 0, 255, 7, 10, 20, 8, 10, 20};
    EXPECT_TRUE(std::equal(expected, expected + 12, b.ScanLine(0)));
  }
  {
    // With the key among them: Palette8, masked pixels take the key's
    // first entry, and a pixel of a repeated colour its first entry.
    d.Palette[200] = MagentaEntry;
    d.Palette[9] = d.Palette[7];
    d.Colors = {5, 9, 200, 8};
    d.Mask = {0, 0, 0, 1};
    TLinearBitmap b;
    Load(IconFile(1, {EntryOf(d)}), b);
    ASSERT_EQ(b.PixelFormat, TPixelFormat::Palette8);
    const std::uint8_t expected[4] = {5, 7, 200, 200};
    EXPECT_TRUE(std::equal(expected, expected + 4, b.ScanLine(0)));
  }
}

TEST_F(ICOTest, TrueColourIconsMaskAndBlendWithTheKeyColour) {
  {
    TDib d{2, 2, 24, {}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0, 1, 0, 0}};
    TLinearBitmap b;
    Load(IconFile(1, {EntryOf(d)}), b);
    ASSERT_EQ(b.PixelFormat, TPixelFormat::BGR24);
    const std::uint8_t top[6] = {1, 2, 3, 255, 0, 255}, bottom[6] = {7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(std::equal(top, top + 6, b.ScanLine(0)));
    EXPECT_TRUE(std::equal(bottom, bottom + 6, b.ScanLine(1)));
  }
  {
    // 32 bits: opaque, half-transparent, masked and a key colour of green.
    ICOLoader->KeyColor = 0x00FF00;
    TDib d{3, 1, 32, {}, 0, {10, 20, 30, 255, 200, 100, 0, 128, 1, 2, 3, 255}, {0, 0, 1}};
    TLinearBitmap b;
    Load(IconFile(1, {EntryOf(d)}), b);
    ASSERT_EQ(b.PixelFormat, TPixelFormat::BGR32);
    const std::uint32_t mixed = MixColors(MakeColor(0, 100, 200), 0x00FF00, 128, 255);
    const std::uint8_t expected[12] = {10, 20, 30, 255,
                                       static_cast<std::uint8_t>(mixed >> 16), static_cast<std::uint8_t>(mixed >> 8),
                                       static_cast<std::uint8_t>(mixed), 128, 0, 255, 0, 0};
    EXPECT_TRUE(std::equal(expected, expected + 12, b.ScanLine(0)));
  }
}

// A PNG image with an alpha channel: 2 x 1, alpha 255 and 0.
TBytes PngWithAlpha() {
  TLinearBitmap picture(2, 1, TPixelFormat::BGR24);
  const std::uint8_t pixels[6] = {10, 20, 30, 40, 50, 60};
  std::copy(pixels, pixels + 6, picture.ScanLine(0));
  TPNGLoader png;
  png.AlphaChannel = std::make_unique<TLinearBitmap>(2, 1, TPixelFormat::Palette8);
  *png.AlphaChannel->Palette = GrayPalette;
  png.AlphaChannel->ScanLine(0)[0] = 255;
  png.AlphaChannel->ScanLine(0)[1] = 0;
  TMemStream stream;
  png.SaveToStream(stream, "PNG", picture);
  return StreamBytes(stream);
}

TEST_F(ICOTest, PngImagesWithAlphaAreMaskedWhereAlphaIsZero) {
  TLinearBitmap b;
  Load(IconFile(1, {{2, 1, 0, 0, PngWithAlpha()}}), b);
  ASSERT_EQ(b.PixelFormat, TPixelFormat::BGR32);
  const std::uint8_t expected[8] = {10, 20, 30, 255, 255, 0, 255, 0};
  EXPECT_TRUE(std::equal(expected, expected + 8, b.ScanLine(0)));
}

TEST_F(ICOTest, IconChoiceOneStacksEveryImage) {
  TDib small{2, 2, 24, {}, 0, TBytes(12, 9), {}};
  TDib wide{4, 1, 24, {}, 0, TBytes(12, 77), {}};
  ICOLoader->IconChoice = 1;
  TLinearBitmap b;
  Load(IconFile(1, {EntryOf(small), EntryOf(wide)}), b);
  ASSERT_EQ(b.PixelFormat, TPixelFormat::BGR24);
  ASSERT_EQ(b.Width, 4);
  ASSERT_EQ(b.Height, 2 + 4 + 1);
  EXPECT_EQ(b.ScanLine(0)[0], 9);
  EXPECT_EQ(b.ScanLine(1)[5], 9);
  const std::uint8_t magenta[3] = {255, 0, 255};
  EXPECT_TRUE(std::equal(magenta, magenta + 3, b.ScanLine(0) + 6)) << "right of the narrow icon";
  EXPECT_TRUE(std::equal(magenta, magenta + 3, b.ScanLine(3))) << "the gap";
  EXPECT_EQ(b.ScanLine(6)[11], 77);
}

TEST_F(ICOTest, SelectionDialogChoosesImageAndKeyColour) {
  TDib first{2, 1, 24, {}, 0, TBytes(6, 1), {0, 1}};
  TDib second{3, 1, 24, {}, 0, TBytes(9, 2), {1, 0, 0}};
  const TBytes file = IconFile(1, {EntryOf(first), EntryOf(second)});
  ICOLoader->IconChoice = 2;
  {
    // No dialog (the console program): the first image.
    TLinearBitmap b;
    Load(file, b);
    EXPECT_EQ(b.Width, 2);
  }
  std::vector<TIconChoiceItem> shown;
  std::optional<TIconSelection> answer = TIconSelection{1, 0x0000FF};
  ICOLoader->SelectIcon = [&](const std::vector<TIconChoiceItem>& items, std::uint32_t key) {
    shown = items;
    EXPECT_EQ(key, Magenta);
    return answer;
  };
  TLinearBitmap b;
  Load(file, b);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].Width, 3);
  EXPECT_EQ(shown[1].Bits, 24);
  ASSERT_EQ(b.Width, 3);
  const std::uint8_t expected[9] = {0, 0, 255, 2, 2, 2, 2, 2, 2};
  EXPECT_TRUE(std::equal(expected, expected + 9, b.ScanLine(0)));

  answer.reset();
  TLinearBitmap cancelled;
  EXPECT_THROW(Load(file, cancelled), EAbort);
}

TEST_F(ICOTest, WriterPicksFourOrEightBitsByTheHighestIndexUsed) {
  struct {
    int HighestIndex;
    int Bits;
  } cases[] = {{0, 4}, {15, 4}, {16, 8}, {255, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.HighestIndex);
    TLinearBitmap picture(5, 3, TPixelFormat::Palette8);
    for (int i = 0; i < 256; ++i) (*picture.Palette)[i] = {static_cast<std::uint8_t>(i), 1, 2};
    picture.FillBytes(0);
    picture.ScanLine(2)[4] = static_cast<std::uint8_t>(c.HighestIndex);
    const TBytes file = Save(picture);
    ASSERT_GE(file.size(), 22u + 40u);
    EXPECT_EQ(file[22 + 14], c.Bits);
    EXPECT_EQ(file[8], c.Bits == 4 ? 16 : 0) << "colour count of the directory";
    // Read back, a 4-bit icon gets the key colour as entry 255; an 8-bit one
    // without magenta among its entries comes back as BGR24.
    TLinearBitmap back;
    Load(file, back);
    const TPaletteEntry& expected = (*picture.Palette)[c.HighestIndex];
    if (c.Bits == 4) {
      ASSERT_EQ(back.PixelFormat, TPixelFormat::Palette8);
      EXPECT_EQ(back.ScanLine(2)[4], c.HighestIndex);
      EXPECT_EQ((*back.Palette)[c.HighestIndex], expected);
    } else {
      ASSERT_EQ(back.PixelFormat, TPixelFormat::BGR24);
      const std::uint8_t* p = back.ScanLine(2) + 3 * 4;
      EXPECT_EQ((TPaletteEntry{p[0], p[1], p[2]}), expected);
    }
  }
  // Pixels of the key colour do not count, are masked and written as 0.
  TLinearBitmap keyed(4, 1, TPixelFormat::Palette8);
  for (int i = 0; i < 256; ++i) (*keyed.Palette)[i] = {static_cast<std::uint8_t>(i), 1, 2};
  (*keyed.Palette)[40] = MagentaEntry;
  const std::uint8_t pixels[4] = {3, 40, 3, 40};
  std::copy(pixels, pixels + 4, keyed.ScanLine(0));
  const TBytes file = Save(keyed);
  EXPECT_EQ(file[22 + 14], 4);
  const std::size_t colourRow = 22 + 40 + 16 * 4, maskRow = colourRow + 4;
  EXPECT_EQ(file[colourRow], 0x30);
  EXPECT_EQ(file[colourRow + 1], 0x30);
  EXPECT_EQ(file[maskRow], 0x50);
}

TEST_F(ICOTest, MagentaPixelsRoundTripThroughBlackMaskedPixels) {
  TLinearBitmap picture(9, 4, TPixelFormat::BGR24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      std::uint8_t* p = picture.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(20 * x), p[1] = static_cast<std::uint8_t>(40 * y + 1), p[2] = 7;
      if ((x + y) % 3 == 0) p[0] = 255, p[1] = 0, p[2] = 255;
    }
  const TBytes file = Save(picture);
  EXPECT_EQ(file[22 + 14], 24);
  // Pixel (0, 0) is magenta: black in the colour rows (its row is the last
  // one stored) with its mask bit set.
  const std::size_t stride = 28, colour = 22 + 40, mask = colour + stride * 4;
  EXPECT_EQ(file[colour + 3 * stride], 0);
  EXPECT_EQ(file[colour + 3 * stride + 2], 0);
  EXPECT_EQ(file[mask + 3 * 4] & 0x80, 0x80);
  TLinearBitmap back;
  Load(file, back);
  EXPECT_TRUE(SamePixels(back, picture));
}

TEST_F(ICOTest, CursorHotSpotIsWrittenIntoTheNextFileSaved) {
  TDib d{2, 2, 24, {}, 0, TBytes(12, 5), {}};
  TLinearBitmap cursor;
  Load(IconFile(2, {EntryOf(d, 1, 7)}), cursor, "CUR");
  EXPECT_EQ(ICOLoader->HotSpotX, 1);
  EXPECT_EQ(ICOLoader->HotSpotY, 7);
  // An icon's directory fields are no hot spot.
  TLinearBitmap icon;
  Load(IconFile(1, {EntryOf(d, 1, 32)}), icon);
  EXPECT_EQ(ICOLoader->HotSpotY, 7);
  for (const char* ext : {"ICO", "CUR"}) {
    SCOPED_TRACE(ext);
    const TBytes file = Save(cursor, ext);
    EXPECT_EQ(file[2], std::string(ext) == "ICO" ? 1 : 2);
    EXPECT_EQ(file[10], 1);
    EXPECT_EQ(file[12], 7);
  }
}

TEST_F(ICOTest, WriterConvertsOtherFormatsAndRefusesLargeImages) {
  TLinearBitmap gray(3, 2, TPixelFormat::Gray16);
  gray.FillBytes(0x80);
  TLinearBitmap back;
  Load(Save(gray), back);
  ASSERT_EQ(back.PixelFormat, TPixelFormat::BGR24);
  EXPECT_EQ(back.ScanLine(1)[4], 0x80);
  ExpectThrowsWithMessage([] { Save(TLinearBitmap(256, 2, TPixelFormat::BGR24)); },
                          "Image is too large for icon");
  ExpectThrowsWithMessage([] { Save(TLinearBitmap(3, 300, TPixelFormat::Palette8)); },
                          "Image is too large for icon");
}

TEST_F(ICOTest, ForwardOnlyStreamsAreRead) {
  TMemStream memory;
  Fill(memory, IconFile(1, {EntryOf(CornerIcon())}));
  TBufferedStream sequential(-1, memory, 0);
  TLinearBitmap b;
  ICOLoader->LoadFromStream(sequential, "ICO", b);
  EXPECT_EQ(b.Width, 32);
}

// ---------------------------------------------------------------- hostile files

TEST_F(ICOTest, HostileFilesGiveCleanErrors) {
  const TDib good{2, 2, 24, {}, 0, TBytes(12, 5), {}};
  const TBytes one = IconFile(1, {EntryOf(good)});
  struct TCase {
    const char* Name;
    TBytes File;
    const char* Error;  // nullptr: loads (the 2 x 2 image)
  };
  std::vector<TCase> cases;
  cases.push_back({"empty", {}, "Unsupported file format"});
  cases.push_back({"type 3", [&] { TBytes b = one; b[2] = 3; return b; }(), "Unsupported file format"});
  cases.push_back({"no entries", [&] { TBytes b = one; b[4] = 0; return b; }(), "No icons in file"});
  cases.push_back({"image offset past the file",
                   [&] { TBytes b = one; Put32(b, 18, 0x7FFFFFF0); return b; }(), "Error in bitmap data"});
  cases.push_back({"image cut short", TBytes(one.begin(), one.end() - 3), "Error in bitmap data"});
  cases.push_back({"directory longer than the file",
                   [&] { TBytes b(one.begin(), one.begin() + 6); b[4] = 2; return b; }(), "Error in bitmap data"});
  // 65535 entries, all pointing at one image (overlapping), in a file
  // that holds only the first directory entry's worth of room: the parse
  // stops at the directory's end and keeps what it found.
  cases.push_back({"65535 entries", [&] { TBytes b = one; b[4] = b[5] = 0xFF; return b; }(), nullptr});
  cases.push_back({"zero-sized entry", [&] {
                     TBytes b = one;
                     b[6] = b[7] = 0;
                     return b;
                   }(), "No icons in file"});
  cases.push_back({"header size disagrees with the directory",
                   [&] { TBytes b = one; b[6] = 3; return b; }(), "No icons in file"});
  cases.push_back({"16 bits", [&] { TBytes b = one; b[22 + 14] = 16; return b; }(), "Unsupported pixel format (16)"});
  cases.push_back({"compressed bitmap", [&] { TBytes b = one; b[22 + 16] = 1; return b; }(), "No icons in file"});
  {
    TBytes png = PngWithAlpha();
    png[png.size() - 20] ^= 0x55;  // damages the image data
    cases.push_back({"failing PNG image", IconFile(1, {{2, 1, 0, 0, png}}), "*"});
    // After a good image, a failing one is not reached.
    cases.push_back({"failing PNG after a good image", IconFile(1, {EntryOf(good), {2, 1, 0, 0, png}}), nullptr});
    TBytes shortPng(png.begin(), png.begin() + 20);
    cases.push_back({"PNG without its header", IconFile(1, {{2, 1, 0, 0, shortPng}}), "Error in bitmap data"});
  }
  for (int choice : {0, 1}) {
    ICOLoader->IconChoice = choice;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", choice " + std::to_string(choice));
      TLinearBitmap b;
      if (!c.Error) {
        ASSERT_NO_THROW(Load(c.File, b));
        EXPECT_EQ(b.Width, 2);
      } else if (std::string(c.Error) == "*") {
        EXPECT_THROW(Load(c.File, b), Exception);
      } else {
        ExpectThrowsWithMessage([&] { Load(c.File, b); }, c.Error);
      }
    }
  }
}

TEST_F(ICOTest, ManyEntriesOfOneImageAreNotDecodedEach) {
  // 65535 directory entries that all point at one 255 x 255 image: the first
  // is decoded, not 65535 copies.
  TDib big{255, 255, 24, {}, 0, TBytes(255 * 255 * 3, 1), {}};
  const TBytes image = DibBytes(big);
  TBytes file(6 + 16 * 65535, 0);
  Put16(file, 2, 1);
  Put16(file, 4, 65535);
  for (std::size_t i = 0; i < 65535; ++i) {
    file[6 + 16 * i] = file[7 + 16 * i] = 255;
    Put32(file, 6 + 16 * i + 8, static_cast<std::uint32_t>(image.size()));
    Put32(file, 6 + 16 * i + 12, static_cast<std::uint32_t>(6 + 16 * 65535));
  }
  file.insert(file.end(), image.begin(), image.end());
  TLinearBitmap b;
  Load(file, b);
  EXPECT_EQ(b.Width, 255);
  // Stacked they exceed the bitmap limit, which is refused before decoding.
  ICOLoader->IconChoice = 1;
  ExpectThrowsWithMessage([&] { Load(file, b); }, "Out of memory");
}

}  // namespace
