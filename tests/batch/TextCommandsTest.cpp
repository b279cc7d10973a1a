// AddText and Stamp through the run: the stamp read once per run, the PNG
// transparency kinds as a run reads them, the working image's PNG extras
// kept across a stamp read, and bad arguments and files.
#include <gtest/gtest.h>

#include <functional>

#include "BatchRun.h"
#include "BatchTestHost.h"
#include "LinarBitmap.h"
#include "PNGLoader.h"
#include "PngFixtures.h"

namespace {

using Lines = std::vector<std::string>;

// Passes each log line to the base host first and then to OnLogLine when one is set, so a test can
// act while a run is still going, such as rewriting a file between two input files.
class THookedHost : public TTestHost {
 public:
  std::function<void(const std::string&)> OnLogLine;
  void AddLogLine(const std::string& line) override {
    TTestHost::AddLogLine(line);
    if (OnLogLine) OnLogLine(line);
  }
};

class TextCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run reads its pictures from in/ and writes them to out/ under the temporary folder, and
    // the tests place their inputs and look for outputs under these names.
    host.Source = dir / "in";
    host.Dest = dir / "out";
  }
  // The command lines of the log (results and errors).
  Lines Run(const Lines& script) { return RunCommandLines(host, script); }
  void WritePng(const std::string& name, const TPngShape& shape) {
    const std::vector<std::uint8_t> bytes = BuildPng(shape);
    WriteFile(dir / name, std::string(bytes.begin(), bytes.end()));
  }
  // Builds the script line with the stamp's full path in quotes, so Stamp("s.png", 1) gives
  // Stamp(1,0,"<folder>/s.png"); the default position is the top-left corner.
  std::string Stamp(const std::string& name, int x = 0, int y = 0) {
    return "Stamp(" + std::to_string(x) + "," + std::to_string(y) + ",\"" + (dir / name) + "\")";
  }
  TLinearBitmap Read(const std::string& name) {
    TLinearBitmap image;
    image.LoadFromFile(dir / name);
    return image;
  }
  TTempFolder dir;
  THookedHost host;
};

// Builds a one-row grayscale PNG (colour type 0) as wide as the sample list; for this colour type
// the transparency bytes hold one big-endian level, so {0, 20} marks level 20 as transparent.
TPngShape Gray(std::vector<std::uint16_t> samples, std::optional<std::vector<std::uint8_t>> trns, int depth = 8) {
  TPngShape s;
  s.Width = static_cast<std::uint32_t>(samples.size());
  s.Depth = depth;
  s.ColorType = 0;
  s.Samples = std::move(samples);
  s.Transparency = std::move(trns);
  return s;
}

// The colour of a BGR24 pixel.
std::uint32_t Pixel(const TLinearBitmap& image, int x, int y) {
  // Reads the first three bytes of the pixel as blue, green and red, stepping by PixelBytes so
  // that wider pixel formats are read the same way.
  const std::uint8_t* p = image.ScanLine(y) + x * image.PixelBytes;
  return MakeColor(p[2], p[1], p[0]);
}

}  // namespace

