// The metafile reader and writer: round trips through both kinds, the
// colour-count rule, vector drawings made with the record builder compared
// with pictures checked by eye once (tests/data/metafiles), and hostile
// files with their errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BitmapLoaders.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "MetafileBuilder.h"
#include "PNGLoader.h"
#include "WMFLoader.h"

namespace {

using namespace metafile_builder;

// Copies the bytes into a memory stream and rewinds it to position 0 before ReadMetafile. Without
// the rewind the reader would start at the end of the written data. An empty input skips the write
// and leaves an empty stream. Reader errors reach the caller as exceptions.
TLinearBitmap Load(const Bytes& bytes) {
  TMemStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int>(bytes.size()));
  stream.Seek(0);
  TLinearBitmap bitmap;
  ReadMetafile(stream, bitmap);
  return bitmap;
}

// WriteMetafile writes an enhanced metafile when enhanced is true and a Windows metafile
// otherwise. The stream is then sized, rewound and read back whole into the returned bytes.
Bytes Save(const TLinearBitmap& bitmap, bool enhanced) {
  TMemStream stream;
  WriteMetafile(stream, bitmap, enhanced);
  Bytes out(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  stream.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

// Colour value (red low) of a pixel of any format.
std::uint32_t ColorAt(const TLinearBitmap& b, int x, int y) {
  // BGR formats hold blue first, so red comes from offset 2 of each pixel. Gray16 uses only the
  // second, high byte of its little-endian pair for all three channels, so two Gray16 pixels that
  // differ only in the low byte compare equal. Palette8 looks the index up in the palette. Any
  // other format gives 0xFFFFFFFF.
  const std::uint8_t* row = b.ScanLine(y);
  switch (b.PixelFormat) {
    case TPixelFormat::Palette8: {
      const TPaletteEntry& e = (*b.Palette)[row[x]];
      return MakeColor(e.Red, e.Green, e.Blue);
    }
    case TPixelFormat::BGR24: return MakeColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case TPixelFormat::BGR32: return MakeColor(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    case TPixelFormat::Gray16: return MakeColor(row[2 * x + 1], row[2 * x + 1], row[2 * x + 1]);
    default: return 0xFFFFFFFF;
  }
}

// Pixels whose colours differ.
int Mismatches(const TLinearBitmap& a, const TLinearBitmap& b) {
  // Walks only a's width and height, so callers assert that both bitmaps have the same size first.
  // Colours go through ColorAt, so a Palette8 picture and a BGR24 picture of the same colours
  // count zero mismatches.
  int count = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x) count += ColorAt(a, x, y) != ColorAt(b, x, y);
  return count;
}

// ---------------------------------------------------------------- round trips

TLinearBitmap Gradient(int width, int height, TPixelFormat format) {
  // Fills a BGR24 picture whose bytes wrap modulo 256; for example, x 1, y 2 gives blue 13, green
  // 23, red 245. It then converts to the asked format, so the 32-bit case starts from the same
  // colours.
  TLinearBitmap b(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(7 * x + 3 * y), p[1] = static_cast<std::uint8_t>(11 * y + x);
      p[2] = static_cast<std::uint8_t>(250 - 5 * x);
    }
  if (format != TPixelFormat::BGR24) b.ChangePixelFormat(format);
  return b;
}

TLinearBitmap FourColours(int width, int height) {
  TLinearBitmap b(width, height, TPixelFormat::Palette8);
  // The palette is zeroed before the four entries are set, so unused entries are black. Each index
  // is (x / 2 + y) % 4, which gives pairs of equal columns; at x 3, y 1 it is (1 + 1) % 4 = 2.
  b.Palette->fill(TPaletteEntry{});
  (*b.Palette)[0] = {200, 30, 10}, (*b.Palette)[1] = {10, 200, 30}, (*b.Palette)[2] = {30, 10, 200};
  (*b.Palette)[3] = {90, 90, 250};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.ScanLine(y)[x] = static_cast<std::uint8_t>((x / 2 + y) % 4);
  return b;
}

TLinearBitmap GrayRamp(int width, int height) {
  // Indices 13x + 29y wrap modulo 256 and pass through GrayPalette, so the picture holds only gray
  // levels.
  TLinearBitmap b(width, height, TPixelFormat::Palette8);
  *b.Palette = GrayPalette;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.ScanLine(y)[x] = static_cast<std::uint8_t>(13 * x + 29 * y);
  return b;
}

TLinearBitmap Gray16(int width, int height) {
  // The low byte of each sample is fixed at 0x55 and only the high byte varies. ColorAt reads only
  // the high byte, so the round trip, which expects Palette8 back, does not check the low byte.
  TLinearBitmap b(width, height, TPixelFormat::Gray16);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      b.ScanLine(y)[2 * x] = 0x55;
      b.ScanLine(y)[2 * x + 1] = static_cast<std::uint8_t>(17 * x + 31 * y);
    }
  return b;
}

TEST(Metafile, RoundTripsThroughBothKindsKeepEveryPixel) {
  // The expected formats carry the colour-count rule: 32-bit input comes back as BGR24, and inputs
  // of few colours, 16-bit gray included, come back as Palette8.
  struct TCase {
    const char* Name;
    TLinearBitmap Image;
    TPixelFormat Expected;  // after the colour-count rule
  };
  std::vector<TCase> cases;
  cases.push_back({"24-bit, many colours", Gradient(37, 23, TPixelFormat::BGR24), TPixelFormat::BGR24});
  cases.push_back({"32-bit", Gradient(37, 23, TPixelFormat::BGR32), TPixelFormat::BGR24});
  cases.push_back({"16-bit gray", Gray16(9, 6), TPixelFormat::Palette8});
  cases.push_back({"four colours, odd width", FourColours(7, 5), TPixelFormat::Palette8});
  cases.push_back({"gray", GrayRamp(9, 6), TPixelFormat::Palette8});
  cases.push_back({"one pixel", FourColours(1, 1), TPixelFormat::Palette8});
  for (const TCase& c : cases)
    for (bool enhanced : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (enhanced ? ", EMF" : ", WMF"));
      const TLinearBitmap loaded = Load(Save(c.Image, enhanced));
      // Sizes are asserted before the pixel count, because Mismatches walks the original's size
      // over both bitmaps.
      ASSERT_EQ(loaded.Width, c.Image.Width);
      ASSERT_EQ(loaded.Height, c.Image.Height);
      EXPECT_EQ(loaded.PixelFormat, c.Expected);
      EXPECT_EQ(Mismatches(c.Image, loaded), 0);
    }
}

