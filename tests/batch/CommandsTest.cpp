// Commands through the run: resizing, pixel formats, writer options and
// their reset per file, the EXIF hand-over, the PNG alpha channel, the
// previous image and the clipboard.
#include <gtest/gtest.h>

#include <filesystem>

#include "BatchRun.h"
#include "BatchTestHost.h"
#include "JPEGExif.h"
#include "JPEGLoader.h"
#include "LinarBitmap.h"
#include "PNGLoader.h"

namespace {

using Lines = std::vector<std::string>;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Source = dir / "in";
    host.Dest = dir / "out";
  }
  // The log of a run without the file lines.
  Lines Run(const Lines& script) {
    host.Script = script;
    RunBatch(host);
    Lines lines;
    for (const std::string& line : host.Log)
      if (line.compare(0, 3, "   ") == 0 || line.compare(0, 3, " --") == 0) lines.push_back(line);
    return lines;
  }
  TTempFolder dir;
  TTestHost host;
};

// A minimal Exif APP1 payload: IFD0 with one Make tag.
std::vector<std::uint8_t> ExifPayload() {
  const std::uint8_t bytes[] = {'E', 'x', 'i', 'f', 0, 0,            // header
                                'I', 'I', 42, 0, 8, 0, 0, 0,         // TIFF, IFD0 at 8
                                1, 0,                                // one entry
                                0x0F, 0x01, 2, 0, 8, 0, 0, 0, 26, 0, 0, 0,  // Make, ASCII, 8 bytes at 26
                                0, 0, 0, 0,                          // no next IFD
                                'P', 'i', 'x', 'm', 'i', 'l', 'l', 0};
  return {std::begin(bytes), std::end(bytes)};
}

}  // namespace

