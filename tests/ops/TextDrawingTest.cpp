// Text and stamp drawing: the round trip of every pixel format, placement
// and centring against the measured cell, clipping (drawn small equals the
// crop of the same drawing on a larger image), colours, fonts, sizes, texts
// of any bytes, and the stamp cache with its transparency rule.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "BitmapTestKit.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "PlatformBitmap.h"
#include "PlatformCanvas.h"
#include "TextDrawing.h"

namespace {

// A bitmap of one byte value everywhere (Palette8 with the gray palette).
TLinearBitmap Filled(int width, int height, TPixelFormat format, std::uint8_t value) {
  // FillBytes writes every byte of every pixel, so a BGR32 pixel's fourth byte takes the value
  // too; the colour test relies on this when it expects that byte to stay 240.
  TLinearBitmap b(width, height, format);
  b.FillBytes(value);
  if (format == TPixelFormat::Palette8) *b.Palette = GrayPalette;
  return b;
}

// Rows are copied with no bounds check, so the rectangle must lie inside the source; the palette
// is copied as well so that a palette-aware SamePixels can match the crop. Crop(large, M, M, W, H)
// picks out the part of the larger image that lines up with the small one.
TLinearBitmap Crop(const TLinearBitmap& source, int x, int y, int width, int height) {
  TLinearBitmap part(width, height, source.PixelFormat);
  if (source.Palette) *part.Palette = *source.Palette;
  for (int row = 0; row < height; ++row)
    std::copy_n(source.ScanLine(y + row) + static_cast<std::ptrdiff_t>(x) * source.PixelBytes,
                static_cast<std::size_t>(width) * source.PixelBytes, part.ScanLine(row));
  return part;
}

// The box starts inverted, so the first changed pixel sets all four sides through min and max; if
// no pixel differs, Right stays -1 and Empty reports it.
struct TBox {
  int Left = INT_MAX, Top = INT_MAX, Right = -1, Bottom = -1;  // inclusive
  bool Empty() const { return Right < 0; }
};

// The pixels that differ between two bitmaps of the same size and format.
TBox ChangedBox(const TLinearBitmap& a, const TLinearBitmap& b) {
  // Only a's width, height and pixel size are read, so b must be at least as large and have the
  // same format; pixels are compared whole, PixelBytes bytes at a time.
  TBox box;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x)
      if (!std::equal(a.ScanLine(y) + x * a.PixelBytes, a.ScanLine(y) + (x + 1) * a.PixelBytes,
                      b.ScanLine(y) + x * b.PixelBytes)) {
        box.Left = std::min(box.Left, x), box.Right = std::max(box.Right, x);
        box.Top = std::min(box.Top, y), box.Bottom = std::max(box.Bottom, y);
      }
  return box;
}

// Text through the canvas at any position (negative ones included).
void TextAt(TLinearBitmap& image, std::int64_t x, std::int64_t y, const std::string& text, int size,
            std::uint32_t color = 0) {
  // Unlike DrawTextOnImage, -1 here is a plain position with no centring, and the 64-bit
  // coordinates go to TextOut unchanged; the font name stays the canvas default.
  DrawOnImage(image, [&](TPlatformCanvas& canvas) {
    canvas.Font.Size = size;
    canvas.Font.Color = color;
    canvas.TextOut(x, y, text);
  });
}

struct TMeasure {
  std::int64_t Width, Height;
};
TMeasure Measure(const std::string& text, int size, const std::string& font = DefaultFontName) {
  // The measurement does not depend on the image, so a 1x1 scratch bitmap is enough and nothing is
  // drawn on it.
  TLinearBitmap scratch = Filled(1, 1, TPixelFormat::BGR24, 0);
  TMeasure m{};
  DrawOnImage(scratch, [&](TPlatformCanvas& canvas) {
    canvas.Font.Name = font;
    canvas.Font.Size = size;
    // The values are read inside the callback because the canvas exists only while DrawOnImage
    // runs.
    m = {canvas.TextWidth(text), canvas.TextHeight(text)};
  });
  return m;
}