TEST(Metafile, TheRegistryPicksTheKindByExtension) {
  // One TWMFLoader object serves both extensions, so FindSaver("EMF") and FindLoader("WMF") must
  // return the same pointer.
  TBitmapLoader* format = BitmapLoaders->FindSaver("EMF");
  ASSERT_NE(dynamic_cast<TWMFLoader*>(format), nullptr);
  EXPECT_EQ(BitmapLoaders->FindLoader("WMF"), format);
  const TLinearBitmap image = FourColours(6, 4);
  for (const char* ext : {"WMF", "EMF"}) {
    SCOPED_TRACE(ext);
    TMemStream stream;
    format->SaveToStream(stream, ext, image);
    stream.Seek(0);
    std::uint8_t head[44] = {};
    stream.Read(head, 44);
    // The extension alone decides the kind. An enhanced file starts with header record type 1 and
    // has its " EMF" signature at offset 40. A placeable Windows metafile starts with the bytes D7
    // CD of its key.
    const bool enhanced = head[0] == 1 && head[40] == ' ' && head[41] == 'E';
    const bool placeable = head[0] == 0xD7 && head[1] == 0xCD;
    EXPECT_TRUE(std::string(ext) == "EMF" ? enhanced : placeable);
    stream.Seek(0);
    TLinearBitmap loaded;
    format->LoadFromStream(stream, ext, loaded);
    EXPECT_EQ(Mismatches(image, loaded), 0);
  }
}

TEST(Metafile, WMFSidesAbove32767AreRefused) {
  // A width of 32768 is one above the largest 16-bit signed value. The Windows metafile writer
  // must refuse it with "Invalid bitmap size", while the enhanced writer accepts the same bitmap.
  TLinearBitmap wide(32768, 1, TPixelFormat::Palette8);
  wide.FillBytes(0);
  try {
    Save(wide, false);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid bitmap size");
  }
  EXPECT_FALSE(Save(wide, true).empty());
}

