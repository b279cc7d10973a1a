// The GIF reader and writer: the first frame on the logical screen
// (interlaced, transparent, off the screen), the bit depth chosen for
// palette images, true colour through the optimised palette, the writer's
// settings, file permissions and hostile files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "Formats.h"
#include "GIFLoader.h"
#include "GifFixtures.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "TestKit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Colours for the fixtures' colour maps, given in red, green, blue order as GifColorType holds
// them.
const GifColorType Red{255, 0, 0}, Green{0, 255, 0}, Blue{0, 0, 255}, White{255, 255, 255}, Gray{90, 90, 90};

// Decodes a whole GIF from memory: the bytes go into a memory stream, the stream is rewound, and
// ReadGIF fills a fresh bitmap, so any reader exception reaches the test unchanged.
TLinearBitmap Load(const Bytes& bytes) {
  TMemStream stream;
  // An empty vector writes nothing, which leaves an empty stream for the "empty" hostile case.
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int>(bytes.size()));
  stream.Seek(0);
  TLinearBitmap bitmap;
  ReadGIF(stream, bitmap);
  return bitmap;
}

// Encodes through WriteGIF into memory and copies out exactly Size() bytes after rewinding; the
// dither method defaults to Floyd-Steinberg unless a test picks another.
Bytes Save(const TLinearBitmap& bitmap, TDitherMethod dither = TDitherMethod::FloydSteinberg) {
  TMemStream stream;
  WriteGIF(stream, bitmap, 8, dither);
  Bytes out(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  stream.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

// Reads the colour under one pixel through the palette, so it only makes sense for Palette8
// bitmaps such as those ReadGIF returns.
GifColorType ColorAt(const TLinearBitmap& bitmap, int x, int y) {
  const TPaletteEntry& e = (*bitmap.Palette)[bitmap.ScanLine(y)[x]];
  return {e.Red, e.Green, e.Blue};
}

// Field-wise equality for GifColorType, used with EXPECT_TRUE against the expected colour tables.
bool operator==(const GifColorType& a, const GifColorType& b) {
  return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

// The fixture defaults give a 4 x 3 screen and a 4 x 3 frame at the origin, so the bitmap should
// carry the frame's indices one for one.
TEST(GIFReader, PlainFrame) {
  TGifShape shape;
  shape.Global = {Red, Green, Blue, White};
  shape.Pixels = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 1, 1};
  const TLinearBitmap bitmap = Load(BuildGif(shape));
  ASSERT_EQ(bitmap.PixelFormat, TPixelFormat::Palette8);
  ASSERT_EQ(bitmap.Width, 4);
  ASSERT_EQ(bitmap.Height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], shape.Pixels[4 * y + x]);
  // Index 2 is Blue (0, 0, 255), so the expected entry shows that TPaletteEntry lists blue first,
  // then green, then red.
  EXPECT_EQ((*bitmap.Palette)[2], (TPaletteEntry{255, 0, 0}));
}

// Nineteen rows put rows into all four interlace passes (starts 0, 4, 2, 1), so a row placed by
// the wrong pass shows up as a wrong index.
TEST(GIFReader, InterlacedFrameAndLocalMap) {
  TGifShape shape;
  shape.ScreenWidth = 3, shape.ScreenHeight = 19, shape.Width = 3, shape.Height = 19;
  shape.Interlace = true;
  shape.Global = {Red, Green};
  std::vector<GifColorType> local(32);
  for (int i = 0; i < 32; ++i)
    local[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(2 * i), static_cast<GifByteType>(3 * i)};
  // The local map replaces the two-entry global one; the pixel values y + x reach 18 + 2 = 20,
  // which only the 32-entry local map covers.
  shape.Local = local;
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 3; ++x) shape.Pixels.push_back(static_cast<std::uint8_t>(y + x));
  shape.SecondFrame = true;  // only the first frame is read
  const TLinearBitmap bitmap = Load(BuildGif(shape));
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], y + x) << x << "," << y;
  // Local entry 5 is red 5, green 10, blue 15, which shows up in TPaletteEntry's blue-first order
  // as {15, 10, 5}.
  EXPECT_EQ((*bitmap.Palette)[5], (TPaletteEntry{15, 10, 5}));
}

