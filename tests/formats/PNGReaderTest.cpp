// The PNG reader on files made in code: every colour type and depth with and
// without interlacing, the extras it keeps, MNG, and the bad-input errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BitmapLoaders.h"
#include "Formats.h"
#include "MemStream.h"
#include "PNGLoader.h"
#include "PngFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes only non-empty input and rewinds. ext stays "PNG" unless the MNG test passes "MNG".
void Read(TPNGLoader& loader, const Bytes& file, TLinearBitmap& bitmap, const std::string& ext = "PNG") {
  TMemStream m;
  if (!file.empty()) m.Write(file.data(), static_cast<int>(file.size()));
  m.Seek(0);
  loader.LoadFromStream(m, ext, bitmap);
}

// The message of the error a read raises ("" when it succeeds).
std::string ReadError(const Bytes& file) {
  // Uses a fresh loader per call, so no state from an earlier read touches the result. Any
  // std::exception counts as an error, and an empty string means success.
  TPNGLoader loader;
  TLinearBitmap bitmap;
  try {
    Read(loader, file, bitmap);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TPngShape RandomImage(int colorType, int depth, std::uint32_t w, std::uint32_t h, unsigned seed) {
  TPngShape s;
  s.Width = w;
  s.Height = h;
  s.ColorType = colorType;
  s.Depth = depth;
  std::mt19937 rng(seed);
  const int channels = png_fixture::ChannelsOf(colorType);
  s.Samples.resize(static_cast<std::size_t>(w) * h * channels);
  // Samples are masked to the bit depth, for example 0x0F for depth 4 and 0xFFFF for depth 16. The
  // fixed seed makes each image the same on every run.
  for (auto& v : s.Samples) v = static_cast<std::uint16_t>(rng() & ((1u << depth) - 1));
  if (colorType == 3) {
    // Type 3 gets 1 << depth palette entries, with index i as the third component so that no two
    // entries are equal.
    for (int i = 0; i < (1 << depth); ++i)
      s.Palette.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(i)});
  }
  return s;
}

// Checks the bitmap (and alpha channel) against the samples the file holds.
void ExpectPixels(const TPngShape& s, const TLinearBitmap& b, const TLinearBitmap* alpha) {
  const int channels = png_fixture::ChannelsOf(s.ColorType);
  // hi shifts 16-bit samples down to the byte the reader keeps for 8-bit outputs, while Gray16
  // output holds the whole sample, low byte first. RGB samples land in blue, green, red order, and
  // indexed pixels keep the raw index.
  const int hi = s.Depth == 16 ? 8 : 0;  // 16-bit samples keep their high byte
  ASSERT_EQ(b.Width, static_cast<int>(s.Width));
  ASSERT_EQ(b.Height, static_cast<int>(s.Height));
  for (std::uint32_t y = 0; y < s.Height; ++y) {
    for (std::uint32_t x = 0; x < s.Width; ++x) {
      const std::uint16_t* v = &s.Samples[(static_cast<std::size_t>(y) * s.Width + x) * channels];
      const std::uint8_t* p = b.ScanLine(static_cast<int>(y)) + static_cast<std::size_t>(x) * b.PixelBytes;
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      switch (s.ColorType) {
        case 0:
        case 4:
          if (s.Depth == 16) {
            ASSERT_EQ(p[0] | (p[1] << 8), v[0]);
          } else {
            ASSERT_EQ(p[0], v[0]);
          }
          if (s.ColorType == 4 && alpha) {
            ASSERT_EQ(alpha->ScanLine(static_cast<int>(y))[x], v[1] >> hi);
          }
          break;
        case 3:
          ASSERT_EQ(p[0], v[0]);
          break;
        default:
          ASSERT_EQ(p[0], v[2] >> hi);
          ASSERT_EQ(p[1], v[1] >> hi);
          ASSERT_EQ(p[2], v[0] >> hi);
          if (s.ColorType == 6 && alpha) {
            ASSERT_EQ(alpha->ScanLine(static_cast<int>(y))[x], v[3] >> hi);
          }
      }
    }
  }
}

