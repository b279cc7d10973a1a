// Registration with the previous image (shift and scale) and the per-byte
// combination of two images through a formula.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "BitmapTestKit.h"
#include "ExpressionEval.h"
#include "LinarBitmap.h"
#include "Registration.h"
#include "ResizeFixtures.h"
#include "TestKit.h"

namespace {

using resize_test::ExpectThreadCountIndependent;
using resize_test::RandomImage;

// A field of blurred noise, the same on every call: correlation has one
// clear peak, and every pyramid level keeps some of it.
constexpr int FieldSize = 480, Margin = 40;
// Field() builds the 480 × 480 field once; the static local below is set by the lambda on the
// first call, and later calls return the same reference without rebuilding it.
const std::vector<std::uint8_t>& Field() {
  static const std::vector<std::uint8_t> field = [] {
    std::mt19937 random(77);
    std::vector<int> noise(FieldSize * FieldSize);
    // The fixed seed 77 makes the noise the same on every run; % 256 keeps each value in 0..255.
    for (int& v : noise) v = static_cast<int>(random() % 256);
    std::vector<std::uint8_t> blurred(noise.size());
    for (int y = 0; y < FieldSize; ++y)
      for (int x = 0; x < FieldSize; ++x) {
        int sum = 0;
        // A 3 × 3 box blur with clamped coordinates: border pixels repeat their edge neighbours.
        // The sum of nine values is at most 2295, so sum / 9 stays in 0..255 and the cast never
        // wraps.
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            sum += noise[static_cast<std::size_t>(std::clamp(y + j, 0, FieldSize - 1) * FieldSize +
                                                  std::clamp(x + i, 0, FieldSize - 1))];
        blurred[static_cast<std::size_t>(y * FieldSize + x)] = static_cast<std::uint8_t>(sum / 9);
      }
    return blurred;
  }();
  return field;
}

// Margin shifts the read 40 pixels in, so origins moved by up to 40 still read real field, not
// clamped edges. Each channel reads 7 pixels further right, so channels differ: (0, 0, channel 2)
// reads field (54, 40).
std::uint8_t Texture(int x, int y, int channel) {
  const int fx = std::clamp(x + Margin + 7 * channel, 0, FieldSize - 1), fy = std::clamp(y + Margin, 0, FieldSize - 1);
  return Field()[static_cast<std::size_t>(fy * FieldSize + fx)];
}

// The field seen with its origin moved to (ox, oy).
TLinearBitmap Frame(int w, int h, TPixelFormat format, int ox = 0, int oy = 0) {
  TLinearBitmap b(w, h, format);
  if (format == TPixelFormat::Palette8) *b.Palette = GrayPalette;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < b.PixelBytes; ++c) b.ScanLine(y)[x * b.PixelBytes + c] = Texture(x - ox, y - oy, c);
  return b;
}