TEST(GIFReader, TransparentFrameOnTheScreen) {
  // A 2 x 2 frame at (1, 1) of a 4 x 3 screen whose background is blue;
  // index 3 (white) is transparent: the pixels keep their entry's colour, and
  // the screen off the frame is transparent as well.
  TGifShape shape;
  shape.Global = {Red, Green, Blue, White};
  // The blue background is not what the test expects off the frame: the expected table shows
  // white, the transparent entry, there instead.
  shape.Background = 2;
  shape.Left = 1, shape.Top = 1, shape.Width = 2, shape.Height = 2;
  shape.Transparent = 3;
  shape.Pixels = {3, 1, 0, 3};
  const TLinearBitmap bitmap = Load(BuildGif(shape));
  ASSERT_EQ(bitmap.Width, 4);
  ASSERT_EQ(bitmap.Height, 3);
  // Frame pixels {3, 1, 0, 3} land at (1, 1) white, (2, 1) green, (1, 2) red and (2, 2) white;
  // every other screen pixel is the transparent white.
  const GifColorType expected[3][4] = {
      {White, White, White, White}, {White, White, Green, White}, {White, Red, White, White}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(ColorAt(bitmap, x, y) == expected[y][x]) << x << "," << y;
}

// A 3 x 9 frame at (1, 1) on a 2 x 2 screen overlaps only screen pixel (1, 1); the bitmap keeps
// the screen size and the gray background elsewhere, with and without interlacing.
TEST(GIFReader, FrameOffTheScreenIsCut) {
  for (bool interlace : {false, true}) {
    TGifShape shape;
    shape.ScreenWidth = 2, shape.ScreenHeight = 2, shape.Background = 1;
    shape.Global = {Red, Gray};
    shape.Left = 1, shape.Top = 1, shape.Width = 3, shape.Height = 9, shape.Interlace = interlace;
    shape.Pixels.assign(27, 0);
    const TLinearBitmap bitmap = Load(BuildGif(shape));
    ASSERT_EQ(bitmap.Width, 2);
    EXPECT_TRUE(ColorAt(bitmap, 1, 1) == Red);
    EXPECT_TRUE(ColorAt(bitmap, 0, 1) == Gray);
    EXPECT_TRUE(ColorAt(bitmap, 1, 0) == Gray);
  }
}

TEST(GIFReader, HostileFiles) {
  TGifShape shape;
  shape.Global = {Red, Green, Blue, White};
  shape.Width = 40, shape.Height = 30, shape.ScreenWidth = 40, shape.ScreenHeight = 30;
  // A fixed pattern of indices 0 to 3 fills the 40 x 30 frame, which gives an LZW stream long
  // enough to corrupt.
  for (int i = 0; i < 1200; ++i) shape.Pixels.push_back(static_cast<std::uint8_t>((i * 7 / 3) % 4));
  const Bytes good = BuildGif(shape);
  // Header, screen, 4 colours, image descriptor, code size, block length.
  const std::size_t data = 6 + 7 + 12 + 10 + 1 + 1;
  Bytes badCodes = good;
  ASSERT_GT(good.size(), data + 12);
  for (std::size_t i = data; i < data + 6; ++i) badCodes.at(i) = 0xFF;
  Bytes badCodeSize = good;
  // data - 2 is the minimum code size byte, set to 12.
  badCodeSize.at(data - 2) = 12;
  // Cut ten bytes into the LZW data.
  const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(data + 10));
  // Keeps the header, screen descriptor and colour map, then appends the trailer, so the file ends
  // with no image at all.
  Bytes noFrames(good.begin(), good.begin() + 6 + 7 + 12);
  noFrames.push_back(';');
  const Bytes notGif{'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  for (const auto& [name, file] : std::vector<std::pair<const char*, Bytes>>{{"bad LZW codes", badCodes},
                                                                              {"bad code size", badCodeSize},
                                                                              {"truncated", truncated},
                                                                              {"no frames", noFrames},
                                                                              {"not a GIF", notGif},
                                                                              {"empty", {}}}) {
    SCOPED_TRACE(name);
    // Each broken file must raise EGIFError rather than return a bitmap.
    EXPECT_THROW(Load(file), EGIFError);
  }
  TGifShape huge;
  // A 65535 x 65535 screen is too large for the bitmap allocator, which reports "Out of memory" as
  // ELinearBitmap before any pixel is decoded.
  huge.ScreenWidth = 65535, huge.ScreenHeight = 65535, huge.Width = 1, huge.Height = 1;
  huge.Global = {Red, Green};
  huge.Pixels = {1};
  ExpectThrowsWithMessage<ELinearBitmap>([&] { Load(BuildGif(huge)); }, "Out of memory");
  TGifShape hugeFrame = huge;
  hugeFrame.ScreenWidth = 1, hugeFrame.ScreenHeight = 1, hugeFrame.Width = 65535, hugeFrame.Height = 65535;
  // The descriptor starts at 6 + 7 + 6 = 19 here because the map has two colours, six bytes.
  Bytes frameFile = BuildGif(huge);  // the frame of size 1 x 1, then the descriptor says 65535 x 65535
  const std::size_t descriptor = 6 + 7 + 6;
  // Bytes 6 to 9 are the screen width and height, little-endian; they become 1 x 1, so only the
  // frame is oversized.
  frameFile[0 + 6] = 1, frameFile[1 + 6] = 0, frameFile[2 + 6] = 1, frameFile[3 + 6] = 0;
  // Descriptor bytes 5 to 8 are the frame width and height after the separator, left and top.
  frameFile[descriptor + 5] = 0xFF, frameFile[descriptor + 6] = 0xFF;
  frameFile[descriptor + 7] = 0xFF, frameFile[descriptor + 8] = 0xFF;
  ExpectThrowsWithMessage<ELinearBitmap>([&] { Load(frameFile); }, "Out of memory");
  // 30000 x 30000 fits the bitmap limit, but a few bytes of code cannot
  // hold so many pixels.
  frameFile[descriptor + 5] = 0x30, frameFile[descriptor + 6] = 0x75;
  frameFile[descriptor + 7] = 0x30, frameFile[descriptor + 8] = 0x75;
  EXPECT_THROW(Load(frameFile), EGIFError);
}