// ---------------------------------------------------------------- colour count

// A 24-bit picture of n distinct colours (n <= 4096) in one stretch-DIB.
TLinearBitmap Distinct(int n) {
  // Colour k is split into blue = k & 15 and green = k >> 4, with red fixed at 77, so each k below
  // 4096 gives a distinct colour. k = i % n repeats the colours over the 4096 pixels; for example,
  // with n 257, pixel 256 has blue 0 and green 16.
  TLinearBitmap b(64, 64, TPixelFormat::BGR24);
  for (int i = 0; i < 64 * 64; ++i) {
    std::uint8_t* p = b.ScanLine(i / 64) + 3 * (i % 64);
    const int k = i % n;
    p[0] = static_cast<std::uint8_t>(k & 15), p[1] = static_cast<std::uint8_t>(k >> 4), p[2] = 77;
  }
  return b;
}

TEST(Metafile, AtMost256ColoursGivePalette8AndGrayGivesTheGrayRamp) {
  struct TCase {
    const char* Name;
    TLinearBitmap Image;
    TPixelFormat Expected;
    bool Gray;
  };
  std::vector<TCase> cases;
  // The two boundary cases: 256 distinct colours still fit a palette, while 257 must stay BGR24.
  cases.push_back({"256 colours", Distinct(256), TPixelFormat::Palette8, false});
  cases.push_back({"257 colours", Distinct(257), TPixelFormat::BGR24, false});
  cases.push_back({"gray levels only", GrayRamp(16, 16), TPixelFormat::Palette8, true});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLinearBitmap loaded = Load(Save(c.Image, false));
    EXPECT_EQ(loaded.PixelFormat, c.Expected);
    EXPECT_EQ(loaded.IsGrayscale(), c.Gray);
    EXPECT_EQ(Mismatches(c.Image, loaded), 0);
  }
  // A vector drawing of three colours.
  TWMFBuilder wmf(20, 10);
  // 0x0000FF is the Red constant, since red sits in the low byte. Pixel (2, 2) lies inside the 10
  // by 10 rectangle; (15, 2) lies in the white background to its right.
  wmf.Brush(0, 0x0000FF).Select(0).Pen(5, 0, 0).Select(1).Rectangle(0, 0, 10, 10);
  const TLinearBitmap drawn = Load(wmf.Build());
  EXPECT_EQ(drawn.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(ColorAt(drawn, 2, 2), 0x0000FFu);
  EXPECT_EQ(ColorAt(drawn, 15, 2), 0xFFFFFFu);
}

// ---------------------------------------------------------------- drawings

constexpr std::uint32_t Red = 0x0000FF, Green = 0x00A000, Blue = 0xFF0000, Yellow = 0x00E0FF, Black = 0;

Bytes ShapesWMF() {
  // The scene mixes solid fills, a thick pen, a hatched brush over a transparent background,
  // closed and open point lists, a plain line, and a delete followed by a new object.
  TWMFBuilder b(120, 90);
  b.Brush(0, 0xF0E0C0).Select(0);  // 0: light blue
  b.Pen(0, 1, Black).Select(1);    // 1: thin black
  b.Rectangle(5, 5, 60, 40);
  b.Brush(0, Red).Select(2);  // 2: red
  b.Pen(0, 5, Blue).Select(3);  // 3: blue, 5 wide
  b.Ellipse(65, 8, 115, 48);
  b.Brush(2, Green, 4).Select(4);  // 4: green cross hatch
  b.Record(WmfSetBkMode, {1});     // transparent
  b.Select(1);
  b.Points(WmfPolygon, {10, 85, 35, 50, 60, 85});
  b.Pen(0, 3, Yellow).Select(5);  // 5: yellow, 3 wide
  b.Points(WmfPolyline, {70, 80, 85, 58, 100, 80, 115, 58});
  b.Select(1).MoveTo(0, 45).LineTo(119, 46);
  // Index 3 is deleted and selected again right after the next pen is made, so the expected
  // picture depends on the new pen taking the freed index.
  b.Delete(3).Pen(5, 0, 0).Select(3).Brush(0, Blue).Select(6).Rectangle(100, 60, 110, 70);
  return b.Build();
}