TEST_F(CommandsTest, ResizeMethodsAndMaxSize) {
  WriteTestImage(dir / "in/a.bmp", 40, 30);
  struct {
    Lines script;
    Lines log;
  } cases[] = {
      {{"Resize(20,10)", "Width", "Height"}, {"   Width = 20", "   Height = 10"}},
      {{"Resize (7, 9, Pixel)", "Width*Height"}, {"   Width*Height = 63"}},
      {{"Resize(50,31,CUBIC)", "Width"}, {"   Width = 50"}},
      {{"Resize(13,11,sinc)", "Height"}, {"   Height = 11"}},
      {{"Resize(13,11,blackman)", "Height"}, {"   Height = 11"}},
      {{"Resize(13,11,Lanczos,2)", "Width"}, {"   Width = 13"}},
      {{"Resize(13,11,Lanczos,4)"}, {" --Resize(13,11,Lanczos,4): Argument value not in allowed range"}},
      // Wiener falls back to bilinear unless both sides grow (and then the
      // window size is not read).
      {{"Resize(30,60,Wiener,x)", "Width"}, {"   Width = 30"}},
      {{"Resize(30,60,fract)", "Height"}, {"   Height = 60"}},
      {{"MaxSize(8,6)", "Width", "Height"}, {"   Width = 8", "   Height = 6"}},
      {{"MaxSize(100,6)", "Width", "Height"}, {"   Width = 8", "   Height = 6"}},
      {{"MaxSize(10,300)", "Width", "Height"}, {"   Width = 10", "   Height = 8"}},
      {{"MaxSize(40,30)", "Width"}, {"   Width = 40"}},
      {{"Resize(0,10)"}, {" --Resize(0,10): Argument value not in allowed range"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.front());
    EXPECT_EQ(Run(c.script), c.log);
  }
}

TEST_F(CommandsTest, PixelFormats) {
  WriteTestImage(dir / "in/a.bmp", 4, 3);
  EXPECT_EQ(Run({"BPP", "MakeGrayscale", "BPP", "Make24bit", "BPP", "Make8bit", "BPP"}),
            (Lines{"   BPP = 24", "   BPP = 8", "   BPP = 24", "   BPP = 8"}));
  TLinearBitmap out;
  out.LoadFromFile(dir / "out/a.bmp");
  EXPECT_EQ(out.PixelFormat, TPixelFormat::Palette8);
}

TEST_F(CommandsTest, WriterOptionsAreResetForEveryFile) {
  WriteTestImage(dir / "in/a.bmp", 64, 48, 1);
  WriteTestImage(dir / "in/b.bmp", 64, 48, 1);
  host.Format = "Joint Photographic Experts Group (*.jpg)";
  host.Script = {"SkipNextIf(Index=2)", "SetJPEGQuality(5)", "OutputFileSize"};
  RunBatch(host);
  ASSERT_EQ(host.Log.size(), 4u);
  const auto size = [](const std::string& line) { return std::stoll(line.substr(line.find('=') + 2)); };
  EXPECT_LT(size(host.Log[1]), size(host.Log[3]));  // file b is back at quality 90
  EXPECT_EQ(JPEGLoader->Quality, 90);

  EXPECT_EQ(Run({"SetPNGQuality(-50)", "SetPNGFilter(runs)", "SetJPEGSizeLimit(1000)"}), Lines{});
  EXPECT_EQ(PNGLoader->LossLevel, 50);
  EXPECT_EQ(PNGLoader->FilterMode, PNGFilterRuns);
  EXPECT_EQ(JPEGLoader->SizeLimit, 1000);
  EXPECT_EQ(Run({"SetPNGFilter(None)", "SetJPEGQuality(0)"}),
            Lines{" --SetJPEGQuality(0): Argument value not in allowed range"});
  EXPECT_EQ(PNGLoader->FilterMode, 0);
}

TEST_F(CommandsTest, ExifIsCarriedUnlessCleared) {
  {
    const std::vector<std::uint8_t> payload = ExifPayload();
    std::unique_ptr<TExifBlock> exif = TExifBlock::ReadFromPayload(payload);
    ASSERT_TRUE(exif);
    TLinearBitmap image(16, 8, TPixelFormat::BGR24);
    image.FillBytes(90);
    std::filesystem::create_directories(dir / "in");
    TJPEGExifScope scope(*JPEGLoader, exif.get());
    image.SaveToFile(dir / "in/photo.jpg");
  }
  ASSERT_TRUE(TExifBlock::ReadFromFile(dir / "in/photo.jpg"));
  host.Format = "Joint Photographic Experts Group (*.jpg)";
  Run({"Resize(8,4)"});
  EXPECT_TRUE(TExifBlock::ReadFromFile(dir / "out/photo.jpg"));
  EXPECT_EQ(JPEGLoader->ExifData, nullptr);
  Run({"ClearEXIF"});
  EXPECT_FALSE(TExifBlock::ReadFromFile(dir / "out/photo.jpg"));
}

TEST_F(CommandsTest, PngAlphaChannelFollowsTheImage) {
  {
    TLinearBitmap image(20, 10, TPixelFormat::BGR24);
    image.FillBytes(200);
    PNGLoader->AlphaChannel = std::make_unique<TLinearBitmap>(20, 10, TPixelFormat::Palette8);
    *PNGLoader->AlphaChannel->Palette = GrayPalette;
    PNGLoader->AlphaChannel->FillBytes(128);
    std::filesystem::create_directories(dir / "in");
    image.SaveToFile(dir / "in/a.png");
    PNGLoader->AlphaChannel.reset();
  }
  WriteTestImage(dir / "in/b.bmp", 20, 10);  // same size, no alpha of its own
  host.Format = "Portable Network Graphics (*.png)";
  const auto alphaOf = [&](const std::string& name) {
    TLinearBitmap image;
    PNGLoader->KeepExtras = true;
    image.LoadFromFile(dir / ("out/" + name));
    return PNGLoader->AlphaChannel ? PNGLoader->AlphaChannel->Width : 0;
  };
  struct {
    const char* line;
    int alphaWidth;
  } cases[] = {{"Resize(10,5)", 10}, {"Resize(10,5,Pixel)", 0}, {"MaxSize(4,4)", 4},
               {"ResizeCanvas(30,12,1,1)", 30}, {"Width", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Run({c.line});
    EXPECT_EQ(alphaOf("a.png"), c.alphaWidth);
    EXPECT_EQ(alphaOf("b.png"), 0);  // the alpha of a.png does not carry over
  }
}

TEST_F(CommandsTest, PreviousImageAndClipboard) {
  WriteTestImage(dir / "in/a.bmp", 4, 3);
  WriteTestImage(dir / "in/b.bmp", 4, 3);
  WriteTestImage(dir / "in/c.bmp", 5, 3);
  // The first use only arms the mechanism; from the second file on the
  // previous file's image is there, and formats and sizes must match.
  EXPECT_EQ(Run({"RegisterWithPrevious(0)"}), Lines{});
  EXPECT_EQ(Run({"RegisterWithPrevious(0,0)"}),
            Lines{" --RegisterWithPrevious(0,0): Images must have the same dimensions"});
  EXPECT_EQ(Run({"SkipNextIf(Index#2)", "MakeGrayscale", "RegisterWithPrevious(0)"}),
            Lines(2, " --RegisterWithPrevious(0): Images must have the same pixel format"));
  EXPECT_EQ(Run({"SkipNextIf(Index=2)", "CombineWithPrevious(p1)"}),
            Lines{" --CombineWithPrevious(p1): Images must have the same size"});

  EXPECT_EQ(Run({"CopyToClipboard"}), Lines{});
  ASSERT_EQ(host.Clipboard.size(), 3u);
  EXPECT_EQ(host.Clipboard[0].size(), 40u + 3 * 12);  // header and three 12-byte rows
}