TEST(PngRead, EveryColourTypeDepthAndInterlace) {
  struct {
    int colorType, depth;
    TPixelFormat format;
  } cases[] = {
      {0, 1, TPixelFormat::Palette8}, {0, 2, TPixelFormat::Palette8}, {0, 4, TPixelFormat::Palette8},
      {0, 8, TPixelFormat::Palette8}, {0, 16, TPixelFormat::Gray16},  {2, 8, TPixelFormat::BGR24},
      {2, 16, TPixelFormat::BGR24},   {3, 1, TPixelFormat::Palette8}, {3, 2, TPixelFormat::Palette8},
      {3, 4, TPixelFormat::Palette8}, {3, 8, TPixelFormat::Palette8}, {4, 8, TPixelFormat::Palette8},
      {4, 16, TPixelFormat::Gray16},  {6, 8, TPixelFormat::BGR24},    {6, 16, TPixelFormat::BGR24},
  };
  for (const auto& c : cases) {
    for (int interlace : {0, 1}) {
      // The 1 by 1 size leaves six of the seven Adam7 passes empty.
      for (auto [w, h] : {std::pair{13u, 11u}, std::pair{1u, 1u}, std::pair{3u, 9u}}) {
        SCOPED_TRACE("type " + std::to_string(c.colorType) + " depth " + std::to_string(c.depth) + " interlace " +
                     std::to_string(interlace) + " size " + std::to_string(w) + "x" + std::to_string(h));
        // Each type, depth and interlace gets its own seed; for example, type 2, depth 8,
        // interlaced gives 17 × 2 + 8 + 1 = 43.
        TPngShape s = RandomImage(c.colorType, c.depth, w, h, 17 * c.colorType + c.depth + interlace);
        s.Interlace = interlace;
        s.Filter = -1;  // all five filters
        TPNGLoader loader;
        loader.KeepExtras = true;
        TLinearBitmap b;
        Read(loader, BuildPng(s), b);
        EXPECT_EQ(b.PixelFormat, c.format);
        // Bits per pixel is depth × channels, for example 64 for type 6 at depth 16.
        EXPECT_EQ(loader.LoadedBitsPerPixel, c.depth * png_fixture::ChannelsOf(c.colorType));
        // With KeepExtras on, an alpha channel must appear exactly for the two alpha types, 4 and
        // 6.
        EXPECT_EQ(loader.AlphaChannel != nullptr, c.colorType == 4 || c.colorType == 6);
        ExpectPixels(s, b, loader.AlphaChannel.get());
        if (c.colorType == 3) {
          for (int i = 0; i < 256; ++i) {
            // The file's entry (red, green, i) must appear as blue i, then green, then red;
            // entries at and past 1 << depth must be zero.
            TPaletteEntry e = i < (1 << c.depth) ? TPaletteEntry{static_cast<std::uint8_t>(i), s.Palette[i][1], s.Palette[i][0]}
                                                 : TPaletteEntry{};
            ASSERT_EQ((*b.Palette)[i], e) << i;
          }
        }
      }
    }
  }
}

TEST(PngRead, GrayPalettes) {
  TPNGLoader loader;
  TLinearBitmap b;
  // Depth-1 gray gets a black and white palette with the rest zero, and depth 2 spaces four levels
  // 85 apart. 8-bit gray with alpha gets the full GrayPalette. The same loader is reused for all
  // three reads.
  TPngShape one = RandomImage(0, 1, 8, 2, 1);
  Read(loader, BuildPng(one), b);
  EXPECT_EQ((*b.Palette)[0], (TPaletteEntry{0, 0, 0}));
  EXPECT_EQ((*b.Palette)[1], (TPaletteEntry{255, 255, 255}));
  for (int i = 2; i < 256; ++i) ASSERT_EQ((*b.Palette)[i], TPaletteEntry{}) << i;
  TPngShape two = RandomImage(0, 2, 8, 2, 1);
  Read(loader, BuildPng(two), b);
  EXPECT_EQ((*b.Palette)[1], (TPaletteEntry{85, 85, 85}));
  EXPECT_EQ((*b.Palette)[3], (TPaletteEntry{255, 255, 255}));
  EXPECT_EQ((*b.Palette)[4], TPaletteEntry{});
  TPngShape eight = RandomImage(4, 8, 8, 2, 1);
  Read(loader, BuildPng(eight), b);
  EXPECT_EQ(*b.Palette, GrayPalette);
  EXPECT_TRUE(b.IsGrayscale());
}