Bytes TextWMF() {
  // WmfSetTextColor and WmfSetBkColor take a colour as two 16-bit words, low word first. Red
  // becomes 0x00FF, 0; the pair 0xFFFF, 0 gives red and green 255 with blue 0.
  TWMFBuilder b(160, 60);
  b.Font(-20).Select(0);
  b.TextOut(6, 4, "Pixmill");
  b.Record(WmfSetTextColor, {static_cast<std::uint16_t>(Red), 0});
  b.Record(WmfSetBkColor, {0xFFFF, 0});  // yellow background, opaque
  b.Record(WmfSetTextAlign, {24 | 6});         // baseline, centred
  b.TextOut(80, 52, "metafile");
  return b.Build();
}

// Logical units at half size through an anisotropic mapping.
Bytes ShapesEMF() {
  TEMFBuilder b(100, 80);
  // Map mode 8 shows a 200 by 160 window in a 100 by 80 viewport, which halves every coordinate.
  // The rectangle 10..190 by 10..70 therefore covers pixels 5..95 by 5..35.
  b.Record(EmfSetMapMode, {8}).Record(EmfSetWindowExt, {200, 160}).Record(EmfSetViewportExt, {100, 80});
  b.Brush(1, 0, 0xC0F0C0).Select(1);
  b.Pen(2, 0, 1, Black).Select(2);
  b.Rectangle(10, 10, 190, 70);
  b.Brush(3, 2, Blue, 5).Select(3);
  b.Ellipse(20, 80, 100, 150);
  b.Pen(4, 0, 8, Red).Select(4);
  b.Points(EmfPolyline16, {120, 150, 150, 90, 180, 150});
  b.Select(0x80000005).Select(0x80000007);  // stock: no brush, black pen
  b.Points(EmfPolygon, {110, 20, 190, 20, 150, 60});
  b.Font(5, -24).Select(5);
  // The text is given in UTF-16 and includes one non-ASCII letter.
  b.TextOut(30, 24, u"EMF \u00e9");
  return b.Build();
}

// Make builds the metafile bytes. The test multiplies AllowedMismatch by the pixel count to get
// the number of pixels that may differ.
struct TScene {
  const char* Name;
  Bytes (*Make)();
  double AllowedMismatch;  // share of pixels; text may differ a little between FreeType builds
};
// Only the shapes-only Windows metafile must match exactly; the two scenes containing text allow 2
// percent.
constexpr TScene Scenes[] = {
    {"shapes-wmf", ShapesWMF, 0.0}, {"text-wmf", TextWMF, 0.02}, {"shapes-emf", ShapesEMF, 0.02}};

std::string FixturePath(const std::string& name) {
  // PIXMILL_TEST_DATA is a string macro the build defines. Each fixture is a PNG named after its
  // scene.
  return std::string(PIXMILL_TEST_DATA) + "/metafiles/" + name + ".png";
}

TEST(Metafile, VectorDrawingsMatchTheirCheckedPictures) {
  for (const TScene& scene : Scenes) {
    SCOPED_TRACE(scene.Name);
    const TLinearBitmap drawn = Load(scene.Make());
    const std::string path = FixturePath(scene.Name);
    // A missing fixture always counts as a failure, even in a run that has just written it. A
    // freshly written picture therefore only passes on a later run, after it has been looked at.
    if (!std::filesystem::exists(path)) {
      // Writes the picture to be checked by eye when asked to.
      if (std::getenv("PIXMILL_WRITE_FIXTURES")) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        drawn.SaveToFile(path);
      }
      ADD_FAILURE() << "no picture at " << path;
      continue;
    }
    TLinearBitmap expected;
    expected.LoadFromFile(path);
    ASSERT_EQ(drawn.Width, expected.Width);
    ASSERT_EQ(drawn.Height, expected.Height);
    // The allowance is a share of all pixels, truncated to an int. For example, text-wmf at 160 by
    // 60 pixels may differ in 0.02 × 9600 = 192 pixels.
    EXPECT_LE(Mismatches(expected, drawn), static_cast<int>(scene.AllowedMismatch * drawn.Width * drawn.Height));
  }
}

