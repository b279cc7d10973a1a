// The geometry commands through the run: Rotate (with the PNG alpha channel
// turning along), Deskew and its log line, Mirror and LensCorrection give
// the bytes of their operations with the mapped arguments; Width and Height
// follow; argument errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>

#include "BatchTestHost.h"
#include "BitmapTestKit.h"
#include "LensCorrection.h"
#include "LinarBitmap.h"
#include "PNGLoader.h"
#include "Rotation.h"

namespace {

using Lines = std::vector<std::string>;
// Turns a degree count into radians, e.g. 90 * Degree is pi/2, which is the unit RotateImage takes
// and DeskewImage returns.
constexpr double Degree = std::numbers::pi / 180;

// Each test gets its own temporary folder. The host reads the sources from in and writes the
// results to out, so each run overwrites the outputs of the one before.
class GeometryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Source = dir / "in";
    host.Dest = dir / "out";
  }
  // An empty result means the script ran with no error line and logged no value.
  Lines Run(const Lines& script) { return RunCommandLines(host, script); }
  TLinearBitmap Load(const std::string& name) {
    TLinearBitmap image;
    image.LoadFromFile(dir / name);
    return image;
  }
  TTempFolder dir;
  TTestHost host;
};

// A white page with dark bars falling by `degrees` to the right.
TLinearBitmap SkewedPage(int w, int h, double degrees) {
  TLinearBitmap page(w, h, TPixelFormat::BGR24);
  page.FillBytes(255);
  // slope is how far a bar drops per column; at 3 degrees it is about 0.052.
  const double slope = std::tan(degrees * Degree);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are measured from the centre column, so the bars keep their height there. With w 240
      // at 3 degrees, x 0 gives a row of y + 0.052 * 120, about y + 6.3.
      const double row = y - slope * (x - w / 2);
      // within is row modulo 14, kept in 0 to 14 also for negative rows: row -1 gives -1 + 14 =
      // 13.
      const double within = row - 14 * std::floor(row / 14);
      // Bars are five rows thick (within 3 to 7) and repeat every 14 rows. Each fourth run of 19
      // columns stays white, which breaks the bars into dashes.
      if (within >= 3 && within < 8 && (x / 19) % 4 != 0) std::memset(page.PixelAddress(x, y), 30, 3);
    }
  return page;
}

}  // namespace

TEST_F(GeometryCommandsTest, CommandsGiveTheBytesOfTheirOperations) {
  // Width and height are odd, so the lens centre used below falls on half pixels.
  WriteTestImage(dir / "in/a.bmp", 29, 21, 3);
  const TLinearBitmap source = Load("in/a.bmp");
  using TOp = std::function<void(TLinearBitmap&)>;
  // Each script line is paired with the direct call it must match. The run maps Rotate(-90) to 270
  // degrees and the colour through MakeColor. It maps the lens centre fractions to pixels (0.5 *
  // 29 = 14.5, 0.5 * 21 = 10.5), and leaves the image unchanged for Rotate(0.001) and an all-zero
  // LensCorrection.
  struct {
    std::string line;
    TOp op;
  } cases[] = {
      {"Mirror", [](TLinearBitmap& b) { MirrorImage(b); }},
      {"Rotate(90)", [](TLinearBitmap& b) { RotateImage(b, 0, 90 * Degree, 1.0f); }},
      {"Rotate(-90)", [](TLinearBitmap& b) { RotateImage(b, 0, 270 * Degree, 1.0f); }},
      {"Rotate(30,#FF8000)",
       [](TLinearBitmap& b) { RotateImage(b, static_cast<std::int32_t>(MakeColor(255, 128, 0)), 30 * Degree, 2.2f); }},
      {"Rotate(-4999.5)",
       [](TLinearBitmap& b) {
         // The angle is turned into radians in long double and only then narrowed to double.
         RotateImage(b, 0, static_cast<double>(-4999.5L * std::numbers::pi_v<long double> / 180), 2.2f);
       }},
      {"Rotate(0.001)", [](TLinearBitmap&) {}},
      {"LensCorrection(0.5,0,-0.5,0.5,0.5)", [](TLinearBitmap& b) { CorrectLens(b, 0.5f, 0, -0.5f, 14.5f, 10.5f); }},
      {"LensCorrection(0,0,0,0.5,0.5)", [](TLinearBitmap&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run({c.line}), Lines{});
    // Each case takes a fresh copy of the source, since each run starts again from in/a.bmp and
    // the cases must not add up.
    TLinearBitmap expected(source);
    c.op(expected);
    EXPECT_TRUE(SamePixels(Load("out/a.bmp"), expected));
  }
}

TEST_F(GeometryCommandsTest, WidthAndHeightFollowAndArgumentsAreChecked) {
  WriteTestImage(dir / "in/a.bmp", 4, 2);
  // Rotate(90) swaps the sides of the 4 x 2 image, and Width and Height report the turned size.
  EXPECT_EQ(Run({"Rotate(90)", "Width", "Height"}), (Lines{"   Width = 2", "   Height = 4"}));
  // 404 reads as Width 4 and Height 4: at 45 degrees both sides of the 4 x 2 image become 4.
  EXPECT_EQ(Run({"Rotate(45,#FFFFFF)", "Width*100+Height"}), Lines{"   Width*100+Height = 404"});
  struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"Rotate(5001)", "Argument value not in allowed range"},
      {"Rotate(-5000.01)", "Argument value not in allowed range"},
      {"Rotate(90,#GG)", "'$GG' is not a valid integer value"},
      {"Rotate()", "Argument expected"},
      {"Deskew(#GG)", "'$GG' is not a valid integer value"},
      {"LensCorrection(0,0,10001,0,0)", "Argument value not in allowed range"},
      {"LensCorrection(0,0,0,0,100001)", "Argument value not in allowed range"},
      {"LensCorrection(0,0,0,0)", "Argument expected"},
  };
  // The cases mark the range ends. Rotate takes -5000 (checked below) but not -5000.01 or 5001.
  // LensCorrection takes up to 10000 in its third argument and up to 100000 in its fifth, and it
  // needs all five arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Errors are logged as " --", the line, ": " and the message; in the message a colour's '#'
    // shows as '$'.
    EXPECT_EQ(Run({c.line}), Lines{std::string(" --") + c.line + ": " + c.error});
  }
  // The ends of the ranges are accepted.
  EXPECT_EQ(Run({"Rotate(-5000)", "LensCorrection(10000,-10000,0,-100000,100000)"}), Lines{});
}