TEST(RegisterShift, FindsKnownShiftsAndFillsFromThePrevious) {
  // 4 levels need both sides ≥ 16 × 2⁴.
  const TLinearBitmap previous = Frame(360, 280, TPixelFormat::BGR24);
  struct {
    int dx, dy, levels;
  } cases[] = {{3, -2, 3}, {-5, 7, 3}, {15, -15, 4}, {-9, 0, 4}, {-21, 19, 4}, {0, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    // previous(x, y) = image(x + dx, y + dy)
    TLinearBitmap image = Frame(360, 280, TPixelFormat::BGR24, c.dx, c.dy);
    const TShift shift = RegisterShift(image, previous, c.levels, true, true);
    EXPECT_EQ(shift, (TShift{c.dx, c.dy}));
    // The pasted image lines up with the previous one, whose pixels fill
    // the uncovered border: the result is the previous image.
    EXPECT_TRUE(SamePixels(image, previous));
  }
}

TEST(RegisterShift, LevelsBoundTheShift) {
  const TLinearBitmap previous = Frame(160, 120, TPixelFormat::Palette8);
  // One level finds at most 3 pixels; 40 × 40 images with 5 levels use only
  // one halving (40 / 4 < 16), so again at most 3.
  TLinearBitmap far = Frame(160, 120, TPixelFormat::Palette8, 6, 0);
  // A shift of 6 with one level is beyond reach; only a bound of 3 is checked, not the value.
  const TShift one = RegisterShift(far, previous, 1, true, false);
  EXPECT_LE(std::abs(one.Dx), 3);
  EXPECT_LE(std::abs(one.Dy), 3);
  const TLinearBitmap small = Frame(40, 40, TPixelFormat::Palette8);
  TLinearBitmap moved = Frame(40, 40, TPixelFormat::Palette8, 3, -2);
  // Within the 3-pixel reach the exact shift is still found despite the 5 requested levels.
  EXPECT_EQ(RegisterShift(moved, small, 5, true, false), (TShift{3, -2}));
  TLinearBitmap tooFar = Frame(40, 40, TPixelFormat::Palette8, 6, 0);
  EXPECT_LE(std::abs(RegisterShift(tooFar, small, 5, true, false).Dx), 3);
  // Not applied: the image stays as it was.
  EXPECT_TRUE(SamePixels(moved, Frame(40, 40, TPixelFormat::Palette8, 3, -2)));
}

TEST(RegisterShift, IdenticalTinyColourAndUnsupportedImages) {
  const TLinearBitmap frame = Frame(64, 48, TPixelFormat::BGR24);
  TLinearBitmap same = frame;
  // Identical images give the zero shift and leave the image's pixels as they were.
  EXPECT_EQ(RegisterShift(same, frame, 3, true, true), TShift{});
  EXPECT_TRUE(SamePixels(same, frame));
  for (auto [w, h] : {std::pair{1, 1}, {3, 1}, {1, 5}, {3, 3}, {17, 2}}) {
    TLinearBitmap a = RandomImage(w, h, TPixelFormat::BGR24, 1), b = RandomImage(w, h, TPixelFormat::BGR24, 2);
    // Images from 1 × 1 to 17 × 2 with different random content: only a bound on the result is
    // checked, not a value.
    const TShift shift = RegisterShift(a, b, 20, true, true);  // any shift, read inside both
    EXPECT_LE(std::abs(shift.Dx) + std::abs(shift.Dy), 2) << w << "x" << h;
  }
  // A colour palette whose index order is not the brightness order: the
  // search reads the luminance of the entries.
  TLinearBitmap indexed = Frame(96, 80, TPixelFormat::Palette8), indexedMoved = Frame(96, 80, TPixelFormat::Palette8, -4, 3);
  TPalette scrambled{};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    // 97 is odd, so i·97 mod 256 visits each index once, and every entry is set. Entry (v·97) %
    // 256 holds the colour (v, v, v/2), whose brightness rises with v while the indices are
    // scrambled.
    scrambled[(i * 97) % 256] = TPaletteEntry{v, v, static_cast<std::uint8_t>(v / 2)};
  }
  for (TLinearBitmap* b : {&indexed, &indexedMoved}) {
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) b->ScanLine(y)[x] = static_cast<std::uint8_t>((b->ScanLine(y)[x] * 97) % 256);
    *b->Palette = scrambled;
  }
  EXPECT_EQ(RegisterShift(indexedMoved, indexed, 3, true, false), (TShift{-4, 3}));
  TLinearBitmap gray16(20, 20, TPixelFormat::Gray16);
  // A Gray16 image is refused with this message.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { RegisterShift(gray16, gray16, 1, true, true); },
                                         "Unsupported pixel format");
  // The result must be the same bytes with one thread and with the default thread count.
  ExpectThreadCountIndependent(Frame(200, 150, TPixelFormat::BGR24, 7, -5), [&](TLinearBitmap& b) {
    RegisterShift(b, Frame(200, 150, TPixelFormat::BGR24), 4, true, true);
  });
}

TEST(FindScale, FindsAKnownScaleAndKeepsFlatImages) {
  const TLinearBitmap previous = Frame(200, 160, TPixelFormat::BGR24);
  for (double shrink : {0.97, 1.0, 1.025}) {
    SCOPED_TRACE(shrink);
    TLinearBitmap image = previous;
    // Scaling the copy by shrink should make FindScale report the inverse. For example, shrink
    // 0.97 gives about 1.031, inside the 0.95..1.05 range passed.
    ApplyScale(image, shrink, 1.0f);
    const double found = FindScale(image, previous, 9, 0.95, 1.05);
    EXPECT_NEAR(found, 1 / shrink, 0.006);
  }
  const TLinearBitmap flat = resize_test::SolidImage(50, 40, TPixelFormat::Palette8, 90);
  // A flat image gives exactly 1.0.
  EXPECT_EQ(FindScale(flat, flat, 9, 0.95, 1.05), 1.0);
}

TEST(ApplyScale, ScalesAboutTheCentreOnTheSameCanvas) {
  TLinearBitmap image = RandomImage(8, 6, TPixelFormat::BGR24, 5);
  const TLinearBitmap original = image;
  // 8 × 1.04 = 8.32 and 6 × 1.04 = 6.24 round back to 8 × 6, so no pixel changes.
  ApplyScale(image, 1.04, 1.0f);  // rounds to the same size
  EXPECT_TRUE(SamePixels(image, original));
  ApplyScale(image, 0.5, 1.0f);   // 4 × 3 in the middle, the old pixels around
  EXPECT_EQ(image.Width, 8);
  EXPECT_EQ(image.Height, 6);
  // Row 0 is 24 bytes (8 BGR pixels) and stays old. The first two pixels of row 1 stay old. Pixels
  // 2..5 of row 2 lie in the 4 × 3 block and differ.
  EXPECT_EQ(std::memcmp(image.ScanLine(0), original.ScanLine(0), 24), 0);
  EXPECT_EQ(std::memcmp(image.ScanLine(1), original.ScanLine(1), 6), 0);
  EXPECT_NE(std::memcmp(image.ScanLine(2) + 6, original.ScanLine(2) + 6, 12), 0);
  TLinearBitmap solid = resize_test::SolidImage(10, 10, TPixelFormat::BGR24, 40);
  // Growing a solid image by 1.5 keeps the 10 × 10 canvas and the single colour.
  ApplyScale(solid, 1.5, 2.2f);  // growing cuts the borders off
  EXPECT_TRUE(SamePixels(solid, resize_test::SolidImage(10, 10, TPixelFormat::BGR24, 40)));
}