int Square(int v) { return v * v; }

// The bits per pixel a GIF's screen descriptor gives its global colour map.
int StoredBits(const Bytes& file) { return (file.at(10) & 7) + 1; }

// The cases show the expected steps: up to two used entries store 1 bit, up to sixteen store 4
// bits, anything more stores 8 bits; no 2- or 3-bit maps are expected.
TEST(GIFWriter, PaletteImagesTakeTheBitsTheirPaletteNeeds) {
  const struct {
    int HighestColoured;  // -1: entries 1 to 255 all black
    int Bits;
  } cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 4}, {3, 4}, {15, 4}, {16, 8}, {255, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.HighestColoured);
    TLinearBitmap bitmap(5, 3, TPixelFormat::Palette8);
    TPalette& palette = *bitmap.Palette;
    palette.fill(TPaletteEntry{});
    palette[0] = {9, 9, 9};
    for (int i = 1; i <= c.HighestColoured; ++i)
      palette[i] = {static_cast<std::uint8_t>(i), 100, static_cast<std::uint8_t>(255 - i)};
    // At least two indices are used, so the pixels cycle through 0 to used.
    const int used = std::max(c.HighestColoured, 1);
    for (int i = 0; i < 15; ++i) bitmap.Pixels[i] = static_cast<std::uint8_t>(i % (used + 1));
    // For 1 and 4 bits, index 200 falls outside the stored map; for 8 bits it is stored as it is.
    bitmap.Pixels[14] = 200;  // a black entry beyond the stored ones
    const Bytes file = Save(bitmap);
    EXPECT_EQ(StoredBits(file), c.Bits);
    const TLinearBitmap back = Load(file);
    for (int i = 0; i < 15; ++i) {
      // Entries beyond the stored ones become the nearest stored colour.
      TPaletteEntry want = palette[bitmap.Pixels[i]];
      // Nearest stored colour by squared RGB distance, with the first minimum kept on ties; in
      // case 1, black is 243 from {9, 9, 9} and 74517 from {1, 100, 254}, so it becomes entry 0.
      if (bitmap.Pixels[i] >= (1 << c.Bits)) {
        int best = 1 << 30;
        const TPaletteEntry from = want;
        for (int j = 0; j < (1 << c.Bits); ++j) {
          const int d = Square(palette[j].Red - from.Red) + Square(palette[j].Green - from.Green) +
                        Square(palette[j].Blue - from.Blue);
          if (d < best) best = d, want = palette[j];
        }
      }
      // Colours are compared rather than indices, so the test does not depend on which index the
      // reader assigns.
      EXPECT_EQ((*back.Palette)[back.Pixels[i]], want) << i;
    }
  }
}

// A smooth true-colour surface: blue ramps across, green ramps down and red follows a diagonal
// sine between 28 and 228; width and height must exceed 1 to avoid dividing by zero.
TLinearBitmap Smooth(int width, int height) {
  TLinearBitmap bitmap(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(255 * x / (width - 1));
      p[1] = static_cast<std::uint8_t>(255 * y / (height - 1));
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(0.1 * (x + y)));
    }
  return bitmap;
}