// Three 2x1 inputs get the same stamp: a level-10 pixel, and a level-20 pixel that the
// transparency entry hides.
TEST_F(TextCommandsTest, StampFileIsReadOncePerRun) {
  for (const char* name : {"a", "b", "c"}) WriteTestImage(dir / (std::string("in/") + name + ".bmp"), 2, 1, name[0]);
  WritePng("s.png", Gray({10, 20}, std::vector<std::uint8_t>{0, 20}));
  // Once the second file starts, the stamp file holds another picture.
  int files = 0;
  host.OnLogLine = [&](const std::string& line) {
    // Only log lines not starting with a space are counted; on the second one s.png is replaced by
    // an opaque level-99 picture, so b and c still showing level 10 below proves the first read
    // was reused.
    if (line.compare(0, 1, " ") != 0 && ++files == 2) WritePng("s.png", Gray({99, 99}, std::nullopt));
  };
  // An empty list means the run logged no result or error lines.
  EXPECT_EQ(Run({Stamp("s.png")}), Lines{});
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const TLinearBitmap input = Read(std::string("in/") + name + ".bmp");
    const TLinearBitmap output = Read(std::string("out/") + name + ".bmp");
    EXPECT_EQ(Pixel(output, 0, 0), MakeColor(10, 10, 10));
    EXPECT_EQ(Pixel(output, 1, 0), Pixel(input, 1, 0));  // the transparent level
  }
  // The next run starts with an empty cache; a new name reloads.
  host.OnLogLine = nullptr;
  WritePng("t.png", Gray({7, 7}, std::nullopt));
  // In the new run s.png is read again and now gives 99 at x = 0; t.png's 7 at x = 1 is then
  // covered by the third command, which reuses s.png, so the last stamp drawn at a place wins.
  EXPECT_EQ(Run({Stamp("s.png"), Stamp("t.png", 1), Stamp("s.png", 1)}), Lines{});
  const TLinearBitmap output = Read("out/a.bmp");
  EXPECT_EQ(Pixel(output, 0, 0), MakeColor(99, 99, 99));
  EXPECT_EQ(Pixel(output, 1, 0), MakeColor(99, 99, 99));
}

TEST_F(TextCommandsTest, PngTransparentColoursInARun) {
  WriteTestImage(dir / "in/a.bmp", 2, 1);
  // The input's own second pixel, which must show through wherever the stamp's second pixel is
  // transparent.
  const std::uint32_t under = Pixel(Read("in/a.bmp"), 1, 0);
  TPngShape rgb;
  rgb.Width = 2, rgb.ColorType = 2, rgb.Samples = {1, 2, 3, 4, 5, 6};
  // For colour type 2 the transparency bytes are three big-endian samples, here 4, 5 and 6,
  // matching the second pixel.
  rgb.Transparency = std::vector<std::uint8_t>{0, 4, 0, 5, 0, 6};
  TPngShape palette;
  palette.Width = 2, palette.ColorType = 3, palette.Samples = {0, 1};
  palette.Palette = {{1, 2, 3}, {4, 5, 6}};
  // Entry 1 has alpha 0, yet its case below expects its colour to be drawn, as does the alpha-0
  // pixel of the rgba case: the run hides only a transparent level or colour.
  palette.Transparency = std::vector<std::uint8_t>{255, 0};
  TPngShape rgba;
  rgba.Width = 2, rgba.ColorType = 6, rgba.Samples = {1, 2, 3, 255, 4, 5, 6, 0};
  struct {
    const char* name;
    TPngShape shape;
    std::uint32_t second;  // the stamp's second pixel as drawn
  } cases[] = {
      {"gray with a transparent level", Gray({9, 30}, std::vector<std::uint8_t>{0, 30}), under},
      {"16-bit gray, level of the high byte", Gray({0x0900, 0x1E05}, std::vector<std::uint8_t>{0x1E, 0x05}, 16), under},
      {"rgb with a transparent colour", rgb, under},
      {"palette with a transparency table", palette, MakeColor(4, 5, 6)},
      {"rgb with alpha", rgba, MakeColor(4, 5, 6)},
      {"gray without transparency", Gray({9, 30}, std::nullopt), MakeColor(30, 30, 30)},
  };
  // Each case rewrites s.png and starts a new run, so the per-run cache never hands one case's
  // picture to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePng("s.png", c.shape);
    EXPECT_EQ(Run({Stamp("s.png")}), Lines{});
    EXPECT_EQ(Pixel(Read("out/a.bmp"), 1, 0), c.second);
  }
}

