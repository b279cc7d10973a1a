// ResizeFiltered against a slow reference that runs the line filter over
// every row and then every column, channel by channel.
#include <gtest/gtest.h>

#include <vector>

#include "GammaTables.h"
#include "Interpolation.h"
#include "ResizeFiltered.h"
#include "ResizeFixtures.h"

using namespace resize_test;

namespace {

// Builds the expected image one channel byte at a time. Each source row is decoded through the
// gamma table to floats and filtered to w2 values. Each of the w2 columns of those float rows is
// then filtered to h2 values and written back as a byte. For Palette8 the palette is copied and
// the indices are filtered as numbers, which is meaningful here because the test images use the
// gray ramp.
TLinearBitmap SlowFiltered(const TLinearBitmap& s, int w2, int h2, double gamma, const TLineFilter& filter) {
  TGammaDecodeTable decode;
  GammaDecodeTable(decode, gamma);
  auto encode = std::make_unique<TGammaEncodeTable>();
  GammaEncodeTable(*encode, gamma);
  TLinearBitmap d(w2, h2, s.PixelFormat);
  if (s.PixelFormat == TPixelFormat::Palette8) *d.Palette = *s.Palette;
  const int ch = s.PixelBytes;
  for (int c = 0; c < ch; ++c) {
    // One vector of w2 floats per source row holds the horizontal pass, so the vertical pass reads
    // unrounded values; the fast code must keep that precision between passes to match byte for
    // byte.
    std::vector<std::vector<float>> rows(s.Height, std::vector<float>(w2));
    for (int y = 0; y < s.Height; ++y) {
      std::vector<float> line(s.Width);
      for (int x = 0; x < s.Width; ++x) line[x] = decode[s.ScanLine(y)[x * ch + c]];
      // rows[y] already holds w2 entries, the width this horizontal pass produces.
      FilterLine(filter, line, rows[y]);
    }
    for (int x = 0; x < w2; ++x) {
      std::vector<float> column(s.Height), out(h2);
      // Collects column x of the intermediate rows, which is Height long, before it is stretched
      // or shrunk to h2.
      for (int y = 0; y < s.Height; ++y) column[y] = rows[y][x];
      FilterLine(filter, column, out);
      // At gamma 1.0 the encode table is bypassed and the float is rounded straight to a byte, so
      // the expected bytes follow two different rules depending on gamma.
      for (int y = 0; y < h2; ++y)
        d.ScanLine(y)[x * ch + c] = gamma == 1.0 ? RoundToByte(out[y]) : GammaEncode(*encode, out[y]);
    }
  }
  return d;
}

// Pairs a filter with the name that SCOPED_TRACE prints when a case fails.
struct NamedFilter {
  const char* Name;
  TLineFilter Filter;
};
const NamedFilter Filters[] = {{"cubic", CubicSplineFilter},   {"sinc", SincFilter},
                               {"blackman", BlackmanFilter},   {"lanczos2", Lanczos2Filter},
                               {"lanczos3", Lanczos3Filter}};

}  // namespace

// The cases mix shrinking and enlarging on each axis, three formats and both gammas, plus a 1×1
// source and a single-row output. Each case runs once with a separate destination and once in
// place.
TEST(ResizeFiltered, MatchesRowThenColumnLineFilters) {
  struct Case {
    TPixelFormat format;
    int w, h, w2, h2;
    double gamma;
  } cases[] = {{TPixelFormat::Palette8, 23, 17, 9, 31, 1.0}, {TPixelFormat::BGR24, 30, 21, 11, 8, 2.2},
               {TPixelFormat::BGR24, 5, 4, 13, 9, 1.0},      {TPixelFormat::BGR32, 12, 9, 7, 14, 1.0},
               {TPixelFormat::Palette8, 1, 1, 4, 3, 2.2},    {TPixelFormat::BGR24, 40, 3, 40, 7, 2.2},
               {TPixelFormat::Palette8, 9, 12, 2, 1, 1.0}};
  for (const NamedFilter& nf : Filters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nf.Name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + "->" +
                   std::to_string(c.w2) + "x" + std::to_string(c.h2) + " gamma " + std::to_string(c.gamma));
      // The seed differs per case, for example 3·23 + 31 = 100 for the first one.
      TLinearBitmap image = RandomImage(c.w, c.h, c.format, 3u * c.w + c.h2);
      const TLinearBitmap expected = SlowFiltered(image, c.w2, c.h2, c.gamma, nf.Filter);
      TLinearBitmap separate;
      ResizeFiltered(image, c.w2, c.h2, static_cast<float>(c.gamma), &separate, nf.Filter);
      EXPECT_TRUE(SamePixels(separate, expected, true));
      EXPECT_EQ(image.Width, c.w);  // the source stays
      // A null destination writes the result into image itself, which then takes the new size; the
      // next line checks it against the w2 × h2 reference.
      ResizeFiltered(image, c.w2, c.h2, static_cast<float>(c.gamma), nullptr, nf.Filter);
      EXPECT_TRUE(SamePixels(image, expected, true));
    }
  }
}