TEST(PngRead, InterlacedRgbaEqualsItsTwin) {
  TPngShape s = RandomImage(6, 8, 37, 29, 5);
  TPNGLoader loader;
  loader.KeepExtras = true;
  TLinearBitmap flat, interlaced;
  Read(loader, BuildPng(s), flat);
  TLinearBitmap flatAlpha;
  // The alpha channel is copied out first, because the second read replaces loader.AlphaChannel.
  flatAlpha.Assign(*loader.AlphaChannel);
  s.Interlace = 1;
  Read(loader, BuildPng(s), interlaced);
  for (int y = 0; y < flat.Height; ++y) {
    // Compares 37 × 3 bytes per BGR24 row and 37 bytes per alpha row.
    ASSERT_EQ(0, std::memcmp(flat.ScanLine(y), interlaced.ScanLine(y), 37 * 3)) << y;
    ASSERT_EQ(0, std::memcmp(flatAlpha.ScanLine(y), loader.AlphaChannel->ScanLine(y), 37)) << y;
  }
}

TEST(PngRead, IdatSplitOverManyChunksWithTheTrailerAcrossTwo) {
  TPngShape s = RandomImage(2, 8, 20, 10, 3);
  const std::size_t total = PngStoredZlib(PngRawRows(s)).size();
  // Chunks of k bytes, the last one holding two bytes: the Adler-32 spans
  // the last two chunks.
  std::size_t k = 7;
  while (total % k != 2) ++k;
  // k is the smallest piece size from 7 up with total % k == 2. The last IDAT then holds only two
  // bytes, so the four-byte Adler-32 trailer is split over the last two chunks.
  s.IdatPiece = k;
  TPNGLoader loader;
  TLinearBitmap b;
  Read(loader, BuildPng(s), b);
  ExpectPixels(s, b, nullptr);
  s.IdatPiece = 1;  // one byte per chunk
  Read(loader, BuildPng(s), b);
  ExpectPixels(s, b, nullptr);
}