// White 90x30 image, text at (2, 2) and no colour given; an empty optional font means the default
// face, so two calls differ only through the font and the text.
TLinearBitmap Text(const std::string& text, std::optional<std::string> font = {}, std::optional<int> size = 12,
                   int width = 90, int height = 30) {
  TLinearBitmap image = Filled(width, height, TPixelFormat::BGR24, 255);
  DrawTextOnImage(image, 2, 2, text, font, size, std::nullopt);
  return image;
}

}  // namespace

// Empty text with every option unset still makes the full round trip: the three direct formats
// must come back byte for byte, and Gray16 must come back as Palette8.
TEST(TextDrawingTest, RoundTripKeepsFormatsAndTurnsGray16IntoGrayPalette8) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::BGR24, TPixelFormat::BGR32}) {
    SCOPED_TRACE(static_cast<int>(format));
    TLinearBitmap image = Filled(7, 5, format, 0x5A);
    *image.Pixels.get() = 3;
    const TLinearBitmap before(image);
    DrawTextOnImage(image, 0, 0, "", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(SamePixels(image, before, true));
  }
  TLinearBitmap gray(5, 3, TPixelFormat::Gray16);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) reinterpret_cast<std::uint16_t*>(gray.ScanLine(y))[x] = static_cast<std::uint16_t>(0x1011 * (x + 5 * y));
  DrawTextOnImage(gray, 0, 0, "", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(gray.PixelFormat, TPixelFormat::Palette8);
  EXPECT_EQ(*gray.Palette, GrayPalette);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(gray.ScanLine(y)[x], (0x1011 * (x + 5 * y)) >> 8);

  // A Gray16 image with text is the Palette8 image with the same text.
  TLinearBitmap words(40, 20, TPixelFormat::Gray16);
  words.FillBytes(0xC8);
  TLinearBitmap bytes = Filled(40, 20, TPixelFormat::Palette8, 0xC8);
  // (-1, -1) centres the text on both axes; the Gray16 image is expected to draw exactly like the
  // Palette8 image of the same high bytes.
  DrawTextOnImage(words, -1, -1, "Ag", std::nullopt, 12, std::nullopt);
  DrawTextOnImage(bytes, -1, -1, "Ag", std::nullopt, 12, std::nullopt);
  EXPECT_TRUE(SamePixels(words, bytes, true));
  // Guards against an empty match: the text did change some pixels.
  EXPECT_FALSE(ChangedBox(bytes, Filled(40, 20, TPixelFormat::Palette8, 0xC8)).Empty());

  TLinearBitmap empty;
  // A default-constructed bitmap has no data; drawing on it must neither throw nor allocate.
  DrawTextOnImage(empty, -1, -1, "x", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(empty.HasData);
}

// Drawing on the image's own rows gives what the full round trip through a
// platform bitmap gives, for every pixel format.
TEST(TextDrawingTest, DrawingInPlaceEqualsThePlatformBitmapRoundTrip) {
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::Gray16, TPixelFormat::BGR24, TPixelFormat::BGR32}) {
    SCOPED_TRACE(static_cast<int>(format));
    TLinearBitmap image(50, 30, format);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < image.Width * image.PixelBytes; ++x) image.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 5 + y * 3);
    // A non-gray palette, so a Palette8 path that assumed gray levels would give other pixels than
    // the platform bitmap.
    if (image.Palette)
      for (int i = 0; i < 256; ++i)
        (*image.Palette)[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                                         static_cast<std::uint8_t>(i * 7)};
    TLinearBitmap expected(image);
    TPlatformBitmap bitmap;
    bitmap.Assign(expected);
    {
      // The block ends the canvas before AssignTo reads the bitmap back into expected.
      TPlatformCanvas canvas(TCanvasSurface::Of(bitmap));
      canvas.Font.Size = 15;
      canvas.Font.Color = MakeColor(250, 240, 10);
      // x = -3 cuts into the first glyph, so clipping at the left edge is part of the comparison.
      canvas.TextOut(-3, 4, "Round \xC2\xB0 trip");
    }
    bitmap.AssignTo(expected);
    TextAt(image, -3, 4, "Round \xC2\xB0 trip", 15, MakeColor(250, 240, 10));
    EXPECT_TRUE(SamePixels(image, expected, true));
  }
}

