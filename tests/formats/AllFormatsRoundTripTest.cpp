// Every registered format that can write: small images made here are saved
// and loaded again through the registry's format object and compared colour
// by colour, exactly for lossless formats and within a tolerance for lossy
// ones. A new writer is covered by being registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "AsciiCase.h"
#include "BitmapLoaders.h"
#include "Formats.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "RegistryTestKit.h"

namespace {

// Lossy formats and the largest mean difference per colour component they
// may leave on the test images.
struct TLossy {
  const char* Extension;
  double MeanDifference;
};
// Any extension not listed here is treated as lossless and must give back every pixel exactly.
constexpr TLossy LossyFormats[] = {{"JPG", 10.0}, {"JPEG", 10.0}};

// The field order matches the byte order of BGR pixels.
struct TColor {
  int Blue, Green, Red;
};

// Reduces a pixel of any format the tests meet to blue, green and red. Palette8 looks the index
// up, Gray16 uses the second byte of each two-byte sample for all three parts, BGR32 ignores its
// fourth byte, and any other format records a failure and returns zeros.
TColor ColorAt(const TLinearBitmap& bitmap, int x, int y) {
  const std::uint8_t* row = bitmap.ScanLine(y);
  switch (bitmap.PixelFormat) {
    case TPixelFormat::Palette8: {
      const TPaletteEntry& entry = (*bitmap.Palette)[row[x]];
      return {entry.Blue, entry.Green, entry.Red};
    }
    case TPixelFormat::Gray16: return {row[2 * x + 1], row[2 * x + 1], row[2 * x + 1]};
    case TPixelFormat::BGR24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case TPixelFormat::BGR32: return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    default: ADD_FAILURE() << "unexpected pixel format"; return {};
  }
}

TLinearBitmap Gradient24() {
  // Odd sizes of 19 x 13. Every channel stays within 0..255 (blue at most 8*18+4*12 = 192, red at
  // least 200-6*18 = 92), so the casts never wrap.
  TLinearBitmap bitmap(19, 13, TPixelFormat::BGR24);
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) {
      std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(8 * x + 4 * y), p[1] = static_cast<std::uint8_t>(12 * y + 40);
      p[2] = static_cast<std::uint8_t>(200 - 6 * x);
    }
  return bitmap;
}

TLinearBitmap Gray8() {
  // Indexes run from 20 up to 10*16+7*8+20 = 236 into the gray palette.
  TLinearBitmap bitmap(17, 9, TPixelFormat::Palette8);
  *bitmap.Palette = GrayPalette;
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(10 * x + 7 * y + 20);
  return bitmap;
}

// A 16 x 8 palette image of four soft colours in blocks of 4 x 4 pixels.
TLinearBitmap PaletteImage() {
  TLinearBitmap bitmap(16, 8, TPixelFormat::Palette8);
  TPalette& palette = *bitmap.Palette;
  // The unused entries are set to zero so that they are defined.
  palette.fill(TPaletteEntry{});
  palette[0] = {200, 160, 120};
  palette[1] = {120, 180, 90};
  palette[2] = {90, 110, 200};
  palette[3] = {160, 150, 140};
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>((x / 4 + y / 4) % 4);
  return bitmap;
}

struct TImageCase {
  const char* Name;
  TLinearBitmap (*Make)();
};
constexpr TImageCase Images[] = {
    {"24-bit gradient", Gradient24}, {"8-bit gray", Gray8}, {"palette image", PaletteImage}};

TEST(AllFormatsRoundTrip, EveryWritableFormatGivesBackItsImages) {
  ASSERT_NE(BitmapLoaders, nullptr);
  std::set<std::string> tested;
  // Each registered format is visited, and one with no save extensions adds nothing to the set.
  for (int i = 0; i < BitmapLoaders->Count(); ++i) {
    TBitmapLoader& format = *BitmapLoaders->Item(i);
    for (const std::string& ext : SaveExtensions(format)) {
      const TLossy* lossy = std::find_if(std::begin(LossyFormats), std::end(LossyFormats),
                                         [&](const TLossy& l) { return ext == l.Extension; });
      const bool lossless = lossy == std::end(LossyFormats);
      for (const TImageCase& image : Images) {
        SCOPED_TRACE(ext + ", " + image.Name);
        // Each case gets a freshly made image, so one writer cannot change the source of the next.
        const TLinearBitmap original = image.Make();
        TMemStream stream;
        format.SaveToStream(stream, ext, original);
        // The stream is rewound so that loading starts at the first byte written.
        stream.Seek(0);
        TLinearBitmap loaded;
        format.LoadFromStream(stream, ext, loaded);
        // These ASSERTs leave the whole test, not just this case, so a wrong size stops the run
        // before ColorAt could read outside the loaded rows.
        ASSERT_TRUE(loaded.HasData);
        ASSERT_EQ(loaded.Width, original.Width);
        ASSERT_EQ(loaded.Height, original.Height);
        long long difference = 0;
        int mismatches = 0;
        for (int y = 0; y < original.Height; ++y)
          for (int x = 0; x < original.Width; ++x) {
            const TColor a = ColorAt(original, x, y), b = ColorAt(loaded, x, y);
            // Sum of the absolute differences of the three parts; a pixel counts as a mismatch
            // when any part differs.
            const int d = std::abs(a.Blue - b.Blue) + std::abs(a.Green - b.Green) + std::abs(a.Red - b.Red);
            difference += d;
            mismatches += d != 0;
          }
        if (lossless) {
          EXPECT_EQ(mismatches, 0);
        } else {
          // The mean per colour part is the total divided by 3 * width * height; for the 19 x 13
          // gradient the divisor is 741.
          const double mean = static_cast<double>(difference) / (3.0 * original.Width * original.Height);
          EXPECT_LE(mean, lossy->MeanDifference);
        }
      }
      // An extension is recorded only after all three images have round-tripped through it.
      tested.insert(ext);
    }
  }
  // The built-in writers are all reached through the registry.
  for (const char* ext : {"BMP", "PNG", "MNG", "JPG", "ICO", "CUR"}) EXPECT_TRUE(tested.count(ext)) << ext;
}

}  // namespace
