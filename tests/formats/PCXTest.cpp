// The PCX reader and writer: the run-length code byte for byte, plane
// order, odd widths, the palette trailer and hostile headers and data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Formats.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "PCXLoader.h"
#include "PreviewHooks.h"
#include "TestKit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Header(int planes, int xMin, int yMin, int xMax, int yMax, int lineBytes) {
  // Builds the 128-byte header. Bytes 0 to 3 hold 10, 5, 1 and 8, which the hostile-file test
  // names manufacturer, version, encoding and bits. put writes 16-bit values low byte first: the
  // window corners at 4 to 10 and the bytes per line at 66. Byte 65 holds the plane count, and
  // every other byte is zero.
  Bytes h(128, 0);
  h[0] = 10, h[1] = 5, h[2] = 1, h[3] = 8;
  auto put = [&](int at, int v) { h[at] = static_cast<std::uint8_t>(v), h[at + 1] = static_cast<std::uint8_t>(v >> 8); };
  put(4, xMin), put(6, yMin), put(8, xMax), put(10, yMax), put(66, lineBytes);
  h[65] = static_cast<std::uint8_t>(planes);
  return h;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TLinearBitmap Load(const Bytes& bytes) {
  TMemStream stream;
  stream.Write(bytes.data(), static_cast<int>(bytes.size()));
  stream.Seek(0);
  TLinearBitmap bitmap;
  ReadPCX(stream, bitmap);
  return bitmap;
}