TEST(TextDrawingTest, CentringUsesTheMeasuredCell) {
  const std::string text = "Hi 20\xC2\xB0";
  const TMeasure m = Measure(text, 14);
  // Makes sure the text has real width, so the centring checks below test something.
  ASSERT_GT(m.Width, 20);
  const TLinearBitmap blank = Filled(121, 51, TPixelFormat::BGR24, 255);
  TLinearBitmap centred(blank), placed(blank);
  DrawTextOnImage(centred, -1, -1, text, std::nullopt, 14, std::nullopt);
  // The division truncates toward zero, e.g. a width of 70 gives (121 - 70) / 2 = 25; centring
  // must give exactly this offset.
  DrawTextOnImage(placed, static_cast<int>((121 - m.Width) / 2), static_cast<int>((51 - m.Height) / 2), text,
                  std::nullopt, 14, std::nullopt);
  EXPECT_TRUE(SamePixels(centred, placed));
  // The ink lies in the cell, about as far from its left as from its right.
  const TBox ink = ChangedBox(centred, blank);
  const int left = static_cast<int>((121 - m.Width) / 2), top = static_cast<int>((51 - m.Height) / 2);
  EXPECT_GE(ink.Left, left);
  EXPECT_LT(ink.Right, left + m.Width);
  EXPECT_GE(ink.Top, top);
  EXPECT_LT(ink.Bottom, top + m.Height);
  // The left margin of the ink and the right margin, 120 - Right, may differ by at most 4 pixels
  // of side bearing.
  EXPECT_NEAR(ink.Left, 120 - ink.Right, 4);
  // Only one axis centred.
  TLinearBitmap row(blank), fixed(blank);
  // An x of 3 is kept as given, while y = -1 alone is centred, giving the same top as the centred
  // cell.
  DrawTextOnImage(row, 3, -1, text, std::nullopt, 14, std::nullopt);
  DrawTextOnImage(fixed, 3, top, text, std::nullopt, 14, std::nullopt);
  EXPECT_TRUE(SamePixels(row, fixed));
}

TEST(TextDrawingTest, CellHeightFollowsPointsAt96Dpi) {
  // A negative size sets the cell height: 30 points are 40 pixels.
  EXPECT_NEAR(Measure("x", -30).Height, 40, 1);
  // A positive size sets the em, so the cell (ascent + descent) is taller.
  EXPECT_GT(Measure("x", 30).Height, 41);
  // Size 0 is the default size.
  EXPECT_EQ(Measure("Wx", 0).Width, Measure("Wx", DefaultFontSize).Width);
  // Empty text measures zero width.
  EXPECT_EQ(Measure("", 12).Width, 0);
  // The widths add up, so no kerning or spacing is applied between these two letters.
  EXPECT_EQ(Measure("ab", 12).Width, Measure("a", 12).Width + Measure("b", 12).Width);
}

TEST(TextDrawingTest, ClippingAtEveryEdgeMatchesTheCropOfALargerImage) {
  // A margin of 80 keeps every shifted position of the text inside the large image, so only the
  // small image clips.
  constexpr int W = 40, H = 24, M = 80;
  const std::string text = "Wg\xC2\xB0\xC2\xB7j";
  struct {
    int x, y;
  } positions[] = {{5, 5}, {-7, 4}, {30, 3}, {4, -9}, {6, 15}, {-8, -8}, {33, 17}, {-70, -40}, {41, 0}, {0, 25}};
  for (TPixelFormat format : {TPixelFormat::BGR24, TPixelFormat::Palette8, TPixelFormat::BGR32}) {
    for (const auto& p : positions) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(format) << " at " << p.x << "," << p.y);
      TLinearBitmap small = Filled(W, H, format, 230), large = Filled(W + 2 * M, H + 2 * M, format, 230);
      TextAt(small, p.x, p.y, text, 16, 0x3060A0);
      TextAt(large, p.x + M, p.y + M, text, 16, 0x3060A0);
      EXPECT_TRUE(SamePixels(small, Crop(large, M, M, W, H), true));
    }
  }
}

