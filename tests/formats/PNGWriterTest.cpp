// The PNG writer: colour types and chunks it chooses, row filters per
// strategy, TryAll, the lossy pre-filter, alpha channel, transparency and
// MNG, each read back through the reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BitmapTestKit.h"
#include "Deflate.h"
#include "MemStream.h"
#include "PNGLoader.h"
#include "PngFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Saves the bitmap through the loader into a memory stream and copies the whole stream out as
// bytes; ext picks PNG or MNG, and whatever options are set on the loader (filter mode, alpha
// channel, loss level, transparency) apply to this write.
Bytes Write(TPNGLoader& loader, const TLinearBitmap& b, const std::string& ext = "PNG") {
  TMemStream m;
  loader.SaveToStream(m, ext, b);
  Bytes out(static_cast<std::size_t>(m.Size()));
  m.Seek(0);
  m.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

// Mirror of Write: puts the bytes in a fresh memory stream, rewinds it and loads them into b, so
// the loader's fields afterwards hold what the file carried.
void Read(TPNGLoader& loader, const Bytes& file, TLinearBitmap& b, const std::string& ext = "PNG") {
  TMemStream m;
  m.Write(file.data(), static_cast<int>(file.size()));
  m.Seek(0);
  loader.LoadFromStream(m, ext, b);
}

// Returns the first chunk of that type, or nullptr; the pointer points into the vector, so it is
// valid only while the vector lives.
const TPngChunk* Find(const std::vector<TPngChunk>& chunks, const std::string& type) {
  for (const auto& c : chunks)
    if (c.Type == type) return &c;
  return nullptr;
}

// The decompressed IDAT data (filter byte and row per row).
Bytes Rows(const Bytes& file, std::size_t size) {
  // IDAT chunks are joined in file order, because the compressed stream may be split across
  // several of them.
  Bytes z;
  for (const auto& c : ListPngChunks(file))
    if (c.Type == "IDAT") z.insert(z.end(), c.Data.begin(), c.Data.end());
  TMemStream m;
  // Skips the two-byte zlib header so that the raw inflater (mode 0) sees the deflate data; the
  // trailing checksum is never reached because only size bytes are read.
  m.Write(z.data() + 2, static_cast<int>(z.size() - 2));
  m.Seek(0);
  TDeflateStream d(m, 0);
  // size must be height × (1 + row bytes), e.g. 16 BGR24 pixels give 48 + 1 = 49 bytes per row, so
  // each filter byte sits at a multiple of 49.
  Bytes rows(size);
  d.Read(rows.data(), static_cast<int>(size));
  return rows;
}

// Fills only Width × PixelBytes bytes per row with values below range; the same seed always gives
// the same image, which later tests use to rebuild an original for comparison.
void Fill(TLinearBitmap& b, unsigned seed, int range = 256) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (int i = 0; i < b.Width * b.PixelBytes; ++i) row[i] = static_cast<std::uint8_t>(rng() % range);
  }
}

// A smooth BGR24 image with some noise.
void Smooth(TLinearBitmap& b, unsigned seed) {
  // Assumes three bytes per pixel: channel c gets x·(c+1) + 2y plus noise 0 to 8, wrapped to a
  // byte, so neighbours differ little and the filters have something to gain.
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x)
      for (int c = 0; c < 3; ++c)
        b.ScanLine(y)[3 * x + c] = static_cast<std::uint8_t>((x * (c + 1) + y * 2 + rng() % 9) & 0xFF);
}