TEST(Metafile, SizesFollowThePlaceableUnitsAndTheFrame) {
  // 1440 units per inch: 720 units are half an inch, 48 pixels.
  EXPECT_EQ(Load(TWMFBuilder(720, 1440, 1440).Build()).Width, 48);
  // 1440 units at 1440 per inch is one inch, which becomes 96 pixels, the same scale as the width
  // above.
  EXPECT_EQ(Load(TWMFBuilder(720, 1440, 1440).Build()).Height, 96);
  // Without the placeable header the window extent is the size.
  const TLinearBitmap plain = Load(TWMFBuilder(33, 21, 96, false).Build());
  EXPECT_EQ(plain.Width, 33);
  EXPECT_EQ(plain.Height, 21);
  // An enhanced file takes its size from the frame passed to TEMFBuilder.
  const TLinearBitmap enhanced = Load(TEMFBuilder(45, 17).Build());
  EXPECT_EQ(enhanced.Width, 45);
  EXPECT_EQ(enhanced.Height, 17);
}

// ---------------------------------------------------------------- bad input

Bytes ManyFills() {
  // 8000 full-picture fills must end in "Metafile is too complex" rather than being drawn.
  TWMFBuilder b(100, 100);
  for (int i = 0; i < 8000; ++i) b.Rectangle(0, 0, 100, 100);
  return b.Build();
}

Bytes Truncated(Bytes bytes, std::size_t keep) {
  // Keeps the first keep bytes. A keep larger than the size would pad with zero bytes instead of
  // cutting.
  bytes.resize(keep);
  return bytes;
}