TEST(ResizeFiltered, ThreadCountDoesNotChangeTheResult) {
  const TLinearBitmap image = RandomImage(301, 203, TPixelFormat::BGR24, 77);
  for (const NamedFilter& nf : Filters) {
    SCOPED_TRACE(nf.Name);
    // A 301×203 BGR24 source is resized to 120×290 with every filter at gamma 2.2, shrinking one
    // axis and enlarging the other.
    ExpectThreadCountIndependent(image, [&](TLinearBitmap& b) { ResizeFiltered(b, 120, 290, 2.2f, nullptr, nf.Filter); });
  }
  // A Palette8 source at gamma 1.0 is checked as well, a different path from the gamma-decoded
  // BGR24 case above.
  ExpectThreadCountIndependent(RandomImage(150, 99, TPixelFormat::Palette8, 78),
                               [](TLinearBitmap& b) { ResizeFiltered(b, 61, 40, 1.0f, nullptr, Lanczos3Filter); });
}

TEST(ResizeFiltered, SingleColourAndNoOvershoot) {
  for (const NamedFilter& nf : Filters) {
    SCOPED_TRACE(nf.Name);
    TLinearBitmap flat = SolidImage(37, 29, TPixelFormat::BGR24, 201);
    // The width is enlarged and the height shrunk. The result is expected to stay exactly 201
    // everywhere, which requires each output value's weights to add up to one after rounding.
    ResizeFiltered(flat, 80, 11, 1.0f, nullptr, nf.Filter);
    EXPECT_TRUE(SamePixels(flat, SolidImage(80, 11, TPixelFormat::BGR24, 201), true));
  }
  // A step edge between 40 and 200: the clamped kernels never leave that range.
  TLinearBitmap edge(40, 10, TPixelFormat::Palette8);
  *edge.Palette = GrayPalette;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) edge.ScanLine(y)[x] = x < 20 ? 40 : 200;
  // These three kernels have negative lobes, so unclamped results would ring below 40 and above
  // 200 next to the step.
  for (const TLineFilter& f : {SincFilter, Lanczos3Filter, Lanczos2Filter}) {
    TLinearBitmap out;
    // A separate destination leaves edge unchanged, so each filter reads the same step image.
    ResizeFiltered(edge, 97, 23, 1.0f, &out, f);
    for (int y = 0; y < out.Height; ++y)
      for (int x = 0; x < out.Width; ++x) {
        EXPECT_GE(out.ScanLine(y)[x], 40);
        EXPECT_LE(out.ScanLine(y)[x], 200);
      }
  }
}

TEST(ResizeFiltered, SameSizeSizesAndErrors) {
  TLinearBitmap image = RandomImage(12, 8, TPixelFormat::BGR24, 5);
  const TLinearBitmap before(image);
  // Equal source and target size is expected to leave the bytes unchanged with Lanczos3 at gamma
  // 2.2, both in place and into a copy.
  ResizeFiltered(image, 12, 8, 2.2f, nullptr, Lanczos3Filter);
  EXPECT_TRUE(SamePixels(image, before, true));
  TLinearBitmap copy;
  ResizeFiltered(image, 12, 8, 2.2f, &copy, Lanczos3Filter);
  EXPECT_TRUE(SamePixels(copy, before, true));
  // 0 × 0 with a separate destination takes the destination's size.
  TLinearBitmap sized(5, 3, TPixelFormat::BGR24);
  ResizeFiltered(image, 0, 0, 1.0f, &sized, SincFilter);
  EXPECT_EQ(sized.Width, 5);
  EXPECT_EQ(sized.Height, 3);
  // A zero width with a nonzero height is refused when there is no destination size to fall back
  // on.
  EXPECT_THROW(ResizeFiltered(image, 0, 4, 1.0f, nullptr, SincFilter), ELinearBitmap);
  try {
    ResizeFiltered(image, 65536, 65536, 1.0f, nullptr, Lanczos2Filter);
    ADD_FAILURE() << "no error";
  } catch (const ELinearBitmap& e) {
    EXPECT_STREQ(e.what(), "Out of memory");
  }
  EXPECT_TRUE(SamePixels(image, before, true));
  // Gray16 on its 16-bit values.
  TLinearBitmap words(6, 6, TPixelFormat::Gray16);
  for (int i = 0; i < 36; ++i) reinterpret_cast<std::uint16_t*>(words.Pixels.get())[i] = 40000;
  // A flat 40000 must come back as 40000 at gamma 2.2, so Gray16 is filtered on its 16-bit values
  // rather than as separate bytes.
  ResizeFiltered(words, 9, 4, 2.2f, nullptr, Lanczos3Filter);
  EXPECT_EQ(words.PixelFormat, TPixelFormat::Gray16);
  EXPECT_EQ(reinterpret_cast<std::uint16_t*>(words.Pixels.get())[17], 40000);
}