TEST(TextDrawingTest, TextWiderThanTheImageIsCentredAndCutOnBothSides) {
  constexpr int W = 30, H = 20, M = 200;
  const std::string text = "A much wider text";
  const TMeasure m = Measure(text, 12);
  ASSERT_GT(m.Width, W);
  TLinearBitmap small = Filled(W, H, TPixelFormat::BGR24, 255), large = Filled(W + 2 * M, H + 2 * M, TPixelFormat::BGR24, 255);
  DrawTextOnImage(small, -1, -1, text, std::nullopt, 12, std::nullopt);
  // The centring uses the same truncating division: with W = 30 and a width of, say, 100, x = (30
  // - 100) / 2 = -35, so equal parts are cut on the left and on the right.
  const std::int64_t x = (W - m.Width) / 2, y = (H - m.Height) / 2;  // toward zero
  EXPECT_LT(x, 0);
  TextAt(large, x + M, y + M, text, 12);
  EXPECT_TRUE(SamePixels(small, Crop(large, M, M, W, H)));
  const TBox ink = ChangedBox(small, Filled(W, H, TPixelFormat::BGR24, 255));
  // Ink reaching column 0 and column W - 1 shows that both sides were cut.
  EXPECT_EQ(ink.Left, 0);
  EXPECT_EQ(ink.Right, W - 1);
}

TEST(TextDrawingTest, ColoursBlendOnDirectImagesAndAreSolidOnPaletteImages) {
  // In the image the bytes read 10, 40, 200, the order the loop below checks.
  const std::uint32_t color = MakeColor(200, 40, 10);
  for (TPixelFormat format : {TPixelFormat::BGR24, TPixelFormat::BGR32}) {
    SCOPED_TRACE(static_cast<int>(format));
    const TLinearBitmap blank = Filled(80, 60, format, 240);
    TLinearBitmap image(blank);
    DrawTextOnImage(image, -1, -1, "H\xC2\xB7O", std::nullopt, 30, color);
    int full = 0, partial = 0;
    for (int y = 0; y < image.Height; ++y) {
      for (int x = 0; x < image.Width; ++x) {
        const std::uint8_t* p = image.ScanLine(y) + x * image.PixelBytes;
        if (image.PixelBytes == 4) {
          // The fourth byte keeps the 240 of the fill even where text is drawn.
          ASSERT_EQ(p[3], 240) << "the fourth byte is left alone";
        }
        if (p[0] == 240 && p[1] == 240 && p[2] == 240) continue;
        if (p[0] == 10 && p[1] == 40 && p[2] == 200) {
          ++full;
          continue;
        }
        ++partial;
        // A blend lies between the background and the text colour.
        EXPECT_TRUE(p[0] >= 10 && p[0] <= 240 && p[1] >= 40 && p[1] <= 240 && p[2] >= 200 && p[2] <= 240);
      }
    }
    // Both counts must be well above zero, so the text has solid cores and antialiased edges.
    EXPECT_GT(full, 50);
    EXPECT_GT(partial, 20);
  }
  // On a palette image every changed pixel takes the entry nearest to the
  // colour: entry 7 is pure red here.
  TLinearBitmap indexed = Filled(80, 60, TPixelFormat::Palette8, 240);
  (*indexed.Palette)[7] = TPaletteEntry{0, 0, 255};
  DrawTextOnImage(indexed, -1, -1, "H\xC2\xB7O", std::nullopt, 30, color);
  int changed = 0;
  for (int y = 0; y < indexed.Height; ++y)
    for (int x = 0; x < indexed.Width; ++x) {
      const std::uint8_t v = indexed.ScanLine(y)[x];
      if (v == 240) continue;
      // No blending on a palette image: every changed pixel is exactly index 7.
      EXPECT_EQ(v, 7);
      ++changed;
    }
  EXPECT_GT(changed, 50);
}