TEST_F(GeometryCommandsTest, DeskewLogsTheAngleAndTurnsThePageBack) {
  // The pages are written with SaveToFile directly, so the in folder is made first.
  std::filesystem::create_directories(dir / "in");
  SkewedPage(240, 180, 3).SaveToFile(dir / "in/a.bmp");
  SkewedPage(240, 180, -1.5).SaveToFile(dir / "in/b.bmp");
  TLinearBitmap flat(50, 40, TPixelFormat::BGR24);
  flat.FillBytes(90);
  flat.SaveToFile(dir / "in/c.bmp");
  // Files run in name order a, b, c. Each logs its angle with one decimal and a degree sign (UTF-8
  // bytes C2 B0) before Width. The turned pages widen from 240 to 249 at 3 degrees and to 245 at
  // -1.5, while the flat page reads 0.0 and keeps 50.
  EXPECT_EQ(Run({"Deskew", "Width"}), (Lines{"   3.0\xC2\xB0", "   Width = 249", "   -1.5\xC2\xB0", "   Width = 245",
                                             "   0.0\xC2\xB0", "   Width = 50"}));
  EXPECT_TRUE(SamePixels(Load("out/c.bmp"), flat));
  TLinearBitmap expected = SkewedPage(240, 180, 3);
  // DeskewImage with -1 and 1.0f on the same page returns the 3 degrees that was logged, and
  // leaves the image the run saved.
  EXPECT_DOUBLE_EQ(DeskewImage(expected, -1, 1.0f), 3 * Degree);
  EXPECT_TRUE(SamePixels(Load("out/a.bmp"), expected));
  // With a colour the corners take it, and the turn is in linear light.
  EXPECT_EQ(Run({"Deskew(#00FF00)"}), (Lines{"   3.0\xC2\xB0", "   -1.5\xC2\xB0", "   0.0\xC2\xB0"}));
  const TLinearBitmap green = Load("out/b.bmp");
  // Pixel bytes run B, G, R, so green shows only in the middle byte, at 255.
  EXPECT_EQ(green.ScanLine(0)[0], 0);
  EXPECT_EQ(green.ScanLine(0)[1], 255);
  EXPECT_EQ(green.ScanLine(0)[2], 0);
}

TEST_F(GeometryCommandsTest, PngAlphaChannelTurnsWithTheImage) {
  {
    TLinearBitmap image(6, 4, TPixelFormat::BGR24);
    image.FillBytes(200);
    // While AlphaChannel is set on the global loader, the saved PNG carries it. It is reset after
    // saving so later loads and saves start without it.
    PNGLoader->AlphaChannel = std::make_unique<TLinearBitmap>(6, 4, TPixelFormat::Palette8);
    *PNGLoader->AlphaChannel->Palette = GrayPalette;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) PNGLoader->AlphaChannel->ScanLine(y)[x] = static_cast<std::uint8_t>(10 * x + y);
    std::filesystem::create_directories(dir / "in");
    image.SaveToFile(dir / "in/a.png");
    PNGLoader->AlphaChannel.reset();
  }
  host.Format = "Portable Network Graphics (*.png)";
  const auto alpha = [&] {
    TLinearBitmap image;
    // KeepExtras makes the load fill AlphaChannel, which is copied out before the next load
    // replaces it.
    PNGLoader->KeepExtras = true;
    image.LoadFromFile(dir / "out/a.png");
    EXPECT_NE(PNGLoader->AlphaChannel, nullptr);
    return PNGLoader->AlphaChannel ? TLinearBitmap(*PNGLoader->AlphaChannel) : TLinearBitmap();
  };
  Run({"Rotate(90)"});
  const TLinearBitmap quarter = alpha();
  // A quarter turn makes the 6 x 4 alpha 4 x 6, like the image.
  ASSERT_EQ(quarter.Width, 4);
  ASSERT_EQ(quarter.Height, 6);
  EXPECT_EQ(quarter.ScanLine(0)[0], 50);  // the right column, top first
  EXPECT_EQ(quarter.ScanLine(0)[3], 53);
  Run({"Rotate(20)"});
  const TLinearBitmap turned = alpha();
  // The alpha width follows the turned image size: RotatedSize truncated to int.
  EXPECT_EQ(turned.Width, static_cast<int>(RotatedSize(6, 4, 20 * Degree).Width));
  EXPECT_EQ(turned.ScanLine(0)[0], 0);  // the black corner is transparent
  Run({"Mirror"});
  const TLinearBitmap mirrored = alpha();
  // Each run starts from in/a.png, not from the last output: mirroring the source puts x 5, y 1
  // (value 51) at the left of row 1.
  EXPECT_EQ(mirrored.ScanLine(1)[0], 51);
}