TEST(PngRead, ExtrasAndTheirKeepRule) {
  // RGB with PLTE, gAMA and a transparent colour.
  TPngShape rgb = RandomImage(2, 8, 4, 4, 2);
  rgb.Palette = {{10, 20, 30}, {40, 50, 60}};
  // The expected 0.45455 shows that the reader divides the stored value by 100000.
  rgb.Gamma = 45455;
  // For RGB, tRNS holds three 16-bit big-endian samples 1, 2, 3, which TransparentColor packs with
  // red low: 1 | 2 << 8 | 3 << 16.
  rgb.Transparency = Bytes{0, 1, 0, 2, 0, 3};
  TPNGLoader loader;
  TLinearBitmap b;
  Read(loader, BuildPng(rgb), b);
  // Without KeepExtras, the PLTE of an RGB file is not kept.
  EXPECT_FALSE(loader.SuggestedPalette.has_value());
  EXPECT_DOUBLE_EQ(loader.Gamma, 0.45455);
  EXPECT_EQ(loader.TransparentColor, 1 | (2 << 8) | (3 << 16));
  loader.KeepExtras = true;
  Read(loader, BuildPng(rgb), b);
  ASSERT_TRUE(loader.SuggestedPalette.has_value());
  // The file entry 40, 50, 60 appears as {60, 50, 40} in blue, green, red order. Entry 2 is zero
  // because the file lists only two entries.
  EXPECT_EQ((*loader.SuggestedPalette)[1], (TPaletteEntry{60, 50, 40}));
  EXPECT_EQ((*loader.SuggestedPalette)[2], TPaletteEntry{});

  // Gray: the 16-bit sample.
  TPngShape gray = RandomImage(0, 16, 4, 4, 2);
  gray.Transparency = Bytes{0x12, 0x34};
  Read(loader, BuildPng(gray), b);
  // Gray transparency keeps the whole 16-bit sample.
  EXPECT_EQ(loader.TransparentColor, 0x1234);
  EXPECT_FALSE(loader.SuggestedPalette.has_value());  // cleared by the read
  EXPECT_EQ(loader.Gamma, 0);

  // Palette: the table with KeepExtras, else the first index with alpha 0.
  TPngShape pal = RandomImage(3, 8, 4, 4, 2);
  // The alphas are 255, 128, 0, 0. Without KeepExtras, TransparentColor is index 2, the first with
  // alpha 0. With KeepExtras it is -1, and PaletteAlpha holds the table, with 255 for indices the
  // chunk does not list.
  pal.Transparency = Bytes{255, 128, 0, 0};
  loader.KeepExtras = false;
  Read(loader, BuildPng(pal), b);
  EXPECT_EQ(loader.TransparentColor, 2);
  EXPECT_FALSE(loader.PaletteAlpha.has_value());
  loader.KeepExtras = true;
  Read(loader, BuildPng(pal), b);
  EXPECT_EQ(loader.TransparentColor, -1);
  ASSERT_TRUE(loader.PaletteAlpha.has_value());
  EXPECT_EQ((*loader.PaletteAlpha)[1], 128);
  EXPECT_EQ((*loader.PaletteAlpha)[3], 0);
  EXPECT_EQ((*loader.PaletteAlpha)[4], 255);

  // Alpha is dropped without KeepExtras.
  loader.KeepExtras = false;
  Read(loader, BuildPng(RandomImage(6, 8, 4, 4, 2)), b);
  EXPECT_EQ(loader.AlphaChannel, nullptr);
}

TEST(PngRead, AncillaryChunksAreSkippedCriticalOnesRefused) {
  TPngShape s = RandomImage(2, 8, 4, 4, 2);
  // tEXt and zzZz start with a lowercase letter, which marks them ancillary, so they are skipped.
  // ABCD is critical and unknown, so it is refused. MHDR and DEFI are uppercase but are passed
  // over too, even under the PNG extension.
  s.ExtraChunks = {{"tEXt", {'a', 0, 'b'}}, {"zzZz", {1, 2, 3}}};
  EXPECT_EQ(ReadError(BuildPng(s)), "");
  s.ExtraChunks = {{"ABCD", {1, 2, 3}}};
  EXPECT_EQ(ReadError(BuildPng(s)), "Unsupported PNG data");
  s.ExtraChunks = {{"MHDR", Bytes(28, 0)}, {"DEFI", {0, 1}}};
  EXPECT_EQ(ReadError(BuildPng(s)), "");
}

TEST(PngRead, MngIntrapixelDifferencing) {
  TPngShape s = RandomImage(2, 8, 6, 5, 4);
  TPngShape stored = s;  // red and blue stored minus green
  for (std::size_t i = 0; i < s.Samples.size(); i += 3) {
    // The differences wrap modulo 256 through the cast, so the reader must add green back to red
    // and blue.
    stored.Samples[i] = static_cast<std::uint8_t>(s.Samples[i] - s.Samples[i + 1]);
    stored.Samples[i + 2] = static_cast<std::uint8_t>(s.Samples[i + 2] - s.Samples[i + 1]);
  }
  stored.FilterMethod = 64;
  stored.Mng = true;
  TPNGLoader loader;
  TLinearBitmap b;
  Read(loader, BuildPng(stored), b, "MNG");
  ExpectPixels(s, b, nullptr);
  stored.Mng = false;  // only MNG files know filter method 64
  EXPECT_EQ(ReadError(BuildPng(stored)), "Invalid PNG data");
  TPngShape gray = RandomImage(0, 8, 6, 5, 4);
  gray.FilterMethod = 64;
  gray.Mng = true;
  // Gray has no red or blue to restore, so filter method 64 on it is "Unsupported pixel format"
  // rather than an invalid file.
  EXPECT_EQ(ReadError(BuildPng(gray)), "Unsupported pixel format");
}