TEST(TextDrawingTest, FontNamesResolveOrFallBackToTheDefaultFace) {
  const TLinearBitmap standard = Text("Font test");
  EXPECT_TRUE(SamePixels(Text("Font test", DefaultFontName), standard));
  // A name that differs only in case is expected to render like the default.
  EXPECT_TRUE(SamePixels(Text("Font test", "dejavu sans"), standard));
  // Unknown names, an empty name, invalid bytes, a style suffix and a generic family name all fall
  // back to the default face.
  for (const char* unknown : {"No Such Font Anywhere", "", "\xFF\xFE", "Arial:bold", "sans-serif"}) {
    SCOPED_TRACE(unknown);
    EXPECT_TRUE(SamePixels(Text("Font test", std::string(unknown)), standard));
  }
  // Other faces do render differently, so the fallback is not merely the only face available.
  EXPECT_FALSE(SamePixels(Text("Font test", "DejaVu Serif"), standard));
  EXPECT_FALSE(SamePixels(Text("Font test", "DejaVu Sans Mono"), standard));
}

TEST(TextDrawingTest, ExtremeSizesPositionsAndTextsDrawWhatShows) {
  const TLinearBitmap blank = Filled(64, 48, TPixelFormat::BGR24, 255);
  // Huge, zero and tiny sizes, positive and negative, must draw without changing the image's size.
  for (int size : {10000, -10000, 0, 1, -1}) {
    SCOPED_TRACE(size);
    TLinearBitmap image(blank);
    DrawTextOnImage(image, -1, -1, "W\xC2\xB7\xC2\xB0", std::nullopt, size, 0);
    EXPECT_EQ(image.Width, 64);
  }
  // The middle of a huge full block covers the whole image.
  TLinearBitmap block(blank);
  // At size 10000 the middle of the glyph covers every pixel. MakeColor(1, 2, 3) puts 3 in byte 0
  // and 1 in byte 2, which the two corner checks read.
  DrawTextOnImage(block, -1, -1, "\xE2\x96\x88", std::nullopt, 10000, MakeColor(1, 2, 3));
  EXPECT_EQ(block.ScanLine(0)[0], 3);
  EXPECT_EQ(block.ScanLine(47)[63 * 3 + 2], 1);

  // Positions at or past the right edge, and y = INT_MAX, must not overflow into visible pixels.
  for (int x : {INT_MAX, 64, 100000}) {
    TLinearBitmap image(blank);
    DrawTextOnImage(image, x, INT_MAX, "far away", std::nullopt, 10000, 0);
    DrawTextOnImage(image, x, 0, "far away", std::nullopt, 12, 0);
    EXPECT_TRUE(SamePixels(image, blank));
  }
  TLinearBitmap far(blank);
  // 2^40 to the left or above needs 64-bit positions; the text must land wholly outside the image.
  TextAt(far, -(std::int64_t{1} << 40), 10, "left", 12);
  TextAt(far, 10, -(std::int64_t{1} << 40), "up", 12);
  EXPECT_TRUE(SamePixels(far, blank));

  // A long line centred: the measure counts every character.
  TLinearBitmap longLine(blank);
  // The centre offset, (64 - width) / 2, is hugely negative here, yet the middle of the line must
  // still reach the image.
  DrawTextOnImage(longLine, -1, -1, std::string(200000, 'm'), std::nullopt, 12, 0);
  EXPECT_FALSE(ChangedBox(longLine, blank).Empty());

  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  TLinearBitmap bytes(blank);
  // A std::string carries the embedded NUL, so the text goes on past it to "tail"; the test only
  // asks that something is drawn.
  DrawTextOnImage(bytes, 0, 0, everyByte + '\0' + "tail", std::nullopt, 9, 0);
  EXPECT_FALSE(ChangedBox(bytes, blank).Empty());
}