Bytes Save(const TLinearBitmap& bitmap) {
  TMemStream stream;
  WritePCX(stream, bitmap);
  Bytes out(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  stream.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

// The coded image data of a one-row Palette8 image of these bytes.
Bytes CodedRow(const Bytes& row) {
  // Drops the 128-byte header and the 769-byte trailer. The trailer is the 12 marker plus the
  // 768-byte palette that a Palette8 file ends with, as HeaderPlanesAndPalette checks.
  TLinearBitmap bitmap(static_cast<int>(row.size()), 1, TPixelFormat::Palette8);
  std::copy(row.begin(), row.end(), bitmap.ScanLine(0));
  const Bytes file = Save(bitmap);
  return Bytes(file.begin() + 128, file.end() - 769);
}

Bytes Repeat(int n, std::uint8_t v) { return Bytes(static_cast<std::size_t>(n), v); }

// Bytes of 192 and up need a count byte of 192 + n even when alone, and one count byte covers at
// most 63 bytes (255). For example, 65 nines give 255, 9 for 63 of them and 194, 9 for the last 2.
// A single leftover 5, being below 192, is written bare.
TEST(PCXWriter, RunLengthCode) {
  const struct {
    const char* Name;
    Bytes Row, Coded;
  } cases[] = {
      {"single bytes below 192 stand alone", {1, 2, 191}, {1, 2, 191}},
      {"a lone 200 is a run of one", {200}, {193, 200}},
      {"a lone 192 is a run of one", {7, 192, 7}, {7, 193, 192, 7}},
      {"equal bytes make a run", {3, 3, 3, 4}, {195, 3, 4}},
      {"63 equal bytes and one more", Repeat(64, 5), {255, 5, 5}},
      {"63 equal bytes and two more", Repeat(65, 9), {255, 9, 194, 9}},
      {"63 high bytes and one more", Repeat(64, 250), {255, 250, 193, 250}},
      {"126 equal bytes", Repeat(126, 0), {255, 0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CodedRow(c.Row), c.Coded);
  }
}

TEST(PCXWriter, HeaderPlanesAndPalette) {
  TLinearBitmap color(3, 2, TPixelFormat::BGR24);
  // Pixels hold 0, 10, ..., 170 in blue, green, red order, so row 0 is (0,10,20), (30,40,50),
  // (60,70,80) and its red plane is 20, 50, 80. No value reaches 192 or repeats within a plane
  // line, so the data comes out uncoded.
  for (int i = 0; i < 18; ++i) color.Pixels[i] = static_cast<std::uint8_t>(10 * i);
  const Bytes file = Save(color);
  const Bytes header = Header(3, 0, 0, 2, 1, 3);
  Bytes expectedHeader = header;
  // Bytes 12 and 14 are the low bytes of two more 16-bit fields, which the writer sets to 96.
  expectedHeader[12] = 96, expectedHeader[14] = 96;
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), expectedHeader);
  // Per row: red (byte 2), green, blue; no line crosses into the next.
  const Bytes data(file.begin() + 128, file.end());
  EXPECT_EQ(data, (Bytes{20, 50, 80, 10, 40, 70, 0, 30, 60, 110, 140, 170, 100, 130, 160, 90, 120, 150}));

  TLinearBitmap indexed(1, 1, TPixelFormat::Palette8);
  indexed.Pixels[0] = 1;
  (*indexed.Palette)[1] = {3, 2, 1};
  const Bytes file8 = Save(indexed);
  // The file is one index byte, the 12 marker at offset 129 and 768 palette bytes, so entry 1
  // starts at 130 + 3 = 133. The initializer {3, 2, 1} coming out as 1, 2, 3 shows that
  // TPaletteEntry's field order is blue, green, red.
  ASSERT_EQ(file8.size(), 128u + 1 + 1 + 768);
  EXPECT_EQ(file8[65], 1);
  EXPECT_EQ(file8[129], 12);
  EXPECT_EQ(Bytes(file8.begin() + 133, file8.begin() + 136), (Bytes{1, 2, 3}));  // entry 1 as red, green, blue
}

TEST(PCXWriter, OtherFormatsAndSizeLimit) {
  TLinearBitmap gray(2, 1, TPixelFormat::Gray16);
  gray.Pixels[0] = 0, gray.Pixels[1] = 40, gray.Pixels[2] = 0, gray.Pixels[3] = 90;
  // A Gray16 picture is written as colour from the high byte of each little-endian sample. 40 and
  // 90 come back as blue of pixel 0 (byte 0) and red of pixel 1 (byte 5).
  const TLinearBitmap back = Load(Save(gray));
  ASSERT_EQ(back.PixelFormat, TPixelFormat::BGR24);
  EXPECT_EQ(back.ScanLine(0)[0], 40);
  EXPECT_EQ(back.ScanLine(0)[5], 90);
  TLinearBitmap wide(32768, 1, TPixelFormat::Palette8);
  ExpectThrowsWithMessage([&] { Save(wide); }, "Invalid bitmap size");
}

TEST(PCXReader, RunsCrossPlanesAndRows) {
  // 2 x 2, three planes; one run of 5 covers the first row's red, green and
  // blue of pixel 0 and so on across the planes and into the next row.
  const Bytes data{197, 7, 8, 9, 1, 196, 200};
  // Three planes, 2 by 2, two bytes a line. The run of 5 spans three plane lines, so the reader
  // has to carry a run across plane and row boundaries.
  const TLinearBitmap bitmap = Load(Concat(Header(3, 0, 0, 1, 1, 2), data));
  ASSERT_EQ(bitmap.PixelFormat, TPixelFormat::BGR24);
  // Row 0: red 7 7, green 7 7, blue 7 8 -> pixels (b, g, r) = (7, 7, 7), (8, 7, 7).
  EXPECT_EQ(Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 6), (Bytes{7, 7, 7, 8, 7, 7}));
  // Row 1: red 9 1, then the run of 4 fills green and blue.
  EXPECT_EQ(Bytes(bitmap.ScanLine(1), bitmap.ScanLine(1) + 6), (Bytes{200, 200, 9, 200, 200, 1}));
}

TEST(PCXReader, CountByteOfZeroIsOne) {
  // A count byte of exactly 192 gives a run of one, not zero, so 250 fills one byte and 4 follows
  // as a plain byte.
  const TLinearBitmap bitmap = Load(Concat(Header(1, 0, 0, 1, 0, 2), {192, 250, 4}));
  EXPECT_EQ(bitmap.ScanLine(0)[0], 250);
  EXPECT_EQ(bitmap.ScanLine(0)[1], 4);
}

TEST(PCXReader, OddWidthIsCutFromEvenLines) {
  // Width 3 (Xmin 2, Xmax 4) stored with 4 bytes a line, two rows.
  Bytes file = Concat(Header(1, 2, 5, 4, 6, 4), {1, 2, 3, 99, 4, 5, 6, 99, 12});
  // Each palette byte is i % 251, so entry 2 is file bytes 6, 7, 8, read as red 6, green 7, blue
  // 8.
  Bytes palette(768);
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i % 251);
  file = Concat(file, palette);
  const TLinearBitmap bitmap = Load(file);
  ASSERT_EQ(bitmap.Width, 3);
  ASSERT_EQ(bitmap.Height, 2);
  EXPECT_EQ(Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes(bitmap.ScanLine(1), bitmap.ScanLine(1) + 3), (Bytes{4, 5, 6}));
  EXPECT_EQ((*bitmap.Palette)[2], (TPaletteEntry{8, 7, 6}));  // file order red, green, blue
}