TEST(PngWrite, ColourTypeAndChunksFollowTheImage) {
  TPNGLoader loader;
  struct {
    const char* name;
    TPixelFormat format;
    bool grayPalette;
    bool alpha;
    // colorType and depth are the expected IHDR bytes 9 and 8: after the 4-byte width and the
    // 4-byte height.
    int colorType, depth;
  } cases[] = {
      {"BGR24", TPixelFormat::BGR24, false, false, 2, 8},
      {"BGR24 + alpha", TPixelFormat::BGR24, false, true, 6, 8},
      {"gray palette", TPixelFormat::Palette8, true, false, 0, 8},
      {"gray palette + alpha", TPixelFormat::Palette8, true, true, 4, 8},
      {"colour palette", TPixelFormat::Palette8, false, false, 3, 8},
      {"colour palette, alpha ignored", TPixelFormat::Palette8, false, true, 3, 8},
      {"Gray16", TPixelFormat::Gray16, false, false, 0, 16},
      {"Gray16 + alpha", TPixelFormat::Gray16, false, true, 4, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLinearBitmap b(9, 7, c.format);
    // The colour palette case uses indices 0 to 4 only, matching the five entries set below.
    Fill(b, 3, c.format == TPixelFormat::Palette8 && !c.grayPalette ? 5 : 256);
    if (b.Palette) {
      *b.Palette = GrayPalette;
      if (!c.grayPalette) {
        // All other entries are black, so the last non-black entry is index 4 and PLTE should hold
        // 5 × 3 = 15 bytes.
        b.Palette->fill(TPaletteEntry{});
        for (int i = 0; i < 5; ++i) (*b.Palette)[i] = TPaletteEntry{static_cast<std::uint8_t>(i), 100, 200};
      }
    }
    // Cleared on every pass so that one case's alpha channel is not written with the next case.
    loader.AlphaChannel.reset();
    if (c.alpha) {
      // The alpha channel is a Palette8 bitmap of the image's own size; the next test shows any
      // other shape is refused.
      loader.AlphaChannel = std::make_unique<TLinearBitmap>(9, 7, TPixelFormat::Palette8);
      Fill(*loader.AlphaChannel, 8);
    }
    const Bytes file = Write(loader, b);
    const auto chunks = ListPngChunks(file);
    ASSERT_EQ(chunks.front().Type, "IHDR");
    EXPECT_EQ(chunks.back().Type, "IEND");
    EXPECT_EQ(chunks.front().Data[8], c.depth);
    EXPECT_EQ(chunks.front().Data[9], c.colorType);
    const TPngChunk* plte = Find(chunks, "PLTE");
    // Gray palettes are written as gray colour types without PLTE; only the colour palette gets
    // type 3 and a PLTE.
    EXPECT_EQ(plte != nullptr, c.colorType == 3);
    if (plte) {
      EXPECT_EQ(plte->Data.size(), 15u);  // trimmed after the last non-black entry
    }

    // Takes the written alpha bitmap out of the writer; reading goes through a separate loader
    // with KeepExtras so that it returns its own AlphaChannel.
    std::unique_ptr<TLinearBitmap> alpha = std::move(loader.AlphaChannel);
    TLinearBitmap back;
    TPNGLoader reader;
    reader.KeepExtras = true;
    Read(reader, file, back);
    EXPECT_TRUE(SamePixels(b, back));
    if (b.Palette) {
      EXPECT_EQ(*b.Palette, *back.Palette);
    }
    // Alpha is checked only for types 4 and 6; in the colour palette case the alpha channel is
    // dropped and type 3 is written.
    if (c.colorType == 4 || c.colorType == 6) {
      ASSERT_NE(reader.AlphaChannel, nullptr);
      EXPECT_TRUE(SamePixels(*alpha, *reader.AlphaChannel));
    }
  }
}

TEST(PngWrite, WrongAlphaChannelAndUnwritableFormats) {
  TPNGLoader loader;
  TLinearBitmap b(4, 4, TPixelFormat::BGR24);
  Fill(b, 1);
  // Height 5 against an image of height 4 gives the dimension error with this exact message.
  loader.AlphaChannel = std::make_unique<TLinearBitmap>(4, 5, TPixelFormat::Palette8);
  try {
    Write(loader, b);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid alpha channel format or dimensions");
  }
  // Right size but BGR24: the format is wrong too, so this also throws.
  loader.AlphaChannel = std::make_unique<TLinearBitmap>(4, 4, TPixelFormat::BGR24);
  EXPECT_THROW(Write(loader, b), Exception);
  loader.AlphaChannel.reset();
  // BGR32 is not a format the writer takes, and an empty bitmap is refused too, both with
  // ELinearBitmap.
  TLinearBitmap wide(4, 4, TPixelFormat::BGR32);
  EXPECT_THROW(Write(loader, wide), ELinearBitmap);
  TLinearBitmap empty;
  EXPECT_THROW(Write(loader, empty), ELinearBitmap);
}

TEST(PngWrite, FixedFiltersAndMinSumChoices) {
  TPNGLoader loader;
  TLinearBitmap b(16, 6, TPixelFormat::BGR24);
  Smooth(b, 4);
  for (int f = 0; f <= 4; ++f) {
    SCOPED_TRACE(f);
    loader.FilterMode = f;
    const Bytes file = Write(loader, b);
    // 16 × 3 + 1 = 49 bytes per row over 6 rows.
    const Bytes rows = Rows(file, 6 * 49);
    // Each fixed mode 0 to 4 (None, Sub, Up, Average, Paeth) appears as the filter byte of every
    // row.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(rows[49 * y], f);
    TLinearBitmap back;
    Read(loader, file, back);
    EXPECT_TRUE(SamePixels(b, back));
  }
  // Constant rows: the first gets Sub (Sub and Paeth tie, the lower number
  // wins); a row equal to the one above gets Up.
  TLinearBitmap flat(10, 3, TPixelFormat::Palette8);
  *flat.Palette = GrayPalette;
  flat.FillBytes(77);
  loader.FilterMode = PNGFilterMinSum;
  // 10 bytes plus the filter byte gives 11 per row, so the rows start at 0, 11 and 22.
  const Bytes rows = Rows(Write(loader, flat), 3 * 11);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[11], 2);
  EXPECT_EQ(rows[22], 2);
}