TEST(PngRead, BadFilesRaiseTheirErrors) {
  const TPngShape good = RandomImage(2, 8, 16, 8, 9);
  const Bytes file = BuildPng(good);
  auto with = [&](auto change) {
    TPngShape s = good;
    change(s);
    return BuildPng(s);
  };
  Bytes badSignature = file;
  badSignature[1] = 'Q';
  Bytes badCrc = file;
  // 8 signature bytes, 8 bytes for IHDR's length and type and 13 data bytes put the first CRC byte
  // at offset 29.
  badCrc[8 + 8 + 13] ^= 1;  // IHDR's CRC
  Bytes shortHeader = file;
  // The big-endian IHDR length ends at byte 11, so 12 makes it one short of 13.
  shortHeader[11] = 12;  // IHDR length
  const Bytes rows = PngRawRows(good);
  Bytes badAdler = PngStoredZlib(rows);
  badAdler.back() ^= 1;
  Bytes badZlib = PngStoredZlib(rows);
  badZlib[0] = 0x79;
  Bytes badFilter = rows;
  // The first filter byte becomes 5, past the five filter types 0 to 4.
  badFilter[0] = 5;
  Bytes shortRows(rows.begin(), rows.end() - 10);
  Bytes longRows = rows;
  // 49 surplus row bytes must give "Adler32 error", while 10 bytes too few give "Read less than
  // expected".
  longRows.insert(longRows.end(), 49, 0);
  Bytes noImage = {137, 80, 78, 71, 13, 10, 26, 10};
  png_fixture::AddChunk(noImage, "IEND", {});
  Bytes idatFirst = {137, 80, 78, 71, 13, 10, 26, 10};
  png_fixture::AddChunk(idatFirst, "IDAT", PngStoredZlib(rows));

  struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"bad signature", badSignature, "Invalid PNG header"},
      {"empty file", {}, "Invalid PNG header"},
      {"bad CRC", badCrc, "CRC error"},
      {"IHDR length", shortHeader, "Invalid PNG data"},
      {"colour type 5", with([](TPngShape& s) { s.ColorType = 5; }), "Invalid PNG data"},
      {"depth 3", with([](TPngShape& s) { s.Depth = 3; }), "Invalid PNG data"},
      {"interlace 2", with([](TPngShape& s) { s.Interlace = 2; }), "Invalid PNG data"},
      {"filter method 1", with([](TPngShape& s) { s.FilterMethod = 1; }), "Invalid PNG data"},
      {"IDAT before IHDR", idatFirst, "Invalid PNG data"},
      {"bad zlib header", BuildPng(good, badZlib), "Invalid PNG data"},
      {"bad filter byte", BuildPng(good, PngStoredZlib(badFilter)), "Invalid PNG data"},
      {"Adler-32", BuildPng(good, badAdler), "Adler32 error"},
      {"data too long", BuildPng(good, PngStoredZlib(longRows)), "Adler32 error"},
      {"data too short", BuildPng(good, PngStoredZlib(shortRows)), "Read less than expected"},
      {"no image", noImage, "Unsupported PNG data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadError(c.file), c.message);
  }
  // The IDAT sequence cut short by IEND; a header without image data.
  {
    // 8 + 25 keeps the signature and the whole IHDR chunk: length, type, 13 data bytes and CRC.
    // Only the first 100 bytes of the zlib stream follow before IEND.
    std::vector<std::uint8_t> f(file.begin(), file.begin() + 8 + 25);
    const Bytes z = PngStoredZlib(rows);
    png_fixture::AddChunk(f, "IDAT", Bytes(z.begin(), z.begin() + 100));
    png_fixture::AddChunk(f, "IEND", {});
    EXPECT_EQ(ReadError(f), "Invalid PNG data");
  }
  {
    std::vector<std::uint8_t> f(file.begin(), file.begin() + 8 + 25);
    png_fixture::AddChunk(f, "IEND", {});
    EXPECT_EQ(ReadError(f), "Unsupported PNG data");
  }
}