TEST_F(TextCommandsTest, StampKeepsTheWorkingImagesPngExtras) {
  TPngShape input;
  // The working image's alpha is 0 for the first pixel and 128 for the second.
  input.Width = 2, input.ColorType = 6, input.Samples = {10, 20, 30, 0, 40, 50, 60, 128};
  WritePng("in/a.png", input);
  // A one-pixel stamp of level 9 whose transparent level is 1, so it is drawn at x = 1.
  WritePng("s.png", Gray({9}, std::vector<std::uint8_t>{0, 1}));
  host.Format = "Portable Network Graphics (*.png)";
  EXPECT_EQ(Run({Stamp("s.png", 1)}), Lines{});
  // Set before reading the output so that the loader keeps the alpha channel; the checks below
  // require the input's 0 and 128 to survive the stamp being read and drawn.
  PNGLoader->KeepExtras = true;
  const TLinearBitmap output = Read("out/a.png");
  EXPECT_EQ(Pixel(output, 0, 0), MakeColor(10, 20, 30));
  EXPECT_EQ(Pixel(output, 1, 0), MakeColor(9, 9, 9));
  ASSERT_TRUE(PNGLoader->AlphaChannel);
  EXPECT_EQ(PNGLoader->AlphaChannel->ScanLine(0)[0], 0);
  EXPECT_EQ(PNGLoader->AlphaChannel->ScanLine(0)[1], 128);
}

TEST_F(TextCommandsTest, BadArgumentsAndFiles) {
  WriteTestImage(dir / "in/a.bmp", 30, 20);
  WriteFile(dir / "garbage.png", "not a picture at all");
  WriteFile(dir / "garbage.xyz", "not a picture at all");
  // A header that claims 100000 x 100000 pixels.
  TPngShape huge = Gray({1}, std::nullopt);
  std::vector<std::uint8_t> bytes = BuildPng(huge);
  // Bytes 16 to 23 are the IHDR width and height, big-endian; 0x000186A0 is 100000.
  bytes[16] = bytes[20] = 0, bytes[17] = bytes[21] = 1, bytes[18] = bytes[22] = 0x86, bytes[19] = bytes[23] = 0xA0;
  // The chunk CRC covers the type and the 13 data bytes, bytes 12 to 28, and is stored big-endian
  // at 29 to 32, so the header passes its check and the failure comes from the too-short pixel
  // data.
  const std::uint32_t crc = png_fixture::Crc32(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 29));
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  WriteFile(dir / "huge.png", std::string(bytes.begin(), bytes.end()));
  // Odd fonts, zero and out-of-range sizes, far positions, an empty text, an omitted colour and
  // bytes beyond ASCII must all run without any log line.
  for (const std::string& line :
       {std::string("AddText(Center,Center,\"20\xC2\xB0 \xC2\xB7 ok\",DejaVu Sans,12,#FF0000)"),
        std::string("AddText(0,0,\"x\",No Such Font,0)"), std::string("AddText(-1,-1,\"\",Arial,-10000,#000000)"),
        std::string("AddText(2147483647,2147483647,\"far\",x,10000)"), std::string("AddText(Center,5,\"\xFF\xFE\")")}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run({line}), Lines{});
  }
  struct {
    std::string line;
    const char* error;
  } cases[] = {
      {Stamp("missing.png"), nullptr},  // "Error opening ..." with the path
      {Stamp("garbage.png"), "Invalid PNG header"},
      {Stamp("garbage.xyz"), "Unsupported file format: XYZ"},
      {Stamp("huge.png"), "Read less than expected"},
      // The empty name before any picture is read like any name.
      {"Stamp(0,0,\"\")", "Unsupported file format: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Lines log = Run({c.line});
    // Each failing stamp logs exactly one line: the command after a space and two dashes, then a
    // colon and the message.
    ASSERT_EQ(log.size(), 1u);
    // rfind at position 0 is a starts-with test, which is all the missing-file case can check
    // since its message holds a path.
    EXPECT_EQ(log[0].rfind(" --" + c.line + ": ", 0), 0u) << log[0];
    if (c.error) {
      EXPECT_EQ(log[0], " --" + c.line + ": " + c.error);
    }
  }
}