TEST(PngWrite, RunsPrefersLongRunsOfEqualBytes) {
  TPNGLoader loader;
  loader.FilterMode = PNGFilterRuns;
  // Row 0 is a ramp, which Sub makes constant; row 1 alternates around it,
  // and no filter gives five equal bytes there.
  TLinearBitmap b(12, 2, TPixelFormat::Palette8);
  *b.Palette = GrayPalette;
  for (int x = 0; x < 12; ++x) {
    b.ScanLine(0)[x] = static_cast<std::uint8_t>(x * 7);
    // Odd positions gain 50: bytes 0, 57, 14, 71, … whose Sub differences alternate 57 and 213.
    b.ScanLine(1)[x] = static_cast<std::uint8_t>(x * 7 + (x % 2) * 50);
  }
  const Bytes rows = Rows(Write(loader, b), 2 * 13);
  EXPECT_EQ(rows[0], 1);   // Sub: all 7 after the first byte
  EXPECT_EQ(rows[13], 0);  // no filter makes five equal bytes: all score 0, None wins
}

TEST(PngWrite, TryAllKeepsTheSmallestAndItsMode) {
  TPNGLoader loader;
  TLinearBitmap b(40, 30, TPixelFormat::BGR24);
  Smooth(b, 7);
  std::size_t smallest = SIZE_MAX;
  Bytes expected;
  // The sizes are compared with a strict <, so on a tie the earlier mode in this order is kept, as
  // TryAll is expected to do.
  for (int mode : {PNGFilterRuns, PNGFilterMinSum, 0, 1, 2, 3, 4}) {
    loader.FilterMode = mode;
    Bytes f = Write(loader, b);
    if (f.size() < smallest) {
      smallest = f.size();
      expected = f;
    }
  }
  std::vector<int> progress;
  // The callback records each progress value reported during the TryAll write.
  loader.Progress = [&](int p) { progress.push_back(p); };
  loader.FilterMode = PNGFilterTryAll;
  EXPECT_EQ(Write(loader, b), expected);
  // After trying every mode the loader's FilterMode is set back to TryAll.
  EXPECT_EQ(loader.FilterMode, PNGFilterTryAll);
  // Seven reports, one per mode tried, equal to 100·k/8 rounded down for k = 1 to 7.
  EXPECT_EQ(progress, (std::vector<int>{12, 25, 37, 50, 62, 75, 87}));
  // A one-pixel image codes the same every way: Runs, the first, is kept.
  TLinearBitmap dot(1, 1, TPixelFormat::Palette8);
  *dot.Palette = GrayPalette;
  dot.FillBytes(0);
  loader.FilterMode = PNGFilterRuns;
  const Bytes runs = Write(loader, dot);
  loader.FilterMode = PNGFilterTryAll;
  EXPECT_EQ(Write(loader, dot), runs);
}