TEST(PngRead, TruncatedFilesFailCleanly) {
  TPngShape s = RandomImage(6, 8, 40, 30, 9);
  s.Filter = -1;
  const Bytes file = BuildPng(s);
  // Up to the end of the image data; IEND is optional.
  for (std::size_t cut = 0; cut < file.size() - 12; cut += 1 + cut / 7) {
    SCOPED_TRACE(cut);
    EXPECT_NE(ReadError(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut))), "");
  }
  // Cut right after the image data: the trailer chunks are optional.
  Bytes noEnd = file;
  noEnd.resize(file.size() - 12);
  EXPECT_EQ(ReadError(noEnd), "");
}

TEST(PngRead, ImpossibleSizesStopBeforeAllocation) {
  TPngShape s = RandomImage(2, 8, 1, 1, 1);
  TPngShape huge = s;
  huge.Width = 30000;
  huge.Height = 20000;  // 1.8 GB of pixels behind a tiny file
  // The data of a 1 by 1 image sits behind a 30000 by 20000 header, so the read must end with the
  // stream running out.
  EXPECT_EQ(ReadError(BuildPng(huge, PngStoredZlib(PngRawRows(s)))), "Read less than expected");
  huge.Width = 0x7FFFFFFF;
  EXPECT_NE(ReadError(BuildPng(huge, PngStoredZlib(PngRawRows(s)))), "");
  huge.Width = 0x80000000u;
  // 0x80000000 is above PNG's 2^31 - 1 limit on a side, so it is invalid data. 0x7FFFFFFF above
  // lies within that limit and only has to fail in some way.
  EXPECT_EQ(ReadError(BuildPng(huge, PngStoredZlib(PngRawRows(s)))), "Invalid PNG data");
  huge.Width = 0;
  huge.Height = 5;
  // A zero width passes to the bitmap, which reports "Invalid bitmap size".
  EXPECT_EQ(ReadError(BuildPng(huge, PngStoredZlib(PngRawRows(s)))), "Invalid bitmap size");
}

TEST(PngRegistry, PngAndMngGoToTheOneFormatObject) {
  ASSERT_NE(PNGLoader, nullptr);
  // A lowercase extension finds the same object.
  EXPECT_EQ(BitmapLoaders->FindLoader("png"), PNGLoader);
  EXPECT_EQ(BitmapLoaders->FindSaver("MNG"), PNGLoader);
  EXPECT_EQ(PNGLoader->GetSaveFilter(),
            "Portable Network Graphics (*.png)|*.png|Multiple-image Network Graphics (*.mng)|*.mng");
  TPNGLoader fresh;
  EXPECT_FALSE(fresh.KeepExtras);
  EXPECT_EQ(fresh.TransparentColor, -1);
  EXPECT_EQ(fresh.FilterMode, PNGFilterMinSum);
  EXPECT_EQ(fresh.LossLevel, 0);
  EXPECT_EQ(fresh.LoadedBitsPerPixel, 0);
  fresh.KeepExtras = false;
  fresh.TransparentColor = 5;
  fresh.FilterMode = 3;
  fresh.LossLevel = 10;
  fresh.Gamma = 2;
  // ResetForNextFile sets KeepExtras to true, unlike a fresh loader, and puts TransparentColor,
  // FilterMode and LossLevel back to their starting values. It leaves Gamma, which the reader
  // sets, unchanged.
  fresh.ResetForNextFile();
  EXPECT_TRUE(fresh.KeepExtras);
  EXPECT_EQ(fresh.TransparentColor, -1);
  EXPECT_EQ(fresh.FilterMode, PNGFilterMinSum);
  EXPECT_EQ(fresh.LossLevel, 0);
  EXPECT_EQ(fresh.Gamma, 2);  // reader state stays
}

}  // namespace
