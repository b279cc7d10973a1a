// The HIPS reader: both header layouts, every pixel format, the plane
// choice of an interactive preview and hostile headers.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Formats.h"
#include "HIPSLoader.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "PreviewHooks.h"
#include "TestKit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Header lines, each ended by a line feed.
std::string Lines(std::initializer_list<std::string> lines) {
  // Joins the lines with a line feed after each, including the last.
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// The old layout: name, sequence, frames, date, rows, columns, bits ("8"),
// then four more lines.
std::string ShortHeader(int frames, int rows, int columns) {
  // Rows come before columns; the "8" line is the bit count the short layout requires.
  return Lines({"name", "sequence", std::to_string(frames), "date", std::to_string(rows), std::to_string(columns),
                "8", "packing", "format", "history", "description"});
}

// The HIPS-2 layout: rows repeated as the region rows, three lines, the
// pixel format, colour planes, history and description with their sizes,
// parameters, one more line.
std::string LongHeader(int frames, int rows, int columns, const std::string& format, int colorPlanes,
                       const std::string& history = "made\n", int parameters = 0) {
  // The history's byte count goes on its own line, then the history bytes follow raw, so a history
  // without a final line feed must still be skipped by count.
  std::string h = Lines({"name", "sequence", std::to_string(frames), "date", std::to_string(rows),
                         std::to_string(columns), std::to_string(rows), std::to_string(columns), "0", "0", format,
                         std::to_string(colorPlanes), std::to_string(history.size())});
  h += history;
  // Description size 5 covers "abcd" plus its line feed, then the parameter count follows.
  h += Lines({"5", "abcd", std::to_string(parameters)});
  for (int i = 0; i < parameters; ++i) {
    h += "p";
    h += std::to_string(i);
    // Each parameter line reads as name, type, count and value.
    h += " i 1 7\n";
  }
  h += Lines({"0"});
  return h;
}

Bytes Concat(const std::string& header, const Bytes& data) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Writes each float's IEEE bits as four bytes, most significant first when big-endian.
Bytes Floats(const std::vector<float>& values, bool bigEndian) {
  Bytes out;
  for (float v : values) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (bigEndian ? 24 - 8 * i : 8 * i)));
  }
  return out;
}

TLinearBitmap Load(const Bytes& bytes) {
  TMemStream stream;
  stream.Write(bytes.data(), static_cast<int>(bytes.size()));
  stream.Seek(0);
  TLinearBitmap bitmap;
  ReadHIPS(stream, bitmap);
  return bitmap;
}

// Copies only Width * PixelBytes bytes of each row, so any row padding is left out of the
// comparison.
Bytes Pixels(const TLinearBitmap& bitmap) {
  Bytes out;
  for (int y = 0; y < bitmap.Height; ++y)
    out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width * bitmap.PixelBytes);
  return out;
}

TEST(HIPSReader, EveryLayoutAndPixelFormat) {
  const struct {
    const char* Name;
    Bytes File;
    TPixelFormat Format;
    int Width, Height;
    Bytes Pixels;
  } cases[] = {
      {"short layout, bytes", Concat(ShortHeader(1, 2, 3), {1, 2, 3, 4, 5, 6}), TPixelFormat::Palette8, 3, 2,
       {1, 2, 3, 4, 5, 6}},
      {"long layout, bytes", Concat(LongHeader(1, 1, 2, "0", 1), {9, 8}), TPixelFormat::Palette8, 2, 1, {9, 8}},
      {"long layout, parameters and a history without a line end",
       Concat(LongHeader(1, 1, 2, "0", 1, "abc", 2), {9, 8}), TPixelFormat::Palette8, 2, 1, {9, 8}},
      {"RGB bytes", Concat(LongHeader(1, 1, 2, "35", 3), {10, 20, 30, 40, 50, 60}), TPixelFormat::BGR24, 2, 1,
       {30, 20, 10, 60, 50, 40}},
      {"RGB floats go to bytes 0, 1, 2 in file order",
       Concat(LongHeader(1, 1, 1, "37", 3), Floats({1.4f, 300.0f, -5.0f}, false)), TPixelFormat::BGR24, 1, 1,
       {1, 255, 0}},
      {"one float plane, big-endian", Concat(LongHeader(1, 1, 2, "3", 1), Floats({7.5f, 254.4f}, true)),
       TPixelFormat::Palette8, 2, 1, {8, 254}},
      {"three float planes: red, green, blue",
       Concat(LongHeader(3, 1, 2, "3", 3), Floats({1, 2, 3, 4, 5, 6}, false)), TPixelFormat::BGR24, 2, 1,
       {5, 3, 1, 6, 4, 2}},
      {"two float planes leave blue at 0", Concat(LongHeader(2, 1, 1, "3", 2), Floats({100, 200}, false)),
       TPixelFormat::BGR24, 1, 1, {0, 200, 100}},
      {"the frame count is searched for", Concat("a\nb\nnot a number\n600\n3\nd\n1\n2\n8\n1\n2\n3\n4\n", {4, 5}),
       TPixelFormat::Palette8, 2, 1, {4, 5}},
  };
  // Floats are rounded and clamped to bytes (7.5 to 8, 300 to 255, -5 to 0); RGB sources are
  // stored blue first, so red 10, green 20, blue 30 become {30, 20, 10}; with planes red 1 2,
  // green 3 4, blue 5 6 the first pixel is {5, 3, 1}.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLinearBitmap bitmap = Load(c.File);
    ASSERT_EQ(bitmap.PixelFormat, c.Format);
    ASSERT_EQ(bitmap.Width, c.Width);
    ASSERT_EQ(bitmap.Height, c.Height);
    EXPECT_EQ(Pixels(bitmap), c.Pixels);
    if (c.Format == TPixelFormat::Palette8) {
      // Every one-plane image gets the gray palette.
      EXPECT_EQ(*bitmap.Palette, GrayPalette);
    }
  }
}