TEST(PngWrite, LossLevelLeavesRowZeroAndFirstPixelsAlone) {
  TPNGLoader loader;
  loader.LossLevel = 10;  // SetPNGQuality(-10)
  TLinearBitmap b(30, 20, TPixelFormat::BGR24);
  Fill(b, 2);
  const Bytes file = Write(loader, b);
  // 30 × 3 + 1 = 91 bytes per row.
  const Bytes rows = Rows(file, 20 * 91);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(rows[91 * y], 3);  // Average
  TLinearBitmap back;
  Read(loader, file, back);
  // Row 0 comes back byte for byte: all 90 bytes.
  EXPECT_EQ(0, std::memcmp(back.ScanLine(0), b.ScanLine(0), 90));
  int changed = 0;
  for (int y = 1; y < 20; ++y) {
    // In every later row the first pixel (3 bytes) is exact, and each other byte differs from the
    // original by at most the loss level, 10.
    EXPECT_EQ(0, std::memcmp(back.ScanLine(y), b.ScanLine(y), 3)) << y;
    for (int i = 3; i < 90; ++i) {
      changed += back.ScanLine(y)[i] != b.ScanLine(y)[i];
      EXPECT_LE(std::abs(back.ScanLine(y)[i] - b.ScanLine(y)[i]), 10) << y << "," << i;
    }
  }
  // At least one byte must change, or the pre-filter did nothing.
  EXPECT_GT(changed, 0);
  // The original is untouched.
  TLinearBitmap again(30, 20, TPixelFormat::BGR24);
  // The same seed rebuilds the original, showing b itself was not changed by the write.
  Fill(again, 2);
  EXPECT_TRUE(SamePixels(again, b));
}

TEST(PngWrite, LossLevelKeepsTheTransparentColour) {
  TPNGLoader loader;
  loader.LossLevel = 40;
  TLinearBitmap b(20, 10, TPixelFormat::BGR24);
  // Random bytes limited to 0 to 63.
  Fill(b, 5, 64);
  // Pixels of the transparent colour red 10, green 20, blue 30.
  for (int y = 0; y < 10; ++y) {
    // One key pixel per row, at x = 3y mod 20.
    std::uint8_t* p = b.ScanLine(y) + 3 * ((y * 3) % 20);
    // BGR24 stores blue first: bytes 30, 20, 10 are blue 30, green 20, red 10.
    p[0] = 30, p[1] = 20, p[2] = 10;
  }
  // Packed with red in the low byte, then green, then blue in bits 16 to 23.
  loader.TransparentColor = 10 | (20 << 8) | (30 << 16);
  TLinearBitmap back;
  TPNGLoader reader;
  Read(reader, Write(loader, b), back);
  EXPECT_EQ(reader.TransparentColor, loader.TransparentColor);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      const std::uint8_t* o = b.ScanLine(y) + 3 * x;
      const std::uint8_t* n = back.ScanLine(y) + 3 * x;
      const bool wasKey = o[0] == 30 && o[1] == 20 && o[2] == 10;
      const bool isKey = n[0] == 30 && n[1] == 20 && n[2] == 10;
      // Even at loss level 40, no pixel turns into the key colour and no key pixel loses it.
      EXPECT_EQ(wasKey, isKey) << x << "," << y;
    }
  }
}