class CombineImagesTest : public ::testing::Test {
 protected:
  TSymbolTable symbols;
  // The two 7 × 5 BGR24 images use different seeds, so the byte pairs differ.
  TLinearBitmap previous = RandomImage(7, 5, TPixelFormat::BGR24, 11);
  TLinearBitmap current = RandomImage(7, 5, TPixelFormat::BGR24, 12);

  // Each result byte from the two input bytes at its place.
  void ExpectBytes(const TLinearBitmap& result, int (*f)(int, int)) {
    // ASSERT_EQ returns from this helper at the first mismatching byte; the rest are not checked.
    for (int y = 0; y < result.Height; ++y)
      for (int i = 0; i < result.Width * result.PixelBytes; ++i)
        ASSERT_EQ(result.ScanLine(y)[i], f(previous.ScanLine(y)[i], current.ScanLine(y)[i])) << y << "," << i;
  }
};

TEST_F(CombineImagesTest, FormulasOverEveryBytePair) {
  // Unknown names in a formula raise an error instead of being accepted.
  symbols.ErrorOnUndefined = true;
  struct {
    const char* formula;
    int (*expected)(int, int);
  } cases[] = {
      {"p1", [](int a, int) { return a; }},
      {"p2", [](int, int b) { return b; }},
      {"if(p1>p2,p1,p2)", [](int a, int b) { return std::max(a, b); }},
      {"(p1+p2)/2", [](int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); }},
      {"p1*2-p2", [](int a, int b) { return std::clamp(2 * a - b, 0, 255); }},
      {":k=3; p2-k*p1", [](int a, int b) { return std::clamp(b - 3 * a, 0, 255); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    TLinearBitmap result;
    // p1 reads the previous image's byte and p2 the current one's; results are rounded and clamped
    // to 0..255.
    CombineImages(previous, current, result, &symbols, c.formula);
    ExpectBytes(result, c.expected);
    // The p1 and p2 symbols are gone from the table after each call.
    EXPECT_EQ(symbols.FindSymbol("p1"), nullptr);
    EXPECT_EQ(symbols.FindSymbol("p2"), nullptr);
  }
  // Halves go to even: 0.5 → 0, 1.5 → 2, 2.5 → 2.
  TLinearBitmap a(3, 1, TPixelFormat::Palette8), b(3, 1, TPixelFormat::Palette8);
  *a.Palette = GrayPalette;
  const std::uint8_t pa[] = {0, 1, 2}, pb[] = {1, 2, 3};
  std::memcpy(a.ScanLine(0), pa, 3), std::memcpy(b.ScanLine(0), pb, 3);
  // The destination is the second input itself, so reading and writing share storage.
  CombineImages(a, b, b, &symbols, "(p1+p2)/2");
  EXPECT_EQ(b.ScanLine(0)[0], 0);
  EXPECT_EQ(b.ScanLine(0)[1], 2);
  EXPECT_EQ(b.ScanLine(0)[2], 2);
  EXPECT_EQ((*b.Palette)[200].Red, 200);  // the previous image's palette
  ExpectThreadCountIndependent(RandomImage(300, 200, TPixelFormat::BGR24, 3), [&](TLinearBitmap& image) {
    // The formula's result must be the same bytes with one thread and with several.
    CombineImages(RandomImage(300, 200, TPixelFormat::BGR24, 4), image, image, &symbols, "p1*p2/255");
  });
}

TEST_F(CombineImagesTest, FailingFormulasChangeNothingAndRemoveTheirSymbols) {
  symbols.ErrorOnUndefined = true;
  for (const char* formula : {"p1+", "p1+nothing", "p1/p2", "ln(p2-p1)"}) {
    SCOPED_TRACE(formula);
    TLinearBitmap destination = current;
    // Each formula throws EExpressionError; the destination keeps its bytes, and p1 and p2 are
    // removed.
    EXPECT_THROW(CombineImages(previous, current, destination, &symbols, formula), EExpressionError);
    EXPECT_TRUE(SamePixels(destination, current));
    EXPECT_EQ(symbols.FindSymbol("p1"), nullptr);
    EXPECT_EQ(symbols.FindSymbol("p2"), nullptr);
  }
  TLinearBitmap other = RandomImage(6, 5, TPixelFormat::BGR24, 1);
  // A 6 × 5 image against a 7 × 5 one is refused with ELinearBitmap.
  EXPECT_THROW(CombineImages(previous, other, other, &symbols, "p1"), ELinearBitmap);
}

}  // namespace
