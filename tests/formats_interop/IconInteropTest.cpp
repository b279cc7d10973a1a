// Icons and cursors made by programs that are not Pixmill (ImageMagick and
// icotool, from a PNG picture written here) read back with the picture's
// colours, masked pixels in the key colour, and a cursor's hot spot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "BitmapLoaders.h"
#include "ICOLoader.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "PNGLoader.h"
#include "TestKit.h"

namespace {

// A picture of size w x h with a gradient, and an alpha plane that is 0 in
// a band of columns (alpha is only 0 or 255, so no program blends).
struct TPicture {
  // Holds the picture's colours in BGR24.
  TLinearBitmap Colours;
  // Palette8 with a gray palette; each value is 0 or 255.
  TLinearBitmap Alpha;
};

TPicture MakePicture(int w, int h) {
  // Columns with x % 7 == 3 (3, 10, 17, ...) are transparent; blue stays at most 209 and red at
  // most 156, so no opaque pixel can be the magenta (255, 0, 255) that ExpectPicture requires for
  // masked pixels.
  TPicture p{TLinearBitmap(w, h, TPixelFormat::BGR24), TLinearBitmap(w, h, TPixelFormat::Palette8)};
  *p.Alpha.Palette = GrayPalette;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* c = p.Colours.ScanLine(y) + 3 * x;
      c[0] = static_cast<std::uint8_t>(x * 200 / w + 10);
      c[1] = static_cast<std::uint8_t>(y * 180 / h + 30);
      c[2] = static_cast<std::uint8_t>((x + y) % 97 + 60);
      p.Alpha.ScanLine(y)[x] = x % 7 == 3 ? 0 : 255;
    }
  return p;
}

void WritePng(const TPicture& picture, const std::string& path) {
  TPNGLoader png;
  // Setting AlphaChannel before the save makes the written PNG carry the alpha plane the icon
  // tools turn into a mask.
  png.AlphaChannel = std::make_unique<TLinearBitmap>(picture.Alpha);
  TMemStream stream;
  png.SaveToStream(stream, "PNG", picture.Colours);
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  stream.Seek(0);
  stream.Read(bytes.data(), stream.Size());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Compares a read icon with the picture: the picture's colour where alpha
// is 255, magenta where it is 0.
void ExpectPicture(const TLinearBitmap& read, const TPicture& picture) {
  ASSERT_TRUE(read.HasData);
  ASSERT_EQ(read.Width, picture.Colours.Width);
  ASSERT_EQ(read.Height, picture.Colours.Height);
  int mismatches = 0;
  for (int y = 0; y < read.Height; ++y)
    for (int x = 0; x < read.Width; ++x) {
      std::uint8_t got[3];
      if (read.PixelFormat == TPixelFormat::Palette8) {
        const TPaletteEntry& e = (*read.Palette)[read.ScanLine(y)[x]];
        got[0] = e.Blue, got[1] = e.Green, got[2] = e.Red;
      } else {
        std::copy_n(read.ScanLine(y) + read.PixelBytes * x, 3, got);
      }
      const std::uint8_t magenta[3] = {255, 0, 255};
      const std::uint8_t* expected =
          picture.Alpha.ScanLine(y)[x] == 0 ? magenta : picture.Colours.ScanLine(y) + 3 * x;
      mismatches += !std::equal(got, got + 3, expected);
    }
  EXPECT_EQ(mismatches, 0);
}

struct TMaker {
  const char* Name;
  // Size is both width and height; HotX and HotY default to 0, which is what an icon must read as.
  const char* Command;  // {in}: the PNG, {out}: the icon file
  const char* Ext;
  int Size;
  int HotX = 0, HotY = 0;
};

const TMaker Makers[] = {
    {"ImageMagick icon", "convert-im6.q16 '{in}' '{out}'", "ico", 24},
    {"ImageMagick icon with a PNG image", "convert-im6.q16 '{in}' '{out}'", "ico", 256},
    {"icotool icon", "icotool -c -o '{out}' '{in}'", "ico", 32},
    {"icotool PNG icon", "icotool -c -o '{out}' -r '{in}'", "ico", 48},
    {"icotool cursor", "icotool -c --cursor -X 3 -Y 11 -o '{out}' '{in}'", "cur", 16, 3, 11},
};

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(IconInterop, IconsAndCursorsOfOtherProgramsReadAsMade) {
  ASSERT_NE(ICOLoader, nullptr);
  const TScratchDir scratch;
  for (const TMaker& maker : Makers) {
    SCOPED_TRACE(maker.Name);
    const TPicture picture = MakePicture(maker.Size, maker.Size);
    const std::string in = scratch.File("picture.png"), out = scratch.File(std::string("made.") + maker.Ext);
    WritePng(picture, in);
    // Removing the old output keeps a file left by an earlier maker from being read if the program
    // writes nothing.
    std::remove(out.c_str());
    ASSERT_TRUE(RunTool(Replace(Replace(maker.Command, "{in}", in), "{out}", out)))
        << "the program failed (installed by scripts/install-deps)";
    // ICOLoader is shared across loads, so the hot spot is cleared before each read and again
    // after the loop, keeping an earlier value from passing or leaking into other tests.
    ICOLoader->HotSpotX = ICOLoader->HotSpotY = 0;
    TLinearBitmap read;
    read.LoadFromFile(out);
    ExpectPicture(read, picture);
    EXPECT_EQ(ICOLoader->HotSpotX, maker.HotX);
    EXPECT_EQ(ICOLoader->HotSpotY, maker.HotY);
  }
  ICOLoader->HotSpotX = ICOLoader->HotSpotY = 0;
}

TEST(IconInterop, SeveralImagesOfOneFileStackOrComeFirst) {
  const TScratchDir scratch;
  const TPicture small = MakePicture(16, 16), large = MakePicture(32, 32);
  WritePng(small, scratch.File("small.png"));
  WritePng(large, scratch.File("large.png"));
  const std::string out = scratch.File("both.ico");
  // The file holds the 16 x 16 image first and the 32 x 32 image second.
  ASSERT_TRUE(RunTool("icotool -c -o '" + out + "' '" + scratch.File("small.png") + "' '" + scratch.File("large.png") + "'"));
  TLinearBitmap first;
  first.LoadFromFile(out);
  ExpectPicture(first, small);
  // With IconChoice 0 the first image is read; with 1 the expected result is both images stacked,
  // 32 wide and 16 + 4 + 32 = 52 tall. It is set back to 0 before any assertion can return early.
  ICOLoader->IconChoice = 1;
  TLinearBitmap stacked;
  stacked.LoadFromFile(out);
  ICOLoader->IconChoice = 0;
  ASSERT_EQ(stacked.PixelFormat, TPixelFormat::BGR24);
  EXPECT_EQ(stacked.Width, 32);
  EXPECT_EQ(stacked.Height, 16 + 4 + 32);
  // Row 20 (16 rows of the small image plus 4 between) is the large image's first row; byte offset
  // 3 compares its second pixel.
  EXPECT_EQ(0, std::memcmp(stacked.ScanLine(20) + 3, large.Colours.ScanLine(0) + 3, 3));
}

}  // namespace