TEST(PngWrite, LossLevelOnAColourPaletteSortsAndUsesPaeth) {
  TPNGLoader loader;
  loader.LossLevel = 30;
  // With a palette image the transparent colour is the index 2.
  loader.TransparentColor = 2;
  TLinearBitmap b(16, 8, TPixelFormat::Palette8);
  b.Palette->fill(TPaletteEntry{});
  for (int i = 0; i < 8; ++i)
    (*b.Palette)[i] = TPaletteEntry{static_cast<std::uint8_t>(200 - 20 * i), static_cast<std::uint8_t>(i * 9), 40};
  Fill(b, 6, 8);
  const Bytes file = Write(loader, b);
  // 16 + 1 = 17 bytes per row.
  const Bytes rows = Rows(file, 8 * 17);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(rows[17 * y], 4);  // Paeth
  TLinearBitmap back;
  TPNGLoader reader;
  Read(reader, file, back);
  // Entry 2 keeps its place; the others are sorted by 2R + 3G + B.
  EXPECT_EQ((*back.Palette)[2], (*b.Palette)[2]);
  // Sort key, e.g. entry 0: 400 + 0 + 40 = 440; entry 7: 120 + 189 + 40 = 349.
  auto key = [](const TPaletteEntry& e) { return 2 * e.Red + 3 * e.Green + e.Blue; };
  for (int i = 1; i < 256; ++i) {
    // Pairs that touch index 2 are skipped, since that entry stays in place outside the order.
    if (i == 2 || i - 1 == 2) continue;
    EXPECT_LE(key((*back.Palette)[i - 1]), key((*back.Palette)[i])) << i;
  }
  // Every pixel's colour is within the level of its original (or equal).
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const TPaletteEntry o = (*b.Palette)[b.ScanLine(y)[x]];
      const TPaletteEntry n = (*back.Palette)[back.ScanLine(y)[x]];
      const int d = std::abs(o.Red - n.Red) + std::abs(o.Green - n.Green) + std::abs(o.Blue - n.Blue);
      // Difference summed over the three channels must stay below the loss level, 30.
      EXPECT_LT(d, 30);
      if (b.ScanLine(y)[x] == 2) {
        // Pixels on the transparent index stay on it, so transparency is not lost to the
        // pre-filter.
        EXPECT_EQ(back.ScanLine(y)[x], 2);
      }
    }
  }
}

