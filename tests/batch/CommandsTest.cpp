// Commands through the run: resizing, pixel formats, writer options and
// their reset per file, the EXIF hand-over, the PNG alpha channel, the
// previous image, the clipboard, and the commands not built yet.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "BitmapTestKit.h"
#include "BatchRun.h"
#include "BatchTestHost.h"
#include "AdaptiveNoiseReduction.h"
#include "BitmapResize.h"
#include "FloatMapWienerInterpolation.h"
#include "FractalInterpolation.h"
#include "Interpolation.h"
#include "ResizeFiltered.h"
#include "SymbolTable.h"
#include "ImageDLLLoader.h"
#include "JPEGExif.h"
#include "JPEGLoader.h"
#include "LinarBitmap.h"
#include "NeighbourhoodFilters.h"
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
  Lines Run(const Lines& script) { return RunCommandLines(host, script); }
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
      // Enlargements past the limits are refused before any doubling runs.
      {{"Resize(65536,65536,fract)", "Width"}, {" --Resize(65536,65536,fract): Out of memory"}},
      {{"Resize(65536,65536,wiener)", "Width"}, {" --Resize(65536,65536,wiener): Out of memory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.front());
    EXPECT_EQ(Run(c.script), c.log);
  }
}

TEST_F(CommandsTest, MaxSizeScalesBothSidesByOneFactor) {
  WriteTestImage(dir / "in/a.bmp", 400, 300);
  WriteTestImage(dir / "in/b.bmp", 100, 300);
  WriteTestImage(dir / "in/c.bmp", 64, 48);
  WriteTestImage(dir / "in/d.bmp", 100, 10);
  WriteTestImage(dir / "in/e.bmp", 41, 30);
  EXPECT_EQ(Run({"MaxSize(80,60)", "Width", "Height"}),
            (Lines{"   Width = 80", "   Height = 60", "   Width = 20", "   Height = 60", "   Width = 64",
                   "   Height = 48", "   Width = 80", "   Height = 8", "   Width = 41", "   Height = 30"}));
  // An image that fits is left as it is; 41 x 30 into 20 x 20 rounds the
  // height 14.63 to 15.
  TLinearBitmap in, out;
  in.LoadFromFile(dir / "in/c.bmp");
  out.LoadFromFile(dir / "out/c.bmp");
  EXPECT_TRUE(SamePixels(in, out));
  EXPECT_EQ(Run({"MaxSize(20,20)", "Width*1000+Height"}).back(), "   Width*1000+Height = 20015");
}

// Each enlargement method gives exactly what its operation gives with the
// arguments the command maps to: the image gamma, the window size (odd sizes
// raised by one), the bilinear fallback, the repeated fractal doubling.
TEST_F(CommandsTest, EnlargementMethodsMatchTheirOperations) {
  WriteTestImage(dir / "in/a.bmp", 20, 16);
  TLinearBitmap source;
  source.LoadFromFile(dir / "in/a.bmp");
  const auto wiener = [&](int window) {
    TLinearBitmap image(source);
    ResizeWiener(image, 50, 40, 2.2f, nullptr, window);
    return image;
  };
  TLinearBitmap bilinear(source);
  ResizeBilinear(bilinear, 10, 40, 2.2f);
  TLinearBitmap fractal(source);
  EnlargeFractal(fractal, nullptr, 8.0, 0.01);  // 40 x 32
  EnlargeFractal(fractal, nullptr, 8.0, 0.01);  // 80 x 64
  ResizeBilinear(fractal, 50, 40, 2.2f);
  TLinearBitmap fractalFlat(source);
  EnlargeFractal(fractalFlat, nullptr, 8.0, 0.01);  // 40 x 32: the width is reached
  ResizeBilinear(fractalFlat, 30, 33, 1.0f);
  TLinearBitmap shrink(source);
  ResizeFiltered(shrink, 10, 8, 2.2f, nullptr, Lanczos2Filter);
  ASSERT_FALSE(SamePixels(wiener(4), wiener(6)));
  struct {
    Lines script;
    TLinearBitmap expected;
  } cases[] = {
      {{"Resize(50,40,Wiener)"}, wiener(4)},
      {{"Resize(50,40,wiener,5)"}, wiener(6)},
      {{"Resize(50,40,WIENER,6)"}, wiener(6)},
      {{"Resize(50,40,Wiener,16)"}, wiener(16)},
      {{"Resize(10,40,Wiener,99)"}, bilinear},  // the width shrinks: the window is not read
      {{"Resize(50,40,fract)"}, fractal},
      {{":ImageGamma=1;", "Resize(30,33,Fract)"}, fractalFlat},
      {{"MaxSize(10,10)"}, shrink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.back());
    EXPECT_EQ(Run(c.script), Lines{});
    TLinearBitmap out;
    out.LoadFromFile(dir / "out/a.bmp");
    EXPECT_TRUE(SamePixels(out, c.expected));
  }
  EXPECT_EQ(Run({"Resize(50,40,Wiener,17)"}),
            Lines{" --Resize(50,40,Wiener,17): Argument value not in allowed range"});
  EXPECT_EQ(Run({"Resize(50,40,Wiener,3)"}),
            Lines{" --Resize(50,40,Wiener,3): Argument value not in allowed range"});
}