TEST(TextDrawingTest, InvalidUtf8DrawsTheReplacementGlyph) {
  // Each case gives the replacement characters its bytes must draw as. A lead byte cut short gives
  // one; an overlong form, a surrogate or a value past the largest code point gives one per byte;
  // a stray continuation byte gives one and leaves its neighbours.
  const std::string fffd = "\xEF\xBF\xBD";
  struct {
    std::string text, same;
  } cases[] = {
      {"\xFF", fffd},
      {"a\xC3(", "a" + fffd + "("},
      {"\xE2\x82", fffd},
      {"\xC0\xAF", fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"x\x80y", "x" + fffd + "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(SamePixels(Text(c.text), Text(c.same)));
  }
  // The degree sign and the middle dot have glyphs of their own.
  const TLinearBitmap degree = Text("\xC2\xB0"), dot = Text("\xC2\xB7"), replacement = Text(fffd);
  const TLinearBitmap blank = Text("");
  EXPECT_FALSE(ChangedBox(degree, blank).Empty());
  EXPECT_FALSE(ChangedBox(dot, blank).Empty());
  // The degree sign and the middle dot must each differ from the replacement glyph and from each
  // other, so neither is drawn as a fallback.
  EXPECT_FALSE(SamePixels(degree, replacement));
  EXPECT_FALSE(SamePixels(dot, replacement));
  EXPECT_FALSE(SamePixels(dot, degree));
}

// ---- Stamps ---------------------------------------------------------------

namespace {

struct TStampFile {
  TLinearBitmap Picture;
  // -1 means the picture has no transparent colour.
  std::int32_t TransparentColor = -1;
};

// A loader over pictures held in memory, counting the reads.
struct TFakeFiles {
  std::map<std::string, TStampFile> Files;
  std::vector<std::string> Reads;
  void Add(const std::string& name, TLinearBitmap picture, std::int32_t transparent = -1) {
    // The old entry is erased first because emplace does not overwrite an existing key.
    Files.erase(name);
    Files.emplace(name, TStampFile{std::move(picture), transparent});
  }
  TStampLoader Loader() {
    // The loader captures this, so the TFakeFiles must outlive it. Each call is recorded before
    // the lookup, so failed reads count too; a missing name throws, and a found one copies the
    // picture and returns its transparent colour.
    return [this](const std::string& name, TLinearBitmap& bitmap) {
      Reads.push_back(name);
      auto found = Files.find(name);
      if (found == Files.end()) throw EUnsupportedFileFormat("Unsupported file format: " + name);
      bitmap.Assign(found->second.Picture);
      return found->second.TransparentColor;
    };
  }
};

// A width x height picture whose pixel (x, y) has colour or index 16 y + x.
TLinearBitmap Pattern(int width, int height, TPixelFormat format) {
  TLinearBitmap b(width, height, format);
  if (format == TPixelFormat::Palette8) *b.Palette = GrayPalette;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + x * b.PixelBytes;
      // 16y + x is unique only for x and y below 16; the 512x512 picture wraps through the byte
      // cast.
      const auto v = static_cast<std::uint8_t>(16 * y + x);
      // For Gray16 the low byte is a fixed 0x34 and the high byte carries the pattern, so a
      // conversion keeping the high byte yields 16y + x.
      if (format == TPixelFormat::Gray16) p[0] = 0x34, p[1] = v;
      else std::fill_n(p, b.PixelBytes, v);
    }
  return b;
}

}  // namespace

TEST(TextDrawingTest, StampCacheReadsAFileOncePerNameAndReloadsOnANewOne) {
  TFakeFiles files;
  files.Add("a.png", Pattern(3, 2, TPixelFormat::BGR24));
  files.Add("b.png", Pattern(2, 2, TPixelFormat::Palette8));
  TStampCache cache;
  const TStampLoader load = files.Loader();
  TLinearBitmap image = Filled(8, 8, TPixelFormat::BGR24, 255);
  // A file is read only when the name differs from the cached one; "A.png" differs in case, so it
  // is read, and its failure is swallowed here.
  for (const char* name : {"a.png", "a.png", "a.png", "b.png", "b.png", "a.png", "A.png"}) {
    try {
      DrawStamp(image, 1, 1, name, cache, load);
    } catch (const EUnsupportedFileFormat&) {
    }
  }
  EXPECT_EQ(files.Reads, (std::vector<std::string>{"a.png", "b.png", "a.png", "A.png"}));
  // A failed read leaves the cached picture and its name in place.
  EXPECT_EQ(cache.FileName, "a.png");  // the failed read of A.png kept the cache

  // Twenty images with one stamp read the file once.
  files.Reads.clear();
  files.Add("big.png", Pattern(512, 512, TPixelFormat::BGR24), 0x000000);
  for (int i = 0; i < 20; ++i) {
    TLinearBitmap photo = Filled(600, 600, TPixelFormat::BGR24, 9);
    // Each 600x600 photo takes the centred 512x512 stamp from the cache, so only the first pass
    // reads the file.
    DrawStamp(photo, -1, -1, "big.png", cache, load);
  }
  EXPECT_EQ(files.Reads, std::vector<std::string>{"big.png"});

  // The empty name before any picture is a read like any other.
  TStampCache fresh;
  // With a fresh cache an empty name is not taken as already cached: the loader is called, throws,
  // and no bitmap is kept.
  EXPECT_THROW(DrawStamp(image, 0, 0, "", fresh, load), EUnsupportedFileFormat);
  EXPECT_FALSE(fresh.Bitmap);
}