TEST(PCXReader, EightBitsWithoutPaletteMarker) {
  // No tail is the 12 marker followed by a full 768-byte palette, so each read falls back to
  // GrayPalette and still keeps the pixels.
  for (const Bytes& tail : {Bytes{}, Bytes{1, 2, 3}, Bytes{12, 1, 2}}) {
    SCOPED_TRACE(tail.size());
    const TLinearBitmap bitmap = Load(Concat(Concat(Header(1, 0, 0, 1, 0, 2), {5, 6}), tail));
    EXPECT_EQ(bitmap.ScanLine(0)[1], 6);
    EXPECT_EQ(*bitmap.Palette, GrayPalette);
  }
}

TEST(PCXReader, ProgressAfterEachRowOfThreePlanes) {
  std::vector<int> told;
  PreviewHooks().Progress = [&](int percent) { told.push_back(percent); };
  // Four rows of three one-byte plane lines, so progress is reported once per row in steps of 25.
  const Bytes data(12, 1);
  Load(Concat(Header(3, 0, 0, 0, 3, 1), data));
  PreviewHooks().Progress = nullptr;
  EXPECT_EQ(told, (std::vector<int>{25, 50, 75, 100}));
}

TEST(PCXReader, HostileFiles) {
  auto with = [](int at, std::uint8_t v) {
    // Changes one header byte of an otherwise valid 2 by 1, one-plane file.
    Bytes h = Header(1, 0, 0, 1, 0, 2);
    h[at] = v;
    return Concat(h, {1, 2});
  };
  const struct {
    const char* Name;
    Bytes File;
    const char* Message;
  } cases[] = {
      {"manufacturer", with(0, 11), "Unsupported file format"},
      {"version", with(1, 3), "Unsupported file format"},
      {"encoding", with(2, 0), "Unsupported file format"},
      {"bits", with(3, 1), "Unsupported file format"},
      {"planes", with(65, 4), "Unsupported file format"},
      {"short header", Bytes(60, 10), "Unsupported file format"},
      {"Xmax below Xmin", Concat(Header(1, 5, 0, 1, 0, 2), {1, 2}), "Unsupported file format"},
      {"no bytes per line", Concat(Header(1, 0, 0, 1, 0, 0), {1, 2}), "Unsupported file format"},
      {"run past the image", Concat(Header(1, 0, 0, 1, 0, 2), {195, 1}), "Error in bitmap data"},
      {"run past the planes", Concat(Header(3, 0, 0, 0, 0, 1), {1, 2, 194, 3}), "Error in bitmap data"},
      {"data ends early", Concat(Header(1, 0, 0, 3, 1, 4), {1, 2, 3}), "Error in bitmap data"},
      {"count byte last", Concat(Header(1, 0, 0, 1, 0, 2), {1, 200}), "Error in bitmap data"},
      {"lying size, tiny file", Concat(Header(3, 0, 0, 9999, 9999, 10000), {1, 2}), "Error in bitmap data"},
      {"size beyond the bitmap limit", Concat(Header(3, 0, 0, 65535, 65535, 65535), {1}), "Out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case must throw ELinearBitmap with the exact message. A lying size backed by two bytes
    // of data gives a data error, while sides of 65536 give "Out of memory".
    ExpectThrowsWithMessage<ELinearBitmap>([&] { Load(c.File); }, c.Message);
  }
}

TEST(PCXReader, RegisteredInFifthSlotForPCX) {
  TBitmapLoader* loader = BitmapLoaders->FindLoader("PCX");
  EXPECT_NE(dynamic_cast<TPCXLoader*>(loader), nullptr);
  // Index 4 is the fifth slot of the registry.
  EXPECT_EQ(BitmapLoaders->Item(4), loader);
  EXPECT_TRUE(loader->CanSave("PCX"));
}

}  // namespace