// AdaptiveNoiseReduction gives what its operation gives: N = FilterSize | 1,
// the mode from the first letter of its argument in any case; a colour
// image one pixel wide cannot have its chroma halved.
TEST_F(CommandsTest, AdaptiveNoiseReductionMatchesItsOperation) {
  WriteTestImage(dir / "in/a.bmp", 24, 20, 3);
  TLinearBitmap source;
  source.LoadFromFile(dir / "in/a.bmp");
  const auto reduced = [&](int size, int strength, bool gauss, int colorStrength) {
    TLinearBitmap image(source);
    ReduceNoise(image, size, strength, gauss, colorStrength);
    return image;
  };
  ASSERT_FALSE(SamePixels(reduced(5, 300, true, 200), source));
  struct {
    const char* line;
    TLinearBitmap expected;
  } cases[] = {
      {"AdaptiveNoiseReduction(5,300,200,Gauss)", reduced(5, 300, true, 200)},
      {"AdaptiveNoiseReduction(4,300,0,pyramid)", reduced(5, 300, false, 0)},
      {"AdaptiveNoiseReduction(15,1000,1000,g)", reduced(15, 1000, true, 1000)},
      {"AdaptiveNoiseReduction(3,0,0,P)", reduced(3, 0, false, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run({c.line}), Lines{});
    TLinearBitmap out;
    out.LoadFromFile(dir / "out/a.bmp");
    EXPECT_TRUE(SamePixels(out, c.expected));
  }
  WriteTestImage(dir / "in/a.bmp", 1, 6);
  EXPECT_EQ(Run({"AdaptiveNoiseReduction(3,10,0,G)"}), Lines{});
  struct {
    const char* line;
    const char* error;
  } errors[] = {
      {"AdaptiveNoiseReduction(3,10,10,G)", "Invalid image size"},
      {"AdaptiveNoiseReduction(16,0,0,Gauss)", "Argument value not in allowed range"},
      {"AdaptiveNoiseReduction(2,0,0,Gauss)", "Argument value not in allowed range"},
      {"AdaptiveNoiseReduction(3,1001,0,Gauss)", "Argument value not in allowed range"},
      {"AdaptiveNoiseReduction(3,0,-1,Gauss)", "Argument value not in allowed range"},
      {"AdaptiveNoiseReduction(3,0,0,Box)", "Invalid argument"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Run({e.line}), Lines{std::string(" --") + e.line + ": " + e.error});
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
            Lines(2, " --SetJPEGQuality(0): Argument value not in allowed range"));  // a.bmp and b.bmp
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
               {"Resize(45,25,Wiener)", 45}, {"Resize(45,25,fract)", 45},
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

// The previous-image mechanism across files: the first file arms it, every
// later file sees the previous file's final image, and a file that fails
// hands on what it left.
TEST_F(CommandsTest, CombineWithPreviousAcrossFiles) {
  for (int i = 0; i < 3; ++i) WriteTestImage(dir / (std::string("in/") + char('a' + i) + ".bmp"), 16, 12, i * 3);
  const auto load = [&](const std::string& name) {
    TLinearBitmap image;
    image.LoadFromFile(dir / name);
    return image;
  };
  EXPECT_EQ(Run({"CombineWithPrevious(if(p1>p2,p1,p2))"}), Lines{});
  const TLinearBitmap a = load("in/a.bmp"), b = load("in/b.bmp"), c = load("in/c.bmp");
  TLinearBitmap outB = load("out/b.bmp"), outC = load("out/c.bmp");
  EXPECT_TRUE(SamePixels(load("out/a.bmp"), a));
  for (int y = 0; y < 12; ++y)
    for (int i = 0; i < 48; ++i) {
      const int maxAB = std::max(a.ScanLine(y)[i], b.ScanLine(y)[i]);
      ASSERT_EQ(outB.ScanLine(y)[i], maxAB);
      ASSERT_EQ(outC.ScanLine(y)[i], std::max<int>(maxAB, c.ScanLine(y)[i]));
    }
  EXPECT_EQ(GlobalSymbols->FindSymbol("p1"), nullptr);

  // b takes a's pixels, then fails and is not saved; c takes what b left.
  std::filesystem::remove_all(dir / "out");
  EXPECT_EQ(Run({"CombineWithPrevious(p1)", "SkipNextIf(Index#2)", "Resize(200,0)"}),
            Lines{" --Resize(200,0): Argument value not in allowed range"});
  EXPECT_FALSE(std::filesystem::exists(dir / "out/b.bmp"));
  EXPECT_TRUE(SamePixels(load("out/c.bmp"), a));

  // Both commands in one script: the first file arms the mechanism once.
  EXPECT_EQ(Run({"RegisterWithPrevious(1)", "CombineWithPrevious(p2)", "RegisterWithPrevious(1,2)"}), Lines{});

  // A formula error is reported on the file's line; nothing is changed.
  EXPECT_EQ(Run({"CombineWithPrevious(p1+)"}), Lines(2, " --CombineWithPrevious(p1+): Value expected"));
  EXPECT_EQ(GlobalSymbols->FindSymbol("p2"), nullptr);
}

// A command reads and checks its arguments (with the errors of the argument
// readers) before its operation runs.
TEST_F(CommandsTest, CommandsCheckTheirArgumentsFirst) {
  WriteTestImage(dir / "in/a.bmp", 4, 3);
  struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"AddText(-2,0,\"hi\")", "Argument value not in allowed range"},
      {"AddText(0,0,\"hi\",Arial,10001)", "Argument value not in allowed range"},
      {"Stamp(0,0,\"a.png\")", "Error opening \"a.png\" - No such file or directory"},
      {"Stamp(0,0)", "Argument expected"},
      {"IncreaseLocalContrast(2,0.5)", "Argument value not in allowed range"},
      {"IncreaseLocalContrast(2,2,0,1.5)", "Argument value must be integer"},
      {"IncreaseLocalContrast(2,2,0,0,101)", "Argument value not in allowed range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run({c.line}), Lines{std::string(" --") + c.line + ": " + c.error});
  }
}

// The filter commands give the bytes of their operations with the mapped
// arguments (ImageGamma for Smooth, the float strengths of Sharpen, the
// kernel file read literally), and report argument, file and divisor errors.
TEST_F(CommandsTest, FilterCommandsGiveTheBytesOfTheirOperations) {
  WriteTestImage(dir / "in/a.bmp", 29, 21, 3);
  TLinearBitmap source;
  source.LoadFromFile(dir / "in/a.bmp");
  const std::string kernelFile = dir / "k.fir";
  {
    std::string bytes(212, '\0');
    auto put32 = [&](int at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    put32(4 * 24, 6);
    put32(4 * 31, 2);
    put32(4 * 3, static_cast<std::uint32_t>(-1));
    put32(196, 7);  // the float divisor below replaces it
    put32(200, 5);
    const double divisor = 7.5;
    std::memcpy(&bytes[204], &divisor, 8);
    WriteFile(kernelFile, bytes);
  }
  WriteFile(dir / "zero.fir", std::string(204, '\0'));
  WriteFile(dir / "short.fir", std::string(100, '\0'));
  using TOp = std::function<void(TLinearBitmap&)>;
  struct {
    std::string line;
    TOp op;
  } cases[] = {
      {"MedianFilter(5)", [](TLinearBitmap& b) { MedianFilterImage(b, 5); }},
      {"MedianFilter(1000)", [](TLinearBitmap& b) { MedianFilterImage(b, 1000); }},
      {"Smooth(2.5)", [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 2.5); }},
      {"Smooth(0.00001)", [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 0.00001); }},
      {"Sharpen", [](TLinearBitmap& b) { ConvolveLuminance3x3(b, SharpenKernel); }},
      {"Sharpen(2,10)", [](TLinearBitmap& b) { UnsharpMask(b, 2, 10, 0); }},
      {"Sharpen(0.3,7.7,1.1)", [](TLinearBitmap& b) { UnsharpMask(b, 0.3f, 7.7f, 1.1f); }},
      {"JPEGFilter", [](TLinearBitmap& b) { SmoothBlockEdges(b); }},
      {"Deinterlace(Odd)", [](TLinearBitmap& b) { DeinterlaceImage(b, true, 0); }},
      {"Deinterlace(even,20)", [](TLinearBitmap& b) { DeinterlaceImage(b, false, 20); }},
      {"Filter(" + kernelFile + ")", [&](TLinearBitmap& b) { ApplyKernel(b, LoadKernelFile(kernelFile)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run({c.line}), Lines{});
    TLinearBitmap expected(source), out;
    c.op(expected);
    out.LoadFromFile(dir / "out/a.bmp");
    EXPECT_TRUE(SamePixels(out, expected));
  }
  // With ImageGamma 1 Smooth works on plain values.
  EXPECT_EQ(Run({":ImageGamma=1;", "Smooth(40)"}), Lines{});
  TLinearBitmap plain(source), out;
  SmoothImage(plain, TSmoothDirection::Both, 1.0f, 40);
  out.LoadFromFile(dir / "out/a.bmp");
  EXPECT_TRUE(SamePixels(out, plain));

  struct {
    std::string line;
    std::string error;
  } errors[] = {
      {"MedianFilter(1)", "Argument value not in allowed range"},
      {"MedianFilter(1001)", "Argument value not in allowed range"},
      {"Deinterlace(Even,256)", "Argument value not in allowed range"},
      {"Smooth(0)", "Argument value not in allowed range"},
      {"Smooth(100000001)", "Argument value not in allowed range"},
      {"Sharpen(1,101)", "Argument value not in allowed range"},
      {"Sharpen(1)", "Argument expected"},
      {"Filter()", "Argument expected"},
      {"Filter(" + (dir / "zero.fir") + ")", "Floating point division by zero"},
      {"Filter(" + (dir / "short.fir") + ")", "Read less than expected"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Run({e.line}), Lines{" --" + e.line + ": " + e.error});
  }
  const Lines missing = Run({"Filter(" + (dir / "missing.fir") + ")"});
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].rfind(" --Filter(" + (dir / "missing.fir") + "): ", 0), 0u);
}

