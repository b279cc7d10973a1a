// The colour and tone commands through the run: each gives the bytes of its
// operation with the mapped arguments, colour-palette images are treated as
// documented, and colour-map file errors come from the file stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "BatchTestHost.h"
#include "BitmapConversion.h"
#include "BitmapTestKit.h"
#include "LinarBitmap.h"
#include "LocalContrast.h"
#include "ToneCorrection.h"

namespace {

using Lines = std::vector<std::string>;

// Every test starts with one 37 x 23 image in in/ and writes to out/. source holds that image as
// loaded back from disk, so expected results start from the same pixels the run reads.
class ColorCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Source = dir / "in";
    host.Dest = dir / "out";
    WriteTestImage(dir / "in/a.bmp", 37, 23, 4);
    source.LoadFromFile(dir / "in/a.bmp");
  }
  // An empty result means that no command logged a result or an error for any file.
  Lines Run(const Lines& script) { return RunCommandLines(host, script); }
  // This loads the image the latest run wrote for a.bmp, so it reflects only the last Run call.
  TLinearBitmap Output() {
    TLinearBitmap out;
    out.LoadFromFile(dir / "out/a.bmp");
    return out;
  }
  TTempFolder dir;
  TTestHost host;
  TLinearBitmap source;
};

// Builds a 256-byte colour map whose byte i is f(i); with i / 2, byte 255 becomes 127.
std::string Map(int (*f)(int)) {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(f(i));
  return bytes;
}

}  // namespace

TEST_F(ColorCommandsTest, CommandsGiveTheBytesOfTheirOperations) {
  // The bytes after the first 256 check that ApplyColorMap reads only the table; the table matches
  // the TLut half built next.
  WriteFile(dir / "half.map", Map([](int i) { return i / 2; }) + "ignored after byte 256");
  TLut half;
  for (int i = 0; i < 256; ++i) half[i] = static_cast<std::uint8_t>(i / 2);
  using TOp = std::function<void(TLinearBitmap&)>;
  // Each case pairs a script with the operation applied directly. The command is the script's last
  // line, which SCOPED_TRACE uses to label failures.
  struct {
    Lines script;
    TOp op;
  } cases[] = {
      {{"AutoColorCorrection(Saturation)"}, [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Saturation); }},
      {{"AutoColorCorrection(rgb)"}, [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::RGB); }},
      {{"AutoColorCorrection(L)"}, [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Luminance); }},
      {{"AutoBlackWhitePoint"}, [](TLinearBitmap& b) { AutoLevels(b); }},
      {{"Invert"}, [](TLinearBitmap& b) { InvertPixels(b, 2.2f); }},
      {{":ImageGamma=1;", "Invert"}, [](TLinearBitmap& b) { InvertPixels(b, 1.0f); }},
      {{"IncreaseLocalContrast(300,20)"}, [](TLinearBitmap& b) { IncreaseLocalContrast(b, 300, 20, 0, 0, 0, 0); }},
      {{"IncreaseLocalContrast(300,20.5,10,20,30,2.5)"},
       [](TLinearBitmap& b) { IncreaseLocalContrast(b, 300, 20.5f, 10, 20, 30, 2.5f); }},
      {{"ApplyColorMap(" + (dir / "half.map") + ")"}, [&](TLinearBitmap& b) { ApplyLUT(half, b); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.back());
    EXPECT_EQ(Run(c.script), Lines{});
    // The expected image is the source with the same operation applied, and it is compared byte
    // for byte with the run's output.
    TLinearBitmap expected(source);
    c.op(expected);
    EXPECT_TRUE(SamePixels(Output(), expected));
  }
}

// Invert and ApplyColorMap change a colour palette and keep the indices;
// the automatic corrections work on the image made BGR24.
TEST_F(ColorCommandsTest, ColourPaletteImages) {
  // Make8bit on its own gives the reference indices and palette that every later run is checked
  // against.
  EXPECT_EQ(Run({"Make8bit"}), Lines{});
  const TLinearBitmap indexed = Output();
  ASSERT_EQ(indexed.PixelFormat, TPixelFormat::Palette8);
  WriteFile(dir / "inv.map", Map([](int i) { return 255 - i; }));
  for (const std::string& line : {std::string("Invert"), "ApplyColorMap(" + (dir / "inv.map") + ")"}) {
    SCOPED_TRACE(line);
    // With ImageGamma 1, Invert works on plain values, so each palette entry should become exactly
    // 255 minus the reference entry while every index stays the same.
    EXPECT_EQ(Run({":ImageGamma=1;", "Make8bit", line}), Lines{});
    const TLinearBitmap out = Output();
    ASSERT_EQ(out.PixelFormat, TPixelFormat::Palette8);
    EXPECT_TRUE(SamePixels(out, indexed));
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ((*out.Palette)[i].Red, 255 - (*indexed.Palette)[i].Red);
      ASSERT_EQ((*out.Palette)[i].Blue, 255 - (*indexed.Palette)[i].Blue);
    }
  }
  // Here the automatic corrections turn the palette image into BGR24 rather than keeping Palette8.
  for (const char* line : {"AutoColorCorrection(S)", "AutoBlackWhitePoint"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run({"Make8bit", line}), Lines{});
    EXPECT_EQ(Output().PixelFormat, TPixelFormat::BGR24);
  }
  // A gray image stays Palette8 through every command.
  for (const char* line : {"AutoColorCorrection(R)", "AutoBlackWhitePoint", "Invert", "IncreaseLocalContrast(9,9)"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run({"MakeGrayscale", line}), Lines{});
    EXPECT_EQ(Output().PixelFormat, TPixelFormat::Palette8);
  }
}

TEST_F(ColorCommandsTest, ColourMapFileErrors) {
  // 255 bytes is one byte short of a full table, which gives "Read less than expected".
  WriteFile(dir / "short.map", std::string(255, 'x'));
  // A folder with the .map name makes opening the file fail with "Is a directory".
  std::filesystem::create_directories(dir / "folder.map");
  const std::string missing = dir / "missing.map", folder = dir / "folder.map";
  struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"ApplyColorMap(" + (dir / "short.map") + ")", "Read less than expected"},
      {"ApplyColorMap(" + missing + ")", "Error opening \"" + missing + "\" - No such file or directory"},
      {"ApplyColorMap(" + folder + ")", "Error opening \"" + folder + "\" - Is a directory"},
      {"ApplyColorMap()", "Argument expected"},
      {"AutoColorCorrection(x)", "Invalid argument"},
      {"IncreaseLocalContrast(0,2)", "Argument value not in allowed range"},
      {"IncreaseLocalContrast(2,2,101)", "Argument value not in allowed range"},
      {"IncreaseLocalContrast(2,2,0,0,0,100.5)", "Argument value not in allowed range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // With one source file, each bad line gives exactly one error line: " --", the script line, ":
    // " and the message.
    EXPECT_EQ(Run({c.line}), Lines{" --" + c.line + ": " + c.error});
  }
}