TEST(TextDrawingTest, FailingStampLeavesCacheAndImageUnchanged) {
  TFakeFiles files;
  files.Add("a.png", Pattern(3, 2, TPixelFormat::Palette8), 5);
  const TStampLoader load = files.Loader();
  TStampCache cache;
  TLinearBitmap image = Filled(8, 8, TPixelFormat::BGR24, 255);
  DrawStamp(image, 0, 0, "a.png", cache, load);
  // The pointer is kept to show later that the cached bitmap was not replaced.
  const TPlatformBitmap* picture = cache.Bitmap.get();
  // For Gray16 the check also shows that a failed stamp leaves the target in its own format.
  for (TPixelFormat format : {TPixelFormat::Gray16, TPixelFormat::BGR24}) {
    TLinearBitmap target = Filled(8, 8, format, 77);
    const TLinearBitmap before(target);
    EXPECT_THROW(DrawStamp(target, 0, 0, "missing.png", cache, load), EUnsupportedFileFormat);
    EXPECT_TRUE(SamePixels(target, before));  // still Gray16 as well
  }
  EXPECT_EQ(cache.Bitmap.get(), picture);
  EXPECT_EQ(cache.FileName, "a.png");
  // The transparency of a.png, colour 5, survives the failed read.
  EXPECT_TRUE(cache.Bitmap->Transparent);
}

TEST(TextDrawingTest, StampTransparencyFollowsTheFilesTransparentColour) {
  struct {
    const char* name;
    TPixelFormat format;
    std::int32_t transparent;
    int clearPixel;  // 16 y + x of the pixel left as it was, or -1 for opaque
  } cases[] = {
      {"gray level", TPixelFormat::Palette8, 0x12, 0x12},
      {"rgb colour", TPixelFormat::BGR24, static_cast<std::int32_t>(MakeColor(0x11, 0x11, 0x11)), 0x11},
      {"16-bit gray high byte", TPixelFormat::Gray16, 0x0215, -2},
      {"index past the palette", TPixelFormat::Palette8, 300, -1},
      {"none", TPixelFormat::BGR24, -1, -1},
      {"none on 8 bits", TPixelFormat::Palette8, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeFiles files;
    // A 4x3 stamp goes at (1, 1) on a 6x5 image of 200. For gray level 0x12 only pixel (2, 1)
    // stays 200; for 0x111111 only (1, 1); an index of 300 lies past the palette, so nothing is
    // clear.
    files.Add("s", Pattern(4, 3, c.format), c.transparent);
    TStampCache cache;
    TLinearBitmap image = Filled(6, 5, TPixelFormat::BGR24, 200);
    DrawStamp(image, 1, 1, "s", cache, files.Loader());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const std::uint8_t* p = image.ScanLine(y + 1) + (x + 1) * 3;
        // Gray16 pictures are 8-bit with the high bytes (all 16 y + x).
        const int v = 16 * y + x;
        // -2 marks the Gray16 case, where 0x0215 is compared by its high byte 0x02, so pixel (2,
        // 0) stays as it was.
        const bool clear = c.clearPixel == -2 ? v == 0x02 : v == c.clearPixel;
        // The pattern is gray, so bytes 0 and 2 both carry v where the stamp is opaque.
        EXPECT_EQ(p[0], clear ? 200 : v) << x << "," << y;
        EXPECT_EQ(p[2], clear ? 200 : v) << x << "," << y;
      }
    // Pixel (0, 0) lies outside the stamp and keeps the fill.
    EXPECT_EQ(image.ScanLine(0)[0], 200);
  }

  // A picture without transparent colour read after one with is opaque.
  TFakeFiles files;
  files.Add("t", Pattern(2, 2, TPixelFormat::Palette8), 0);
  files.Add("o", Pattern(2, 2, TPixelFormat::Palette8), -1);
  TStampCache cache;
  TLinearBitmap image = Filled(2, 2, TPixelFormat::BGR24, 200);
  DrawStamp(image, 0, 0, "t", cache, files.Loader());
  EXPECT_EQ(image.ScanLine(0)[0], 200);
  // "o" replaces "t" in the cache, and its -1 must clear the transparency, so index 0 now paints
  // pixel (0, 0) black.
  DrawStamp(image, 0, 0, "o", cache, files.Loader());
  EXPECT_EQ(image.ScanLine(0)[0], 0);
}