class HIPSPlaneChoice : public ::testing::Test {
 protected:
  // Resets the hooks so no test leaks a preview into the next one.
  void TearDown() override { PreviewHooks() = TPreviewHooks{}; }
  // Three byte planes of 1 x 2 pixels: (1, 2), (3, 4), (5, 6).
  const Bytes File = Concat(ShortHeader(3, 1, 2), {1, 2, 3, 4, 5, 6});
};

// With a query hook but no progress hook the reader must not ask and must take plane 1.
TEST_F(HIPSPlaneChoice, WithoutAPreviewTheFirstPlane) {
  bool asked = false;
  PreviewHooks().InputQuery = [&](const std::string&, const std::string&, const std::string&) {
    asked = true;
    return std::optional<std::string>("2");
  };
  EXPECT_EQ(Pixels(Load(File)), (Bytes{1, 2}));
  EXPECT_FALSE(asked);  // no progress callback: not an interactive preview
}

TEST_F(HIPSPlaneChoice, ThePreviewAsksForThePlane) {
  std::string caption, prompt, initial;
  // Setting a progress hook is what makes the load count as an interactive preview.
  PreviewHooks().Progress = [](int) {};
  std::optional<std::string> answer = "2";
  PreviewHooks().InputQuery = [&](const std::string& c, const std::string& p, const std::string& i) {
    caption = c, prompt = p, initial = i;
    // Answers are 1-based plane numbers: "2" picks bytes {3, 4}, "3" picks {5, 6}, and no answer,
    // a cancelled query, raises EAbort.
    return answer;
  };
  EXPECT_EQ(Pixels(Load(File)), (Bytes{3, 4}));
  EXPECT_EQ(caption, "Select plane");
  EXPECT_EQ(prompt, "Select plane to load (1-3)");
  EXPECT_EQ(initial, "1");
  answer = "3";
  EXPECT_EQ(Pixels(Load(File)), (Bytes{5, 6}));
  answer = std::nullopt;
  EXPECT_THROW(Load(File), EAbort);
}

TEST(HIPSReader, HostileHeaders) {
  std::string noFrames;
  // 210 lines with no number in them, so no frame count is ever found.
  for (int i = 0; i < 210; ++i) noFrames += "text\n";
  const struct {
    const char* Name;
    Bytes File;
    const char* Message;
  } cases[] = {
      {"short layout with 16 bits", Concat("n\ns\n1\nd\n1\n2\n16\n1\n2\n3\n4\n", {1, 2, 3, 4}),
       "Unsupported bitmap format"},
      {"unknown pixel format", Concat(LongHeader(1, 1, 1, "5", 1), {1}), "Unsupported bitmap format"},
      {"no frame count", Concat(noFrames, {}), "Unsupported bitmap format"},
      {"rows not a number", Concat("n\ns\n1\nd\nmany\n2\n8\n1\n2\n3\n4\n", {1, 2}), "Unsupported bitmap format"},
      {"no columns", Concat(ShortHeader(1, 1, 0), {1}), "Unsupported bitmap format"},
      {"negative rows", Concat(LongHeader(1, -4, 2, "0", 1), {1}), "Unsupported bitmap format"},
      {"absurd sizes", Concat(ShortHeader(1, 2000000000, 2000000000), {1}), "Out of memory"},
      {"sizes the file cannot hold", Concat(LongHeader(1, 4000, 4000, "37", 1), {1, 2, 3}), "Error in bitmap data"},
      {"pixels end early", Concat(ShortHeader(1, 2, 2), {1, 2, 3}), "Error in bitmap data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case fails as ELinearBitmap with the exact message listed.
    ExpectThrowsWithMessage<ELinearBitmap>([&] { Load(c.File); }, c.Message);
  }
  // A header that ends early raises the stream's error.
  EXPECT_THROW(Load(Concat("n\ns\n1\nd\n", {})), Exception);
  // Huge history, description and parameter counts only skip what is there.
  EXPECT_THROW(Load(Concat("n\ns\n1\nd\n1\n1\n1\n1\n0\n0\n0\n1\n99999999999\nrest", {})), Exception);
  // Here history and description sizes are 0 and the parameter count is 2000000000, with only one
  // line to read.
  EXPECT_THROW(Load(Concat("n\ns\n1\nd\n1\n1\n1\n1\n0\n0\n0\n1\n0\n0\n2000000000\nx\n", {})), Exception);
}

TEST(HIPSReader, RegisteredForReadingOnly) {
  TBitmapLoader* loader = BitmapLoaders->FindLoader("HIPS");
  EXPECT_NE(dynamic_cast<THIPSLoader*>(loader), nullptr);
  // The HIP extension finds the same reader object.
  EXPECT_EQ(BitmapLoaders->FindLoader("HIP"), loader);
  EXPECT_EQ(BitmapLoaders->Item(5), loader);
  // No saver is registered, so the lookup throws rather than returning null.
  EXPECT_THROW(BitmapLoaders->FindSaver("HIPS"), EUnsupportedFileFormat);
}

}  // namespace