TEST(PngWrite, TransparencyAndGammaRoundTrip) {
  struct {
    const char* name;
    TPixelFormat format;
    std::int32_t transparent;
    int colorType;
  } cases[] = {
      {"gray", TPixelFormat::Palette8, 77, 0},
      {"Gray16", TPixelFormat::Gray16, 0x1234, 0},
      {"RGB", TPixelFormat::BGR24, 0x302010, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPNGLoader loader;
    loader.TransparentColor = c.transparent;
    // A gamma value is written and is expected to come back unchanged.
    loader.Gamma = 0.45455;
    TLinearBitmap b(5, 5, c.format);
    Fill(b, 9);
    if (b.Palette) *b.Palette = GrayPalette;
    const Bytes file = Write(loader, b);
    const auto chunks = ListPngChunks(file);
    EXPECT_EQ(chunks.front().Data[9], c.colorType);
    // Each case gets a tRNS chunk for its key value.
    ASSERT_NE(Find(chunks, "tRNS"), nullptr);
    TPNGLoader reader;
    TLinearBitmap back;
    Read(reader, file, back);
    EXPECT_EQ(reader.TransparentColor, c.transparent);
    EXPECT_DOUBLE_EQ(reader.Gamma, 0.45455);
  }
  // Palette: t + 1 entries, the last 0; read back without KeepExtras.
  TPNGLoader loader;
  loader.TransparentColor = 3;
  TLinearBitmap b(5, 5, TPixelFormat::Palette8);
  // Only indices 0 and 1 are used, and only these two entries are non-black.
  Fill(b, 9, 2);
  b.Palette->fill(TPaletteEntry{});
  (*b.Palette)[0] = TPaletteEntry{1, 2, 3};
  (*b.Palette)[1] = TPaletteEntry{4, 5, 6};
  const auto chunks = ListPngChunks(Write(loader, b));
  // tRNS has t + 1 = 4 entries: 255 for indices 0 to 2, then 0 for index 3.
  EXPECT_EQ(Find(chunks, "tRNS")->Data, (Bytes{255, 255, 255, 0}));
  // 4 entries × 3 bytes: unlike the trimming at 15 bytes earlier, the palette runs on past the
  // last non-black entry to reach the transparent index 3.
  EXPECT_EQ(Find(chunks, "PLTE")->Data.size(), 12u);  // reaches the transparent index
}

TEST(PngWrite, SixteenBitGrayAndLowDepthPalettesKeepTheirDepth) {
  TPngShape s;
  s.Width = 11;
  s.Height = 4;
  s.ColorType = 0;
  s.Depth = 16;
  // Samples 0, 1499, … up to 43 × 1499 = 64457, which needs all 16 bits.
  for (int i = 0; i < 44; ++i) s.Samples.push_back(static_cast<std::uint16_t>(i * 1499));
  TPNGLoader loader;
  TLinearBitmap b;
  Read(loader, BuildPng(s), b);
  ASSERT_EQ(b.PixelFormat, TPixelFormat::Gray16);
  Bytes file = Write(loader, b);
  EXPECT_EQ(ListPngChunks(file).front().Data[8], 16);
  TLinearBitmap back;
  Read(loader, file, back);
  EXPECT_TRUE(SamePixels(b, back));

  // A 2-bit palette file is written back with 2 bits.
  s.ColorType = 3;
  s.Depth = 2;
  s.Samples.clear();
  // Indices 0 to 3, all fitting 2 bits, with a 4-entry palette.
  for (int i = 0; i < 44; ++i) s.Samples.push_back(static_cast<std::uint16_t>(i % 4));
  s.Palette = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
  Read(loader, BuildPng(s), b);
  file = Write(loader, b);
  EXPECT_EQ(ListPngChunks(file).front().Data[8], 2);
  EXPECT_EQ(ListPngChunks(file).front().Data[9], 3);
  Read(loader, file, back);
  EXPECT_TRUE(SamePixels(b, back));
  // An index the depth cannot hold: 8 bits instead.
  Read(loader, BuildPng(s), b);
  b.ScanLine(0)[0] = 9;
  EXPECT_EQ(ListPngChunks(Write(loader, b)).front().Data[8], 8);
}

TEST(PngWrite, MngFromBgr24UsesIntrapixelDifferencing) {
  TPNGLoader loader;
  TLinearBitmap b(13, 9, TPixelFormat::BGR24);
  Smooth(b, 3);
  const Bytes file = Write(loader, b, "MNG");
  // 138 is the first byte of the MNG signature, where a PNG begins with 137.
  EXPECT_EQ(file[0], 138);
  // The datastream opens with MHDR (frame size, one layer, one frame, an
  // opaque MNG-VLC profile) and closes with MEND after the embedded image.
  const auto chunks = ListPngChunks(file);
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks.front().Type, "MHDR");
  // Seven big-endian 32-bit fields: width 13, height 9, then 1, 1, 1, 0 and 1.
  EXPECT_EQ(chunks.front().Data, (Bytes{0, 0, 0, 13, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(chunks[1].Type, "IHDR");
  // IHDR byte 11 is the filter method; 64 selects intrapixel differencing.
  EXPECT_EQ(chunks[1].Data[11], 64);
  EXPECT_EQ(chunks[chunks.size() - 2].Type, "IEND");
  EXPECT_EQ(chunks.back().Type, "MEND");
  TLinearBitmap back;
  Read(loader, file, back, "MNG");
  EXPECT_TRUE(SamePixels(b, back));
  // Files written before MHDR and MEND were added still load.
  const std::size_t mhdrEnd = 8 + 12 + 28;
  Bytes old(file.begin(), file.begin() + 8);
  // MEND has no data, so dropping the last 12 bytes removes exactly that chunk.
  old.insert(old.end(), file.begin() + mhdrEnd, file.end() - 12);
  Read(loader, old, back, "MNG");
  EXPECT_TRUE(SamePixels(b, back));
  // No pre-filter for MNG colour images.
  loader.LossLevel = 50;
  // With LossLevel 50 still set, the MNG round trip must be exact.
  Read(loader, Write(loader, b, "MNG"), back, "MNG");
  EXPECT_TRUE(SamePixels(b, back));
}

TEST(PngWrite, SuggestedPaletteGoesWithRgb) {
  TPNGLoader loader;
  TPalette suggested{};
  suggested[0] = TPaletteEntry{1, 2, 3};
  suggested[4] = TPaletteEntry{4, 5, 6};
  loader.SuggestedPalette = suggested;
  TLinearBitmap b(3, 3, TPixelFormat::BGR24);
  Fill(b, 1);
  const auto chunks = ListPngChunks(Write(loader, b));
  ASSERT_NE(Find(chunks, "PLTE"), nullptr);
  // Each entry's three fields come out in reverse order of its initializer, and the table stops at
  // entry 4: 5 entries, 15 bytes.
  EXPECT_EQ(Find(chunks, "PLTE")->Data, (Bytes{3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 4}));
}

}  // namespace