TEST(GIFWriter, TrueColourThroughTheOptimisedPalette) {
  // Few colours stay exact.
  TLinearBitmap few(20, 10, TPixelFormat::BGR24);
  // 200 pixels with blue i: all distinct and no more than 256, so an optimised palette can hold
  // every colour exactly.
  for (int i = 0; i < 200; ++i) {
    // 7 * i wraps modulo 256 in the cast.
    few.Pixels[3 * i] = static_cast<std::uint8_t>(i), few.Pixels[3 * i + 1] = static_cast<std::uint8_t>(7 * i);
    few.Pixels[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
  }
  const TLinearBitmap exact = Load(Save(few));
  for (int i = 0; i < 200; ++i) {
    const TPaletteEntry& e = (*exact.Palette)[exact.Pixels[i]];
    EXPECT_EQ(e, (TPaletteEntry{few.Pixels[3 * i], few.Pixels[3 * i + 1], few.Pixels[3 * i + 2]})) << i;
  }
  // Many colours come back close, with either ditherer: 6144 colours on a
  // folded surface share 256 entries, about 5 x 5 pixels each, which leaves
  // a mean error near 5 (the fixed 3-3-2 palette leaves about 13).
  const TLinearBitmap many = Smooth(96, 64);
  for (TDitherMethod dither : {TDitherMethod::FloydSteinberg, TDitherMethod::Burkes, TDitherMethod::None}) {
    const Bytes file = Save(many, dither);
    EXPECT_EQ(StoredBits(file), 8);
    const TLinearBitmap back = Load(file);
    double difference = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) {
        const TPaletteEntry& e = (*back.Palette)[back.ScanLine(y)[x]];
        const std::uint8_t* p = many.ScanLine(y) + 3 * x;
        // BGR24 stores blue in byte 0 and red in byte 2.
        difference += std::abs(e.Blue - p[0]) + std::abs(e.Green - p[1]) + std::abs(e.Red - p[2]);
      }
    // The mean absolute error per channel over all 3 x 96 x 64 samples must stay below 6.5.
    EXPECT_LT(difference / (3 * 96 * 64), 6.5) << static_cast<int>(dither);
  }
}

TEST(GIFWriter, SettingsOfTheFormatObject) {
  TGIFLoader gif;
  // Defaults of a fresh format object.
  EXPECT_EQ(gif.ReductionMethod, GIFReduceOptimizedPalette);
  EXPECT_EQ(gif.DitherMethod, TDitherMethod::Burkes);
  TLinearBitmap indexed(2, 2, TPixelFormat::Palette8);
  indexed.FillBytes(0);
  TMemStream stream;
  // Saving an image that is already indexed leaves the dither setting alone.
  gif.SaveToStream(stream, "GIF", indexed);
  EXPECT_EQ(gif.DitherMethod, TDitherMethod::Burkes);
  gif.ReductionBits = 3;
  // After a true-colour save the test expects ReductionBits back at 8 and Floyd-Steinberg as the
  // dither method, whatever was set before.
  gif.SaveToStream(stream, "GIF", Smooth(8, 8));
  EXPECT_EQ(gif.ReductionBits, 8);
  EXPECT_EQ(gif.DitherMethod, TDitherMethod::FloydSteinberg);
}

TEST(GIFWriter, FilesGetTheUsualPermissions) {
  TScratchDir dir;
  // With umask 022 a file created 0666 ends up 0644; the old mask is restored straight after the
  // save so later tests are unaffected.
  const mode_t old = umask(022);
  TLinearBitmap bitmap(3, 3, TPixelFormat::Palette8);
  bitmap.FillBytes(1);
  const std::string path = dir.File("out.gif");
  bitmap.SaveToFile(path);
  umask(old);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  TLinearBitmap back;
  // Reading the file back checks it is a usable image, not just one with the right mode bits.
  back.LoadFromFile(path);
  EXPECT_EQ(back.Width, 3);
}

TEST(GIFWriter, SizeLimitAndEmptyImages) {
  // 65536 is one more than the 16-bit width field of a GIF can hold.
  TLinearBitmap wide(65536, 1, TPixelFormat::Palette8);
  ExpectThrowsWithMessage([&] { Save(wide); }, "Invalid bitmap size");
  // A default-constructed bitmap has no pixel format the writer accepts.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { Save(TLinearBitmap()); }, "Unsupported pixel format");
}

TEST(GIFFormat, RegisteredInThirdSlot) {
  TBitmapLoader* loader = BitmapLoaders->FindLoader("GIF");
  EXPECT_NE(dynamic_cast<TGIFLoader*>(loader), nullptr);
  // Item is zero-based, so slot 2 is the third registered format; the same object is also the
  // saver.
  EXPECT_EQ(BitmapLoaders->Item(2), loader);
  EXPECT_EQ(BitmapLoaders->FindSaver("GIF"), loader);
}

}  // namespace

namespace {

// The output list (descriptions of the save filters, sorted) begins with
// GIF and ends with PCX; HIPS, read only, is not in it.
TEST(GIFFormat, OutputListShowsTheNewWriters) {
  const std::string list = BitmapLoaders->GetSaveFilterList();
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(list.rfind("Graphics Interchange Format (*.gif)|*.gif|", 0), 0u);
  const std::string last = "Zsoft Paintbrush (*.pcx)|*.pcx";
  ASSERT_GE(list.size(), last.size());
  // The tail must be exactly the PCX entry, with no trailing separator.
  EXPECT_EQ(list.substr(list.size() - last.size()), last);
  EXPECT_EQ(list.find("HIPS"), std::string::npos);
}

}  // namespace