// A colour-palette image: MedianFilter filters its indices and stays
// Palette8, JPEGFilter, Smooth and the others work on BGR24.
TEST_F(CommandsTest, FilterCommandsOnColourPalettes) {
  WriteTestImage(dir / "in/a.bmp", 24, 17, 5);
  EXPECT_EQ(Run({"Make8bit", "MedianFilter(3)"}), Lines{});
  TLinearBitmap out;
  out.LoadFromFile(dir / "out/a.bmp");
  EXPECT_EQ(out.PixelFormat, TPixelFormat::Palette8);
  for (const char* line : {"JPEGFilter", "Smooth(3)", "Sharpen", "Deinterlace(Odd)"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run({"Make8bit", line}), Lines{});
    out.LoadFromFile(dir / "out/a.bmp");
    EXPECT_EQ(out.PixelFormat, TPixelFormat::BGR24);
  }
}

// SetPluginOptions hands its text to the format plug-in loader, where it
// stays for later files and runs.
TEST_F(CommandsTest, SetPluginOptionsSetsThePlugInOptionText) {
  WriteTestImage(dir / "in/a.bmp", 4, 4);
  ASSERT_NE(ImageDLLLoader, nullptr);
  EXPECT_EQ(Run({"SetPluginOptions(\"compression=none\")"}), Lines{});
  EXPECT_EQ(ImageDLLLoader->OptionString, "compression=none");
  ImageDLLLoader->OptionString.clear();
}