TEST(Metafile, HostileFilesGiveCleanErrors) {
  struct TCase {
    const char* Name;
    std::function<Bytes()> Make;
    const char* Message;
  };
  // Build(false) leaves out the end record, as the no-end-record case below shows, so an oversized
  // record runs into the true end of the data. In "huge extents", 32767 units at one unit per inch
  // make each side 32767 × 96 pixels, which must fail with "Out of memory" instead of drawing.
  const TCase cases[] = {
      {"empty", [] { return Bytes{}; }, "Metafile is not valid"},
      {"not a metafile", [] { return Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
       "Metafile is not valid"},
      {"record size zero", [] { return TWMFBuilder(10, 10).LyingRecord(0, WmfLineTo, {1, 1}).Build(); },
       "Metafile is not valid"},
      {"record size past the end", [] { return TWMFBuilder(10, 10).LyingRecord(5000, WmfLineTo, {1, 1}).Build(false); },
       "Metafile is not valid"},
      {"cut in a record", [] { return Truncated(TWMFBuilder(10, 10).Rectangle(0, 0, 5, 5).Build(), 22 + 18 + 10 + 10 + 9); },
       "Metafile is not valid"},
      {"zero units per inch", [] { return TWMFBuilder(10, 10, 0).Build(); }, "Metafile is not valid"},
      {"no size without placeable header",
       [] {
         // A zero window extent with no placeable header leaves the reader no size to use.
         Bytes b = TWMFBuilder(0, 0, 96, false).Build();
         return b;
       },
       "Metafile is not valid"},
      {"EMF record size not in words", [] { return TEMFBuilder(10, 10).LyingRecord(EmfLineTo, 14, {1, 1}).Build(); },
       "Metafile is not valid"},
      {"EMF record size past the end", [] { return TEMFBuilder(10, 10).LyingRecord(EmfLineTo, 4000, {1, 1}).Build(false); },
       "Metafile is not valid"},
      {"huge extents", [] { return TWMFBuilder(32767, 32767, 1).Build(); }, "Out of memory"},
      {"huge EMF frame", [] { return TEMFBuilder(0x7FFFFF, 0x7FFFFF).Build(); }, "Out of memory"},
      {"endless drawing", ManyFills, "Metafile is too complex"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemStream stream;
    const Bytes bytes = c.Make();
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int>(bytes.size()));
    stream.Seek(0);
    // The target starts with pixels, so the check after the read can show that a failed read
    // clears it.
    TLinearBitmap bitmap(3, 3, TPixelFormat::BGR24);
    try {
      ReadMetafile(stream, bitmap);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    // Every failure, whatever its message, must leave the bitmap without data.
    EXPECT_FALSE(bitmap.HasData);
  }
}

TEST(Metafile, OddButHarmlessRecordsAreDrawnOrPassedOver) {
  struct TCase {
    const char* Name;
    std::function<Bytes()> Make;
    std::uint32_t CentreColor;
  };
  // Each file must load, and the centre pixel shows what was drawn; 0xFFFFFF means the odd records
  // drew nothing over the white background. A pen 32767 wide on the line (0,0) to (1,1) covers the
  // whole 50 by 50 picture. An EMF pen of width 2^31 - 1 on the top row reaches the centre at (20,
  // 20).
  const TCase cases[] = {
      {"pen wider than anything", [] { return TWMFBuilder(50, 50).Pen(0, 32767, Blue).Select(0).MoveTo(0, 0).LineTo(1, 1).Build(); },
       Blue},
      {"EMF pen width of 2^31 - 1",
       [] { return TEMFBuilder(40, 40).Pen(1, 0, 0x7FFFFFFF, Red).Select(1).Record(EmfMoveTo, {0, 0}).Record(EmfLineTo, {39, 0}).Build(); },
       Red},
      {"shapes far outside",
       [] { return TWMFBuilder(30, 30).Brush(0, Red).Select(0).Rectangle(-32768, -32768, 32767, 32767).Build(); }, Red},
      {"saving states without end",
       [] {
         TWMFBuilder b(30, 30);
         for (int i = 0; i < 10000; ++i) b.Record(WmfSaveDC, {});
         // After 10000 saves, the restores with 0x8000 (the lowest 16-bit signed value) and with
         // -1 must be passed over without error.
         return b.Record(WmfRestoreDC, {0x8000}).Record(WmfRestoreDC, {static_cast<std::uint16_t>(-1)}).Build();
       },
       0xFFFFFF},
      {"objects that do not exist",
       [] { return TWMFBuilder(30, 30).Select(65535).Delete(40000).Select(7).Rectangle(0, 0, 30, 30).Build(); }, 0xFFFFFF},
      {"EMF object indices past the table",
       [] { return TEMFBuilder(30, 30).Brush(0x7FFFFFFF, 0, Red).Select(0x7FFFFFFF).Select(0xFFFFFFFF).Rectangle(0, 0, 30, 30).Build(); },
       0xFFFFFF},
      {"point counts beyond the record",
       [] { return TWMFBuilder(30, 30).Record(WmfPolygon, {60000, 1, 2}).Record(WmfPolyPolygon, {3, 9, 9, 9}).Build(); },
       0xFFFFFF},
      {"EMF holding an EMF in a comment",
       [] {
         // The inner EMF fills its whole 30 by 30 picture red, so the expected white centre shows
         // that it is not drawn.
         const Bytes inner = TEMFBuilder(30, 30).Brush(1, 0, Red).Select(1).Rectangle(0, 0, 30, 30).Build();
         // The comment's data starts with the byte count of the inner file.
         std::vector<std::uint32_t> words = {static_cast<std::uint32_t>(inner.size())};
         // Packs four bytes into each little-endian word. The loop reads four bytes per step, so
         // it relies on the inner file's length being a multiple of four. The top byte is cast
         // before the 24-bit shift so the shift is done in unsigned 32-bit arithmetic.
         for (std::size_t i = 0; i < inner.size(); i += 4) words.push_back(inner[i] | inner[i + 1] << 8 | inner[i + 2] << 16 | static_cast<std::uint32_t>(inner[i + 3]) << 24);
         // Record type 70 carries the packed words as its data.
         return TEMFBuilder(30, 30).Raw(70, words).Build();
       },
       0xFFFFFF},
      {"no end record", [] { return TWMFBuilder(30, 30).Build(false); }, 0xFFFFFF},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLinearBitmap bitmap = Load(c.Make());
    ASSERT_TRUE(bitmap.HasData);
    // The centre is (Width / 2, Height / 2), for example (15, 15) in the 30 by 30 drawings.
    EXPECT_EQ(ColorAt(bitmap, bitmap.Width / 2, bitmap.Height / 2), c.CentreColor);
  }
}

}  // namespace