TEST(TextDrawingTest, StampsAreClippedCentredAndMappedToThePalette) {
  TFakeFiles files;
  files.Add("s", Pattern(9, 7, TPixelFormat::BGR24));
  const TStampLoader load = files.Loader();
  TStampCache cache;
  // Larger than the image and centred: offsets (4 − 9) div 2 = −2, (3 − 7) div 2 = −2.
  TLinearBitmap image = Filled(4, 3, TPixelFormat::BGR24, 255);
  // Offsets of -2 on both axes mean image pixel (x, y) shows stamp pixel (x + 2, y + 2); for (0,
  // 0) that is 16 · 2 + 2 = 34.
  DrawStamp(image, -1, -1, "s", cache, load);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.ScanLine(y)[3 * x], 16 * (y + 2) + x + 2);

  // Every edge: the small image is the crop of the same stamp on a larger one.
  constexpr int W = 5, H = 4, M = 12;
  for (TPixelFormat format : {TPixelFormat::BGR24, TPixelFormat::BGR32, TPixelFormat::Palette8}) {
    // (5, 4) and (100, 0) place the stamp wholly outside the small image, which must then stay
    // unchanged.
    for (auto [x, y] : {std::pair{0, 0}, {3, 2}, {4, 0}, {0, 3}, {5, 4}, {100, 0}}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(format) << " at " << x << "," << y);
      TLinearBitmap small = Filled(W, H, format, 250), large = Filled(W + 2 * M, H + 2 * M, format, 250);
      DrawStamp(small, x, y, "s", cache, load);
      // Both draws use the same name, so the cache serves them without another read.
      DrawStamp(large, x + M, y + M, "s", cache, load);
      EXPECT_TRUE(SamePixels(small, Crop(large, M, M, W, H), true));
    }
  }

  // On a palette image colours take the nearest entry (a slow search here).
  TLinearBitmap indexed = Filled(9, 7, TPixelFormat::Palette8, 0);
  // Entry i holds i / 2 in one channel and 0 in the other two, so pairs of entries are equal.
  for (int i = 0; i < 256; ++i) (*indexed.Palette)[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i / 2), 0, 0};
  files.Add("c", Pattern(9, 7, TPixelFormat::BGR24));
  DrawStamp(indexed, 0, 0, "c", cache, load);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const int v = 16 * y + x;
      int best = 0, bestDistance = INT_MAX;
      for (int i = 0; i < 256; ++i) {
        // The gray pattern has v in all three channels, so the distance is (i / 2 - v)² plus v²
        // twice. With a strict less-than the lower of two equal entries wins: v = 3 gives 6, not
        // 7.
        const int d = (i / 2 - v) * (i / 2 - v) + 2 * v * v;
        if (d < bestDistance) best = i, bestDistance = d;
      }
      EXPECT_EQ(indexed.ScanLine(y)[x], best);
    }
}
