// The operation kit: row bands, the result target, the argument checks and
// gamma coding; and every resize entry giving the same bytes with one thread
// and with the default.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BitmapResize.h"
#include "FloatMapWienerInterpolation.h"
#include "FractalInterpolation.h"
#include "Interpolation.h"
#include "ResizeFiltered.h"
#include "OpKit.h"
#include "ResizeFixtures.h"

// The bitmap core is set up for the whole program (OpsEnvironment.cpp).
using namespace resize_test;

TEST(TResultTarget, ImageTakesTheResultOnlyAtTheEnd) {
  TLinearBitmap image = RandomImage(5, 4, TPixelFormat::Palette8, 1);
  (*image.Palette)[7] = {1, 2, 3};
  const TLinearBitmap before(image);
  {
    TResultTarget target(image, &image);  // the image itself: not separate
    EXPECT_FALSE(target.Separate());
    TLinearBitmap& result = target.Allocate(3, 2);
    EXPECT_EQ(result.PixelFormat, TPixelFormat::Palette8);
    EXPECT_EQ(*result.Palette, *image.Palette);
    result.FillBytes(9);
    EXPECT_TRUE(SamePixels(image, before, true));  // untouched until Finish
    target.Finish();
  }
  ASSERT_EQ(image.Width, 3);
  ASSERT_EQ(image.Height, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image.ScanLine(y)[x], 9);
  EXPECT_EQ((*image.Palette)[7], (*before.Palette)[7]);

  // A separate destination receives the result; the image never changes.
  TLinearBitmap destination;
  {
    TResultTarget target(image, &destination);
    EXPECT_TRUE(target.Separate());
    target.Allocate(6, 1).FillBytes(4);
    target.Finish();
  }
  EXPECT_EQ(image.Width, 3);
  EXPECT_EQ(destination.Width, 6);
  EXPECT_EQ(destination.ScanLine(0)[5], 4);

  // Too large: "Out of memory" before anything is allocated, the image as it was.
  const TLinearBitmap kept(image);
  TResultTarget target(image, nullptr);
  try {
    target.Allocate(65536, 65536);
    ADD_FAILURE() << "no error";
  } catch (const ELinearBitmap& e) {
    EXPECT_STREQ(e.what(), "Out of memory");
  }
  EXPECT_TRUE(SamePixels(image, kept, true));
}

TEST(OpKitChecks, MessagesOfTheSizeChecks) {
  struct Case {
    std::function<void()> check;
    const char* message;  // null: no error
  } cases[] = {
      {[] { CheckNewSize(1, 1); }, nullptr},
      {[] { CheckNewSize(0, 5); }, "Invalid image size"},
      {[] { CheckNewSize(5, -1); }, "Invalid image size"},
      {[] { CheckBitmapSize(65536, 32767, 1); }, nullptr},
      {[] { CheckBitmapSize(65536, 65536, 1); }, "Out of memory"},
      {[] { CheckBitmapSize(-5, 65536, 3); }, nullptr},
      {[] { CheckFloatPlaneSize(20000, 20000, 4); }, nullptr},
      {[] { CheckFloatPlaneSize(20000, 20000, 8); }, "Out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "no error");
    try {
      c.check();
      EXPECT_EQ(c.message, nullptr);
    } catch (const Exception& e) {
      if (c.message == nullptr) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TGammaCoder, PlainIsIdentityAndRoundingGammaUsesTheTables) {
  const TGammaCoder plain(1.0f);
  EXPECT_TRUE(plain.Plain());
  const std::uint8_t bytes[] = {0, 1, 128, 254, 255};
  float decoded[5];
  plain.DecodeRow(bytes, 1, 5, decoded, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(decoded[i], bytes[i]);
  const float values[] = {-3.0f, 0.5f, 1.5f, 127.49f, 300.0f};
  std::uint8_t out[10] = {};
  plain.EncodeRow(values, 5, out, 2);  // every other byte
  const std::uint8_t rounded[] = {0, 0, 2, 127, 255};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[2 * i], rounded[i]);

  const TGammaCoder linear(2.2f);
  EXPECT_FALSE(linear.Plain());
  TGammaDecodeTable decode;
  GammaDecodeTable(decode, 2.2f);
  auto encode = std::make_unique<TGammaEncodeTable>();
  GammaEncodeTable(*encode, 2.2f);
  const double doubles[] = {-1.0, 0.3, 50.25, 254.9, 255.0};
  linear.EncodeRow(doubles, 5, out, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], GammaEncode(*encode, doubles[i]));
  linear.DecodeRow(bytes, 1, 5, decoded, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(decoded[i], decode[bytes[i]]);
  EXPECT_EQ(linear.Mean4(10, 20, 200, 0),
            (*encode)[RoundToInt((decode[10] + decode[20] + decode[200] + decode[0]) * 64.0f)]);
}

// Every entry of this layer, on every format it takes: the same bytes with
// one thread and with several.
TEST(ResizeEntries, SameBytesWithOneThreadAndWithTheDefault) {
  using TOp = std::function<void(TLinearBitmap&)>;
  struct Case {
    const char* name;
    TOp op;
  } ops[] = {
      {"bilinear interpolate", [](TLinearBitmap& b) { ResizeBilinear(b, 71, 150, 1.0f); }},
      {"bilinear blocks", [](TLinearBitmap& b) { ResizeBilinear(b, 13, 9, 2.2f); }},
      {"bilinear halve", [](TLinearBitmap& b) { ResizeBilinear(b, b.Width / 2, b.Height / 2, 2.2f); }},
      {"bilinear double", [](TLinearBitmap& b) { ResizeBilinear(b, 2 * b.Width, 2 * b.Height, 2.2f); }},
      {"nearest", [](TLinearBitmap& b) { ResizeNearest(b, 150, 77); }},
      {"nearest into", [](TLinearBitmap& b) {
         TLinearBitmap out;
         ResizeNearest(b, 33, 190, &out);
         b.TakeStorage(out);
       }},
      {"cubic spline", [](TLinearBitmap& b) { ResizeFiltered(b, 90, 140, 2.2f, nullptr, CubicSplineFilter); }},
      {"lanczos 3", [](TLinearBitmap& b) { ResizeFiltered(b, 45, 70, 1.0f, nullptr, Lanczos3Filter); }},
  };
  for (TPixelFormat format : {TPixelFormat::Palette8, TPixelFormat::Gray16, TPixelFormat::BGR24, TPixelFormat::BGR32}) {
    const TLinearBitmap image = RandomImage(97, 101, format, 31);
    for (const Case& c : ops) {
      SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(static_cast<int>(format)));
      ExpectThreadCountIndependent(image, [&](TLinearBitmap& b) {
        try {
          c.op(b);
        } catch (const ELinearBitmap& e) {
          // A format the operation lacks fails alike with any thread count.
          EXPECT_STREQ(e.what(), "Unsupported pixel format");
          b.Release();
        }
      });
    }
  }
}
